# The two commands a newcomer needs: `make run` and `make test`.
JOBS ?= $(shell nproc)
TEST_DIR := build/test
RELEASE_DIR := build/release
DEB_DIR := build/deb
# Where `make install` puts the programs; DESTDIR, when set, is put before it.
PREFIX ?= /usr/local

.PHONY: deps test run build-test build-release install uninstall deb clean

deps:
	@bash scripts/install-deps.sh

build-test: deps
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DCRV_SANITIZE=ON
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

clean:
	rm -rf build
