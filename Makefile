# make run   - install what is missing, build everything, start the window
# make test  - install what is missing, build, run every test (unit, sanitizer, real-window)
# make bench - build and run the benchmarks
# make deb   - build the Debian package
BUILD ?= build
BUILD_SAN ?= build-sanitize
JOBS ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: setup configure build run test test-unit test-sanitize test-e2e bench deb clean

setup:
	@bash scripts/setup.sh

configure: setup node_modules/.package-lock.json
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS) >/dev/null
	@ln -sf $(BUILD)/compile_commands.json compile_commands.json

# The typefaces embedded into the window, pinned by package-lock.json.
node_modules/.package-lock.json: package.json package-lock.json
	@npm ci --ignore-scripts --no-audit --no-fund
	@touch $@

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@exec $(BUILD)/ui/quillo

test-unit: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-sanitize: setup node_modules/.package-lock.json
	@cmake -S . -B $(BUILD_SAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLO_SANITIZE=ON \
	  -DQUILLO_BUILD_UI=OFF $(CMAKE_ARGS) >/dev/null
	@cmake --build $(BUILD_SAN) -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(BUILD_SAN) --output-on-failure -j $(JOBS)

test-e2e: build
	@bash scripts/e2e.sh $(BUILD)

test: test-unit test-sanitize test-e2e

bench: build
	@bash scripts/setup.sh --bench
	@bash scripts/bench.sh $(BUILD)

# The Debian package of the window and the tools, in $(BUILD)/quillo_VERSION_ARCH.deb.
deb: build
	@cd $(BUILD) && cpack -G DEB >/dev/null
	@ls $(BUILD)/quillo_*.deb

clean:
	rm -rf $(BUILD) $(BUILD_SAN)
