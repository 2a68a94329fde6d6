// Mending a damaged message area from its headers and texts: both indexes,
// the area chain, every member's chain and member record, the information
// block and both free lists are rebuilt; a header that shares its number
// with another is renumbered (or freed, when it has no readable text). The
// repair is planned by reading only, so that a preview shows exactly what
// the repair then writes, and applied in the order a post writes (nothing
// is reachable before it is on the disk), so that a repair cut short leaves
// the old area or a sound one and running it again finishes it.
//
// Call both with the area's .HDR, .MSG and .MBR open for writing and their
// header locks held (AreaLocks), for the whole time
// from the plan to the end of the apply. What the repair keeps, frees and
// renumbers, and why, is told at the top of AreaRepair.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/MessageBase.h"

namespace veltar::msgbase {

// What a repair changes, one entry per change, grouped by structure.
enum class RepairStructure : std::uint8_t {
  NumberIndex,       // a slot or chain link of the number index
  IdIndex,           // a slot or chain link of the identifier index
  AreaChain,         // a header's area-chain links
  MemberChain,       // a header's recipient-chain links
  MemberRecord,      // a member record's first and last message
  InformationBlock,  // count, first, last, highest number
  FreeList,          // a record freed, or a free-list head or link
  Header,            // a header renumbered, given another identifier or
                     // freed; a cut text noted
};

// The structure's name as the repair's listing prints it ("number index",
// "identifier index", "area chain", "member chain", "member record",
// "information block", "free list", "header").
std::string_view RepairStructureName(RepairStructure structure);

struct RepairChange {
  RepairStructure structure{};
  std::string file;          // the file it is written to (its path)
  std::int32_t record = 0;   // the record written, 0 for the file's header
                             // or the .HDR's information block or indexes
  int slot = -1;             // an index slot, -1 when none
  std::string text;          // what changes, for a person: "slot 5: record
                             // 12 -> record 14", "message 7 renumbered 9"
  std::int32_t records = 1;  // records from `record` on that it covers: a
                             // run of records freed is one change
};

// Something the repair cannot decide and leaves as it is, with the file and
// record concerned: two headers naming the same text record, the member
// tree's damage (and member records it lost), a record a file's end cuts
// short, a shared number with no higher number left.
struct RepairUndecided {
  std::string file;
  std::int32_t record = 0;
  std::string text;
};

struct RepairCounts {
  std::int32_t messages = 0;         // headers kept, after the repair
  std::int32_t renumbered = 0;       // headers given a new number
  std::int32_t freedHeaders = 0;     // headers freed: no readable text,
                                     // and a duplicate number or nothing
                                     // reaching them or a text lost whole
  std::int32_t cutTexts = 0;         // headers whose text chain was cut short
  std::int32_t newIdentifiers = 0;   // headers given another identifier, one
                                     // another kept header holds
  std::int32_t freedHdrRecords = 0;  // .HDR records added to the free list
  std::int32_t freedMsgRecords = 0;  // .MSG records added to the free list
};

struct RepairPlan {
  std::vector<RepairChange> changes;  // empty: the area needs nothing
  std::vector<RepairUndecided> undecided;
  RepairCounts counts;
  // The record images to write, in the order they are written; private to
  // the repair (PlanAreaRepair fills them, ApplyAreaRepair writes them).
  struct Write {
    std::uint8_t file = 0;  // MessageFileSet bit: Hdr, Msg or Mbr
    std::uint32_t position = 0;
    std::vector<std::uint8_t> bytes;
    bool commitAfter = false;  // commit the file once this one is written
  };
  std::vector<Write> writes;

  bool empty() const { return changes.empty(); }
};

// Maps the area (msgbase/AreaMap.h) and plans its repair from the map;
// writes nothing. A sound area
// (one `veltar-bbs check` finds clean) gives an empty plan, but for one
// thing the check does not look at: the last message of the area or of a
// member's chain naming a next record, which a post leaves 0 and the plan
// sets so. May stop the run (a read that fails; an .HDR or .MSG not open).
[[nodiscard]] RepairPlan PlanAreaRepair(MessageBase& base);

// About how long a repair of an area of that many .HDR and .MSG records
// holds the nodes' locks, planning and applying, so that a tool can refuse
// before it takes them. bench/ measured 0.19 s for 100,000 messages (200,000
// records, every structure rebuilt; 0.08 s to find a sound area sound), about
// 1 us a record with the files in the page cache; the rate below is five
// times that, for a cold cache and a loaded disk. A node gives up on a lock
// after about 27 s: a repair estimated above kRepairLockBudgetSeconds (a
// third of that) wants the nodes taken down first.
inline constexpr double kRepairSecondsFixed = 0.05;
inline constexpr double kRepairSecondsPerRecord = 5e-6;
inline constexpr double kRepairLockBudgetSeconds = 9.0;
[[nodiscard]] double EstimateRepairSeconds(std::int64_t hdrRecords,
                                           std::int64_t msgRecords);

// Writes the plan, committing each file where the plan says, in the order
// a post writes. May stop the run (a write that fails; on a multinode
// system, a header lock not held, before anything is written).
void ApplyAreaRepair(MessageBase& base, const RepairPlan& plan);

}  // namespace veltar::msgbase
