# SPDX-License-Identifier: GPL-3.0-or-later
# The two set-up commands: `make run` and `make test`. Both install what is missing first.
BUILD ?= build
CMAKE_ARGS ?=
JOBS ?= $(shell nproc)
# The tests and the benchmarks are built unless TESTING=OFF (`make run` needs neither).
TESTING ?= ON

.PHONY: deps test-deps deb-deps format-deps build test run bench fuzz screenshot asan tsan release deb format-check format translations clean

# What building and running the program needs; the test servers come only with `make test`.
deps:
	@bash scripts/install-deps.sh

test-deps:
	@bash scripts/install-deps.sh --tests

# The package build and its checks (debhelper, lintian, hardening-check), and clang-format:
# only the steps that use them install them.
deb-deps:
	@bash scripts/install-deps.sh --deb

format-deps:
	@bash scripts/install-deps.sh --format

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARVEL_WERROR=ON \
		-DBUILD_TESTING=$(TESTING) $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

test: test-deps
	$(MAKE) build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

# The suite once more under AddressSanitizer and UndefinedBehaviorSanitizer.
asan:
	$(MAKE) test BUILD=build-asan CMAKE_ARGS="-DQUARVEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"

# The suite once more under ThreadSanitizer, built without Qt: the core, the batch mode and
# their tests, and a check that the program builds and publishes where Qt is not found.
tsan:
	$(MAKE) test BUILD=build-tsan CMAKE_ARGS="-DQUARVEL_TSAN=ON -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON"

# A packager's build by hand: Release (-O3) with dpkg-buildflags' flags, all hardening on
# (CMake reads no CPPFLAGS, so the fortify flags join CXXFLAGS), warnings as errors, and
# hardening-check on the program. The tests are not built: `make test` runs them.
# -fstack-clash-protection, which later dpkg-buildflags add by default, as debian/rules adds
# it. Control-flow protection (CET) is not asked of hardening-check: Debian 12's C start
# files (crt1.o, crti.o) carry no CET marks, so no program linked there can have them.
HARDENING = DEB_BUILD_MAINT_OPTIONS=hardening=+all \
	DEB_CXXFLAGS_MAINT_APPEND=-fstack-clash-protection
HARDENING_CHECK = hardening-check --nocfprotection
release: deps deb-deps
	CXXFLAGS="$$($(HARDENING) dpkg-buildflags --get CPPFLAGS) $$($(HARDENING) dpkg-buildflags --get CXXFLAGS)" \
	LDFLAGS="$$($(HARDENING) dpkg-buildflags --get LDFLAGS)" \
		cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARVEL_WERROR=ON \
		-DBUILD_TESTING=OFF
	cmake --build build-release -j $(JOBS)
	$(HARDENING_CHECK) build-release/quarvel31

# The Debian package, built by dpkg-buildpackage in build-deb/ and checked by lintian; its
# build runs the suite once (DEB_BUILD_OPTIONS=nocheck leaves it out).
deb: deps deb-deps test-deps
	QUARVEL_WERROR=ON JOBS=$(JOBS) bash scripts/build-deb.sh build-deb

# Fails when clang-format 14 would change any C++ file of the tree; `make format` changes them.
CXX_FILES = $(shell git ls-files '*.cpp' '*.h')
format-check: format-deps
	@clang-format-14 --dry-run --Werror $(CXX_FILES) && echo "clang-format: every C++ file is clean"

format: format-deps
	clang-format-14 -i $(CXX_FILES)

# The translation template of the window's texts, $(BUILD)/translations/quarvel31.ts (lupdate);
# fails when it holds no message, as when tr() were lost on the way.
translations: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_ARGS) >/dev/null
	cmake --build $(BUILD) --target translations-template
	@n=$$(grep -c '<message>' $(BUILD)/translations/quarvel31.ts); \
		echo "translation template: $$n messages in $(BUILD)/translations/quarvel31.ts"; \
		test "$$n" -gt 100

run:
	$(MAKE) build TESTING=OFF
	@bash scripts/run-demo.sh $(BUILD)

bench: test-deps
	$(MAKE) build
	@bash scripts/bench.sh $(BUILD)

fuzz: test-deps
	@bash scripts/fuzz.sh build-fuzz

screenshot: test-deps
	$(MAKE) build
	@bash scripts/screenshot.sh $(BUILD)

clean:
	rm -rf build build-asan build-tsan build-fuzz build-release build-deb
