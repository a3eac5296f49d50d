// Arbitrary settings and paths through the file rules: the root folder, the
// two extension lists and the program folder, then the link or path, each
// ended by a line feed (the last runs to the end). The decisions must hold
// together whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "site/FileRules.h"

namespace {

// Takes the text before the first line feed off the front of input and returns it. Without a line
// feed, the whole rest is the field and input becomes empty. For example, "a\nb" gives "a" and
// leaves "b".
std::string_view NextField(std::string_view &input) {
  const std::size_t end = input.find('\n');
  const std::string_view field = input.substr(0, end);
  input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  return field;
}

// Aborting turns a broken invariant into a crash that the fuzzer records.
void Check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  // substr clamps to the text's length, so a prefix longer than the text compares unequal instead
  // of throwing.
  return text.substr(0, prefix.size()) == prefix;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using velmora::TFileRules;
  std::string_view input(reinterpret_cast<const char *>(data), size);
  const std::string root(NextField(input));
  const std::string extract(NextField(input));
  const std::string execute(NextField(input));
  const std::string program(NextField(input));
  // The path keeps any further line feeds, since it runs to the end of the input.
  const std::string_view path = input;
  const TFileRules rules({root, extract, execute}, program);
  const std::string &programDir = rules.ProgramDir();
  // Whatever the program field holds, empty included, the program folder must end in a slash.
  Check(!programDir.empty() && programDir.back() == '/');

  const velmora::TLinkRequest link = rules.Link(path);
  // A link counts as taken exactly when it brings at least one save offer or run.
  Check(link.Taken() == (link.SaveOffers + link.ExecuteRuns > 0));
  Check(link.Extension.find_first_of("\\:") == std::string::npos);
  if (link.Taken()) {
    if (!link.PackagePath.empty()) {
      Check(link.PackagePath.front() != '/' && link.PackagePath.back() != '/');
    }
    Check(link.PackagePath.size() <= path.size());
    if (!link.LocalCandidate.empty()) {
      Check(link.ExecuteRuns > 0);
      // Even with every case-insensitive occurrence of the root removed, the package path must not
      // climb out.
      Check(!TFileRules::ClimbsOut(TFileRules::RemoveAllNoCase(link.PackagePath, root)));
    }
    (void)link.SaveFilter();
  } else {
    Check(link.PackagePath.empty() && link.LocalCandidate.empty());
  }

  const velmora::TOpenFileTarget target = rules.OpenTarget(path);
  // A path names nothing exactly when it holds a NUL byte.
  Check(target.NamesNothing == TFileRules::HoldsNul(path));
  if (target.NamesNothing) {
    Check(target.Local.empty() && target.PackagePath.empty());
    Check(rules.PackagedPath(path).empty());
  } else {
    Check(StartsWith(target.PackagePath, root + "/"));
    Check(rules.PackagedPath(path) == target.PackagePath);
    if (!target.Local.empty()) {
      Check(StartsWith(target.Local, programDir));
      // The part after the program folder must not climb out of that folder.
      Check(!TFileRules::ClimbsOut(std::string_view(target.Local).substr(programDir.size())));
    }
  }

  const std::string collapsed = TFileRules::CollapseDoubleSlashes(path);
  Check(collapsed.size() <= path.size());
  const std::string removed = TFileRules::RemoveAllNoCase(path, root);
  Check(removed.size() <= path.size());
  if (root.empty()) {
    // An empty root removes nothing.
    Check(removed == path);
  }
  const std::string safe = TFileRules::SafeExtension(TFileRules::ExtractFileExt(path));
  // The length of 2 keeps the NUL in the set; a plain "/\0" literal would stop at it.
  Check(safe.find_first_of(std::string_view("/\0", 2)) == std::string::npos);
  return 0;
}
