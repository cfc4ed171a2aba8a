# Zelvoro: `make run` builds everything and starts the program; `make test` builds everything
# and runs every test suite. Both install what they need first and are safe to run again.

PRESET ?= default
BUILD_DIR := build/$(PRESET)
# The program a user gets is optimised (release with debug information); the tests keep their
# own build types.
DIST_PRESET ?= release
DIST_BUILD_DIR := build/$(DIST_PRESET)
DIST_DIR := dist
PACKAGE_DIR := build/packages
JOBS ?= $(shell nproc)
# Compiler-cache hits across clones and worktrees of this repository: paths inside the tree are
# hashed relative to it, and a debug build's folder is not hashed at all (its debug information
# may then name the folder of the clone that compiled it first, which no test reads).
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
# Each step of a build or test says how long it took, in wall and CPU time; `make test` ends with
# a table of them (scripts/stage.py). A stage with --limit is ended after that many seconds: the
# last guard of a test runner whose tests have limits of their own.
STAGE := python3 scripts/stage.py
STAGE_LOG := build/stage-times.tsv

.PHONY: all deps ui chat build dist-build dist run package windows-server windows-dist test \
        test-core test-asan test-tsan test-ui test-chat test-scripts test-real-server test-e2e \
        test-package test-windows test-fuzz test-stages bench bench-webui format format-check clean

all: build

# Not a timed stage: the stage timer is a Python script, and Python is among what it installs.
deps:
	@bash scripts/install-deps.sh

ui/node_modules/.package-lock.json: ui/package-lock.json ui/package.json
	@$(STAGE) "page: npm ci" -- sh -c 'cd ui && npm ci --no-audit --no-fund'
	@touch $@

ui: deps ui/node_modules/.package-lock.json
	@$(STAGE) "page: build" -- sh -c 'cd ui && npm run build'

chat/node_modules/.package-lock.json: chat/package-lock.json chat/package.json
	@$(STAGE) "chat: npm ci" -- sh -c 'cd chat && npm ci --no-audit --no-fund'
	@touch $@

# The chat page served from the portable folder's webui/, built into chat/dist.
chat: deps chat/node_modules/.package-lock.json
	@$(STAGE) "chat: build" -- sh -c 'cd chat && npm run build'

build: deps ui
	@$(STAGE) "$(PRESET) build" -- sh -c \
	  'cmake --preset $(PRESET) && cmake --build --preset $(PRESET) -j $(JOBS)'

# The executable of the portable folder, and the stand-in server the end-to-end suites put
# beside it (and the stand-in model hub they point it at), from the same optimised build.
dist-build: deps ui
	@$(STAGE) "$(DIST_PRESET) build" -- sh -c 'cmake --preset $(DIST_PRESET) && \
	  cmake --build --preset $(DIST_PRESET) -j $(JOBS) --target zelvoro fake_llama_server stand_in_hub'

# The portable folder a user gets: the executable with llama/, models/ and webui/ beside it.
dist: dist-build chat
	@$(STAGE) "portable folder (and llama-server, unless cached)" -- \
	  bash scripts/make-dist.sh $(DIST_BUILD_DIR) $(DIST_DIR)

run: dist
	@bash scripts/run.sh $(DIST_DIR)

# What a user installs from, built from the optimised build: the Debian package and the
# portable folder as an archive, in build/packages/.
package: dist-build chat
	@$(STAGE) "packages (.deb and archive)" -- \
	  bash scripts/make-package.sh $(DIST_BUILD_DIR) $(PACKAGE_DIR)

# llama-server.exe cross-built from the pinned source into its cache (once; about a quarter of an
# hour), which `make test-windows` then runs the supervisor against.
windows-server: deps
	@$(STAGE) "llama-server.exe (cross-built, unless cached)" -- \
	  env JOBS=$(JOBS) bash llama-build/build-windows.sh build/windows/llama-server

# What this machine can build of the Windows download (docs/windows.md): the portable folder
# without the program, which is built on Windows, and its zip, in build/packages/.
windows-dist: deps chat
	cmake --preset windows >/dev/null
	@$(STAGE) "Windows portable folder (parts)" -- \
	  bash scripts/make-windows-dist.sh build/windows/version.txt $(PACKAGE_DIR)

# Only the test programs: the desktop shell is built and tested in the optimised build.
test-core: deps ui
	@$(STAGE) "$(PRESET) build of the tests" -- sh -c 'cmake --preset $(PRESET) && \
	  cmake --build --preset $(PRESET) -j $(JOBS) --target zelvoro_test_programs'
	@$(STAGE) --limit 2400 "$(PRESET) tests" -- ctest --preset $(PRESET) -j $(JOBS)

test-asan: deps
	@$(STAGE) "asan build" -- sh -c 'cmake --preset asan && cmake --build --preset asan -j $(JOBS)'
	@$(STAGE) --limit 2400 "asan tests" -- ctest --preset asan -j $(JOBS)

test-tsan: deps
	@$(STAGE) "tsan build" -- sh -c 'cmake --preset tsan && cmake --build --preset tsan -j $(JOBS)'
	@$(STAGE) --limit 2400 "tsan tests" -- ctest --preset tsan -j $(JOBS)

test-ui: deps ui/node_modules/.package-lock.json
	@$(STAGE) --limit 1200 "page tests" -- sh -c 'cd ui && npm test'

# The chat page's tests, and how make dist installs it.
test-chat: deps chat/node_modules/.package-lock.json
	@$(STAGE) --limit 1200 "chat tests" -- sh -c 'cd chat && npm test'
	@$(STAGE) --limit 600 "dist tests" -- \
	  node --test --test-timeout=300000 --test-reporter=dot tests/dist/

# The test runners' own scripts.
test-scripts: deps
	@$(STAGE) --limit 600 "script tests" -- \
	  node --test --test-timeout=300000 --test-reporter=dot tests/scripts/

# The core's supervisor and platform layer against the portable folder's real llama-server.
test-real-server: dist
	@$(STAGE) --limit 1200 "supervisor against the real llama-server" -- sh -c \
	  'cmake --preset $(DIST_PRESET) -DZELVORO_LLAMA_SERVER_DIR=$(CURDIR)/$(DIST_DIR)/llama && \
	   cmake --build --preset $(DIST_PRESET) -j $(JOBS) --target zelvoro_real_server_tests && \
	   ctest --test-dir $(DIST_BUILD_DIR) -L real_server --output-on-failure'

test-e2e: dist
	@ZELVORO_FIXTURE="$${ZELVORO_FIXTURE:-$(CURDIR)/$(DIST_BUILD_DIR)/tests/fixture/fake_llama_server}" \
	  $(STAGE) --limit 3600 "end-to-end suites" -- bash scripts/run-e2e.sh $(DIST_DIR)

# Installs the package, runs it as a throw-away user and removes it again (needs root or sudo,
# whose password prompt is why this stage has no limit of its own: the script has one inside).
test-package: package
	@$(STAGE) "package test" -- bash scripts/test-package.sh $(PACKAGE_DIR) $(DIST_BUILD_DIR)

test-windows: deps
	@bash scripts/test-windows.sh

# A short run of every fuzz target; FUZZ_SECONDS=3600 make test-fuzz for a long one.
test-fuzz: deps
	@$(STAGE) "fuzz build" -- sh -c 'cmake --preset fuzz && cmake --build --preset fuzz -j $(JOBS)'
	@$(STAGE) "fuzz runs" -- bash scripts/run-fuzz.sh

# Every suite, one stage after the other; the table of stage times comes last, also after a
# failure.
test: deps
	@$(STAGE) --all $(STAGE_LOG) -- $(MAKE) --no-print-directory test-stages

test-stages: test-scripts test-core test-asan test-tsan test-ui test-chat test-real-server test-e2e \
             test-package test-windows test-fuzz
	@echo "All test suites passed."

# Speed is measured here, never in the tests: the core's output pump beside a plain getline
# loop, a 1 GiB download from the stand-in hub beside curl fetching the same file, the whole
# window under a flood beside an idle window and beside a busy machine
# (bench/window/flood.mjs), the shipped llama-server's token speed beside a native build of the
# same source (bench/llama/run.sh; that build and its model are made once and cached), and the
# WebUI server's CPU per request beside nginx's. The last needs nginx and wrk, which deps does
# not install; without them it is skipped with a note.
bench: dist
	cmake --build --preset $(DIST_PRESET) -j $(JOBS) --target zelvoro_bench zelvoro_webui_serve \
	  zelvoro_download_bench
	$(DIST_BUILD_DIR)/bench/zelvoro_bench
	$(DIST_BUILD_DIR)/bench/zelvoro_download_bench
	@ZELVORO_DIST="$(CURDIR)/$(DIST_DIR)" \
	  ZELVORO_FIXTURE="$(CURDIR)/$(DIST_BUILD_DIR)/tests/fixture/fake_llama_server" \
	  bash scripts/run-window-bench.sh
	@JOBS=$(JOBS) bash bench/llama/run.sh "$(CURDIR)/$(DIST_DIR)/llama"
	@ZELVORO_DIST="$(CURDIR)/$(DIST_DIR)" \
	  ZELVORO_WEBUI_SERVE="$(CURDIR)/$(DIST_BUILD_DIR)/bench/zelvoro_webui_serve" \
	  node bench/chat/page.mjs
	@if command -v nginx >/dev/null || [ -x /usr/sbin/nginx ]; then \
	  if command -v wrk >/dev/null; then bash scripts/bench-webui.sh; \
	  else echo "WebUI benchmark skipped: wrk is not installed (apt-get install wrk)"; fi; \
	else echo "WebUI benchmark skipped: nginx is not installed (apt-get install nginx)"; fi

# CPU per request of the WebUI server beside nginx's (needs nginx and wrk).
bench-webui: deps
	cmake --preset $(DIST_PRESET)
	cmake --build --preset $(DIST_PRESET) -j $(JOBS) --target zelvoro_webui_serve
	@bash scripts/bench-webui.sh

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i
	cd ui && npx prettier --write . ../tests/e2e ../tests/dist ../tests/scripts ../bench/window ../bench/chat
	cd chat && npx prettier --write .

format-check:
	git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
	cd ui && npx prettier --check . ../tests/e2e ../tests/dist ../tests/scripts ../bench/window ../bench/chat
	cd chat && npx prettier --check .

clean:
	rm -rf build dist chat/dist
