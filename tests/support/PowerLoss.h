// What the disk may hold after a power loss, by one rule for every test:
// what a commit made durable stays; of the pages written since, any subset
// reaches the disk, each file's and each page's on its own. This picks the
// subsets to try of the pages pending at one point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace veltar::testing {

// A page of the disk: what reaches it whole or not at all.
inline constexpr std::uint32_t kDiskPage = 4096;

// Up to this many pages pending, every subset of them; beyond, the
// extremes, each page alone lost and alone kept, and kRandomPageSubsets
// mixed ones drawn from `random`. Each is one flag a page: kept.
inline constexpr std::size_t kEveryPageSubset = 8;
inline constexpr int kRandomPageSubsets = 6;

inline std::vector<std::vector<bool>> PageSubsets(std::size_t pages,
                                                  std::mt19937& random) {
  std::vector<std::vector<bool>> subsets;
  if (pages <= kEveryPageSubset) {
    for (std::uint32_t bits = 0; bits < (1u << pages); ++bits) {
      std::vector<bool> kept(pages);
      for (std::size_t p = 0; p < pages; ++p) kept[p] = (bits >> p & 1u) != 0;
      subsets.push_back(kept);
    }
    return subsets;
  }
  subsets.emplace_back(pages, true);
  subsets.emplace_back(pages, false);
  for (std::size_t p = 0; p < pages; ++p) {
    std::vector<bool> oneLost(pages, true), oneKept(pages, false);
    oneLost[p] = false;
    oneKept[p] = true;
    subsets.push_back(oneLost);
    subsets.push_back(oneKept);
  }
  for (int i = 0; i < kRandomPageSubsets; ++i) {
    std::vector<bool> kept(pages);
    for (std::size_t p = 0; p < pages; ++p) kept[p] = (random() & 1) != 0;
    subsets.push_back(kept);
  }
  return subsets;
}

}  // namespace veltar::testing
