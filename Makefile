# Velmora: set-up and everyday commands. See README.md.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
WIN_BUILD  ?= build-win
JOBS       ?= $(shell nproc)
CMAKE_GEN  := -G Ninja

.PHONY: all deps build test test-asan test-windows fuzz bench demo clean format tidy

all: build

deps:
	@bash scripts/install-deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_WERROR=ON

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# The demo site packed into $(BUILD)/velmora-demo and run; without a display it
# runs on a private Xvfb and leaves a screenshot in $(BUILD)/demo.png.
demo: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target velmora velmora-pack
	bash scripts/demo.sh $(BUILD)

# Every test through ctest, then the core tests again under ASan + UBSan and
# under Wine as a Windows build.
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) test-asan
	$(MAKE) test-windows

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DVELMORA_WERROR=ON \
	  -DVELMORA_SANITIZE=ON -DVELMORA_CORE_ONLY=ON -DVELMORA_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) -L core

# The core, its tests and the fuzz replays built for Windows with mingw-w64 and
# run under Wine (scripts/wine-test.sh). The first configure builds PCRE2 and
# GoogleTest for Windows into $(WIN_BUILD)/_deps-win; the first run makes the
# Wine prefix $(WIN_BUILD)/wine-prefix.
test-windows: deps
	cmake -S . -B $(WIN_BUILD) $(CMAKE_GEN) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchain-mingw64.cmake \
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
	find core tools tests bench fuzz -name '*.h' -o -name '*.cpp' | xargs clang-format -i

tidy: $(BUILD)/build.ninja
	find core tools -name '*.cpp' | xargs clang-tidy -p $(BUILD) --quiet

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(WIN_BUILD)
