#include "site/Templates.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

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

// Where the text of the page came from. Every fragment inserted into the page
// gets a node whose parent is the node of the text its directive stood in;
// node 0 is the page itself. The nodes from one back to the page are the
// chain of fragments that brought that text in.
class TInclusionChains {
public:
  static constexpr int PageNode = 0;

  // The node of entry's text inserted into text of node parent.
  int Child(int parent, int entry) {
    const auto [it, added] = FChildren.try_emplace({parent, entry}, static_cast<int>(FNodes.size()));
    if (added) {
      FNodes.push_back({parent, entry});
    }
    return it->second;
  }

  // Whether entry is on the chain of node.
  [[nodiscard]] bool Holds(int node, int entry) const noexcept {
    for (; node != PageNode; node = FNodes[static_cast<std::size_t>(node)].Parent) {
      if (FNodes[static_cast<std::size_t>(node)].Entry == entry) {
        return true;
      }
    }
    return false;
  }

private:
  struct TNode {
    int Parent;
    int Entry;
  };
  std::vector<TNode> FNodes{{PageNode, -1}};
  std::map<std::pair<int, int>, int> FChildren;
};

// A stretch of the working copy, from Begin to the next span's Begin, and the
// node of the text it holds.
struct TSpan {
  std::size_t Begin;
  int Node;
};
using TSpans = std::vector<TSpan>;

// Appends a span of node that begins at offset at of the text being built;
// a span left empty before it is dropped, and neighbours of the same node
// are merged.
void AppendSpan(TSpans &out, std::size_t at, int node) {
  if (!out.empty() && out.back().Begin == at) {
    out.pop_back();
  }
  if (out.empty() || out.back().Node != node) {
    out.push_back({at, node});
  }
}

// Appends the spans of source[from, to), text that now begins at offset at.
void AppendSpans(TSpans &out, const TSpans &source, std::size_t from, std::size_t to, std::size_t at) {
  if (from >= to) {
    return;
  }
  auto span = std::upper_bound(source.begin(), source.end(), from,
                               [](std::size_t offset, const TSpan &s) { return offset < s.Begin; });
  for (--span; span != source.end() && span->Begin < to; ++span) {
    AppendSpan(out, at + (std::max(span->Begin, from) - from), span->Node);
  }
}

// The text of one page as the expansion goes: the working copy and where each
// part of it came from.
struct TWorkingPage {
  std::string Text;
  TSpans Spans{{0, TInclusionChains::PageNode}};
  TInclusionChains Chains;

  // The node of the text an occurrence text[from, to) begins in, or -1 when
  // entry is on the chain of any text the occurrence touches: expanding it
  // there would repeat a fragment inside itself.
  [[nodiscard]] int NodeForInclusion(std::size_t from, std::size_t to, int entry) const noexcept {
    auto span = std::upper_bound(Spans.begin(), Spans.end(), from,
                                 [](std::size_t offset, const TSpan &s) { return offset < s.Begin; });
    --span;
    const int node = span->Node;
    for (; span != Spans.end() && span->Begin < to; ++span) {
      if (Chains.Holds(span->Node, entry)) {
        return -1;
      }
    }
    return node;
  }
};

// What one replacement did: whether it changed the working copy, and whether
// it stopped at a bound.
struct TReplaceResult {
  bool Replaced = false;
  bool OverBudget = false;
};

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

// Replaces every occurrence of directive in the working copy, compared
// without regard to letter case, by the text of entry: from left to right,
// each search going on after the text just inserted. An occurrence that entry
// itself brought in, at any depth, stays as it is.
//
// Letter case is compared by the matcher's own caseless rule, the one that
// found the directive: the directive as a literal pattern, tried at each
// "<!--" of the working copy (an occurrence begins with it, as the directive
// does, since none of its characters has another case). Pages hold few
// comments, so few places are tried.
//
// When the search or a replacement would exceed the budget it stops there,
// keeping the occurrences replaced before.
TReplaceResult ReplaceDirective(TWorkingPage &page, std::string_view directive, int entry, std::string_view replacement,
                                TBudget &budget) {
  std::string &working = page.Text;
  if (!budget.Spend(working.size())) {
    return {false, true};
  }
  const TPcre2Code literal =
      Compile(directive, PCRE2_LITERAL | PCRE2_CASELESS | PCRE2_UTF | PCRE2_NO_UTF_CHECK, nullptr);
  const TPcre2MatchData data = NewMatchData(*literal);
  std::string out;
  TSpans spans;
  bool overBudget = false;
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
    const int node = page.NodeForInclusion(at, end, entry);
    if (node < 0) {
      at = working.find(CommentOpen, end);
      continue;
    }
    const std::size_t kept = at - copied;
    if (out.size() + kept + replacement.size() + (working.size() - end) > budget.MaxTextSize) {
      overBudget = true;
      break;
    }
    if (copied == 0) {
      out.reserve(working.size() - (end - at) + replacement.size());
    }
    AppendSpans(spans, page.Spans, copied, at, out.size());
    out.append(working, copied, kept);
    AppendSpan(spans, out.size(), page.Chains.Child(node, entry));
    out.append(replacement);
    copied = end;
    at = working.find(CommentOpen, end);
  }
  if (copied == 0) {
    return {false, overBudget}; // a directive is never empty
  }
  AppendSpans(spans, page.Spans, copied, working.size(), out.size());
  out.append(working, copied);
  working = std::move(out);
  page.Spans = std::move(spans);
  return {true, overBudget};
}

struct TRunResult {
  bool Replaced = false;   // the working copy changed
  bool OverBudget = false; // a bound was met; the run ended there
};

// One run over the working copy: every directive of the text as the run
// found it, once, in order; what the replacements insert is not searched in
// this run.
TRunResult IncludeTemplatesOnce(const TTemplateIncluder &includer, TWorkingPage &page, pcre2_match_data &matchData,
                                TBudget &budget) {
  TRunResult result;
  if (!budget.Spend(page.Text.size())) {
    result.OverBudget = true;
    return result;
  }
  const std::string text = page.Text;
  TMemoryStream fragment;
  // Directives that the working copy as it now stands holds nowhere (or only
  // where their fragment would repeat): replacing one of them again changes
  // nothing, so its search is skipped (a page may repeat a directive many
  // times). Emptied whenever the working copy changes.
  std::unordered_set<std::string_view> absent;

  TDirective directive;
  for (std::size_t offset = 0; FindDirective(text, offset, matchData, directive); offset = directive.End) {
    const std::string includePath = IncludePath(includer.AppRootDir(), directive.Name);
    const int entry = includer.FindTemplateFile(includePath);
    if (entry < 0) {
      continue; // stays in the page as an ordinary comment
    }
    if (!budget.Spend(VisitWork)) {
      result.OverBudget = true;
      return result;
    }
    fragment.SetSize(0);
    includer.ZipFile().ExtractToStream(includePath, &fragment);
    if (!budget.Spend(fragment.Memory().size())) {
      result.OverBudget = true;
      return result;
    }
    if (absent.contains(directive.Whole)) {
      continue;
    }
    const std::string fragmentText = TCodePages::AnsiToUtf8(AsText(fragment.Memory()));
    const TReplaceResult replaced = ReplaceDirective(page, directive.Whole, entry, fragmentText, budget);
    if (replaced.OverBudget) {
      // What was replaced before the bound stays.
      result.Replaced = result.Replaced || replaced.Replaced;
      result.OverBudget = true;
      return result;
    }
    if (replaced.Replaced) {
      result.Replaced = true;
      absent.clear();
    } else {
      absent.insert(directive.Whole);
    }
  }
  return result;
}

std::size_t SaturatingAdd(std::size_t a, std::size_t b) noexcept {
  return b > std::numeric_limits<std::size_t>::max() - a ? std::numeric_limits<std::size_t>::max() : a + b;
}

std::size_t SaturatingMultiply(std::size_t a, std::size_t b) noexcept {
  return a != 0 && b > std::numeric_limits<std::size_t>::max() / a ? std::numeric_limits<std::size_t>::max() : a * b;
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

// The text is decoded once: the code pages are single byte and map every
// byte, so encoding a run's result and decoding it again for the next run
// gives back the same text, and the origin of every part of it is kept from
// run to run.
void TTemplateIncluder::IncludeTemplates(std::string_view /*path*/, TMemoryStream &stream) const {
  // The pre-check runs on the page's bytes rather than on the decoded text,
  // with the same answer: the code pages map the bytes 0x00-0x7F to the same
  // ASCII characters and every other byte to a character above U+007F, whose
  // UTF-8 bytes are all 0x80 or above. So the ASCII text "<!--template" is in
  // the decoded text exactly when it is in the bytes, and a page without it
  // costs one search of its bytes.
  const std::string_view bytes = AsText(stream.Memory());
  stream.Seek(0, TSeekOrigin::soEnd);
  if (!HoldsDirectiveMark(bytes)) {
    return;
  }

  TWorkingPage page;
  page.Text = TCodePages::AnsiToUtf8(bytes);
  // Growth and work are both measured on the UTF-8 text, whatever the bytes.
  TBudget budget{SaturatingAdd(page.Text.size(), FLimits.MaxGrowth),
                 std::max(FLimits.MaxWork, SaturatingMultiply(page.Text.size(), FLimits.MaxWorkPerByte))};
  const TPcre2MatchData matchData = NewMatchData(DirectiveExpression());
  for (int run = 1;; ++run) {
    const TRunResult result = IncludeTemplatesOnce(*this, page, *matchData, budget);
    if (result.Replaced || run == 1) {
      // The whole content is replaced, also when nothing was: the page is
      // then written back as it was read.
      const std::string encoded = TCodePages::Utf8ToAnsi(page.Text);
      stream.SetSize(0);
      stream.WriteBuffer(AsBytes(encoded));
    }
    // A run that replaced nothing leaves a text on which the next run would
    // do the same: only directives whose fragment would repeat are left.
    if (result.OverBudget || !result.Replaced || run >= FLimits.MaxRuns) {
      return;
    }
    // Only the first directive left decides whether another run follows.
    TDirective directive;
    if (!FindDirective(page.Text, 0, *matchData, directive) ||
        FindTemplateFile(IncludePath(FAppRootDir, directive.Name)) < 0) {
      return;
    }
    // Each run looks at a page only when it holds the exact mark.
    if (!HoldsDirectiveMark(page.Text)) {
      return;
    }
  }
}

} // namespace velmora
