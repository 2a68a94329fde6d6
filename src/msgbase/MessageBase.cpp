#include "msgbase/MessageBase.h"

#include <set>
#include <string>

#include "bbsdata/FreeList.h"
#include "text/CodePage437.h"

namespace veltar::msgbase {

std::string ShownFileName(const bbsdata::RecordFile& file) {
  const std::string& path = file.file.name;
  const std::size_t slash = path.find_last_of("\\/:");
  return text::ShowHostText(
      slash == std::string::npos ? path : path.substr(slash + 1));
}

namespace {

// Keys move by one on a clash; wrap instead of overflowing.
std::int32_t Step(std::int32_t value, std::int32_t delta) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) +
                                   static_cast<std::uint32_t>(delta));
}

// A damaged chain can loop; a walk ends when it comes back to a record it
// has already read, with one damage report naming the record whose link
// closed the loop.
class VisitedRecords {
 public:
  VisitedRecords(bbsdata::DamageReporter& damage,
                 const bbsdata::RecordFile& file, IndexKind kind)
      : damage_(damage), file_(file), kind_(kind) {}

  // False (and the report) when `record`, reached from `from`, was read
  // before.
  bool Add(std::int32_t record, std::int32_t from) {
    if (records_.insert(record).second) return true;
    damage_.Report({.part = kind_ == IndexKind::ByNumber
                                ? "number chain in"
                                : "identifier chain in",
                    .file = file_.file.name,
                    .record = from,
                    .text = "loop closed at record " + std::to_string(from)});
    return false;
  }

 private:
  bbsdata::DamageReporter& damage_;
  const bbsdata::RecordFile& file_;
  IndexKind kind_;
  std::set<std::int32_t> records_;
};

}  // namespace

MessageBase::MessageBase(bbsdata::RecordLayer& records,
                         const bbsdata::SubboardDirectory& subboards,
                         std::uint32_t randomSeed)
    : records_(records), subboards_(subboards), randomState_(randomSeed) {}

dos::Status MessageBase::OpenMessageBase(std::string_view areaName,
                                         std::uint8_t set) {
  const bbsdata::SubboardEntry* entry = subboards_.FindSubboard(areaName);
  if ((set & Hdr) != 0) CloseMessageBase();
  if (entry == nullptr) {
    return dos::Status::Problem("SUBBOARD.SL2",
                                "no area " + std::string(areaName));
  }

  const std::string base = entry->areaPath + std::string(areaName);
  auto open = [this, &base](bbsdata::RecordFile& file, const char* extension,
                            const bbsdata::RecordLimits& limits) {
    // Reopening a file that is still open would lose its handle.
    if (file.isOpen()) records_.CloseRecordFile(file);
    file.file.SetName(base + extension);
    return records_.OpenRecordFile(file, limits);
  };

  dos::Status opened;
  if ((set & Hdr) != 0) {
    opened = open(hdrFile_, ".HDR", kHdrLimits);
    if (opened) ReadAreaInfo();
  }
  if (opened && (set & Msg) != 0) opened = open(msgFile_, ".MSG", kMsgLimits);
  if (opened && (set & Mbr) != 0) opened = open(mbrFile_, ".MBR", kMbrLimits);
  return opened;
}

void MessageBase::CloseMessageBase() {
  for (bbsdata::RecordFile* file : {&hdrFile_, &msgFile_, &mbrFile_}) {
    if (file->isOpen()) records_.CloseRecordFile(*file);
  }
}

void MessageBase::ReadAreaInfo() {
  records_.ReadAt(hdrFile_.file, areaInfo_.bytes.data(), kAreaInfoOffset,
                  static_cast<std::uint32_t>(areaInfo_.bytes.size()));
}

void MessageBase::WriteAreaInfo() {
  records_.WriteAt(hdrFile_.file, areaInfo_.bytes.data(), kAreaInfoOffset,
                   static_cast<std::uint32_t>(areaInfo_.bytes.size()));
}

std::int32_t MessageBase::ReadIndexSlot(IndexKind kind, int slot) {
  if (slot < 0 || slot >= kIndexSlots) return 0;
  std::array<std::uint8_t, kIndexSlotSize> value{};
  records_.ReadAt(hdrFile_.file, value.data(), SlotPosition(kind, slot),
                  static_cast<std::uint32_t>(value.size()));
  return SlotField(0).Get(value);
}

void MessageBase::WriteIndexSlot(IndexKind kind, int slot,
                                 std::int32_t record) {
  if (slot < 0 || slot >= kIndexSlots) return;
  std::array<std::uint8_t, kIndexSlotSize> value{};
  SlotField(0).Put(value, record);
  records_.WriteAt(hdrFile_.file, value.data(), SlotPosition(kind, slot),
                   static_cast<std::uint32_t>(value.size()));
}

std::int32_t MessageBase::FindHeader(IndexKind kind, std::int32_t key,
                                     MessageHeader& header) {
  std::int32_t current = ReadIndexSlot(kind, IndexSlot(key));
  std::int32_t previous = 0;
  VisitedRecords visited(records_.damage(), hdrFile_, kind);
  while (current != 0 && visited.Add(current, previous)) {
    records_.ReadRecord(hdrFile_, current, header.bytes);
    const std::int32_t found = HeaderKey(header, kind);
    if (found == key) return current;
    if (found < key) return 0;  // chains run in descending key order
    previous = current;
    current = ChainLink(header, kind);
  }
  return 0;
}

bool MessageBase::PlaceInIndex(MessageHeader& header, IndexKind kind,
                               IndexPlace* place) {
  const std::int32_t key = HeaderKey(header, kind);
  place->slot = IndexSlot(key);
  place->previous = 0;
  std::int32_t current = ReadIndexSlot(kind, place->slot);
  MessageHeader scratch;
  bool smaller = false;

  // A walk that ends without meeting a smaller key hangs the header at the
  // end; in a looping chain that is the record that closed the loop, so the
  // loop is cut and no record leaves the chain.
  VisitedRecords visited(records_.damage(), hdrFile_, kind);
  while (current != 0 && visited.Add(current, place->previous)) {
    records_.ReadRecord(hdrFile_, current, scratch.bytes);
    const std::int32_t found = HeaderKey(scratch, kind);
    if (found == key) return false;
    if (found < key) {
      smaller = true;
      break;
    }
    place->previous = current;
    current = ChainLink(scratch, kind);
  }
  SetChainLink(header, kind, smaller ? current : 0);
  return true;
}

void MessageBase::EnterInIndex(IndexKind kind, const IndexPlace& place,
                               std::int32_t record) {
  if (place.previous == 0) {
    WriteIndexSlot(kind, place.slot, record);
    return;
  }
  MessageHeader scratch;
  records_.ReadRecord(hdrFile_, place.previous, scratch.bytes);
  SetChainLink(scratch, kind, record);
  records_.WriteRecord(hdrFile_, place.previous, scratch.bytes);
}

bool MessageBase::InsertHeader(MessageHeader& header, IndexKind kind,
                               std::int32_t record) {
  IndexPlace place;
  if (!PlaceInIndex(header, kind, &place)) return false;
  records_.WriteRecord(hdrFile_, record, header.bytes);
  EnterInIndex(kind, place, record);
  return true;
}

bool MessageBase::PlaceHeader(MessageHeader& header, HeaderPlaces* places) {
  // Every failed place meets a distinct record holding the key tried, and
  // so does every identifier known taken, so a free key turns up within the
  // record count + 1 tries. Should a file give none even so, placing fails
  // rather than trying forever.
  auto settle = [this, &header](IndexKind kind, std::int32_t delta,
                                IndexPlace* place) {
    auto limit = [this] {
      return std::int64_t{records_.RecordCount(hdrFile_)} + 1;
    };
    std::int64_t tries = limit();
    std::int64_t tried = 0;
    auto spent = [&](std::int64_t count) {
      tried += count;
      if (tried < tries) return false;
      tries = limit();
      return tried >= tries;
    };
    // A number's first try, the highest + 1, is free but for damage; an
    // identifier's steps over those known taken first.
    const bool known = kind == IndexKind::ById && placingWithTaken_;
    for (;;) {
      if (known) {
        std::int64_t skipped = 0;
        SetHeaderKey(
            header, kind,
            takenIds_.FirstNotKnown(HeaderKey(header, kind), &skipped));
        if (skipped > 0 && spent(skipped)) return false;
      }
      if (PlaceInIndex(header, kind, place)) return true;
      if (known) takenIds_.Add(HeaderKey(header, kind));
      if (spent(1)) return false;
      SetHeaderKey(header, kind, Step(HeaderKey(header, kind), delta));
    }
  };
  return settle(IndexKind::ByNumber, +1, &places->number) &&
         settle(IndexKind::ById, -1, &places->id);
}

void MessageBase::EnterHeader(const HeaderPlaces& places, std::int32_t record) {
  EnterInIndex(IndexKind::ByNumber, places.number, record);
  EnterInIndex(IndexKind::ById, places.id, record);
}

std::int32_t MessageBase::LinkHeader(MessageHeader& header,
                                     std::int32_t record) {
  if (record == 0) record = bbsdata::AllocateRecord(records_, hdrFile_);
  if (record == 0) return 0;
  HeaderPlaces places;
  if (!PlaceHeader(header, &places)) return 0;
  records_.WriteRecord(hdrFile_, record, header.bytes);
  EnterHeader(places, record);
  return record;
}

void MessageBase::RecallTakenIds() {
  records_.ReadHeader(hdrFile_);
  const bool unchanged = !takenArea_.empty() &&
                         takenArea_ == hdrFile_.file.name &&
                         takenHeader_.bytes == hdrFile_.header.bytes &&
                         takenInfo_.bytes == areaInfo_.bytes;
  if (!unchanged) takenIds_.Clear();
  // Until this post is whole, the area's state is not known.
  takenArea_.clear();
  placingWithTaken_ = true;
}

void MessageBase::KeepTakenIds(std::int32_t id) {
  takenIds_.Add(id);
  takenArea_ = hdrFile_.file.name;
  takenHeader_ = hdrFile_.header;
  takenInfo_ = areaInfo_;
  placingWithTaken_ = false;
}

void MessageBase::ForgetTakenIds() {
  takenIds_.Clear();
  takenArea_.clear();
  placingWithTaken_ = false;
}

std::uint8_t MessageBase::NextRandomPart() {
  // A 32-bit linear congruential generator; its high bits spread best.
  randomState_ = randomState_ * 1664525u + 1013904223u;
  return static_cast<std::uint8_t>(randomState_ >> 25);
}

}  // namespace veltar::msgbase
