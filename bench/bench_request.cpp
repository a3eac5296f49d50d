// Site requests in process, against the bare extraction of the same entries
// (decryption and inflation, which every request must do anyway):
//
// - a 20 KB page with three includes (header, menu, footer), against the
//   extraction of those four entries: the difference is what resolution and
//   template inclusion add;
// - a 20 KB page without "<!--template", against the request without the
//   template step: the difference is what the pre-check costs;
// - the template step alone on a 512 KB page with 130 distinct small
//   includes, a large page of an ordinary site;
// - a 1 MB entry other than a page, requested and read in one piece as the
//   WebKit adapter reads it, against its extraction into a memory stream:
//   the answer decodes straight into the reader's buffer;
// - the last 64 KB of that entry as a byte range, against the whole entry.
//
// Run with --benchmark_repetitions=N to get medians.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchData.h"
#include "archive/AbZipKit.h"
#include "site/SiteRequest.h"
#include "site/Templates.h"
#include "util/StrUtils.h"

using namespace velmora;

namespace {

constexpr std::size_t PageSize = 20 * 1024;
constexpr std::size_t LargeSize = 1024 * 1024;

// Site text of about size bytes with the given directives at even steps,
// the first one after the first step.
std::string PageWith(const std::vector<std::string> &directives, std::size_t size, std::mt19937 &rng) {
  std::string page = "<!DOCTYPE html>\n<html><head><title>Velmora</title></head><body>\n";
  const std::size_t step = size / (directives.size() + 1);
  page += bench::SiteText(step, rng);
  for (const std::string &directive : directives) {
    page += directive;
    page += bench::SiteText(step, rng);
  }
  page += "</body></html>\n";
  return page;
}

struct TRequestSite {
  std::string Zip;
  TReadOnlyMemoryStream Stream;
  archive::TAbZipKit Kit;

  explicit TRequestSite(std::string zip) : Zip(std::move(zip)), Stream(AsBytes(Zip)) {
    Kit.SetPassword(bench::PackagePassword);
    Kit.SetStream(&Stream);
  }
};

// An entry as the packer writes it: deflated and encrypted.
testing::TTestZipEntry PackedEntry(std::string name, std::string data) {
  testing::TTestZipEntry e;
  e.Name = std::move(name);
  e.RawData = testing::DeflateRaw(data, 6);
  e.Data = std::move(data);
  e.Password = bench::PackagePassword;
  e.ExtraFlags = 0x000A;
  e.VersionMadeBy = 21;
  e.VersionNeeded = 21;
  return e;
}

// A site as the packer writes it: some 60 pages, style sheets and scripts of
// 2 to 40 KB, a few pictures, the fragments and the two pages measured.
TRequestSite &Site() {
  static TRequestSite site([] {
    std::mt19937 rng(4711);
    std::vector<testing::TTestZipEntry> entries;
    const auto add = [&](std::string name, std::string data) {
      entries.push_back(PackedEntry(std::move(name), std::move(data)));
    };
    std::uniform_int_distribution<std::size_t> size(2 * 1024, 40 * 1024);
    static const char *const kinds[] = {".html", ".css", ".js"};
    for (int i = 0; i < 60; ++i) {
      add("site/pages/page" + std::to_string(i) + kinds[i % 3], bench::SiteText(size(rng), rng));
    }
    for (int i = 0; i < 5; ++i) {
      add("site/img/photo" + std::to_string(i) + ".png", bench::RandomBytes(size(rng), rng));
    }
    add("site/parts/header.html", "<header>" + bench::SiteText(3 * 1024, rng) + "</header>\n");
    add("site/parts/menu.html", "<nav>" + bench::SiteText(2 * 1024, rng) + "</nav>\n");
    add("site/parts/footer.html", "<footer>" + bench::SiteText(1536, rng) + "</footer>\n");
    add("site/index.html", PageWith({"<!--template:parts/header.html-->", "<!--template:parts/menu.html-->",
                                     "<!--template:parts/footer.html-->"},
                                    PageSize, rng));
    add("site/plain.html", PageWith({}, PageSize, rng));
    add("site/media/large.bin", bench::SiteText(LargeSize, rng));
    return testing::MakeTestZip(entries);
  }());
  return site;
}

void Request(benchmark::State &state, const char *request) {
  const TSiteRequestHandler handler(Site().Kit, "site", "Bench");
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::unique_ptr<TStream> stream;
    handler.HandleProtocolRequest(request, stream);
    bytes = static_cast<std::size_t>(stream->Size());
    benchmark::DoNotOptimize(stream.get());
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}

void Extract(benchmark::State &state, const std::vector<std::string> &names) {
  for (auto _ : state) {
    for (const std::string &name : names) {
      TMemoryStream out;
      Site().Kit.ExtractToStream(name, &out);
      benchmark::DoNotOptimize(out.Memory().data());
    }
  }
}

// The whole request for the page with three includes.
void BM_RequestPageWithIncludes(benchmark::State &state) {
  Request(state, "//site/index.html?from=bench");
}

// Decryption and inflation of the same four entries, nothing else.
void BM_ExtractPageAndIncludes(benchmark::State &state) {
  Extract(state, {"site/index.html", "site/parts/header.html", "site/parts/menu.html", "site/parts/footer.html"});
}

// The whole request for a page without directives.
void BM_RequestPlainPage(benchmark::State &state) {
  Request(state, "//site/plain.html?from=bench");
}

// The same request without the template step: normalise, look up, extract
// into a new stream.
void BM_RequestPlainPageWithoutTemplates(benchmark::State &state) {
  for (auto _ : state) {
    const std::string path = TSiteRequestHandler::RequestToPackagePath("//site/plain.html?from=bench");
    std::unique_ptr<TStream> stream;
    if (Site().Kit.FindFile(path) >= 0) {
      auto answer = std::make_unique<TMemoryStream>();
      Site().Kit.ExtractToStream(path, answer.get());
      stream = std::move(answer);
    }
    benchmark::DoNotOptimize(stream.get());
  }
}

// The template step alone on the page without directives.
void BM_TemplateStepPlainPage(benchmark::State &state) {
  TMemoryStream page;
  Site().Kit.ExtractToStream("site/plain.html", &page);
  const TTemplateIncluder includer(Site().Kit, "site");
  for (auto _ : state) {
    includer.IncludeTemplates("site/plain.html", page);
    benchmark::DoNotOptimize(page.Memory().data());
  }
}

// A package of its own for the large page: 130 small fragments and the page.
TRequestSite &ManyIncludesSite() {
  static TRequestSite site([] {
    std::mt19937 rng(815);
    std::vector<testing::TTestZipEntry> entries;
    std::vector<std::string> directives;
    for (int i = 0; i < 130; ++i) {
      const std::string name = "parts/part" + std::to_string(i) + ".html";
      entries.push_back(PackedEntry("site/" + name, "<div>" + bench::SiteText(200, rng) + "</div>\n"));
      directives.push_back("<!--template:" + name + "-->");
    }
    entries.push_back(PackedEntry("site/many.html", PageWith(directives, 512 * 1024, rng)));
    return testing::MakeTestZip(entries);
  }());
  return site;
}

// The template step alone on the 512 KB page with 130 includes.
void BM_TemplateStepManyIncludes(benchmark::State &state) {
  TMemoryStream page;
  ManyIncludesSite().Kit.ExtractToStream("site/many.html", &page);
  const std::string original(AsText(page.Memory()));
  const TTemplateIncluder includer(ManyIncludesSite().Kit, "site");
  std::size_t bytes = 0;
  for (auto _ : state) {
    page.SetSize(0);
    page.WriteBuffer(AsBytes(original));
    includer.IncludeTemplates("site/many.html", page);
    bytes = page.Memory().size();
    benchmark::DoNotOptimize(page.Memory().data());
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}

// The 1 MB entry through the request, read in one piece as the adapter reads
// an answer (first..first+count-1 of it).
void ReadLarge(benchmark::State &state, std::int64_t first, std::size_t count) {
  const TSiteRequestHandler handler(Site().Kit, "site", "Bench");
  std::vector<std::byte> buffer(count);
  for (auto _ : state) {
    std::unique_ptr<TStream> stream;
    handler.HandleProtocolRequest("//site/media/large.bin", stream);
    stream->SetPosition(first);
    const std::size_t got = stream->Read(buffer);
    if (got != count) {
      state.SkipWithError("short answer");
      break;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * count));
}

void BM_RequestLargeEntry(benchmark::State &state) {
  ReadLarge(state, 0, LargeSize);
}

void BM_RequestLargeEntryLast64K(benchmark::State &state) {
  ReadLarge(state, LargeSize - 65536, 65536);
}

// Its extraction alone, into a memory stream.
void BM_ExtractLargeEntry(benchmark::State &state) {
  Extract(state, {"site/media/large.bin"});
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * LargeSize));
}

} // namespace

BENCHMARK(BM_RequestLargeEntry)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractLargeEntry)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RequestLargeEntryLast64K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RequestPageWithIncludes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExtractPageAndIncludes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RequestPlainPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RequestPlainPageWithoutTemplates)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TemplateStepPlainPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TemplateStepManyIncludes)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
