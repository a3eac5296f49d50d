// Runs a fuzz target over every file of the folders (or files) given on the
// command line, so the seed corpus replays as an ordinary test.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace {
bool RunFile(const std::filesystem::path &file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    // u8string: the path as UTF-8 on both systems (Windows keeps it in UTF-16).
    const std::u8string name = file.u8string();
    std::fprintf(stderr, "cannot read %s\n", reinterpret_cast<const char *>(name.c_str()));
    return false;
  }
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
  return true;
}
} // namespace

namespace {
int Replay(int argc, char **argv) {
  std::size_t count = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path path(argv[i]);
    if (std::filesystem::is_directory(path)) {
      for (const auto &entry : std::filesystem::recursive_directory_iterator(path)) {
        if (entry.is_regular_file()) {
          if (!RunFile(entry.path())) {
            return 1;
          }
          ++count;
        }
      }
    } else if (!RunFile(path)) {
      return 1;
    } else {
      ++count;
    }
  }
  std::printf("replayed %zu inputs\n", count);
  return count > 0 ? 0 : 1;
}
} // namespace

int main(int argc, char **argv) {
  // A filesystem error (a folder that vanishes, a name the system cannot
  // convert) fails the replay with its message instead of aborting.
  try {
    return Replay(argc, argv);
  } catch (const std::exception &error) {
    std::fprintf(stderr, "replay failed: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "replay failed\n");
  }
  return 1;
}
