#include "support/TestPaths.h"

// tests/CMakeLists.txt defines these for this file only.
namespace velmora::testing {

const char *PackExe() {
  return VELMORA_PACK_EXE;
}
const char *SiteCheckExe() {
  return VELMORA_RUNTIME_EXE;
}
const char *AppRuntimeExe() {
  return VELMORA_APP_RUNTIME;
}
const char *PeStubExe() {
  return VELMORA_PE_STUB;
}
const char *SniWatcherExe() {
  return VELMORA_SNI_WATCHER;
}
const char *TestDataDir() {
  return VELMORA_TEST_DATA_DIR;
}

} // namespace velmora::testing
