# The two commands a newcomer needs: `make run` and `make test`; `make fuzz` runs the fuzz
# targets for FUZZ_SECONDS each (see README).
JOBS ?= $(shell nproc)
TEST_DIR := build/test
RELEASE_DIR := build/release
FUZZ_SECONDS ?= 60
# In CI (CI=true) the test build treats compiler warnings as errors.
WERROR := $(if $(filter true,$(CI)),ON,OFF)
DEB_DIR := build/deb
# Where `make install` puts the programs; DESTDIR, when set, is put before it.
PREFIX ?= /usr/local

.PHONY: deps test run build-test build-release bench fuzz install uninstall deb clean

deps:
	@bash scripts/install-deps.sh

build-test: deps
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DCRV_SANITIZE=ON -DCRV_WERROR=$(WERROR)
	cmake --build $(TEST_DIR) -j $(JOBS)

test: build-test
	cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS)

build-release: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCRV_TESTS=OFF -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target crv-server crv crv-verify

# The programs, their man pages and completions, the systemd unit and its sysusers entry.
install: build-release
	cmake --build $(RELEASE_DIR) -j $(JOBS)
	DESTDIR="$(DESTDIR)" cmake --install $(RELEASE_DIR)

# Removes what the last `make install` wrote (its list is kept in the build directory).
uninstall:
	@test -f $(RELEASE_DIR)/install_manifest.txt || { echo "nothing installed from $(RELEASE_DIR)"; exit 1; }
	xargs -r -d '\n' rm -fv -- < $(RELEASE_DIR)/install_manifest.txt
	rm -f $(RELEASE_DIR)/install_manifest.txt

# A Debian package of the same files under /usr, checked by installing it into a scratch root.
deb: deps
	cmake -S . -B $(DEB_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCRV_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr
	cmake --build $(DEB_DIR) -j $(JOBS)
	cd $(DEB_DIR) && cpack -G DEB
	bash packaging/install_test.sh $(DEB_DIR) /usr
	@ls $(DEB_DIR)/crv-server_*.deb

run: build-release
	@bash scripts/run-local.sh

# The end-to-end read benchmark (bench/README.md): a Release build, generated corpora of
# BENCH_PAPERS papers under build/bench-corpus, one report per corpus. Not a test.
BENCH_DIR := build/bench
BENCH_PAPERS ?= 100 1000
BENCH_ARGS ?=

bench: deps
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCRV_TESTS=OFF -DCRV_BENCH=ON
	cmake --build $(BENCH_DIR) -j $(JOBS) --target crv-server crv_bench_floor
	@for n in $(BENCH_PAPERS); do \
	  test -d build/bench-corpus/c$$n || python3 bench/gen_corpus.py --papers $$n --out build/bench-corpus/c$$n >/dev/null || exit 1; \
	  python3 bench/run.py --server $(BENCH_DIR)/cmd/crv-server/crv-server \
	    --floor $(BENCH_DIR)/bench/crv_bench_floor --corpus build/bench-corpus/c$$n $(BENCH_ARGS) || exit 1; \
	done

fuzz:
	FUZZ_SECONDS=$(FUZZ_SECONDS) bash scripts/fuzz.sh

clean:
	rm -rf build
