# Velmora: set-up and everyday commands. See README.md.
BUILD         ?= build
ASAN_BUILD    ?= build-asan
RELEASE_BUILD ?= build-release
FUZZ_BUILD    ?= build-fuzz
WIN_BUILD     ?= build-win
JOBS          ?= $(shell nproc)
CMAKE_GEN     := -G Ninja
# ccache, when installed, for the native builds that make test makes again.
CCACHE        := $(if $(shell command -v ccache),-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# Our C and C++ folders: what make format rewrites and make lint checks.
SOURCE_DIRS   := core platform app tools tests bench fuzz

# The sanitizers' settings for the runs of make test-asan. Leaks are looked
# for at every exit; tests/sanitizers/lsan.supp names the toolkit's own,
# which it keeps on purpose until the process ends.
# GLib hands out memory with malloc (not its slice caches, which hide a
# use after free from ASan) and clears what it frees.
SANITIZER_ENV := G_SLICE=always-malloc G_DEBUG=gc-friendly \
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0 \
  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizers/lsan.supp:print_suppressions=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# With the toolkit in the process, allocation stacks are unwound from the
# debugging information, not the frame pointers: the system's libraries keep
# none, and a stack cut off at g_malloc names neither the toolkit's function
# that the suppressions match nor ours. It is slower, so only there.
SANITIZER_ENV_FULL := $(subst detect_stack_use_after_return=0,detect_stack_use_after_return=0:fast_unwind_on_malloc=0,$(SANITIZER_ENV))

.PHONY: all deps build native test test-asan asan-build asan-core asan-desktop test-windows release lint fuzz bench demo clean format tidy

all: build

# make test checks the packages once; its stages (make STAGE) skip the check.
deps:
	@[ -n "$(VELMORA_DEPS_CHECKED)" ] || bash scripts/install-deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) $(CMAKE_GEN) $(CCACHE) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_WERROR=ON

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# The demo site packed into $(BUILD)/velmora-demo and run; without a display it
# runs on a private Xvfb and leaves a screenshot in $(BUILD)/demo.png.
demo: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target velmora velmora-pack
	bash scripts/demo.sh $(BUILD)

# Everything, each stage timed (scripts/make-test.sh):
#   release       the plain Release build that distributions ship, with the
#                 benchmarks;
#   asan-build    the whole runtime built with ASan + UBSan (Debug, -Werror);
#   asan-core     the core's tests, the fuzz replays and the header checks on
#                 it;
#   asan-desktop  the platform suite and the end-to-end suite on it, on a
#                 shared Xvfb; the apps that the end-to-end tests start are
#                 sanitized too;
#   lint          clang-format and clang-tidy;
#   test-windows  the core built for Windows, its tests under Wine;
#                 these two run one after the other beside asan-desktop, at
#                 the lowest priority: the desktop suites wait on windows and
#                 timers much of the time and leave a processor idle.
test: deps
	@JOBS=$(JOBS) bash scripts/make-test.sh

# The desktop suites get one second attempt per case: on a loaded two-core
# machine a window's timing occasionally misses a wait. ctest prints the
# failed attempt's output, so a case that needed it shows in the log.
DESKTOP_RETRY := --repeat until-pass:2

# The development build and every test on it, without the sanitizers.
native: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE 'platform|e2e|display'
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L 'platform|e2e' $(DESKTOP_RETRY)

# The whole runtime with the sanitizers (the web engine's own processes are
# not instrumented) and every test on it. The core's cases unwind allocation
# stacks through frame pointers, which is quick; with the toolkit in the
# process they are unwound from the debugging information (see above).
test-asan: deps
	$(MAKE) --no-print-directory VELMORA_DEPS_CHECKED=1 asan-build
	$(MAKE) --no-print-directory VELMORA_DEPS_CHECKED=1 asan-core
	$(MAKE) --no-print-directory VELMORA_DEPS_CHECKED=1 asan-desktop

asan-build: deps
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) $(CCACHE) -DCMAKE_BUILD_TYPE=Debug -DVELMORA_WERROR=ON \
	  -DVELMORA_SANITIZE=ON -DVELMORA_CORE_ONLY=OFF -DVELMORA_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)

asan-core: deps
	cd $(ASAN_BUILD) && $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS) -LE 'platform|e2e|display'

asan-desktop: deps
	cd $(ASAN_BUILD) && $(SANITIZER_ENV_FULL) ctest --output-on-failure -j $(JOBS) -L 'platform|e2e' $(DESKTOP_RETRY)

# The plain Release build that a distribution makes (its default flags, no
# -Werror): it must compile.
$(RELEASE_BUILD)/build.ninja:
	cmake -S . -B $(RELEASE_BUILD) $(CMAKE_GEN) $(CCACHE) -DCMAKE_BUILD_TYPE=Release -DVELMORA_BENCH=ON

release: deps $(RELEASE_BUILD)/build.ninja
	cmake --build $(RELEASE_BUILD) -j $(JOBS) --target velmora velmora-pack velmora-benches

# clang-format and clang-tidy over every C and C++ file of ours
# (scripts/lint.sh), with the flags of the Release build's database, which
# has every program of ours, the benchmarks too.
lint: deps $(RELEASE_BUILD)/build.ninja
	bash scripts/lint.sh $(RELEASE_BUILD) $(JOBS)

# The core, its tests and the fuzz replays built for Windows with mingw-w64 and
# run under Wine (scripts/wine-test.sh). The first configure builds PCRE2 and
# GoogleTest for Windows into $(WIN_BUILD)/_deps-win; the first run makes the
# Wine prefix $(WIN_BUILD)/wine-prefix.
test-windows: deps
	cmake -S . -B $(WIN_BUILD) $(CMAKE_GEN) $(CCACHE) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchain-mingw64.cmake \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_CORE_ONLY=ON -DVELMORA_BENCH=OFF
	cmake --build $(WIN_BUILD) -j $(JOBS)
	bash scripts/wine-test.sh $(WIN_BUILD) -j $(JOBS)

# libFuzzer targets, built with the release's clang (scripts/clang-version.sh).
# Run one with, for example:
#   build-fuzz/fuzz/fuzz_archive -max_total_time=600 fuzz/corpus/fuzz_archive
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_WERROR=ON \
	  -DCMAKE_C_COMPILER=clang-$$(bash scripts/clang-version.sh) -DCMAKE_CXX_COMPILER=clang++-$$(bash scripts/clang-version.sh) \
	  -DVELMORA_FUZZ=ON -DVELMORA_CORE_ONLY=ON -DVELMORA_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

bench: build
	@ls $(BUILD)/bin/bench_* 2>/dev/null | while read b; do echo "== $$b"; $$b; done

format:
	find $(SOURCE_DIRS) -path fuzz/corpus -prune -o -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.c' \) -print | \
	  xargs clang-format-$$(bash scripts/clang-version.sh) -i

tidy: lint

# A Debian package of Velmora itself (CPack): the runtime and velmora-pack,
# stripped, with the documentation and the demo site, from a Release build in
# $(PACKAGE_BUILD); the .deb is written there.
PACKAGE_BUILD ?= build-package
.PHONY: package
package: deps
	cmake -S . -B $(PACKAGE_BUILD) $(CMAKE_GEN) $(CCACHE) -DCMAKE_BUILD_TYPE=Release -DVELMORA_BENCH=OFF
	cmake --build $(PACKAGE_BUILD) -j $(JOBS) --target velmora velmora-pack
	cd $(PACKAGE_BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(RELEASE_BUILD) $(FUZZ_BUILD) $(WIN_BUILD)
