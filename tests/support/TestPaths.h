#pragma once

// Where the tests find the programs of this build and the test data. The
// paths are compiled into TestPaths.cpp alone: every other test file is the
// same whichever folder the checkout and the build lie in, so a compiler
// cache finds it again after a fresh clone. An empty path: that program is
// not part of this build (the tests that need it skip).

namespace velmora::testing {

const char *PackExe();       // velmora-pack
const char *SiteCheckExe();  // the runtime's start-up without windows (velmora-site-check)
const char *AppRuntimeExe(); // the runtime, velmora
const char *PeStubExe();     // a small Windows program with resources (pe-stub.exe)
const char *SniWatcherExe(); // the tests' own StatusNotifierWatcher
const char *TestDataDir();   // tests/data of the sources

} // namespace velmora::testing
