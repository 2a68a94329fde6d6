// The map is built in the order its parts depend on each other: the .MBR
// first (its free list, then the member tree, so that each header can keep
// its recipient as a number), the .HDR (each record's kind, keys and links;
// the information block and both indexes) and the .MSG (each block's link),
// then the walks: both indexes, the area chain (whose first message is
// found by number, which needs the indexes), each member's chain, and the
// text chains, in record order, the first to reach a block owning it.
//
// Each walk follows one kind of link and stops at the first link it cannot
// follow: to a record outside the file, to one that holds nothing it may
// pass, or back to one it passed. What it passed is marked on the records,
// and what stopped it is kept with the walk; what is wrong with a record it
// passed (a key in the wrong slot, a link back to the wrong previous
// message) is for the reader of the map to judge.
#include "msgbase/AreaMap.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "bbsdata/NameTreeCheck.h"
#include "msgbase/Posting.h"
#include "text/CodePage437.h"

namespace veltar::msgbase {

namespace {

using bbsdata::ConstBytes;
using bbsdata::RecordFile;
using bbsdata::RecordLayer;
using bbsdata::RecordUse;

// The bytes of one large read.
constexpr std::uint64_t kReadPiece = std::uint64_t{1} << 20;

// The one place a file's records are framed: by the host's layout (256
// bytes from 8332 for .HDR, 256 from 12 for .MSG, 128 from 24 for .MBR).
// A header that says otherwise is named by the map's readers, not obeyed:
// the records lie where the layout puts them, and a repair writing by a
// damaged size would write over them.
Framing FramingOf(std::uint8_t kind) {
  switch (kind) {
    case Hdr:
      return {static_cast<std::uint16_t>(kHeaderSize), kHdrDataStart};
    case Msg:
      return {static_cast<std::uint16_t>(kTextBlockSize), kMsgDataStart};
    default:
      return {static_cast<std::uint16_t>(kMemberSize), bbsdata::kTreeDataStart};
  }
}

// While the record layer reads a file's records for the map (the member
// tree's check), it frames them as the map does.
class FramedAs {
 public:
  FramedAs(RecordFile& file, Framing framing)
      : file_(file), size_(file.recordSize), start_(file.dataStart) {
    file_.recordSize = framing.recordSize;
    file_.dataStart = framing.dataStart;
  }
  ~FramedAs() {
    file_.recordSize = size_;
    file_.dataStart = start_;
  }
  FramedAs(const FramedAs&) = delete;
  FramedAs& operator=(const FramedAs&) = delete;

 private:
  RecordFile& file_;
  std::uint16_t size_;
  std::int32_t start_;
};

// The member tree's findings, kept.
class KeepFindings final : public bbsdata::DamageReporter {
 public:
  explicit KeepFindings(std::vector<TreeFinding>& findings)
      : findings_(findings) {}
  void Report(const bbsdata::Damage& damage) override {
    findings_.push_back({std::string(damage.part), damage.record,
                         std::string(damage.text), damage.kind});
  }

 private:
  std::vector<TreeFinding>& findings_;
};

class Mapper {
 public:
  Mapper(RecordLayer& records, RecordFile& hdrFile, RecordFile& msgFile,
         RecordFile& mbrFile, const MapOptions& options)
      : records_(records),
        hdrFile_(hdrFile),
        msgFile_(msgFile),
        mbrFile_(mbrFile),
        options_(options) {}

  AreaMap Build() {
    MapMembers();
    if (GoOn()) MapHeaders();
    if (GoOn()) MapBlocks();
    if (!GoOn()) {
      map_.whole = false;
      return std::move(map_);
    }
    WalkIndex(IndexKind::ByNumber);
    WalkIndex(IndexKind::ById);
    KeyMarkedReached();
    WalkAreaChain();
    for (MemberEntry& member : map_.members) WalkMemberChain(member);
    for (std::int32_t r = 1; r <= map_.hdr.count; ++r) {
      if (map_.Header(r).present()) WalkText(r);
    }
    // A free-marked record a walk led to as to a message has its text
    // walked after every header's, so that it never takes a header's block.
    for (std::int32_t r = 1; r <= map_.hdr.count; ++r) {
      if (map_.Header(r).markedButLinked()) WalkText(r);
    }
    return std::move(map_);
  }

 private:
  // Whether to go on reading: the caller's pause, once it said no, stays
  // no.
  bool GoOn() {
    if (going_ && options_.pause) going_ = options_.pause();
    return going_;
  }

  HeaderEntry& Header(std::int32_t record) {
    VELTAR_ASSERT(map_.hdr.Holds(record));
    return map_.headers[static_cast<std::size_t>(record)];
  }

  // The file's header (under its lock), size and records, read in large
  // pieces: `visit(record, bytes)` for each, its head kept, its bytes too
  // when `keep`. Then its free list, walked over the heads.
  template <class Visit>
  void ReadFile(RecordFile& file, std::uint8_t kind, FileMap& map, bool keep,
                Visit&& visit) {
    map.name = file.file.name;
    map.open = file.isOpen();
    map.uses.file = map.name;
    map.uses.use.assign(1, RecordUse::Unseen);
    map.framing = FramingOf(kind);
    if (!map.open) return;
    records_.ReadHeader(file);
    map.stated = {file.header.recordSize(), file.header.dataStart()};
    map.freeHead = file.header.freeHead();
    map.size = records_.SizeOrStop(file.file);
    const std::uint16_t size = map.framing.recordSize;
    const std::int64_t data = std::int64_t{map.size} - map.framing.dataStart;
    if (size != 0 && data > 0) {
      map.count = static_cast<std::int32_t>(std::min<std::int64_t>(
          data / size, std::numeric_limits<std::int32_t>::max()));
      map.tail = static_cast<std::uint32_t>(data % size);
    }
    map.uses.count = map.count;
    map.uses.use.assign(static_cast<std::size_t>(map.count) + 1,
                        RecordUse::Unseen);
    map.heads.assign(
        static_cast<std::size_t>(map.count) * bbsdata::freemark::kSize, 0);
    if (keep) {
      map.image.reserve(static_cast<std::size_t>(map.count) * size);
    }

    const std::int32_t perPiece =
        static_cast<std::int32_t>(std::max<std::uint64_t>(
            1, kReadPiece / std::max<std::uint16_t>(size, std::uint16_t{1})));
    std::vector<std::uint8_t> piece;
    for (std::int32_t first = 1; first <= map.count;) {
      const std::int32_t records =
          static_cast<std::int32_t>(std::min<std::int64_t>(
              perPiece, std::int64_t{map.count} - first + 1));
      piece.resize(static_cast<std::size_t>(records) * size);
      records_.ReadAt(file.file, piece.data(), map.Position(first),
                      static_cast<std::uint32_t>(piece.size()));
      for (std::int32_t i = 0; i < records; ++i) {
        const ConstBytes bytes(
            piece.data() + static_cast<std::size_t>(i) * size, size);
        const std::int32_t record = first + i;
        std::copy_n(
            bytes.begin(), bbsdata::freemark::kSize,
            map.heads.begin() + static_cast<std::ptrdiff_t>(
                                    static_cast<std::size_t>(record - 1) *
                                    bbsdata::freemark::kSize));
        visit(record, bytes);
      }
      if (keep) map.image.insert(map.image.end(), piece.begin(), piece.end());
      first += records;
      if (!GoOn()) return;
    }

    map.freeList =
        bbsdata::WalkFreeList(map.freeHead, map.count, [&](std::int32_t r) {
          bbsdata::FreeRecordMarker marker;
          const ConstBytes head = map.Head(r);
          std::copy(head.begin(), head.end(), marker.bytes.begin());
          return marker;
        });
    for (std::int32_t r : map.freeList.records) {
      map.uses.use[static_cast<std::size_t>(r)] = RecordUse::Free;
    }
  }

  // The members as a search finds them: the tree walked in name order, the
  // first of two records with one name taking the mail.
  void MapMembers() {
    ReadFile(mbrFile_, Mbr, map_.mbr, options_.images,
             [](std::int32_t, ConstBytes) {});
    if (!map_.mbr.open || !going_) return;
    KeepFindings findings(map_.treeFindings);
    const FramedAs framed(mbrFile_, map_.mbr.framing);
    bbsdata::CheckNameTree(
        records_, mbrFile_, map_.mbr.uses, bbsdata::TreeOrder::ByteWise,
        [&](std::int32_t record, ConstBytes bytes) {
          MemberEntry member;
          member.record = record;
          member.name = mbr::kName.Get(bytes);
          member.firstTo = mbr::kFirstToNumber.Get(bytes);
          member.lastTo = mbr::kLastToNumber.Get(bytes);
          memberByName_.emplace(member.name,
                                static_cast<std::int32_t>(map_.members.size()));
          map_.members.push_back(std::move(member));
        },
        findings, mbr::kName.capacity);
  }

  void MapHeaders() {
    map_.headers.assign(1, HeaderEntry{});
    ReadFile(hdrFile_, Hdr, map_.hdr, options_.images,
             [&](std::int32_t, ConstBytes bytes) {
               HeaderEntry h;
               if (bbsdata::IsFreeMarked(bytes)) {
                 h.kind = HeaderKind::Marked;
               } else if (std::all_of(bytes.begin(), bytes.end(),
                                      [](std::uint8_t b) { return b == 0; })) {
                 h.kind = HeaderKind::Empty;
               } else {
                 h.kind = HeaderKind::Header;
               }
               h.number = hdr::kMsgNumber.Get(bytes);
               h.id = hdr::kMsgId.Get(bytes);
               h.numberNext = hdr::kNumberChainNext.Get(bytes);
               h.idNext = hdr::kIdChainNext.Get(bytes);
               h.firstBlock = hdr::kFirstBlock.Get(bytes);
               h.prevNumber = hdr::kPrevNumber.Get(bytes);
               h.nextNumber = hdr::kNextNumber.Get(bytes);
               h.nextRecord = hdr::kNextRecord.Get(bytes);
               h.prevTo = hdr::kPrevToNumber.Get(bytes);
               h.nextTo = hdr::kNextToNumber.Get(bytes);
               h.nextToRecord = hdr::kNextToRecord.Get(bytes);
               if (const auto to =
                       memberByName_.find(MemberKey(hdr::kToName.Get(bytes)));
                   to != memberByName_.end()) {
                 h.member = to->second;
               }
               map_.headers.push_back(h);
             });
    if (!going_) return;
    for (std::int32_t r : map_.hdr.freeList.records) {
      Header(r).kind = HeaderKind::Free;
    }
    for (std::int32_t r = 1; r <= map_.hdr.count; ++r) {
      const HeaderEntry& h = map_.Header(r);
      if (!h.present()) continue;
      map_.byNumber.emplace_back(h.number, r);
      map_.byId.emplace_back(h.id, r);
    }
    std::sort(map_.byNumber.begin(), map_.byNumber.end());
    std::sort(map_.byId.begin(), map_.byId.end());

    records_.ReadAt(hdrFile_.file, map_.info.bytes.data(), kAreaInfoOffset,
                    static_cast<std::uint32_t>(map_.info.bytes.size()));
    for (const IndexKind kind : {IndexKind::ByNumber, IndexKind::ById}) {
      std::vector<std::uint8_t>& slots =
          kind == IndexKind::ByNumber ? map_.numberSlots : map_.idSlots;
      slots.assign(kIndexSlotSize * kIndexSlots, 0);
      records_.ReadAt(hdrFile_.file, slots.data(), SlotPosition(kind, 0),
                      static_cast<std::uint32_t>(slots.size()));
    }
  }

  void MapBlocks() {
    map_.blocks.assign(1, BlockEntry{});
    ReadFile(msgFile_, Msg, map_.msg, false,
             [&](std::int32_t, ConstBytes bytes) {
               map_.blocks.push_back(
                   {msg::kNextBlock.Get(bytes), 0,
                    std::all_of(bytes.begin(), bytes.end(),
                                [](std::uint8_t b) { return b == 0; })});
             });
  }

  // Each slot's chain: records that hold messages, each once in the index.
  void WalkIndex(IndexKind kind) {
    std::vector<Walk>& chains =
        kind == IndexKind::ByNumber ? map_.numberChains : map_.idChains;
    const std::uint8_t bit =
        kind == IndexKind::ByNumber ? kInNumberIndex : kInIdIndex;
    const Chain chain =
        kind == IndexKind::ByNumber ? Chain::NumberIndex : Chain::IdIndex;
    const std::vector<std::uint8_t>& slots = map_.Slots(kind);
    chains.assign(kIndexSlots, Walk{});
    for (int slot = 0; slot < kIndexSlots; ++slot) {
      Walk& walk = chains[static_cast<std::size_t>(slot)];
      walk.first = SlotField(slot).Get(slots);
      for (std::int32_t record = walk.first; record != 0;
           record = map_.Next(chain, record)) {
        walk.at = record;
        if (!map_.hdr.Holds(record)) {
          walk.end = WalkEnd::Outside;
        } else if (!map_.Passable(record)) {
          walk.end = WalkEnd::NoHeader;
        } else if ((map_.Header(record).reach & bit) != 0) {
          walk.end = WalkEnd::Loop;
        }
        if (walk.end != WalkEnd::Whole) break;
        VELTAR_ASSERT(map_.Passable(record));
        Header(record).reach |= bit;
        ++walk.length;
        walk.last = record;
        walk.at = 0;
      }
    }
  }

  // A free-marked record an index reaches is found by its keys too, as the
  // index finds it (the area chain's first message, a member's first).
  void KeyMarkedReached() {
    bool added = false;
    for (std::int32_t r = 1; r <= map_.hdr.count; ++r) {
      const HeaderEntry& h = map_.Header(r);
      if (h.kind != HeaderKind::Marked || !h.reached()) continue;
      map_.byNumber.emplace_back(h.number, r);
      map_.byId.emplace_back(h.id, r);
      added = true;
    }
    if (!added) return;
    std::sort(map_.byNumber.begin(), map_.byNumber.end());
    std::sort(map_.byId.begin(), map_.byId.end());
  }

  // From the information block's first number on, through each message's
  // next record, to the message naming no next.
  void WalkAreaChain() {
    Walk& walk = map_.areaChain;
    const std::int32_t first = map_.info.firstNumber();
    if (first == 0) return;
    walk.first = map_.RecordOfNumber(first);
    if (walk.first == 0) {
      walk.end = WalkEnd::NoStart;
      return;
    }
    for (std::int32_t record = walk.first;;) {
      HeaderEntry& h = Header(record);
      if ((h.reach & kInAreaChain) != 0) {
        walk.end = WalkEnd::Loop;
        walk.at = record;
        return;
      }
      h.reach |= kInAreaChain;
      ++walk.length;
      walk.last = record;
      if (h.nextNumber == 0) {
        walk.end = h.number == map_.info.lastNumber() ? WalkEnd::Whole
                                                      : WalkEnd::Early;
        return;
      }
      walk.at = h.nextRecord;
      if (!map_.Passable(h.nextRecord)) {
        walk.end = WalkEnd::NoHeader;
        return;
      }
      if (map_.Header(h.nextRecord).number != h.nextNumber) {
        walk.end = WalkEnd::Mismatch;
        return;
      }
      record = h.nextRecord;
      walk.at = 0;
    }
  }

  // From the member's first message on, through each message's next record
  // to the same recipient, to the one naming no next.
  void WalkMemberChain(MemberEntry& member) {
    Walk& walk = member.chain;
    if (member.lastTo == 0) return;
    walk.first = map_.RecordOfNumber(member.firstTo);
    if (walk.first == 0) {
      walk.end = WalkEnd::NoStart;
      return;
    }
    for (std::int32_t record = walk.first;;) {
      HeaderEntry& h = Header(record);
      if (h.chainOf != 0) {
        walk.end =
            h.chainOf == member.record ? WalkEnd::Loop : WalkEnd::Crossed;
        walk.at = record;
        return;
      }
      h.chainOf = member.record;
      ++walk.length;
      walk.last = record;
      if (h.nextTo == 0) {
        walk.end = h.number == member.lastTo ? WalkEnd::Whole : WalkEnd::Early;
        return;
      }
      walk.at = h.nextToRecord;
      if (!map_.Passable(h.nextToRecord)) {
        walk.end = WalkEnd::NoHeader;
        return;
      }
      if (map_.Header(h.nextToRecord).number != h.nextTo) {
        walk.end = WalkEnd::Mismatch;
        return;
      }
      record = h.nextToRecord;
      walk.at = 0;
    }
  }

  // The header's text chain: blocks of the file, off the free list, each
  // owned by the first chain to reach it.
  void WalkText(std::int32_t record) {
    HeaderEntry& h = Header(record);
    VELTAR_ASSERT(h.present() || h.markedButLinked());
    Walk& walk = h.text;
    walk.first = h.firstBlock;
    std::int32_t previous = 0;
    for (std::int32_t at = h.firstBlock; at != 0;
         at = map_.blocks[static_cast<std::size_t>(at)].next) {
      walk.at = at;
      if (!map_.msg.Holds(at)) {
        walk.end = WalkEnd::Outside;
      } else if (map_.msg.OnList(at)) {
        walk.end = WalkEnd::Free;
      } else if (map_.BlockOwner(at) == record) {
        walk.end = WalkEnd::Loop;
      } else if (map_.BlockOwner(at) != 0) {
        walk.end = WalkEnd::Crossed;
      }
      if (walk.end != WalkEnd::Whole) return;
      map_.blocks[static_cast<std::size_t>(at)].owner = record;
      map_.msg.uses.use[static_cast<std::size_t>(at)] = RecordUse::Owned;
      ++walk.length;
      walk.last = at;
      walk.at = 0;
      if (h.firstLong == 0 &&
          msg::kLength.Get(map_.msg.Head(at)) > msg::kCapacity) {
        h.firstLong = at;
        h.beforeLong = previous;
      }
      previous = at;
    }
  }

  RecordLayer& records_;
  RecordFile& hdrFile_;
  RecordFile& msgFile_;
  RecordFile& mbrFile_;
  const MapOptions& options_;
  bool going_ = true;
  AreaMap map_;
  std::unordered_map<std::string, std::int32_t> memberByName_;
};

}  // namespace

std::string ReachedBy(const HeaderEntry& header) {
  std::vector<const char*> by;
  if ((header.reach & kInNumberIndex) != 0) by.push_back("the number index");
  if ((header.reach & kInIdIndex) != 0) by.push_back("the identifier index");
  if ((header.reach & kInAreaChain) != 0) by.push_back("the area chain");
  if (header.chainOf != 0) by.push_back("a member's chain");
  std::string text;
  for (std::size_t i = 0; i < by.size(); ++i) {
    text += i == 0 ? "" : i + 1 == by.size() ? " and " : ", ";
    text += by[i];
  }
  return text;
}

std::int32_t AreaMap::RecordOfNumber(std::int32_t number) const {
  const auto from =
      std::lower_bound(byNumber.begin(), byNumber.end(),
                       std::pair<std::int32_t, std::int32_t>{number, 0});
  auto holding = [&](std::uint8_t bit) -> std::int32_t {
    for (auto at = from; at != byNumber.end() && at->first == number; ++at) {
      if ((Header(at->second).reach & bit) != 0) return at->second;
    }
    return 0;
  };
  if (from == byNumber.end() || from->first != number) return 0;
  if (const std::int32_t record = holding(kInNumberIndex)) return record;
  if (const std::int32_t record = holding(kInIdIndex)) return record;
  return from->second;
}

std::int32_t AreaMap::Next(Chain chain, std::int32_t record) const {
  switch (chain) {
    case Chain::NumberIndex:
      return Header(record).numberNext;
    case Chain::IdIndex:
      return Header(record).idNext;
    case Chain::Area:
      return Header(record).nextRecord;
    case Chain::Member:
      return Header(record).nextToRecord;
    case Chain::Text:
      VELTAR_ASSERT(msg.Holds(record));
      return blocks[static_cast<std::size_t>(record)].next;
  }
  return 0;
}

GuardedRecords NamedButTakeable(const AreaMap& map) {
  GuardedRecords named;
  // Taken by a post: on the free list, or where a growth puts its records.
  auto takeable = [](const FileMap& file, std::int32_t record) {
    return record > file.count || file.OnList(record);
  };
  for (std::int32_t r = 1; r <= map.hdr.count; ++r) {
    const HeaderEntry& h = map.Header(r);
    if (!h.present()) continue;
    const Walk& text = h.text;
    if ((text.end == WalkEnd::Free || text.end == WalkEnd::Outside) &&
        text.at >= 1 && takeable(map.msg, text.at)) {
      named.msg.push_back(
          {text.at, "the text of message " + std::to_string(h.number)});
    }
  }
  auto headerNamed = [&](const Walk& walk, const std::string& by) {
    if ((walk.end == WalkEnd::Outside || walk.end == WalkEnd::NoHeader) &&
        walk.at >= 1 && takeable(map.hdr, walk.at)) {
      named.hdr.push_back({walk.at, by});
    }
  };
  for (const IndexKind kind : {IndexKind::ByNumber, IndexKind::ById}) {
    for (const Walk& walk : map.IndexChains(kind)) {
      headerNamed(walk, kind == IndexKind::ByNumber ? "the number index"
                                                    : "the identifier index");
    }
  }
  headerNamed(map.areaChain, "the area chain");
  for (const MemberEntry& member : map.members) {
    headerNamed(member.chain,
                "the chain of member " + text::ShowHostText(member.name));
  }
  for (std::vector<NamedRecord>* list : {&named.hdr, &named.msg}) {
    std::stable_sort(list->begin(), list->end(),
                     [](const NamedRecord& a, const NamedRecord& b) {
                       return a.record < b.record;
                     });
    list->erase(std::unique(list->begin(), list->end(),
                            [](const NamedRecord& a, const NamedRecord& b) {
                              return a.record == b.record;
                            }),
                list->end());
  }
  return named;
}

AreaMap MapArea(RecordLayer& records, RecordFile& hdrFile, RecordFile& msgFile,
                RecordFile& mbrFile, const MapOptions& options) {
  return Mapper(records, hdrFile, msgFile, mbrFile, options).Build();
}

}  // namespace veltar::msgbase
