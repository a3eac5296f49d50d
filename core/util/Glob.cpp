#include "util/Glob.h"

#include <cstddef>
#include <optional>

namespace velmora {

namespace {

// The set that starts at pattern[at] ("["): whether c is in it, and where the
// pattern goes on after its "]". nullopt when the set has no closing "]".
struct TSetMatch {
  bool Matched;
  std::size_t Next;
};

std::optional<TSetMatch> MatchSet(std::string_view pattern, std::size_t at, unsigned char c, bool pathName) {
  std::size_t i = at + 1;
  bool negated = false;
  if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
    negated = true;
    ++i;
  }
  bool matched = false;
  bool first = true;
  while (i < pattern.size()) {
    // A "]" right after the opening (or its negation) is a member.
    if (pattern[i] == ']' && !first) {
      if (pathName && c == '/') {
        return TSetMatch{false, i + 1};
      }
      return TSetMatch{matched != negated, i + 1};
    }
    first = false;
    unsigned char low = static_cast<unsigned char>(pattern[i]);
    if (low == '\\' && i + 1 < pattern.size()) {
      low = static_cast<unsigned char>(pattern[++i]);
    }
    if (pathName && low == '/') {
      return std::nullopt; // a set never spans a folder separator
    }
    ++i;
    unsigned char high = low;
    if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
      high = static_cast<unsigned char>(pattern[i + 1]);
      i += 2;
      if (high == '\\' && i < pattern.size()) {
        high = static_cast<unsigned char>(pattern[i++]);
      }
    }
    if (low <= c && c <= high) {
      matched = true;
    }
  }
  return std::nullopt;
}

} // namespace

bool GlobMatch(std::string_view pattern, std::string_view text, bool pathName) noexcept {
  // Backtracking over the last "*" only: a later "*" can absorb whatever an
  // earlier one would, so the match is linear in practice and never recursive.
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t starP = std::string_view::npos;
  std::size_t starT = 0;
  while (t < text.size()) {
    const auto c = static_cast<unsigned char>(text[t]);
    bool advanced = false;
    if (p < pattern.size()) {
      switch (pattern[p]) {
      case '*':
        while (p < pattern.size() && pattern[p] == '*') {
          ++p;
        }
        starP = p;
        starT = t;
        continue;
      case '?':
        if (!(pathName && c == '/')) {
          ++p;
          ++t;
          advanced = true;
        }
        break;
      case '[':
        if (const auto set = MatchSet(pattern, p, c, pathName)) {
          if (set->Matched) {
            p = set->Next;
            ++t;
            advanced = true;
          }
          break;
        }
        [[fallthrough]]; // an unclosed "[" is an ordinary character
      default: {
        unsigned char want = static_cast<unsigned char>(pattern[p]);
        std::size_t next = p + 1;
        if (want == '\\' && next < pattern.size()) {
          want = static_cast<unsigned char>(pattern[next++]);
        }
        if (want == c) {
          p = next;
          ++t;
          advanced = true;
        }
        break;
      }
      }
    }
    if (advanced) {
      continue;
    }
    // Let the last "*" take one more character, unless that is a separator
    // it may not cross.
    if (starP == std::string_view::npos || (pathName && text[starT] == '/')) {
      return false;
    }
    ++starT;
    p = starP;
    t = starT;
  }
  while (p < pattern.size() && pattern[p] == '*') {
    ++p;
  }
  return p == pattern.size();
}

} // namespace velmora
