// What a message area holds, read once under the area's locks: every
// record of the three files and what it is, the free lists (each walked
// the one way, bbsdata::WalkFreeList), both indexes' chains, the area
// chain, the member tree and each member's chain of messages, each header's
// text chain with the owner of every text block, and which record holds a
// number. One function builds it (MapArea), reading only; `veltar-bbs
// check` reports from it (CheckArea), `veltar-bbs repair` plans from it
// (PlanAreaRepair), and `area` lists from it, so the three read an area
// the same way because they read the same map.
//
// The map keeps a few dozen bytes a record (a header's numbers and links, a
// block's link and owner), not the files: the files are read in large
// pieces and dropped, unless the caller asks for the .HDR and .MBR images
// it will write from.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bbsdata/Damage.h"
#include "bbsdata/FreeList.h"
#include "bbsdata/RecordCheck.h"
#include "dos/Assert.h"
#include "msgbase/MessageBase.h"

namespace veltar::msgbase {

// Where a file's records lie: bytes per record and the position of record
// 1. The map frames each file in one place (AreaMap.cpp's FramingOf): as
// the host's layout has it, whatever its own header says.
struct Framing {
  std::uint16_t recordSize = 0;
  std::int32_t dataStart = 0;

  bool operator==(const Framing&) const = default;
};

// One file of the area as read.
struct FileMap {
  std::string name;  // its path, as opened
  bool open = false;
  Framing framing;         // the layout's, by which the map reads it
  Framing stated;          // what the file's own header says
  std::uint32_t size = 0;  // bytes

  std::int32_t count = 0;  // whole records
  std::uint32_t tail = 0;  // bytes of a partial record after the last whole
  std::int32_t freeHead = 0;
  bbsdata::FreeListWalk freeList;
  // By record: Free on the free list, Owned held by the file's structure (a
  // block of a header's text, a member of the tree), Unseen neither. The
  // .HDR's headers are told apart by their HeaderKind instead.
  bbsdata::RecordUses uses;
  // The first bytes of every record (a free record's whole marker).
  std::vector<std::uint8_t> heads;
  // Records 1..count whole, when MapOptions::images asked for them.
  std::vector<std::uint8_t> image;

  bool Holds(std::int32_t record) const {
    return record >= 1 && record <= count;
  }
  // Whether its header frames its records as the layout does: a file that
  // says otherwise is read by the layout, and is not for a repair to write.
  bool framed() const { return !open || stated == framing; }
  bool OnList(std::int32_t record) const {
    return Holds(record) && uses.use[static_cast<std::size_t>(record)] ==
                                bbsdata::RecordUse::Free;
  }
  bbsdata::ConstBytes Head(std::int32_t record) const {
    VELTAR_ASSERT(Holds(record));
    return {heads.data() +
                static_cast<std::size_t>(record - 1) * bbsdata::freemark::kSize,
            bbsdata::freemark::kSize};
  }
  bool FreeMarked(std::int32_t record) const {
    return bbsdata::IsFreeMarked(Head(record));
  }
  // The record's bytes, from the image (MapOptions::images).
  bbsdata::ConstBytes Record(std::int32_t record) const {
    VELTAR_ASSERT(Holds(record) && !image.empty());
    return {image.data() +
                static_cast<std::size_t>(record - 1) * framing.recordSize,
            framing.recordSize};
  }
  std::uint32_t Position(std::int32_t record) const {
    return static_cast<std::uint32_t>(
        static_cast<std::uint64_t>(framing.dataStart) +
        static_cast<std::uint64_t>(record - 1) * framing.recordSize);
  }
};

// What a .HDR record is.
enum class HeaderKind : std::uint8_t {
  Free,    // on the free list
  Marked,  // carries the free marker, off the list
  Empty,   // all zeros: what a growth leaves where its data never came
  Header,  // a message header
};

// How a walk along links ended.
enum class WalkEnd : std::uint8_t {
  Whole,     // at a link of 0; the area and member chains: at their last
  Early,     // the area or a member chain: no next before the last named
  Outside,   // a link to a record outside the file
  Free,      // a text chain: a link to a block on the free list
  NoHeader,  // a link to a record that holds no message
  Mismatch,  // the area or a member chain: the record named holds another
             // number than the one named with it
  Loop,      // a link back to a record this walk (an index: any chain of
             // that index) passed
  Crossed,   // a link to a record another walk holds: a block of another
             // header's text, a message in another member's chain
  NoStart,   // the area or a member chain: its first number is on no record
};

// A walk along one kind of link: `length` records passed from `first`
// (passed again by following the same links, AreaMap::ForEach), the last of
// them (0: none), and the record the link that ended it names.
struct Walk {
  std::int32_t first = 0;
  std::int32_t length = 0;
  std::int32_t last = 0;
  std::int32_t at = 0;
  WalkEnd end = WalkEnd::Whole;
};

// The links a walk follows.
enum class Chain : std::uint8_t { NumberIndex, IdIndex, Area, Member, Text };

// Which index chains reach a header.
inline constexpr std::uint8_t kInNumberIndex = 1;
inline constexpr std::uint8_t kInIdIndex = 2;
inline constexpr std::uint8_t kInAreaChain = 4;

// One .HDR record: its kind and, for a header, its keys and links as read.
struct HeaderEntry {
  HeaderKind kind = HeaderKind::Free;
  std::uint8_t reach = 0;    // kInNumberIndex | kInIdIndex | kInAreaChain
  std::int32_t member = -1;  // its recipient in AreaMap::members, -1 none
  std::int32_t chainOf = 0;  // the member record whose chain holds it
  std::int32_t number = 0;
  std::int32_t id = 0;
  std::int32_t numberNext = 0;
  std::int32_t idNext = 0;
  std::int32_t firstBlock = 0;
  std::int32_t prevNumber = 0;
  std::int32_t nextNumber = 0;
  std::int32_t nextRecord = 0;
  std::int32_t prevTo = 0;
  std::int32_t nextTo = 0;
  std::int32_t nextToRecord = 0;
  Walk text;  // its text chain through .MSG; empty for no text
  // The first block of its text whose length passes a block's capacity,
  // and the block before it on the chain (0: it is the first); 0 for none.
  std::int32_t firstLong = 0;
  std::int32_t beforeLong = 0;

  // What a reader takes for a header: neither free nor free-marked.
  bool present() const {
    return kind == HeaderKind::Empty || kind == HeaderKind::Header;
  }
  // Whether an index or the area chain reaches it.
  bool reached() const { return reach != 0; }
  // Whether an index, the area chain or a member's chain reaches it.
  bool linked() const { return reach != 0 || chainOf != 0; }
  // A record whose first byte says free, off the free list, that an index
  // or a chain leads to as to a message: the walks pass it as they pass a
  // header (and walk its text), and the check and the repair judge it.
  bool markedButLinked() const {
    return kind == HeaderKind::Marked && linked();
  }
};

// What reaches a header, for a line: "the number index, the area chain and
// a member's chain"; "" for nothing.
std::string ReachedBy(const HeaderEntry& header);

// One .MSG record.
struct BlockEntry {
  std::int32_t next = 0;   // its link to the next block
  std::int32_t owner = 0;  // the .HDR record whose text chain holds it
  bool zero = false;       // all its bytes are 0
};

// One member of the tree, in the tree's name order.
struct MemberEntry {
  std::int32_t record = 0;
  std::string name;
  std::int32_t firstTo = 0;
  std::int32_t lastTo = 0;
  // Its chain of messages through the headers' recipient links; no walk
  // (length 0, Whole) for a member without mail.
  Walk chain;
};

// A finding of the member tree's check, kept to be told (check) or left
// undecided (repair).
struct TreeFinding {
  std::string part;
  std::int32_t record = 0;
  std::string text;
  bbsdata::DamageKind kind = bbsdata::DamageKind::Damage;
};

struct MapOptions {
  // Keep the .HDR's and .MBR's records whole (FileMap::image), for a caller
  // that lists from them.
  bool images = false;
  // Called between the files and after each piece read; it may give the
  // locks up for a while and take them again. False when the area may have
  // changed meanwhile: the map is then left unfinished (AreaMap::whole).
  std::function<bool()> pause = {};
};

class AreaMap {
 public:
  // False when MapOptions::pause ended the reading early: then nothing else
  // of the map may be relied on.
  bool whole = true;
  FileMap hdr, msg, mbr;
  AreaInfo info;
  std::vector<std::uint8_t> numberSlots, idSlots;  // the indexes as read
  std::vector<HeaderEntry> headers;                // by .HDR record
  std::vector<BlockEntry> blocks;                  // by .MSG record
  std::vector<MemberEntry> members;                // in name order
  std::vector<TreeFinding> treeFindings;
  std::vector<Walk> numberChains, idChains;  // by slot
  Walk areaChain;
  // (key, record) of every present header, and of every free-marked one an
  // index reaches, sorted.
  std::vector<std::pair<std::int32_t, std::int32_t>> byNumber, byId;

  const HeaderEntry& Header(std::int32_t record) const {
    VELTAR_ASSERT(hdr.Holds(record));
    return headers[static_cast<std::size_t>(record)];
  }
  // Whether a record of .HDR holds a message header as a reader takes it.
  bool Present(std::int32_t record) const {
    return hdr.Holds(record) && Header(record).present();
  }
  // Whether the area's walks pass the record as a header: present, or
  // free-marked off the free list (HeaderEntry::markedButLinked).
  bool Passable(std::int32_t record) const {
    return hdr.Holds(record) && (Header(record).present() ||
                                 Header(record).kind == HeaderKind::Marked);
  }
  // Whether every file is framed as the layout has it (FileMap::framed).
  bool Framed() const { return hdr.framed() && msg.framed() && mbr.framed(); }
  // The .HDR record whose text chain holds the block; 0 for none.
  std::int32_t BlockOwner(std::int32_t block) const {
    return msg.Holds(block) ? blocks[static_cast<std::size_t>(block)].owner : 0;
  }
  // The record that holds the message of that number: of the present
  // headers holding it, the lowest record the number index reaches, else
  // the lowest the identifier index reaches, else the lowest; 0 for none.
  std::int32_t RecordOfNumber(std::int32_t number) const;
  // The index block of a kind, as read.
  const std::vector<std::uint8_t>& Slots(IndexKind kind) const {
    return kind == IndexKind::ByNumber ? numberSlots : idSlots;
  }
  const std::vector<Walk>& IndexChains(IndexKind kind) const {
    return kind == IndexKind::ByNumber ? numberChains : idChains;
  }

  // The record a link of `chain` leads to from `record`.
  std::int32_t Next(Chain chain, std::int32_t record) const;
  // Calls visit(record) for each record the walk passed, in its order.
  template <class Visit>
  void ForEach(const Walk& walk, Chain chain, Visit&& visit) const {
    std::int32_t record = walk.first;
    for (std::int32_t i = 0; i < walk.length; ++i) {
      visit(record);
      if (i + 1 < walk.length) record = Next(chain, record);
    }
    VELTAR_ASSERT(walk.length == 0 || record == walk.last);
  }
};

// The records of the map that a link names though a post could be handed
// them (MessageBase::GuardRecords): a block on the .MSG free list or past
// its end that a header's text leads to, a .HDR record on the free list or
// past the end that an index, the area chain or a member's chain leads to.
[[nodiscard]] GuardedRecords NamedButTakeable(const AreaMap& map);

// Reads the area's .HDR, .MSG and .MBR (open, their locks held: AreaLocks)
// into its map. An .MBR that is not open maps as a file of no records. May
// stop the run (a read that fails; a header read without its lock).
[[nodiscard]] AreaMap MapArea(bbsdata::RecordLayer& records,
                              bbsdata::RecordFile& hdrFile,
                              bbsdata::RecordFile& msgFile,
                              bbsdata::RecordFile& mbrFile,
                              const MapOptions& options = {});

}  // namespace veltar::msgbase
