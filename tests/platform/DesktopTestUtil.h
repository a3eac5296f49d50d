#pragma once

// Helpers of the desktop-service tests: a scratch folder, small files, and a
// bounded wait that keeps the main loop running.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include <glib.h>

namespace velmora::testing {

class TScratchDir {
public:
  TScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-desktop-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    FPath = pattern;
  }
  TScratchDir(const TScratchDir &) = delete;
  TScratchDir &operator=(const TScratchDir &) = delete;
  ~TScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  [[nodiscard]] const std::filesystem::path &Path() const noexcept { return FPath; }
  [[nodiscard]] std::string File(const std::string &name) const { return (FPath / name).string(); }

private:
  std::filesystem::path FPath;
};

inline void WriteFile(const std::string &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the default main context until done() holds; false when the bound
// passes first. The bound only keeps a broken case from hanging the run.
template <typename TDone> bool RunMainLoopUntil(TDone done, std::chrono::seconds bound = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    while (g_main_context_iteration(nullptr, FALSE) != FALSE) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline void PutLe(std::string &out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out += static_cast<char>((value >> (8 * i)) & 0xFF);
  }
}

// A RIFF WAVE file: 16-bit mono PCM at 8000 Hz, silent (a machine with a
// sound card stays quiet when the automatic sink finds it).
inline std::string MakeWave(double seconds) {
  constexpr std::uint32_t rate = 8000;
  const auto samples = static_cast<std::uint32_t>(seconds * rate);
  std::string wave = "RIFF";
  PutLe(wave, 36 + samples * 2, 4);
  wave += "WAVEfmt ";
  PutLe(wave, 16, 4);
  PutLe(wave, 1, 2);        // PCM
  PutLe(wave, 1, 2);        // channels
  PutLe(wave, rate, 4);     // samples per second
  PutLe(wave, rate * 2, 4); // bytes per second
  PutLe(wave, 2, 2);        // block align
  PutLe(wave, 16, 2);       // bits per sample
  wave += "data";
  PutLe(wave, samples * 2, 4);
  wave.append(std::size_t{samples} * 2, '\0');
  return wave;
}

} // namespace velmora::testing
