#include "site/Templates.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <unordered_set>

#include "util/CodePages.h"

namespace velmora {

namespace {

constexpr std::string_view DirectivePattern = "<!--template:(.+?)-->";
// The pre-check: a page is looked at only when it holds this exact text.
constexpr std::string_view DirectiveMark = "<!--template";
// Where an occurrence of a directive can begin.
constexpr std::string_view CommentOpen = "<!--";

struct TPcre2Free {
  void operator()(pcre2_code *p) const noexcept { pcre2_code_free(p); }
  void operator()(pcre2_match_data *p) const noexcept { pcre2_match_data_free(p); }
  void operator()(pcre2_compile_context *p) const noexcept { pcre2_compile_context_free(p); }
};
using TPcre2Code = std::unique_ptr<pcre2_code, TPcre2Free>;
using TPcre2MatchData = std::unique_ptr<pcre2_match_data, TPcre2Free>;
using TPcre2CompileContext = std::unique_ptr<pcre2_compile_context, TPcre2Free>;

[[noreturn]] void RaiseMatcherError(int errorCode) {
  std::array<PCRE2_UCHAR, 256> message{};
  const int length = pcre2_get_error_message(errorCode, message.data(), message.size());
  if (length < 0) {
    throw ERegularExpressionError("regular expression error " + std::to_string(errorCode), errorCode);
  }
  throw ERegularExpressionError(
      std::string(reinterpret_cast<const char *>(message.data()), static_cast<std::size_t>(length)), errorCode);
}

PCRE2_SPTR Subject(std::string_view text) noexcept {
  return reinterpret_cast<PCRE2_SPTR>(text.data());
}

TPcre2Code Compile(std::string_view pattern, std::uint32_t options, pcre2_compile_context *context) {
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  TPcre2Code code(pcre2_compile(Subject(pattern), pattern.size(), options, &errorCode, &errorOffset, context));
  if (!code) {
    RaiseMatcherError(errorCode);
  }
  return code;
}

TPcre2MatchData NewMatchData(const pcre2_code &code) {
  TPcre2MatchData data(pcre2_match_data_create_from_pattern(&code, nullptr));
  if (!data) {
    throw std::bad_alloc();
  }
  return data;
}

// The directive expression: UTF-8, caseless, and the "any" newline convention,
// under which "." matches no line break of any kind (CR, LF, VT, FF, U+0085,
// U+2028, U+2029), so a directive never spans two lines.
//
// It is compiled once for the process rather than once per run, which changes
// nothing a run can see: pattern and options are constants, so every
// compilation gives the same program; matching never writes to a compiled
// pattern (it may be shared by threads); and everything a match writes goes
// to match data, which each run makes for itself. C++ guarantees that the
// first use initialises it once, also when threads race for it.
const pcre2_code &DirectiveExpression() {
  static const TPcre2Code code = [] {
    TPcre2CompileContext context(pcre2_compile_context_create(nullptr));
    if (!context) {
      throw std::bad_alloc();
    }
    pcre2_set_newline(context.get(), PCRE2_NEWLINE_ANY);
    TPcre2Code compiled = Compile(DirectivePattern, PCRE2_UTF | PCRE2_CASELESS, context.get());
    // Machine code where the library has it; the interpreter finds the same
    // matches when it does not.
    (void)pcre2_jit_compile(compiled.get(), PCRE2_JIT_COMPLETE);
    return compiled;
  }();
  return *code;
}

// One directive in a text: the whole of it (group 0) and its name (group 1).
struct TDirective {
  std::string_view Whole;
  std::string_view Name;
  std::size_t End = 0;
};

// The first directive of text that starts at or after offset.
//
// Every text matched here is the output of the code-page decoder, or pieces
// of such output cut at character boundaries, so it is valid UTF-8 and the
// matcher's own check of the subject is skipped.
bool FindDirective(std::string_view text, std::size_t offset, pcre2_match_data &data, TDirective &directive) {
  const int rc =
      pcre2_match(&DirectiveExpression(), Subject(text), text.size(), offset, PCRE2_NO_UTF_CHECK, &data, nullptr);
  if (rc == PCRE2_ERROR_NOMATCH) {
    return false;
  }
  if (rc < 0) {
    RaiseMatcherError(rc);
  }
  const PCRE2_SIZE *ovector = pcre2_get_ovector_pointer(&data);
  directive.Whole = text.substr(ovector[0], ovector[1] - ovector[0]);
  directive.Name = text.substr(ovector[2], ovector[3] - ovector[2]);
  directive.End = ovector[1];
  return true;
}

// The root folder, "/" and the name, with characters up to U+0020 removed at
// both ends of the whole path. In UTF-8 those characters are exactly the
// bytes up to 0x20: every byte of a longer character is 0x80 or above.
std::string IncludePath(std::string_view appRootDir, std::string_view name) {
  std::string path;
  path.reserve(appRootDir.size() + 1 + name.size());
  path.append(appRootDir).append(1, '/').append(name);
  const auto isSpace = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  std::size_t first = 0;
  while (first < path.size() && isSpace(path[first])) {
    ++first;
  }
  std::size_t last = path.size();
  while (last > first && isSpace(path[last - 1])) {
    --last;
  }
  return path.substr(first, last - first);
}

// Whether bytes hold DirectiveMark. The search runs on its "!", a byte that
// pages seldom hold outside comments and the document type, rather than on
// its "<", of which a page holds one every few bytes.
bool HoldsDirectiveMark(std::string_view bytes) noexcept {
  constexpr std::size_t bang = 1; // the place of "!" in the mark
  const char *const first = bytes.data();
  const char *const last = first + bytes.size();
  for (const char *p = first; p < last;) {
    const auto *found = static_cast<const char *>(std::memchr(p, '!', static_cast<std::size_t>(last - p)));
    if (found == nullptr) {
      return false;
    }
    if (found - first >= static_cast<std::ptrdiff_t>(bang) &&
        last - found >= static_cast<std::ptrdiff_t>(DirectiveMark.size() - bang) &&
        std::memcmp(found - bang, DirectiveMark.data(), DirectiveMark.size()) == 0) {
      return true;
    }
    p = found + 1;
  }
  return false;
}

enum class TReplaceResult { rrReplaced, rrAbsent, rrOverBudget };

// What the rest of one page's expansion may still use.
struct TBudget {
  std::size_t MaxTextSize; // the longest the page's text may become
  std::size_t WorkLeft;    // see TTemplateLimits::MaxWork

  // Takes work from the budget; false, taking nothing, when too little is left.
  bool Spend(std::size_t work) noexcept {
    if (work > WorkLeft) {
      return false;
    }
    WorkLeft -= work;
    return true;
  }
};

// The work of visiting a directive besides its fragment's bytes.
constexpr std::size_t VisitWork = 1024;

// Replaces every occurrence of directive in working, compared without regard
// to letter case, by replacement: from left to right, each search going on
// after the text just inserted. Leaves working unchanged when there is no
// occurrence, or when the search or its result would exceed the budget.
//
// Letter case is compared by the matcher's own caseless rule, the one that
// found the directive: the directive as a literal pattern, tried at each
// "<!--" of the working copy (an occurrence begins with it, as the directive
// does, since none of its characters has another case). Pages hold few
// comments, so few places are tried.
TReplaceResult ReplaceDirective(std::string &working, std::string_view directive, std::string_view replacement,
                                TBudget &budget) {
  if (!budget.Spend(working.size())) {
    return TReplaceResult::rrOverBudget;
  }
  const TPcre2Code literal =
      Compile(directive, PCRE2_LITERAL | PCRE2_CASELESS | PCRE2_UTF | PCRE2_NO_UTF_CHECK, nullptr);
  const TPcre2MatchData data = NewMatchData(*literal);
  std::string out;
  std::size_t copied = 0; // working[0, copied) is already in out
  for (std::size_t at = working.find(CommentOpen); at != std::string::npos;) {
    const int rc = pcre2_match(literal.get(), Subject(working), working.size(), at, PCRE2_ANCHORED | PCRE2_NO_UTF_CHECK,
                               data.get(), nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) {
      at = working.find(CommentOpen, at + 1);
      continue;
    }
    if (rc < 0) {
      RaiseMatcherError(rc);
    }
    const std::size_t end = pcre2_get_ovector_pointer(data.get())[1];
    const std::size_t kept = at - copied;
    if (out.size() + kept + replacement.size() + (working.size() - end) > budget.MaxTextSize) {
      return TReplaceResult::rrOverBudget;
    }
    if (copied == 0) {
      out.reserve(working.size() - (end - at) + replacement.size());
    }
    out.append(working, copied, kept).append(replacement);
    copied = end;
    at = working.find(CommentOpen, end);
  }
  if (copied == 0) {
    return TReplaceResult::rrAbsent; // a directive is never empty
  }
  out.append(working, copied);
  working = std::move(out);
  return TReplaceResult::rrReplaced;
}

// One run over the page; true when the repeat test asks for another.
bool IncludeTemplatesOnce(const TTemplateIncluder &includer, TMemoryStream &stream, TBudget &budget) {
  // The pre-check runs on the page's bytes rather than on the decoded text,
  // with the same answer: the code pages map the bytes 0x00-0x7F to the same
  // ASCII characters and every other byte to a character above U+007F, whose
  // UTF-8 bytes are all 0x80 or above. So the ASCII text "<!--template" is in
  // the decoded text exactly when it is in the bytes, and a page without it
  // costs one search of its bytes.
  const std::string_view bytes = AsText(stream.Memory());
  stream.Seek(0, TSeekOrigin::soEnd);
  if (!HoldsDirectiveMark(bytes)) {
    return false;
  }

  if (!budget.Spend(bytes.size())) {
    return false;
  }
  const std::string text = TCodePages::AnsiToUtf8(bytes);
  const TPcre2MatchData matchData = NewMatchData(DirectiveExpression());
  std::string working = text;
  TMemoryStream fragment;
  // Directives that occur nowhere in the working copy as it now stands:
  // replacing one of them again changes nothing, so its search is skipped (a
  // page may repeat a directive many times). Emptied whenever the working copy
  // changes.
  std::unordered_set<std::string_view> absent;

  // Each directive of the text as it came in, once, in order; what the
  // replacements insert is not searched in this run.
  TDirective directive;
  for (std::size_t offset = 0; FindDirective(text, offset, *matchData, directive); offset = directive.End) {
    const std::string includePath = IncludePath(includer.AppRootDir(), directive.Name);
    if (includer.FindTemplateFile(includePath) < 0) {
      continue; // stays in the page as an ordinary comment
    }
    if (!budget.Spend(VisitWork)) {
      return false;
    }
    fragment.SetSize(0);
    includer.ZipFile().ExtractToStream(includePath, &fragment);
    if (!budget.Spend(fragment.Memory().size())) {
      return false;
    }
    if (absent.contains(directive.Whole)) {
      continue;
    }
    const std::string fragmentText = TCodePages::AnsiToUtf8(AsText(fragment.Memory()));
    switch (ReplaceDirective(working, directive.Whole, fragmentText, budget)) {
    case TReplaceResult::rrReplaced:
      absent.clear();
      break;
    case TReplaceResult::rrAbsent:
      absent.insert(directive.Whole);
      break;
    case TReplaceResult::rrOverBudget:
      return false;
    }
  }

  // The whole content is replaced, also when nothing was: the page is then
  // written back as it was read.
  const std::string encoded = TCodePages::Utf8ToAnsi(working);
  stream.SetSize(0);
  stream.WriteBuffer(AsBytes(encoded));

  // Only the first directive left decides whether another run follows.
  if (!FindDirective(working, 0, *matchData, directive)) {
    return false;
  }
  return includer.FindTemplateFile(IncludePath(includer.AppRootDir(), directive.Name)) >= 0;
}

} // namespace

std::string_view PackagePathExtension(std::string_view path) noexcept {
  const std::size_t dot = path.find_last_of(".\\:");
  if (dot == std::string_view::npos || path[dot] != '.') {
    return {};
  }
  return path.substr(dot);
}

bool IsTemplatePage(std::string_view path) noexcept {
  const std::string_view extension = PackagePathExtension(path);
  return extension == ".htm" || extension == ".html";
}

TTemplateIncluder::TTemplateIncluder(archive::TAbZipKit &zipFile, std::string appRootDir, TTemplateLimits limits)
    : FZipFile(zipFile), FAppRootDir(std::move(appRootDir)), FLimits(limits) {}

int TTemplateIncluder::FindTemplateFile(std::string_view path) const noexcept {
  if (!IsTemplatePage(path)) {
    return -1;
  }
  return FZipFile.FindFile(path);
}

// The repetition is bounded (see TTemplateLimits) by a number of runs, by the
// size the page's text may reach and by the work its expansion may do.
// When a bound is met the page is delivered as it then stands: the result of
// the last whole run (a run abandoned for its budget has not written the
// stream).
void TTemplateIncluder::IncludeTemplates(std::string_view /*path*/, TMemoryStream &stream) const {
  constexpr std::size_t Unbounded = std::numeric_limits<std::size_t>::max();
  const std::size_t pageSize = stream.Memory().size();
  TBudget budget{FLimits.MaxGrowth > Unbounded - pageSize ? Unbounded : pageSize + FLimits.MaxGrowth,
                 pageSize > Unbounded / 128 ? Unbounded : std::max(FLimits.MaxWork, 128 * pageSize)};
  int run = 1;
  while (IncludeTemplatesOnce(*this, stream, budget) && run < FLimits.MaxRuns) {
    ++run;
  }
}

} // namespace velmora
