// SUBBOARD.SL2, the directory of message areas, held in memory in name
// order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bbsdata/BbsConfig.h"
#include "bbsdata/NameTree.h"
#include "bbsdata/RecordFile.h"

namespace veltar::bbsdata {

inline constexpr std::size_t kSubboardRecordSize = 312;

// The fields read, behind the name tree's links; the rest of the record is
// the host's.
namespace subboard {
inline constexpr CountedField kAreaName{kNameOffset, 8};  // the tree key
inline constexpr CountedField kAreaPath{26, 40};
}  // namespace subboard

struct SubboardEntry {
  std::string areaName;  // capacity 8
  std::string areaPath;  // capacity 60
};

// The entry a record of SUBBOARD.SL2 holds; a length byte beyond a field's
// capacity is cut to it.
SubboardEntry SubboardEntryOf(ConstBytes record);

// The one record buffer holds 312 bytes, so a larger record size is refused
// at the open.
inline constexpr RecordLimits kSubboardLimits{
    static_cast<std::uint16_t>(FieldEnd(subboard::kAreaPath)),
    kSubboardRecordSize, kTreeDataStart};

// FindSubboard's rule over a list of entries in tree order.
const SubboardEntry* FindSubboardIn(const std::vector<SubboardEntry>& entries,
                                    std::string_view name);

class SubboardDirectory {
 public:
  SubboardDirectory(RecordLayer& records, const BbsFiles& bbs)
      : records_(records), bbs_(bbs) {}

  // Replaces the list with the areas of SUBBOARD.SL2, in tree order. A file
  // that does not open leaves the list empty, and the result says why (the
  // run does not ask: no area is found in it then). May stop the run (a
  // read).
  dos::Status LoadSubboards();
  // An area named exactly `name` (the last such), else the first whose name
  // begins with it, else the first that contains it; nullptr for none.
  const SubboardEntry* FindSubboard(std::string_view name) const;
  void FreeSubboards() { entries_.clear(); }

  const std::vector<SubboardEntry>& entries() const { return entries_; }

 private:
  RecordLayer& records_;
  const BbsFiles& bbs_;
  std::vector<SubboardEntry> entries_;
};

}  // namespace veltar::bbsdata
