// Whole-page conversions through the ANSI code page, as template inclusion does
// them for every served HTML page: mostly ASCII markup with some accented text.
#include <benchmark/benchmark.h>

#include <string>

#include "util/CodePages.h"

namespace {

// Repeats the ASCII paragraph, followed by the accented one when withUpperHalf is set, until size
// is reached. It then cuts to exactly size, possibly mid-paragraph.
std::string SamplePage(std::size_t size, bool withUpperHalf) {
  std::string page;
  const std::string ascii = "<p class=\"note\">Welcome to the demo site, see the menu.</p>\n";
  const std::string accented = "<p>Caf\xE9 cr\xE8me br\xFBl\xE9\x65 \x80 5</p>\n";
  while (page.size() < size) {
    page += ascii;
    if (withUpperHalf) {
      page += accented;
    }
  }
  page.resize(size);
  return page;
}

void BM_AnsiToUtf8(benchmark::State &state) {
  // range(0) is the page size and range(1) switches the accented text on.
  const std::string page = SamplePage(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(velmora::TCodePages::AnsiToUtf8(page));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_Utf8ToAnsi(benchmark::State &state) {
  // Converted once outside the timed loop. Bytes processed still counts the ANSI size range(0),
  // not the UTF-8 length.
  const std::string text =
      velmora::TCodePages::AnsiToUtf8(SamplePage(static_cast<std::size_t>(state.range(0)), state.range(1) != 0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(velmora::TCodePages::Utf8ToAnsi(text));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// 64 KiB pages, ASCII only and mixed.
BENCHMARK(BM_AnsiToUtf8)->Args({64 << 10, 0})->Args({64 << 10, 1});
BENCHMARK(BM_Utf8ToAnsi)->Args({64 << 10, 0})->Args({64 << 10, 1});

} // namespace

BENCHMARK_MAIN();
