// Mending a damaged message area from its headers and texts: both indexes,
// the area chain, every member's chain and member record, the information
// block and both free lists are rebuilt; a header that shares its number
// with another is renumbered (or freed, when nothing reaches it and it has
// no readable text), and a message an index or a chain reaches is kept. The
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

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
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
  Header,            // a header renumbered, given another identifier,
                     // freed or marked in use again; a text cut or a
                     // block's length read as it is
  FileEnd,           // a file cut back after its last record in use
};

// The structure's name as the repair's listing prints it ("number index",
// "identifier index", "area chain", "member chain", "member record",
// "information block", "free list", "header", "file end").
std::string_view RepairStructureName(RepairStructure structure);

// One change, compact: a large area's repair lists millions of them. Its
// file and text are the plan's (RepairPlan::FileName, RepairPlan::Text).
struct RepairChange {
  RepairStructure structure{};
  std::uint8_t file = 0;        // Hdr, Msg or Mbr: the file it is written to
  std::int16_t slot = -1;       // an index slot, -1 when none
  std::int32_t record = 0;      // the record written, 0 for the file's header
                                // or the .HDR's information block or indexes
  std::int32_t records = 1;     // records from `record` on that it covers: a
                                // run of records freed is one change
  std::uint32_t textPiece = 0;  // where the plan keeps its text
  std::uint32_t textAt = 0;
  std::uint32_t textSize = 0;
};

// Something the repair cannot decide and leaves as it is, with the file and
// record concerned: two headers naming the same text record, the member
// tree's damage (and member records it lost), a header that frames its
// file otherwise than the host's layout, a partial last record that
// something names, a record marked free that an index reaches but that
// holds no message to keep.
struct RepairUndecided {
  std::string file;
  std::int32_t record = 0;
  std::string text;
};

struct RepairCounts {
  std::int32_t messages = 0;         // headers kept, after the repair
  std::int32_t renumbered = 0;       // headers given a new number
  std::int32_t freedHeaders = 0;     // headers freed: nothing reaches them
                                     // and they have no readable text
  std::int32_t cutTexts = 0;         // headers whose text chain was cut short
  std::int32_t newIdentifiers = 0;   // headers given another identifier, one
                                     // another kept header holds
  std::int32_t freedHdrRecords = 0;  // .HDR records added to the free list
  std::int32_t freedMsgRecords = 0;  // .MSG records added to the free list
  std::int32_t cutFiles = 0;         // files cut back after their last record
};

// Bytes kept in pieces of a megabyte, so that a plan of any size grows
// without copying what it holds.
class PieceStore {
 public:
  struct Where {
    std::uint32_t piece = 0;
    std::uint32_t at = 0;
  };
  Where Add(const void* bytes, std::size_t size);
  const std::uint8_t* At(std::uint32_t piece, std::uint32_t at) const {
    return pieces_[piece].data() + at;
  }

 private:
  std::vector<std::vector<std::uint8_t>> pieces_;
};

struct RepairPlan {
  std::deque<RepairChange> changes;  // empty: the area needs nothing
  std::vector<RepairUndecided> undecided;
  RepairCounts counts;
  std::string files[3];  // the paths of .HDR, .MSG and .MBR

  // The write of some bytes, of a run of headers as the file holds them
  // with their keys and links set (HeaderFields, one a record), or a cut of
  // the file to `position` bytes, in the order they are made; private to
  // the repair (PlanAreaRepair plans them, ApplyAreaRepair makes them).
  enum class WriteKind : std::uint8_t { Plain, Headers, Cut };
  struct Write {
    std::uint8_t file = 0;     // MessageFileSet bit: Hdr, Msg or Mbr
    bool commitAfter = false;  // commit the file once this one is made
    WriteKind kind = WriteKind::Plain;
    std::uint32_t position = 0;
    std::uint32_t size = 0;   // the bytes written
    std::uint32_t piece = 0;  // where the plan keeps its bytes or fields
    std::uint32_t at = 0;
  };
  // What a header of a Headers write gets; every other byte stays as read.
  struct HeaderFields {
    std::int32_t number = 0;
    std::int32_t id = 0;
    std::int32_t links[8] = {};  // number, identifier, area and recipient
    std::uint8_t clearFirstByte = 0;
    std::uint8_t dropText = 0;  // the first block 0
  };
  std::deque<Write> writes;
  PieceStore bytes;  // the writes' bytes and fields, the changes' texts

  bool empty() const { return changes.empty(); }
  const std::string& FileName(std::uint8_t file) const {
    return files[file == Hdr ? 0 : file == Msg ? 1 : 2];
  }
  const std::string& FileName(const RepairChange& change) const {
    return FileName(change.file);
  }
  std::string_view Text(const RepairChange& change) const {
    return {reinterpret_cast<const char*>(
                bytes.At(change.textPiece, change.textAt)),
            change.textSize};
  }
  // The bytes a write puts there, given what the file holds there now
  // (`held`, write.size bytes; only a Headers write reads it).
  std::vector<std::uint8_t> Bytes(const Write& write,
                                  std::span<const std::uint8_t> held) const;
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
// before it takes them. bench/ measured 0.12 s for 100,000 messages and
// 1.4 s for 1,000,000 (every structure rebuilt; about 0.65 us a record,
// the files in the page cache); the rate below is a little above that, so
// that the estimate stays within twice what a repair takes. A node gives
// up on a lock after about 27 s: a repair estimated above
// kRepairLockBudgetSeconds (a third of that) wants the nodes taken down
// first.
inline constexpr double kRepairSecondsFixed = 0.02;
inline constexpr double kRepairSecondsPerRecord = 0.8e-6;
inline constexpr double kRepairLockBudgetSeconds = 9.0;
[[nodiscard]] double EstimateRepairSeconds(std::int64_t hdrRecords,
                                           std::int64_t msgRecords);

// Writes the plan, committing each file where the plan says, in the order
// a post writes. May stop the run (a write that fails; on a multinode
// system, a header lock not held, before anything is written).
void ApplyAreaRepair(MessageBase& base, const RepairPlan& plan);

}  // namespace veltar::msgbase
