// Message identifiers known to be taken in one area, kept by posting from
// one post to the next. All notices of a night fall in a few minutes, and an
// identifier is the minute plus 7 random bits, so past a hundred notices in
// a minute each new identifier steps down over every one given before it;
// reading each of those again from the index makes a night's cost grow with
// the square of its notices. Kept as runs of consecutive identifiers, so
// that stepping over a run is one look-up.
#pragma once

#include <cstdint>
#include <map>

namespace veltar::msgbase {

class TakenIds {
 public:
  void Add(std::int32_t id);
  // The first identifier at or below `id` not known taken, stepping down as
  // the identifier search does (below the lowest int32 it wraps to the
  // highest); *skipped counts the known ones stepped over.
  [[nodiscard]] std::int32_t FirstNotKnown(std::int32_t id,
                                           std::int64_t* skipped) const;
  bool Contains(std::int32_t id) const;
  bool empty() const { return runs_.empty(); }
  void Clear() { runs_.clear(); }

 private:
  // Disjoint runs [low, high], no two adjacent: low by high.
  std::map<std::int32_t, std::int32_t> runs_;
};

}  // namespace veltar::msgbase
