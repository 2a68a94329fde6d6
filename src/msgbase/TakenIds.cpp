#include "msgbase/TakenIds.h"

#include <limits>

namespace veltar::msgbase {

namespace {

constexpr std::int32_t kLowest = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kHighest = std::numeric_limits<std::int32_t>::max();

}  // namespace

bool TakenIds::Contains(std::int32_t id) const {
  const auto run = runs_.lower_bound(id);
  return run != runs_.end() && run->second <= id;
}

void TakenIds::Add(std::int32_t id) {
  if (Contains(id)) return;
  std::int32_t low = id;
  std::int32_t high = id;
  // The run ending just below joins from beneath...
  if (id != kLowest) {
    const auto below = runs_.find(id - 1);
    if (below != runs_.end()) {
      low = below->second;
      runs_.erase(below);
    }
  }
  // ...and the run starting just above from on top.
  if (id != kHighest) {
    const auto above = runs_.lower_bound(id + 1);
    if (above != runs_.end() && above->second == id + 1) {
      high = above->first;
      runs_.erase(above);
    }
  }
  runs_[high] = low;
}

std::int32_t TakenIds::FirstNotKnown(std::int32_t id,
                                     std::int64_t* skipped) const {
  *skipped = 0;
  // Twice at most: a run reaching the lowest identifier wraps to one that
  // may reach the highest.
  for (int pass = 0; pass < 2; ++pass) {
    const auto run = runs_.lower_bound(id);
    if (run == runs_.end() || run->second > id) return id;
    *skipped += std::int64_t{id} - run->second + 1;
    if (run->second == kLowest) {
      id = kHighest;
    } else {
      return run->second - 1;
    }
  }
  return id;
}

}  // namespace veltar::msgbase
