// The runtime's start-up without a user interface: opens the site package
// that this executable carries exactly as the runtime does (the same
// resource, the same failures, the same exit codes and texts, message boxes
// on standard error) and ends. Builds without GTK: it is the runtime of
// core-only builds, and the tests of apps as files run it where no window
// may open.
#include <cstdio>
#include <cstring>
#include <exception>

#include "ExeResources.h"
#include "site/ExeHtmlSite.h"
#include "util/ApplicationTerminate.h"

namespace {

using namespace velmora;

// The site package for the life of the process: created at start-up, freed
// when start-up fails, ends early or the program ends.
class TSitePackageModule {
public:
  TSitePackageModule() { ExeHtmlSite = std::make_unique<TExeHtmlSite>(sys::OpenExeResource); }
  TSitePackageModule(const TSitePackageModule &) = delete;
  TSitePackageModule &operator=(const TSitePackageModule &) = delete;
  ~TSitePackageModule() { ExeHtmlSite.reset(); }
};

int Run() {
  const TSitePackageModule sitePackage;
  return 0;
}

const char *ProgramName(const char *argv0) {
  const char *slash = argv0 != nullptr ? std::strrchr(argv0, '/') : nullptr;
  return slash != nullptr ? slash + 1 : (argv0 != nullptr ? argv0 : "velmora");
}

} // namespace

int main(int /*argc*/, char **argv) {
  try {
    return Run();
  } catch (const EApplicationTerminate &e) {
    return e.ExitCode();
  } catch (const std::exception &e) {
    // Start-up failed (no package, not a ZIP archive): the error's own text.
    std::fprintf(stderr, "%s: %s\n", ProgramName(argv[0]), e.what());
    return 1;
  }
}
