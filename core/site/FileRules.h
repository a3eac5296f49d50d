#pragma once

// The decisions behind the file actions of the main window, apart from the
// desktop that carries them out: which local file or packaged entry a page
// script's path names, and what a "vel://" link to a file to be saved or
// started asks for.
//
// Paths are "/"-separated UTF-8, relative to the site's root unless said
// otherwise. The program folder ends with "/".

#include <cstddef>
#include <string>
#include <string_view>

#include "util/StrUtils.h"

namespace velmora {

// The configuration the rules read.
struct TFileRulesSettings {
  std::string AppRootDir;  // RootDirName
  std::string ExtractExts; // ExtractFileExts, space-separated, unsplit
  std::string ExecuteExts; // ExecuteFileExts, space-separated, unsplit
};

// What a page script's path names (OpenFile).
struct TOpenFileTarget {
  // The path holds a NUL, which would cut it short for the system: it names
  // nothing, neither beside the program nor in the package.
  bool NamesNothing = false;
  // The place beside the program to try first; empty when the path's ".."
  // parts climb out of the program folder.
  std::string Local;
  // The packaged entry to copy otherwise.
  std::string PackagePath;
};

// What a link asks for (HandleDownloableFiles).
struct TLinkRequest {
  std::string Extension;   // without its ".": letter case kept, a query included
  std::string PackagePath; // the link without scheme and side slashes, not percent-decoded
  // How often each list names the extension: the entry is offered for saving
  // once, and unpacked and started once, per naming element.
  std::size_t SaveOffers = 0;
  std::size_t ExecuteRuns = 0;
  // The file at the link's place beside the program, started once per
  // ExecuteRuns when it exists; empty when its ".." parts climb out.
  std::string LocalCandidate;

  // Whether the navigation is the app's to handle (and must be cancelled).
  [[nodiscard]] bool Taken() const noexcept { return SaveOffers + ExecuteRuns > 0; }
  // The save dialog's filter: "ZIP|*.zip".
  [[nodiscard]] std::string SaveFilter() const;
};

class TFileRules {
public:
  // programDir: the folder beside the program, with or without its final "/".
  TFileRules(TFileRulesSettings settings, std::string programDir);

  [[nodiscard]] TOpenFileTarget OpenTarget(std::string_view filePath) const;
  // The packaged entry of a path (PlayWavSound); empty when the path holds a
  // NUL and so names none.
  [[nodiscard]] std::string PackagedPath(std::string_view path) const;
  // A "vel://" link (the scheme in any letter case) whose extension one of
  // the lists names is taken; any other URL gives a request that is not.
  [[nodiscard]] TLinkRequest Link(std::string_view url) const;

  [[nodiscard]] const std::string &ProgramDir() const noexcept { return FProgramDir; }

  // The text from the last "." on, unless a "\" or ":" comes after it; "/"
  // does not end it. Empty when there is none.
  [[nodiscard]] static std::string ExtractFileExt(std::string_view path);
  // The extension as part of a file name in one folder: "/" and NUL, which
  // would make the name a path through other folders or cut it, become "_".
  [[nodiscard]] static std::string SafeExtension(std::string_view extension);
  // Whether the ".." parts of a relative path climb above its starting folder.
  [[nodiscard]] static bool ClimbsOut(std::string_view relative) noexcept;
  // A NUL would end the path for the system and leave a shorter one.
  [[nodiscard]] static bool HoldsNul(std::string_view path) noexcept;
  // text without any occurrence of pattern, letter case aside (the simple
  // upper-case mapping of each character); an empty pattern removes nothing.
  [[nodiscard]] static std::string RemoveAllNoCase(std::string_view text, std::string_view pattern);
  // Every "//" becomes "/", in one pass from the left (so "///" becomes "//").
  [[nodiscard]] static std::string CollapseDoubleSlashes(std::string_view text);

private:
  // The path beside the program that a link's package path names, or empty.
  [[nodiscard]] std::string LocalCandidateOfLink(const std::string &packagePath) const;

  std::string FAppRootDir;
  TArrayStrings FSaveList;
  TArrayStrings FExecuteList;
  std::string FProgramDir;
};

} // namespace velmora
