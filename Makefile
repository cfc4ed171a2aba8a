# Zelvoro: `make run` builds everything and starts the program; `make test` builds everything
# and runs every test suite. Both install what they need first and are safe to run again.

PRESET ?= default
BUILD_DIR := build/$(PRESET)
DIST_DIR := dist
PACKAGE_DIR := build/packages
JOBS ?= $(shell nproc)
# Compiler-cache hits across clones and worktrees of this repository.
export CCACHE_BASEDIR := $(CURDIR)

.PHONY: all deps ui build dist run package test test-core test-asan test-tsan test-ui test-e2e \
        test-package test-windows test-fuzz bench format format-check clean

all: build

deps:
	@bash scripts/install-deps.sh

ui/node_modules/.package-lock.json: ui/package-lock.json ui/package.json
	cd ui && npm ci --no-audit --no-fund
	@touch $@

ui: deps ui/node_modules/.package-lock.json
	cd ui && npm run build

build: deps ui
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) -j $(JOBS)

# The portable folder a user gets: the executable with llama/, models/ and webui/ beside it.
dist: build
	@bash scripts/make-dist.sh $(BUILD_DIR) $(DIST_DIR)

run: dist
	@bash scripts/run.sh $(DIST_DIR)

# What a user installs from, built from the optimised build: the Debian package and the
# portable folder as an archive, in build/packages/.
package: deps ui
	cmake --preset release -DZELVORO_BUILD_APP=ON -DZELVORO_BUILD_TESTS=OFF
	cmake --build --preset release -j $(JOBS)
	@bash scripts/make-package.sh build/release $(PACKAGE_DIR)

test-core: build
	ctest --preset $(PRESET) -j $(JOBS)

test-asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

test-tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

test-ui: deps ui/node_modules/.package-lock.json
	cd ui && npm test

test-e2e: dist
	@bash scripts/run-e2e.sh $(DIST_DIR)

# Installs the package, runs it as a throw-away user and removes it again (needs root or sudo).
test-package: package
	@bash scripts/test-package.sh $(PACKAGE_DIR) build/release

test-windows: deps
	@bash scripts/test-windows.sh

# A short run of every fuzz target; FUZZ_SECONDS=3600 make test-fuzz for a long one.
test-fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	@bash scripts/run-fuzz.sh

test: test-core test-asan test-tsan test-ui test-e2e test-package test-windows test-fuzz
	@echo "All test suites passed."

# Speed is measured here, never in the tests.
bench: deps
	cmake --preset release -DZELVORO_BUILD_APP=OFF -DZELVORO_BUILD_BENCH=ON
	cmake --build --preset release -j $(JOBS) --target zelvoro_bench
	build/release/bench/zelvoro_bench

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i
	cd ui && npx prettier --write . ../tests/e2e

format-check:
	git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
	cd ui && npx prettier --check . ../tests/e2e

clean:
	rm -rf build dist
