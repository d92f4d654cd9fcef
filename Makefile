# SPDX-License-Identifier: GPL-3.0-or-later
# SPDX-License-Identifier: GPL-3.0-or-later
# The two set-up commands: `make run` and `make test`. Both install what is missing first.
BUILD ?= build
CMAKE_ARGS ?=
JOBS ?= $(shell nproc)

.PHONY: deps build test run bench fuzz screenshot asan tsan release format-check format clean

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARVEL_WERROR=ON $(CMAKE_ARGS)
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

# The build a Debian package makes: Release (-O3) with dpkg-buildflags' flags, here with
# warnings as errors. The program and the tests are built, and the suite runs once.
release: deps
	CXXFLAGS="$$(dpkg-buildflags --get CXXFLAGS)" LDFLAGS="$$(dpkg-buildflags --get LDFLAGS)" \
		cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARVEL_WERROR=ON
	cmake --build build-release -j $(JOBS) --target quarvel31 quarvel_tests quarvel_gui_tests
	cd build-release && ctest --output-on-failure -j $(JOBS) --timeout 300

# Fails when clang-format 14 would change any C++ file of the tree; `make format` changes them.
CXX_FILES = $(shell git ls-files '*.cpp' '*.h')
format-check: deps
	@clang-format-14 --dry-run --Werror $(CXX_FILES) && echo "clang-format: every C++ file is clean"

format: deps
	clang-format-14 -i $(CXX_FILES)

run: build
	@bash scripts/run-demo.sh $(BUILD)

bench: build
	@bash scripts/bench.sh $(BUILD)

fuzz: deps
	@bash scripts/fuzz.sh build-fuzz

screenshot: build
	@bash scripts/screenshot.sh $(BUILD)

clean:
	rm -rf build build-asan build-tsan build-fuzz build-release
