# The two commands a newcomer needs: `make run` and `make test`; `make fuzz` runs the fuzz
# targets for FUZZ_SECONDS each (see README).
JOBS ?= $(shell nproc)
TEST_DIR := build/test
RELEASE_DIR := build/release
FUZZ_SECONDS ?= 60

.PHONY: deps test run build-test build-release fuzz clean

deps:
	@bash scripts/install-deps.sh

build-test: deps
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DCRV_SANITIZE=ON
	cmake --build $(TEST_DIR) -j $(JOBS)

test: build-test
	cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS)

build-release: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCRV_TESTS=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target crv-server crv

run: build-release
	@bash scripts/run-local.sh

fuzz:
	FUZZ_SECONDS=$(FUZZ_SECONDS) bash scripts/fuzz.sh

clean:
	rm -rf build
