# Thin front over CMake: `make demo` archives the bundled example list into
# ./site, `make check` builds and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PYTHON ?= /usr/bin/python3

.PHONY: all build demo check check-release check-sanitize check-tsan deb check-deb clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	@mkdir -p site
	$(BUILD)/bin/archiver -m examples/list -t templates -A site -M site/list.mbox
	@echo "Open $(CURDIR)/site/index.html"

check: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The whole suite on a Release build in which every warning is an error, as
# CI runs it: a new warning fails the build.
check-release:
	$(MAKE) check BUILD=build-release CMAKE_FLAGS="-DCMAKE_BUILD_TYPE=Release -DWARNINGS_AS_ERRORS=ON"

# The whole suite again with AddressSanitizer, UndefinedBehaviorSanitizer and
# the leak checker built in.
check-sanitize:
	$(MAKE) check BUILD=build-asan CMAKE_FLAGS=-DENABLE_SANITIZERS=ON

# ThreadSanitizer: the unit tests, and the archiver over every corpus list
# with all of its threads on (tests/test_thread_safety.py); a data race
# fails them. Threads still running at exit are not reported: a run that
# fails ends the process from whichever thread finds the failure.
check-tsan:
	$(MAKE) build BUILD=build-tsan CMAKE_FLAGS=-DENABLE_THREAD_SANITIZER=ON
	TSAN_OPTIONS="report_thread_leaks=0 halt_on_error=1" \
	  ctest --test-dir build-tsan --output-on-failure -j $(JOBS) -E '^(e2e|fuzz_replay)[.]'
	ctest --test-dir build-tsan --output-on-failure -R '^e2e[.]test_thread_safety$$'

# The Debian package, built from debian/ with Debian's hardening flags:
# build/mlarchive_VERSION_ARCH.deb (and its debug symbols beside it).
deb:
	dpkg-checkbuilddeps
	rm -f build/mlarchive_*.deb build/mlarchive-dbgsym_*.deb
	debian/rules clean
	DEB_BUILD_OPTIONS="parallel=$(JOBS) $(DEB_BUILD_OPTIONS)" debian/rules binary

# The package checked: lintian, its contents and maintainer scripts, and,
# as root, installed into a fresh Debian root where the README's recipes run
# as the user archiver (tests/package/check_package.py).
check-deb: deb
	$(PYTHON) tests/package/check_package.py build/mlarchive_*.deb

clean:
	if command -v dh >/dev/null; then debian/rules clean; fi
	rm -rf $(BUILD) build-release build-asan build-tsan site
