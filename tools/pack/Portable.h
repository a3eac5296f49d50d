#pragma once

// The few services of the operating system that velmora-pack needs beyond the
// standard library, the same on POSIX systems and Windows: UTF-8 arguments and
// paths (Windows speaks UTF-16), a file's identity, reads at an offset, the
// system's random source and whether standard error is a terminal.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmora::pack {

// The runtime's file name beside the tool.
#ifdef _WIN32
inline constexpr char RuntimeFileName[] = "velmora.exe";
#else
inline constexpr char RuntimeFileName[] = "velmora";
#endif

// The command's arguments after the program name, as UTF-8. On Windows they
// are read from the UTF-16 command line, and standard output and error are
// switched to binary, so cat and get write bytes as they are.
[[nodiscard]] std::vector<std::string> CommandArguments(int argc, char **argv);

// A path from UTF-8 text, and a path as UTF-8 text.
[[nodiscard]] std::filesystem::path PathFromUtf8(const std::string &text);
[[nodiscard]] std::string PathToUtf8(const std::filesystem::path &path);

// Which file a path leads to (after links), so two paths can be told to be
// the same file or folder: device and inode, or volume and file index.
struct TFileIdentity {
  std::uint64_t Volume = 0;
  std::uint64_t Index = 0;
  bool operator==(const TFileIdentity &) const = default;
};
[[nodiscard]] std::optional<TFileIdentity> FileIdentity(const std::filesystem::path &path);

// Seconds since 1970 of a file's last change; nullopt when it cannot be read.
[[nodiscard]] std::optional<std::int64_t> ModificationSeconds(const std::filesystem::path &path);

// Reads up to buffer.size() bytes at offset of an open file descriptor,
// retrying after interruptions; fewer only at the file's end. -1 with errno
// set on failure.
[[nodiscard]] std::int64_t ReadAt(int fd, std::span<std::byte> buffer, std::uint64_t offset);

// Fills out from the system's secure random source. Raises runtime_error when
// it fails.
void FillSystemRandom(std::span<std::byte> out);

[[nodiscard]] bool StandardErrorIsTerminal();

} // namespace velmora::pack
