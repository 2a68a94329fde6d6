/*
 * Picks the candidate a typed word most likely stood for: a beginning that fits exactly one
 * candidate wins outright, and otherwise the candidate with the smallest edit distance within the
 * limits, or an empty string when none qualifies.
 */
#include "text/NearestName.h"

#include <algorithm>
#include <cstddef>

namespace veltar::text {

namespace {

// Edits between a and b, an adjacent swap counting as one.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  const std::size_t rows = a.size() + 1;
  const std::size_t columns = b.size() + 1;
  // Cell (i, j) is the distance between the first i characters of a and the first j of b.
  std::vector<std::size_t> d(rows * columns);
  auto at = [&](std::size_t i, std::size_t j) -> std::size_t& {
    return d[i * columns + j];
  };
  for (std::size_t i = 0; i < rows; ++i) at(i, 0) = i;
  for (std::size_t j = 0; j < columns; ++j) at(0, j) = j;
  for (std::size_t i = 1; i < rows; ++i) {
    for (std::size_t j = 1; j < columns; ++j) {
      const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      at(i, j) = std::min(
          {at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + change});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
      }
    }
  }
  return at(rows - 1, columns - 1);
}

}  // namespace

std::string NearestName(std::string_view typed,
                        const std::vector<std::string_view>& candidates) {
  // A beginning names one option only when no other shares it.
  std::string_view begun;
  int begins = 0;
  for (std::string_view candidate : candidates) {
    // Shorter words, such as a bare `--`, would begin too many names.
    if (typed.size() > 2 && candidate.starts_with(typed)) {
      begun = candidate;
      ++begins;
    }
  }
  if (begins == 1) return std::string(begun);
  std::string_view best;
  std::size_t bestDistance = 0;
  for (std::string_view candidate : candidates) {
    const std::size_t distance = EditDistance(typed, candidate);
    // A name of 4 letters allows 1 edit, one of 6 allows 2, one of 2 none.
    if (distance > 2 || distance * 3 > candidate.size()) continue;
    // On a tie the earlier candidate stays.
    if (best.empty() || distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
    }
  }
  return std::string(best);
}

}  // namespace veltar::text
