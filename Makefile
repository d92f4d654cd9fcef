# The two set-up commands: `make run` and `make test`. Both install what is missing first.
BUILD ?= build
CMAKE_ARGS ?=
JOBS ?= $(shell nproc)

.PHONY: deps build test run bench fuzz screenshot asan tsan clean

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

# The suite once more under AddressSanitizer and UndefinedBehaviorSanitizer.
asan:
	$(MAKE) test BUILD=build-asan CMAKE_ARGS="-DQUARVEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"

# The suite once more under ThreadSanitizer, built without Qt: the core, the batch mode and
# their tests, and a check that the program builds and publishes where Qt is not found.
tsan:
	$(MAKE) test BUILD=build-tsan CMAKE_ARGS="-DQUARVEL_TSAN=ON -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON"

run: build
	@bash scripts/run-demo.sh $(BUILD)

bench: build
	@bash scripts/bench.sh $(BUILD)

fuzz: deps
	@bash scripts/fuzz.sh build-fuzz

screenshot: build
	@bash scripts/screenshot.sh $(BUILD)

clean:
	rm -rf build build-asan build-tsan build-fuzz
