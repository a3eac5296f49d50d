// The site package object: creating it over a 10,000-entry package (the
// directory and the configuration are read), and with
//   bench_site --memory APP
// the resident memory that opening an app's package costs, read from
// /proc/self before and after (the package is mapped, never copied).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BuildConfig.h"
#include "ExeResources.h"
#include "site/AppConfig.h"
#include "site/ExeHtmlSite.h"
#include "support/TestZip.h"

namespace {

using namespace velmora;

// 10,000 pages in 50 folders and the configuration, as the packer writes them.
const std::string &Package10k() {
  // Built once. Unlike the site packages, this data is not deflated here.
  static const std::string zip = [] {
    std::vector<testing::TTestZipEntry> entries;
    const auto add = [&](std::string name, std::string data) {
      testing::TTestZipEntry e;
      e.Name = std::move(name);
      e.Data = std::move(data);
      e.Password = build::PackagePassword;
      e.ExtraFlags = 0x000A;
      e.VersionMadeBy = 21;
      e.VersionNeeded = 21;
      entries.push_back(std::move(e));
    };
    // The configuration entry, named vel-config, with a [Velmora] INI section that TExeHtmlSite
    // reads on creation.
    add("vel-config", "\xEF\xBB\xBF[Velmora]\r\nRootDirName=site\r\nIndexPage=site/index.html\r\nAppTitle=Bench\r\n"
                      "AppWindowWidth=1024\r\nAppWindowHeight=768\r\nUseTrayIcon=1\r\n");
    // Same layout as MakeManyEntryPackage, plus the configuration.
    for (int i = 0; i < 10000; ++i) {
      add("site/section" + std::to_string(i % 50) + "/page" + std::to_string(i) + ".html",
          "<p>" + std::to_string(i) + "</p>");
    }
    return testing::MakeTestZip(entries);
  }();
  return zip;
}

void BM_CreateExeHtmlSite10k(benchmark::State &state) {
  const std::string &zip = Package10k();
  // Ignores type and name and returns a new stream over the same string on every call. The string
  // is static and outlives each stream.
  const TResourceOpener opener = [&](std::string_view, std::string_view) -> std::unique_ptr<TStream> {
    return std::make_unique<TReadOnlyMemoryStream>(AsBytes(zip));
  };
  for (auto _ : state) {
    // Constructed inside the loop, so each round reopens the package and rereads its directory and
    // configuration.
    const TExeHtmlSite site(opener);
    benchmark::DoNotOptimize(TAppConfig(site.IniFile()).AppWindowWidth());
  }
  // 10000 pages plus the configuration entry.
  state.counters["entries"] = 10001;
}
BENCHMARK(BM_CreateExeHtmlSite10k)->Unit(benchmark::kMillisecond);

// Fields of /proc/self/status and /proc/self/smaps_rollup, in KB.
std::map<std::string, long> Memory() {
  // smaps_rollup is read after status, so a field present in both keeps the later value.
  std::map<std::string, long> values;
  for (const char *file : {"/proc/self/status", "/proc/self/smaps_rollup"}) {
    std::ifstream in(file);
    long kb = 0;
    std::string line;
    while (std::getline(in, line)) {
      char name[64] = {};
      // %63 keeps the name within the 64-byte buffer with room for its terminator.
      if (std::sscanf(line.c_str(), "%63[^:]: %ld kB", name, &kb) == 2) {
        values[name] = kb;
      }
    }
  }
  return values;
}

// Prints memory fields before opening and after, while the site is still alive, with their growth.
// The opener lambda records the package size as a side effect.
int MeasureOpening(const std::string &app) {
  const char *const fields[] = {"VmRSS", "RssAnon", "RssFile", "Private_Dirty"};
  const auto before = Memory();
  std::int64_t packageSize = 0;
  std::size_t entries = 0;
  {
    const TExeHtmlSite site([&](std::string_view type, std::string_view name) -> std::unique_ptr<TStream> {
      auto stream = sys::OpenFileResource(app, type, name);
      packageSize = stream->Size();
      return stream;
    });
    entries = site.ZipFile().Count();
    // Read inside the block, so the open package is still held.
    const auto after = Memory();
    std::printf("package: %lld bytes, %zu entries\n", static_cast<long long>(packageSize), entries);
    std::printf("%-14s %10s %10s %10s\n", "kB", "before", "opened", "growth");
    for (const char *field : fields) {
      // at() throws if a field is missing from both files; main catches the exception and returns
      // 1.
      std::printf("%-14s %10ld %10ld %10ld\n", field, before.at(field), after.at(field),
                  after.at(field) - before.at(field));
    }
  }
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  // Only the exact form --memory APP takes this path. Any other arguments go to the benchmark
  // library.
  if (argc == 3 && std::strcmp(argv[1], "--memory") == 0) {
    try {
      return MeasureOpening(argv[2]);
    } catch (const std::exception &e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
