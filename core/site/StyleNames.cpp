/*
 * Maps a requested style name to StyleNames: a match ignoring ASCII case gives its index, and
 * otherwise NearestStyleName offers the name with the smallest case-blind edit distance.
 */
#include "site/StyleNames.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include "util/Ascii.h"

namespace velmora {

namespace {

// Levenshtein distance with one row of the table.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  std::iota(row.begin(), row.end(), std::size_t{0});
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // diagonal carries the previous row's value at j-1, which row[j-1] has already overwritten in
    // this pass.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      const std::size_t cost = AsciiLower(a[i - 1]) == AsciiLower(b[j - 1]) ? 0 : 1;
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + cost});
      diagonal = above;
    }
  }
  return row[b.size()];
}

} // namespace

std::optional<std::size_t> FindStyleName(std::string_view name) noexcept {
  for (std::size_t i = 0; i < StyleNames.size(); ++i) {
    if (SameText(name, StyleNames[i])) {
      return i;
    }
  }
  return std::nullopt;
}

std::string_view NearestStyleName(std::string_view name) {
  std::string_view best = StyleNames[0];
  std::size_t bestDistance = EditDistance(name, best);
  for (const std::string_view candidate : StyleNames) {
    // Strict less-than keeps the earlier name on ties, so comparing StyleNames[0] with itself
    // again changes nothing.
    if (const std::size_t d = EditDistance(name, candidate); d < bestDistance) {
      best = candidate;
      bestDistance = d;
    }
  }
  return best;
}

} // namespace velmora
