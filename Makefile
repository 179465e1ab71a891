# Thin front over CMake: `make demo` archives the bundled example list into
# ./site, `make check` builds and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build demo check check-sanitize clean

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

# The whole suite again with AddressSanitizer, UndefinedBehaviorSanitizer and
# the leak checker built in.
check-sanitize:
	$(MAKE) check BUILD=build-asan CMAKE_FLAGS=-DENABLE_SANITIZERS=ON

clean:
	rm -rf $(BUILD) build-asan site
