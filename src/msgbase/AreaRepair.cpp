// The repair reads the three files whole (in large reads: the nodes wait on
// the locks meanwhile), works out every structure's target from the headers
// and texts, and turns only the bytes that differ into writes. A sound area
// thus gives no write at all, whatever order its history left its chains
// in.
//
// What the repair decides, and why:
//
// - A header is a .HDR record that is not on the free list, does not carry
//   the free marker (0xFF at byte 0) and is not all zeros: a zero-filled
//   record is what a file grown without its data leaves, and is freed.
// - A readable text block lies inside the .MSG file, is not on its free
//   list, is not met twice in one chain and holds at most 250 characters.
//   A chain is read up to its first link that is not readable; when that
//   is not the chain's end, the chain is cut there (the last readable
//   block's next set to 0). A header none of whose text is readable is
//   freed: a message is its header and its text, and a reader following a
//   first block that leads nowhere meets the damage again.
// - Two headers whose chains meet in a block are left as they are (neither
//   chain cut, every block either names kept) and named as undecided: which
//   of them the text belongs to is not for the repair to guess.
// - Of the headers sharing a number, the one the number index reaches keeps
//   it (the lowest record of those, as the check reads it), else the one the
//   identifier index reaches, else the lowest record. Each other one is
//   given a number above the highest (in record order) when it has readable
//   text, and is freed when it has none. A number of 0 or below is shared
//   with nothing but handed out by nobody: treated the same way.
// - A header without text (first block 0) that no index reaches is what
//   nothing leads to and nothing can show: it is freed. One an index
//   reaches stays as it is, as the check accepts it.
// - Identifiers shared by kept headers: the one the identifier index
//   reaches keeps it, the others move down past every identifier in use, as
//   a post's identifier does on a clash. Thread fields are never touched: a
//   reply that named a shared identifier goes on naming the one that kept
//   it, which the indexes found before as well.
// - The last message of the area and of each member's chain names no next
//   record, as a post leaves it (the check does not look; a reader may).
// - The index chains run in descending key order, the area chain and each
//   member's chain in number order; a member's chain that is whole and
//   right as it is (a check finds nothing in it) is kept in its own order.
// - Every record that no kept header or text names, and no member tree
//   holds, goes on its file's free list: after what the list already holds
//   in its order, in record order.
//
// The writes follow a post's order, each group committed before the next
// makes anything of it reachable: the cut text chains (.MSG), the headers'
// own images (.HDR), the index slots (.HDR), the member records (.MBR), the
// information block (.HDR), and last the records freed: their markers
// first, then the link or head that puts them on the list. A repair stopped
// at any write leaves every kept message whole, and a second repair works
// out the rest from what the first left.
#include "msgbase/AreaRepair.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "bbsdata/NameTreeCheck.h"
#include "bbsdata/RecordCheck.h"
#include "dos/Errors.h"
#include "dos/Halt.h"
#include "msgbase/MessageText.h"
#include "msgbase/Posting.h"

namespace veltar::msgbase {

namespace {

using bbsdata::RecordFile;
using bbsdata::RecordLayer;

// Header fields, as the MessageHeader accessors place them.
constexpr std::size_t kNumberAt = 1;
constexpr std::size_t kIdAt = 5;
constexpr std::size_t kNumberNextAt = 9;
constexpr std::size_t kIdNextAt = 13;
constexpr std::size_t kFirstBlockAt = 17;
constexpr std::size_t kToNameAt = 51;
constexpr std::size_t kPrevNumberAt = 198;
constexpr std::size_t kNextNumberAt = 202;
constexpr std::size_t kPrevToAt = 226;
constexpr std::size_t kNextToAt = 230;
constexpr std::size_t kNextRecordAt = 236;
constexpr std::size_t kNextToRecordAt = 240;
// Member record fields, as MemberRecord places them.
constexpr std::size_t kFirstToAt = 53;
constexpr std::size_t kLastToAt = 57;
// The bytes of one large read while planning.
constexpr std::uint64_t kReadChunk = std::uint64_t{1} << 20;
// Header records written in one run of consecutive records, at most.
constexpr std::int32_t kWriteRunRecords = 256;

std::string Str(std::int64_t value) { return std::to_string(value); }

// A record file read whole: its data from record 1 on, and the free list as
// its header and markers give it.
struct FileImage {
  RecordFile* file = nullptr;
  std::uint8_t bit = 0;
  std::int32_t count = 0;
  std::size_t size = 0;  // the record size
  std::vector<std::uint8_t> data;
  std::int32_t head = 0;             // the free list's head as read
  std::vector<std::int32_t> list;    // the list as far as it is sound
  std::vector<std::uint8_t> onList;  // by record
  bool listWhole = false;            // the walk ended at a link of 0
  std::uint32_t tail = 0;            // bytes of a partial last record

  bbsdata::Bytes Record(std::int32_t record) {
    return {data.data() + static_cast<std::size_t>(record - 1) * size, size};
  }
  bbsdata::ConstBytes Record(std::int32_t record) const {
    return {data.data() + static_cast<std::size_t>(record - 1) * size, size};
  }
  bool Holds(std::int32_t record) const {
    return record >= 1 && record <= count;
  }
  std::uint32_t Position(std::int32_t record) const {
    return static_cast<std::uint32_t>(
        static_cast<std::uint64_t>(file->dataStart) +
        static_cast<std::uint64_t>(record - 1) * size);
  }
  const std::string& name() const { return file->file.name; }
};

void ReadImage(RecordLayer& records, RecordFile& file, std::uint8_t bit,
               FileImage& image) {
  image.file = &file;
  image.bit = bit;
  if (!file.isOpen()) return;
  records.RefreshFileEnd(file.file);
  records.ReadHeader(file);
  image.count = records.RecordCount(file);
  image.size = file.recordSize;
  image.head = file.header.freeHead();
  const std::uint32_t end = records.SizeOrStop(file.file);
  const auto start = static_cast<std::uint32_t>(file.dataStart);
  if (end > start && image.size != 0) {
    image.tail = static_cast<std::uint32_t>((end - start) % image.size);
  }
  const std::uint64_t total = static_cast<std::uint64_t>(image.count) *
                              static_cast<std::uint64_t>(image.size);
  image.data.assign(static_cast<std::size_t>(total), 0);
  for (std::uint64_t done = 0; done < total;) {
    const auto piece =
        static_cast<std::uint32_t>(std::min(kReadChunk, total - done));
    records.ReadAt(file.file, image.data.data() + done,
                   static_cast<std::uint32_t>(
                       static_cast<std::uint64_t>(file.dataStart) + done),
                   piece);
    done += piece;
  }
  // The walk the check makes: it ends at a link out of the file, back into
  // the list or to a record without the marker.
  image.onList.assign(static_cast<std::size_t>(image.count) + 1, 0);
  for (std::int32_t at = image.head;;) {
    if (at == 0) {
      image.listWhole = true;
      break;
    }
    if (!image.Holds(at) || image.onList[at] != 0 ||
        image.Record(at)[0] != 0xFF) {
      break;
    }
    image.onList[at] = 1;
    image.list.push_back(at);
    at = GetI32(image.Record(at), 2);
  }
}

// The member tree is not the repair's to mend: the tree check's findings
// become what the repair leaves as it is and names.
class UndecidedDamage final : public bbsdata::DamageReporter {
 public:
  explicit UndecidedDamage(std::vector<RepairUndecided>& undecided)
      : undecided_(undecided) {}
  void Report(const bbsdata::Damage& damage) override {
    undecided_.push_back({std::string(damage.file), damage.record,
                          std::string(damage.text) + "; left as it is"});
  }

 private:
  std::vector<RepairUndecided>& undecided_;
};

struct Member {
  std::int32_t record = 0;
  std::string name;
};

enum class Kind : std::uint8_t { Free, Marked, Empty, Header };
enum class Fate : std::uint8_t { None, Keep, Renumber, Release };

class Repairer {
 public:
  explicit Repairer(MessageBase& base)
      : base_(base), records_(base.records()) {}

  RepairPlan Plan();

 private:
  void ReadArea();
  void ReadMembers();
  void Classify();
  void FindReached(std::size_t linkAt, std::vector<std::uint8_t>& reached,
                   const std::vector<std::uint8_t>& slots);
  void ReadTexts();
  void DecideNumbers();
  void DecideIds();
  void BuildIndexes();
  void BuildAreaChain();
  void BuildMemberChains();
  bool MemberChainSound(std::size_t member,
                        const std::vector<std::int32_t>& chain);
  void EmitTextCuts();
  void EmitHeaders();
  void EmitSlots(IndexKind kind);
  void EmitMembers();
  void EmitInformation();
  void EmitFreeList(FileImage& image, const std::vector<std::int32_t>& freed,
                    std::int32_t* counter);
  void DescribeHeader(std::int32_t record, bbsdata::ConstBytes before,
                      bbsdata::ConstBytes after);

  void Write(const FileImage& image, std::uint32_t position,
             bbsdata::ConstBytes bytes) {
    plan_.writes.push_back(
        {image.bit, position,
         std::vector<std::uint8_t>(bytes.begin(), bytes.end()), false});
  }
  // Each file written since the last commit is committed after its last
  // write so far: nothing of a later group reaches the disk before it.
  void Commit() {
    for (std::uint8_t bit : {Hdr, Msg, Mbr}) {
      for (std::size_t i = plan_.writes.size(); i > committed_; --i) {
        if (plan_.writes[i - 1].file == bit) {
          plan_.writes[i - 1].commitAfter = true;
          break;
        }
      }
    }
    committed_ = plan_.writes.size();
  }
  void Change(RepairStructure structure, const FileImage& image,
              std::int32_t record, int slot, std::string text) {
    plan_.changes.push_back(
        {structure, image.name(), record, slot, std::move(text)});
  }
  void Undecided(std::int32_t record, std::string text) {
    plan_.undecided.push_back({hdr_.name(), record, std::move(text)});
  }

  bool Kept(std::int32_t record) const {
    return hdr_.Holds(record) &&
           (fate_[record] == Fate::Keep || fate_[record] == Fate::Renumber);
  }
  // The kept header holding a number, 0 for none (numbers are unique once
  // decided).
  std::int32_t RecordOfNumber(std::int32_t number) const {
    const auto at =
        std::lower_bound(byNumber_.begin(), byNumber_.end(),
                         std::pair<std::int32_t, std::int32_t>{number, 0});
    return at != byNumber_.end() && at->first == number ? at->second : 0;
  }

  MessageBase& base_;
  RecordLayer& records_;
  RepairPlan plan_;
  std::size_t committed_ = 0;

  FileImage hdr_, msg_, mbr_;
  AreaInfo info_;
  std::vector<std::uint8_t> numberSlots_, idSlots_;  // 4 bytes a slot
  std::vector<Member> members_;
  std::unordered_map<std::string, std::int32_t> memberByName_;
  std::vector<std::uint8_t> mbrOwned_;  // records the member tree holds

  // By .HDR record.
  std::vector<Kind> kind_;
  std::vector<Fate> fate_;
  std::vector<std::int32_t> number_, id_;  // as decided
  std::vector<std::int32_t> member_;       // index into members_, -1 none
  std::vector<std::uint8_t> inNumber_, inId_;
  std::vector<std::int32_t> lastBlock_;   // last readable block, 0 none
  std::vector<std::uint8_t> cut_;         // the chain goes on past it
  std::vector<std::int32_t> badBlock_;    // a block too long, where it ended
  std::vector<std::uint8_t> shared_;      // chain meets another's
  std::vector<std::int32_t> blockOwner_;  // by .MSG record

  // The kept headers' images to be, in record order (so that consecutive
  // kept records lie side by side), and where each record's lies.
  std::vector<std::uint8_t> target_;
  std::vector<std::int32_t> targetAt_;  // by record, -1 for none
  bbsdata::Bytes Target(std::int32_t record) {
    return {target_.data() +
                static_cast<std::size_t>(targetAt_[record]) * hdr_.size,
            hdr_.size};
  }
  std::vector<std::pair<std::int32_t, std::int32_t>> byNumber_;  // kept
  std::vector<std::uint8_t> numberTarget_, idTarget_;            // index slots
  std::vector<std::uint8_t> memberTarget_;                       // .MBR data
  AreaInfo infoTarget_;
};

RepairPlan Repairer::Plan() {
  ReadArea();
  ReadMembers();
  Classify();
  FindReached(kNumberNextAt, inNumber_, numberSlots_);
  FindReached(kIdNextAt, inId_, idSlots_);
  ReadTexts();
  DecideNumbers();
  DecideIds();
  targetAt_.assign(static_cast<std::size_t>(hdr_.count) + 1, -1);
  target_.reserve(byNumber_.size() * hdr_.size);
  for (std::int32_t r = 1; r <= hdr_.count; ++r) {
    if (!Kept(r)) continue;
    targetAt_[r] = static_cast<std::int32_t>(target_.size() / hdr_.size);
    const ConstBytes kept = hdr_.Record(r);
    target_.insert(target_.end(), kept.begin(), kept.end());
  }
  for (std::int32_t r = 1; r <= hdr_.count; ++r) {
    if (!Kept(r)) continue;
    const bbsdata::Bytes image = Target(r);
    PutI32(image, kNumberAt, number_[r]);
    PutI32(image, kIdAt, id_[r]);
  }
  BuildIndexes();
  BuildAreaChain();
  BuildMemberChains();

  EmitTextCuts();
  Commit();
  EmitHeaders();
  Commit();
  EmitSlots(IndexKind::ByNumber);
  EmitSlots(IndexKind::ById);
  Commit();
  EmitMembers();
  Commit();
  EmitInformation();
  Commit();

  std::vector<std::int32_t> freed;
  for (std::int32_t r = 1; r <= hdr_.count; ++r) {
    if (hdr_.onList[r] == 0 && !Kept(r)) freed.push_back(r);
  }
  EmitFreeList(hdr_, freed, &plan_.counts.freedHdrRecords);
  freed.clear();
  for (std::int32_t b = 1; b <= msg_.count; ++b) {
    if (msg_.onList[b] == 0 && blockOwner_[b] == 0) freed.push_back(b);
  }
  EmitFreeList(msg_, freed, &plan_.counts.freedMsgRecords);
  freed.clear();
  for (std::int32_t m = 1; m <= mbr_.count; ++m) {
    if (mbr_.onList[m] == 0 && mbrOwned_[m] == 0 && mbr_.Record(m)[0] == 0xFF) {
      freed.push_back(m);
    }
  }
  std::int32_t freedMembers = 0;
  EmitFreeList(mbr_, freed, &freedMembers);

  for (std::int32_t r = 1; r <= hdr_.count; ++r) {
    if (Kept(r)) ++plan_.counts.messages;
  }
  return std::move(plan_);
}

void Repairer::ReadArea() {
  ReadImage(records_, base_.hdrFile(), Hdr, hdr_);
  ReadImage(records_, base_.msgFile(), Msg, msg_);
  ReadImage(records_, base_.mbrFile(), Mbr, mbr_);
  // A record the file's end cuts short may still hold what a chain names;
  // growth keeps it as it is, and so does the repair.
  for (const FileImage* image : {&hdr_, &msg_, &mbr_}) {
    if (image->tail == 0) continue;
    plan_.undecided.push_back({image->name(), image->count + 1,
                               "the file ends in a partial record of " +
                                   Str(image->tail) + " bytes; left as it is"});
  }
  records_.ReadAt(base_.hdrFile().file, info_.bytes.data(), kAreaInfoOffset,
                  static_cast<std::uint32_t>(info_.bytes.size()));
  numberSlots_.assign(4 * kIndexSlots, 0);
  idSlots_.assign(4 * kIndexSlots, 0);
  records_.ReadAt(base_.hdrFile().file, numberSlots_.data(), kNumberIndexOffset,
                  static_cast<std::uint32_t>(numberSlots_.size()));
  records_.ReadAt(base_.hdrFile().file, idSlots_.data(), kIdIndexOffset,
                  static_cast<std::uint32_t>(idSlots_.size()));
}

// The members as the check and a post find them: the tree walked in name
// order, the first of two records with one name taking the mail.
void Repairer::ReadMembers() {
  mbrOwned_.assign(static_cast<std::size_t>(mbr_.count) + 1, 0);
  if (!base_.mbrFile().isOpen()) return;
  bbsdata::RecordUses uses;
  uses.file = mbr_.name();
  uses.count = mbr_.count;
  uses.use.assign(static_cast<std::size_t>(mbr_.count) + 1,
                  bbsdata::RecordUse::Unseen);
  for (std::int32_t m : mbr_.list) uses.use[m] = bbsdata::RecordUse::Free;
  UndecidedDamage undecided(plan_.undecided);
  bbsdata::CheckNameTree(
      records_, base_.mbrFile(), uses, bbsdata::TreeOrder::ByteWise,
      [&](std::int32_t record, ConstBytes bytes) {
        const std::string name = mbr::kName.Get(bytes);
        memberByName_.emplace(name, static_cast<std::int32_t>(members_.size()));
        members_.push_back({record, name});
      },
      undecided, mbr::kName.capacity);
  std::vector<std::int32_t> strays;
  for (std::int32_t m = 1; m <= mbr_.count; ++m) {
    if (uses.use[m] == bbsdata::RecordUse::Owned) mbrOwned_[m] = 1;
    if (uses.use[m] == bbsdata::RecordUse::Unseen &&
        mbr_.Record(m)[0] != 0xFF) {
      strays.push_back(m);
    }
  }
  bbsdata::ReportRecordRuns("records of", mbr_.name(), strays,
                            "neither free nor in the member tree",
                            bbsdata::DamageKind::Damage, undecided);
  memberTarget_ = mbr_.data;
}

void Repairer::Classify() {
  const auto size = static_cast<std::size_t>(hdr_.count) + 1;
  kind_.assign(size, Kind::Free);
  fate_.assign(size, Fate::None);
  number_.assign(size, 0);
  id_.assign(size, 0);
  member_.assign(size, -1);
  for (std::int32_t r = 1; r <= hdr_.count; ++r) {
    if (hdr_.onList[r] != 0) continue;
    const ConstBytes bytes = hdr_.Record(r);
    if (bytes[0] == 0xFF) {
      kind_[r] = Kind::Marked;
      continue;
    }
    if (std::all_of(bytes.begin(), bytes.end(),
                    [](std::uint8_t b) { return b == 0; })) {
      kind_[r] = Kind::Empty;
      continue;
    }
    kind_[r] = Kind::Header;
    number_[r] = GetI32(bytes, kNumberAt);
    id_[r] = GetI32(bytes, kIdAt);
    if (auto to =
            memberByName_.find(MemberKey(GetCounted(bytes, kToNameAt, 25)));
        to != memberByName_.end()) {
      member_[r] = to->second;
    }
  }
}

// Which headers an index reaches through its slots and chain links, as far
// as each chain is sound (a link to a record that holds no header, or back
// into the index, ends it).
void Repairer::FindReached(std::size_t linkAt,
                           std::vector<std::uint8_t>& reached,
                           const std::vector<std::uint8_t>& slots) {
  reached.assign(static_cast<std::size_t>(hdr_.count) + 1, 0);
  for (int slot = 0; slot < kIndexSlots; ++slot) {
    for (std::int32_t r = GetI32(slots, 4 * static_cast<std::size_t>(slot));
         hdr_.Holds(r) && kind_[r] == Kind::Header && reached[r] == 0;
         r = GetI32(hdr_.Record(r), linkAt)) {
      reached[r] = 1;
    }
  }
}

// Each header's chain, read up to its first unreadable link; a block met by
// two chains marks both.
void Repairer::ReadTexts() {
  const auto size = static_cast<std::size_t>(hdr_.count) + 1;
  lastBlock_.assign(size, 0);
  cut_.assign(size, 0);
  badBlock_.assign(size, 0);
  shared_.assign(size, 0);
  blockOwner_.assign(static_cast<std::size_t>(msg_.count) + 1, 0);
  for (std::int32_t r = 1; r <= hdr_.count; ++r) {
    if (kind_[r] != Kind::Header) continue;
    std::int32_t at = GetI32(hdr_.Record(r), kFirstBlockAt);
    while (at != 0) {
      if (!msg_.Holds(at) || msg_.onList[at] != 0 || blockOwner_[at] == r) {
        break;
      }
      if (blockOwner_[at] != 0) {
        shared_[r] = 1;
        shared_[blockOwner_[at]] = 1;
        at = 0;
        break;
      }
      const ConstBytes block = msg_.Record(at);
      if (msg::kLength.Get(block) > msg::kCapacity) {
        badBlock_[r] = at;
        break;
      }
      blockOwner_[at] = r;
      lastBlock_[r] = at;
      at = msg::kNextBlock.Get(block);
    }
    cut_[r] = at != 0 ? 1 : 0;
  }
  // A chain left as it is keeps every block it names.
  for (std::int32_t r = 1; r <= hdr_.count; ++r) {
    const std::int32_t bad = badBlock_[r];
    if (shared_[r] != 0 && bad != 0 && blockOwner_[bad] == 0) {
      blockOwner_[bad] = r;
    }
  }
}

void Repairer::DecideNumbers() {
  std::vector<std::pair<std::int32_t, std::int32_t>> all;
  std::vector<std::uint8_t> keeper(static_cast<std::size_t>(hdr_.count) + 1, 0);
  for (std::int32_t r = 1; r <= hdr_.count; ++r) {
    if (kind_[r] == Kind::Header && number_[r] > 0) {
      all.emplace_back(number_[r], r);
    }
  }
  std::sort(all.begin(), all.end());
  for (std::size_t i = 0; i < all.size();) {
    std::size_t j = i;
    while (j < all.size() && all[j].first == all[i].first) ++j;
    std::int32_t chosen = 0;
    for (std::size_t k = i; k < j && chosen == 0; ++k) {
      if (inNumber_[all[k].second] != 0) chosen = all[k].second;
    }
    for (std::size_t k = i; k < j && chosen == 0; ++k) {
      if (inId_[all[k].second] != 0) chosen = all[k].second;
    }
    if (chosen == 0) chosen = all[i].second;
    keeper[chosen] = 1;
    i = j;
  }

  // A highest number below 1 (a damaged block) hands out no number: a
  // header renumbered to 0 or below would be renumbered again next time.
  std::int64_t highest = std::max<std::int32_t>(info_.highestNumber(), 0);
  std::vector<const char*> why(static_cast<std::size_t>(hdr_.count) + 1, "");
  for (std::int32_t r = 1; r <= hdr_.count; ++r) {
    if (kind_[r] != Kind::Header) continue;
    const bool text = lastBlock_[r] != 0 || shared_[r] != 0;
    const bool textLost = !text && GetI32(hdr_.Record(r), kFirstBlockAt) != 0;
    if (keeper[r] != 0) {
      const bool reached = inNumber_[r] != 0 || inId_[r] != 0;
      fate_[r] = text || (reached && !textLost) ? Fate::Keep : Fate::Release;
      if (fate_[r] == Fate::Keep)
        highest = std::max<std::int64_t>(highest, number_[r]);
    } else {
      fate_[r] = text ? Fate::Renumber : Fate::Release;
    }
    why[r] = textLost         ? "no block of its text is readable"
             : keeper[r] != 0 ? "nothing reaches it and it has no text"
                              : "its number is another's or none, and it "
                                "has no text";
  }
  for (std::int32_t r = 1; r <= hdr_.count; ++r) {
    if (fate_[r] == Fate::Release) {
      ++plan_.counts.freedHeaders;
      Change(RepairStructure::Header, hdr_, r, -1,
             "message " + Str(number_[r]) + " freed: " + why[r]);
      continue;
    }
    if (fate_[r] != Fate::Renumber) continue;
    if (highest >= std::numeric_limits<std::int32_t>::max()) {
      // No number is left above the highest: the header stays a twin.
      fate_[r] = Fate::Keep;
      Undecided(r, "message " + Str(number_[r]) +
                       " shares its number, and no higher number is left");
      continue;
    }
    ++highest;
    ++plan_.counts.renumbered;
    Change(RepairStructure::Header, hdr_, r, -1,
           "message " + Str(number_[r]) + " renumbered " + Str(highest));
    number_[r] = static_cast<std::int32_t>(highest);
  }
  for (std::int32_t r = 1; r <= hdr_.count; ++r) {
    if (Kept(r)) byNumber_.emplace_back(number_[r], r);
    if (shared_[r] != 0 && Kept(r)) {
      Undecided(r, "message " + Str(number_[r]) +
                       ": its text runs into blocks another message's text "
                       "holds; both left as they are");
    }
  }
  std::sort(byNumber_.begin(), byNumber_.end());
}

void Repairer::DecideIds() {
  std::vector<std::pair<std::int32_t, std::int32_t>> all;
  std::unordered_set<std::int32_t> used;
  for (std::int32_t r = 1; r <= hdr_.count; ++r) {
    if (!Kept(r)) continue;
    all.emplace_back(id_[r], r);
    used.insert(id_[r]);
  }
  std::sort(all.begin(), all.end());
  std::vector<std::int32_t> movers;
  for (std::size_t i = 0; i < all.size();) {
    std::size_t j = i;
    while (j < all.size() && all[j].first == all[i].first) ++j;
    std::int32_t chosen = 0;
    for (std::size_t k = i; k < j && chosen == 0; ++k) {
      if (inId_[all[k].second] != 0) chosen = all[k].second;
    }
    for (std::size_t k = i; k < j && chosen == 0; ++k) {
      if (inNumber_[all[k].second] != 0) chosen = all[k].second;
    }
    if (chosen == 0) chosen = all[i].second;
    for (std::size_t k = i; k < j; ++k) {
      if (all[k].second != chosen) movers.push_back(all[k].second);
    }
    i = j;
  }
  std::sort(movers.begin(), movers.end());
  for (std::int32_t r : movers) {
    std::int32_t id = id_[r];
    do {
      id = static_cast<std::int32_t>(static_cast<std::uint32_t>(id) - 1u);
    } while (used.count(id) != 0);
    used.insert(id);
    ++plan_.counts.newIdentifiers;
    Change(RepairStructure::Header, hdr_, r, -1,
           "message " + Str(number_[r]) + ": identifier " + Str(id_[r]) +
               " -> " + Str(id));
    id_[r] = id;
  }
}

void Repairer::BuildIndexes() {
  for (IndexKind kind : {IndexKind::ByNumber, IndexKind::ById}) {
    const bool byNumber = kind == IndexKind::ByNumber;
    const std::vector<std::int32_t>& key = byNumber ? number_ : id_;
    const std::size_t linkAt = byNumber ? kNumberNextAt : kIdNextAt;
    std::vector<std::uint8_t>& slots = byNumber ? numberTarget_ : idTarget_;
    slots.assign(4 * kIndexSlots, 0);
    std::vector<std::tuple<int, std::int32_t, std::int32_t>> entries;
    for (std::int32_t r = 1; r <= hdr_.count; ++r) {
      if (Kept(r)) entries.emplace_back(IndexSlot(key[r]), key[r], r);
    }
    // Slot by slot, each chain in descending key order.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      if (std::get<0>(a) != std::get<0>(b))
        return std::get<0>(a) < std::get<0>(b);
      if (std::get<1>(a) != std::get<1>(b))
        return std::get<1>(a) > std::get<1>(b);
      return std::get<2>(a) < std::get<2>(b);
    });
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const auto [slot, value, record] = entries[i];
      if (i == 0 || std::get<0>(entries[i - 1]) != slot) {
        PutI32(slots, 4 * static_cast<std::size_t>(slot), record);
      }
      const bool last =
          i + 1 == entries.size() || std::get<0>(entries[i + 1]) != slot;
      const bbsdata::Bytes image = Target(record);
      PutI32(image, linkAt, last ? 0 : std::get<2>(entries[i + 1]));
    }
  }
}

void Repairer::BuildAreaChain() {
  for (std::size_t i = 0; i < byNumber_.size(); ++i) {
    const std::int32_t record = byNumber_[i].second;
    const bbsdata::Bytes image = Target(record);
    PutI32(image, kPrevNumberAt, i == 0 ? 0 : byNumber_[i - 1].first);
    if (i + 1 < byNumber_.size()) {
      PutI32(image, kNextNumberAt, byNumber_[i + 1].first);
      PutI32(image, kNextRecordAt, byNumber_[i + 1].second);
    } else {
      // A post leaves the last message's next record 0 too, and a reader
      // may follow it.
      PutI32(image, kNextNumberAt, 0);
      PutI32(image, kNextRecordAt, 0);
    }
  }
}

// Whether the member's chain as it stands, read with the numbers decided,
// is what the check accepts and holds exactly the member's messages.
bool Repairer::MemberChainSound(std::size_t member,
                                const std::vector<std::int32_t>& chain) {
  const ConstBytes record = mbr_.Record(members_[member].record);
  const std::int32_t first = GetI32(record, kFirstToAt);
  const std::int32_t last = GetI32(record, kLastToAt);
  if (last == 0) return first == 0 && chain.empty();
  std::int32_t at = RecordOfNumber(first);
  std::int32_t previous = 0;
  std::size_t seen = 0;
  std::vector<std::int32_t> walked;
  bool sound = false;
  while (at != 0 && seen <= chain.size()) {
    if (member_[at] != static_cast<std::int32_t>(member)) break;
    const ConstBytes header = hdr_.Record(at);
    if (GetI32(header, kPrevToAt) != previous) break;
    walked.push_back(at);
    ++seen;
    const std::int32_t nextNumber = GetI32(header, kNextToAt);
    if (nextNumber == 0) {
      sound = number_[at] == last && GetI32(header, kNextToRecordAt) == 0;
      break;
    }
    const std::int32_t next = GetI32(header, kNextToRecordAt);
    if (!Kept(next) || number_[next] != nextNumber) break;
    previous = number_[at];
    at = next;
  }
  if (!sound) return false;
  std::sort(walked.begin(), walked.end());
  std::vector<std::int32_t> expected = chain;
  std::sort(expected.begin(), expected.end());
  return walked == expected;
}

void Repairer::BuildMemberChains() {
  if (members_.empty()) return;
  std::vector<std::vector<std::int32_t>> chains(members_.size());
  for (const auto& [number, record] : byNumber_) {
    if (member_[record] >= 0)
      chains[static_cast<std::size_t>(member_[record])].push_back(record);
  }
  for (std::size_t m = 0; m < members_.size(); ++m) {
    const std::vector<std::int32_t>& chain = chains[m];
    if (MemberChainSound(m, chain)) continue;
    for (std::size_t i = 0; i < chain.size(); ++i) {
      const bbsdata::Bytes image = Target(chain[i]);
      PutI32(image, kPrevToAt, i == 0 ? 0 : number_[chain[i - 1]]);
      if (i + 1 < chain.size()) {
        PutI32(image, kNextToAt, number_[chain[i + 1]]);
        PutI32(image, kNextToRecordAt, chain[i + 1]);
      } else {
        PutI32(image, kNextToAt, 0);
        PutI32(image, kNextToRecordAt, 0);
      }
    }
    const bbsdata::Bytes member(
        memberTarget_.data() +
            static_cast<std::size_t>(members_[m].record - 1) * mbr_.size,
        mbr_.size);
    PutI32(member, kFirstToAt, chain.empty() ? 0 : number_[chain.front()]);
    PutI32(member, kLastToAt, chain.empty() ? 0 : number_[chain.back()]);
  }
}

void Repairer::EmitTextCuts() {
  std::array<std::uint8_t, 4> zero{};
  for (std::int32_t r = 1; r <= hdr_.count; ++r) {
    if (!Kept(r) || shared_[r] != 0 || cut_[r] == 0) continue;
    ++plan_.counts.cutTexts;
    // A kept header has a readable block: one without was freed.
    const std::int32_t last = lastBlock_[r];
    if (last == 0) continue;
    Change(RepairStructure::Header, msg_, last, -1,
           "message " + Str(number_[r]) + " (record " + Str(r) +
               "): text cut after block " + Str(last) + ", whose next block " +
               Str(msg::kNextBlock.Get(msg_.Record(last))) +
               " is not readable");
    Write(msg_,
          msg_.Position(last) + static_cast<std::uint32_t>(msg::kNextBlock.at),
          zero);
  }
}

void Repairer::DescribeHeader(std::int32_t record, ConstBytes before,
                              ConstBytes after) {
  const std::string message = "message " + Str(number_[record]);
  auto field = [&](std::size_t at) {
    return std::pair{GetI32(before, at), GetI32(after, at)};
  };
  if (auto [was, now] = field(kNumberNextAt); was != now) {
    Change(RepairStructure::NumberIndex, hdr_, record,
           IndexSlot(number_[record]),
           message + ": next in the number chain record " + Str(was) +
               " -> record " + Str(now));
  }
  if (auto [was, now] = field(kIdNextAt); was != now) {
    Change(RepairStructure::IdIndex, hdr_, record, IndexSlot(id_[record]),
           message + ": next in the identifier chain record " + Str(was) +
               " -> record " + Str(now));
  }
  // Only the links that change: "previous 2 -> 1, next 4 (record 4) -> 3
  // (record 3)".
  auto links = [&](std::size_t previousAt, std::size_t nextAt,
                   std::size_t recordAt) {
    std::string text;
    if (auto [was, now] = field(previousAt); was != now) {
      text = "previous " + Str(was) + " -> " + Str(now);
    }
    const auto [nextWas, nextNow] = field(nextAt);
    const auto [recordWas, recordNow] = field(recordAt);
    if (nextWas != nextNow || recordWas != recordNow) {
      text += (text.empty() ? "" : ", ") + std::string("next ") + Str(nextWas) +
              " (record " + Str(recordWas) + ") -> " + Str(nextNow) +
              " (record " + Str(recordNow) + ")";
    }
    return text;
  };
  if (const std::string text =
          links(kPrevNumberAt, kNextNumberAt, kNextRecordAt);
      !text.empty()) {
    Change(RepairStructure::AreaChain, hdr_, record, -1, message + ": " + text);
  }
  if (const std::string text = links(kPrevToAt, kNextToAt, kNextToRecordAt);
      !text.empty()) {
    Change(
        RepairStructure::MemberChain, hdr_, record, -1,
        message + " to \"" + GetCounted(after, kToNameAt, 25) + "\": " + text);
  }
}

void Repairer::EmitHeaders() {
  auto differs = [&](std::int32_t r) {
    return Kept(r) &&
           std::memcmp(hdr_.Record(r).data(), Target(r).data(), hdr_.size) != 0;
  };
  for (std::int32_t r = 1; r <= hdr_.count;) {
    if (!differs(r)) {
      ++r;
      continue;
    }
    std::int32_t end = r;
    while (end <= hdr_.count && end - r < kWriteRunRecords && differs(end)) {
      DescribeHeader(end, hdr_.Record(end), Target(end));
      ++end;
    }
    Write(hdr_, hdr_.Position(r),
          ConstBytes(Target(r).data(),
                     static_cast<std::size_t>(end - r) * hdr_.size));
    r = end;
  }
}

void Repairer::EmitSlots(IndexKind kind) {
  const bool byNumber = kind == IndexKind::ByNumber;
  const std::vector<std::uint8_t>& was = byNumber ? numberSlots_ : idSlots_;
  const std::vector<std::uint8_t>& now = byNumber ? numberTarget_ : idTarget_;
  const std::uint32_t offset = static_cast<std::uint32_t>(
      byNumber ? kNumberIndexOffset : kIdIndexOffset);
  const RepairStructure structure =
      byNumber ? RepairStructure::NumberIndex : RepairStructure::IdIndex;
  auto slotDiffers = [&](int slot) {
    return GetI32(was, 4 * static_cast<std::size_t>(slot)) !=
           GetI32(now, 4 * static_cast<std::size_t>(slot));
  };
  for (int slot = 0; slot < kIndexSlots;) {
    if (!slotDiffers(slot)) {
      ++slot;
      continue;
    }
    int end = slot;
    while (end < kIndexSlots && slotDiffers(end)) {
      const auto at = 4 * static_cast<std::size_t>(end);
      Change(structure, hdr_, 0, end,
             "slot " + Str(end) + ": record " + Str(GetI32(was, at)) +
                 " -> record " + Str(GetI32(now, at)));
      ++end;
    }
    Write(hdr_, offset + 4 * static_cast<std::uint32_t>(slot),
          ConstBytes(now.data() + 4 * static_cast<std::size_t>(slot),
                     4 * static_cast<std::size_t>(end - slot)));
    slot = end;
  }
}

void Repairer::EmitMembers() {
  for (const Member& m : members_) {
    const ConstBytes was = mbr_.Record(m.record);
    const ConstBytes now(memberTarget_.data() +
                             static_cast<std::size_t>(m.record - 1) * mbr_.size,
                         mbr_.size);
    if (std::equal(was.begin(), was.end(), now.begin())) continue;
    Change(RepairStructure::MemberRecord, mbr_, m.record, -1,
           "member \"" + m.name + "\": first " + Str(GetI32(was, kFirstToAt)) +
               " -> " + Str(GetI32(now, kFirstToAt)) + ", last " +
               Str(GetI32(was, kLastToAt)) + " -> " +
               Str(GetI32(now, kLastToAt)));
    Write(mbr_, mbr_.Position(m.record), now);
  }
}

void Repairer::EmitInformation() {
  infoTarget_ = info_;
  std::int32_t count = 0;
  std::int64_t highest = info_.highestNumber();
  for (const auto& [number, record] : byNumber_) {
    ++count;
    highest = std::max<std::int64_t>(highest, number);
  }
  infoTarget_.setMessageCount(count);
  infoTarget_.setHighestNumber(static_cast<std::int32_t>(highest));
  infoTarget_.setFirstNumber(byNumber_.empty() ? 0 : byNumber_.front().first);
  infoTarget_.setLastNumber(byNumber_.empty() ? 0 : byNumber_.back().first);
  if (infoTarget_.bytes == info_.bytes) return;
  auto part = [](const char* what, std::int32_t was, std::int32_t now) {
    return was == now
               ? std::string()
               : std::string(what) + " " + Str(was) + " -> " + Str(now) + "; ";
  };
  std::string text =
      part("count", info_.messageCount(), infoTarget_.messageCount()) +
      part("first", info_.firstNumber(), infoTarget_.firstNumber()) +
      part("last", info_.lastNumber(), infoTarget_.lastNumber()) +
      part("highest number", info_.highestNumber(),
           infoTarget_.highestNumber());
  text.resize(text.size() - 2);
  Change(RepairStructure::InformationBlock, hdr_, 0, -1, text);
  Write(hdr_, static_cast<std::uint32_t>(kAreaInfoOffset), infoTarget_.bytes);
}

// The records freed take their markers, each naming the next, and only then
// the link that puts them on the list: the list as far as it was sound,
// then the freed ones in record order.
void Repairer::EmitFreeList(FileImage& image,
                            const std::vector<std::int32_t>& freed,
                            std::int32_t* counter) {
  if (image.file == nullptr || !image.file->isOpen()) return;
  if (image.listWhole && freed.empty()) return;
  *counter = static_cast<std::int32_t>(freed.size());
  // One change for a run of consecutive records, as the check names them.
  for (std::size_t i = 0; i < freed.size();) {
    std::size_t j = i;
    while (j + 1 < freed.size() && freed[j + 1] == freed[j] + 1) ++j;
    Change(RepairStructure::FreeList, image, freed[i], -1,
           i == j ? "record " + Str(freed[i]) + " freed"
                  : "records " + Str(freed[i]) + " to " + Str(freed[j]) +
                        " freed");
    plan_.changes.back().records = static_cast<std::int32_t>(j - i + 1);
    i = j + 1;
  }
  for (std::size_t i = 0; i < freed.size(); ++i) {
    std::array<std::uint8_t, bbsdata::freemark::kSize> marker{};
    bbsdata::PutFreeMarker(marker, i + 1 < freed.size() ? freed[i + 1] : 0);
    const ConstBytes was =
        image.Record(freed[i]).first(bbsdata::freemark::kSize);
    if (!std::equal(was.begin(), was.end(), marker.begin())) {
      Write(image, image.Position(freed[i]), marker);
    }
  }
  Commit();
  const std::int32_t joined = freed.empty() ? 0 : freed.front();
  std::array<std::uint8_t, 4> link{};
  PutI32(link, 0, joined);
  if (image.list.empty()) {
    if (image.head != joined) {
      Change(RepairStructure::FreeList, image, 0, -1,
             "free list head record " + Str(image.head) + " -> record " +
                 Str(joined));
      Write(image, 8, link);
    }
  } else {
    const std::int32_t tail = image.list.back();
    const std::int32_t was = GetI32(image.Record(tail), 2);
    if (was != joined) {
      Change(RepairStructure::FreeList, image, tail, -1,
             "record " + Str(tail) + ": next free record " + Str(was) +
                 " -> record " + Str(joined));
      Write(image, image.Position(tail) + 2, link);
    }
  }
  Commit();
}

}  // namespace

std::string_view RepairStructureName(RepairStructure structure) {
  switch (structure) {
    case RepairStructure::NumberIndex:
      return "number index";
    case RepairStructure::IdIndex:
      return "identifier index";
    case RepairStructure::AreaChain:
      return "area chain";
    case RepairStructure::MemberChain:
      return "member chain";
    case RepairStructure::MemberRecord:
      return "member record";
    case RepairStructure::InformationBlock:
      return "information block";
    case RepairStructure::FreeList:
      return "free list";
    case RepairStructure::Header:
      return "header";
  }
  return "header";
}

RepairPlan PlanAreaRepair(MessageBase& base) {
  // Without its texts every message would look empty, and be cut so.
  for (bbsdata::RecordFile* file : {&base.hdrFile(), &base.msgFile()}) {
    if (!file->isOpen()) {
      dos::RunErrorStopOnFile(dos::kFileNotOpen, file->file.name);
    }
  }
  return Repairer(base).Plan();
}

double EstimateRepairSeconds(std::int64_t hdrRecords, std::int64_t msgRecords) {
  return kRepairSecondsFixed +
         static_cast<double>(hdrRecords + msgRecords) * kRepairSecondsPerRecord;
}

void ApplyAreaRepair(MessageBase& base, const RepairPlan& plan) {
  bbsdata::RecordLayer& records = base.records();
  auto fileOf = [&base](std::uint8_t bit) -> bbsdata::RecordFile& {
    return bit == Hdr   ? base.hdrFile()
           : bit == Msg ? base.msgFile()
                        : base.mbrFile();
  };
  // Reading each header asks for its lock (on a multinode system): a
  // repair without the locks stops before its first write.
  for (bbsdata::RecordFile* file :
       {&base.hdrFile(), &base.msgFile(), &base.mbrFile()}) {
    if (file->isOpen()) records.ReadHeader(*file);
  }
  for (const RepairPlan::Write& write : plan.writes) {
    bbsdata::RecordFile& file = fileOf(write.file);
    records.WriteAt(file.file, write.bytes.data(), write.position,
                    static_cast<std::uint32_t>(write.bytes.size()));
    if (write.commitAfter) records.CommitFile(file);
  }
  // What the handles keep of the files goes by what they now hold.
  for (bbsdata::RecordFile* file :
       {&base.hdrFile(), &base.msgFile(), &base.mbrFile()}) {
    if (file->isOpen()) records.ReadHeader(*file);
  }
  if (base.hdrFile().isOpen()) base.ReadAreaInfo();
}

}  // namespace veltar::msgbase
