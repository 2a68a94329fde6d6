// The repair maps the area (msgbase/AreaMap.h: the files read in large
// reads while the nodes wait on the locks), decides from the map what
// becomes of every header, works out every structure's target, and turns
// only the bytes that differ into writes. A sound area thus gives no write
// at all, whatever order its history left its chains in. It reads the area
// as the check does because it reads the same map: the same free lists,
// index chains, owner of a number and text chains.
//
// What the repair decides, and why:
//
// - A header is a .HDR record the map calls one (HeaderKind::Header): off
//   the free list, without the free marker, not all zeros. A zero-filled
//   record is what a file grown without its data leaves, and is freed.
// - A readable text block is one the map's walk of a header's chain passed
//   (inside the .MSG file, off its free list, not met twice in one chain)
//   before the first block holding more than 250 characters. A chain is
//   kept up to its last readable block; when that is not the chain's end,
//   the chain is cut there (the last readable block's next set to 0). A
//   header none of whose text is readable is freed: a message is its header
//   and its text, and a reader following a first block that leads nowhere
//   meets the damage again.
// - Two headers whose chains meet in a block are left as they are (neither
//   chain cut, every block either names kept) and named as undecided: which
//   of them the text belongs to is not for the repair to guess.
// - Of the headers sharing a number, the one the map says holds it
//   (AreaMap::RecordOfNumber: the number index's, else the identifier
//   index's, else the lowest record) keeps it. Each other one is given a
//   number above the highest (in record order) when it has readable text,
//   and is freed when it has none. A number of 0 or below is shared with
//   nothing but handed out by nobody: treated the same way.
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
#include <limits>
#include <string>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "bbsdata/RecordCheck.h"
#include "dos/Assert.h"
#include "dos/Errors.h"
#include "dos/Halt.h"
#include "msgbase/AreaMap.h"
#include "text/CodePage437.h"

namespace veltar::msgbase {

namespace {

using bbsdata::RecordLayer;

// Header records written in one run of consecutive records, at most.
constexpr std::int32_t kWriteRunRecords = 256;

std::string Str(std::int64_t value) { return std::to_string(value); }

// The member tree is not the repair's to mend: its damage becomes what the
// repair leaves as it is and names.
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

enum class Fate : std::uint8_t { None, Keep, Renumber, Release };

// The links of a header the repair sets: its index chain links and its
// area and recipient chain links.
struct Links {
  std::int32_t numberNext = 0;
  std::int32_t idNext = 0;
  std::int32_t prevNumber = 0;
  std::int32_t nextNumber = 0;
  std::int32_t nextRecord = 0;
  std::int32_t prevTo = 0;
  std::int32_t nextTo = 0;
  std::int32_t nextToRecord = 0;

  bool operator==(const Links&) const = default;
};

Links LinksOf(const HeaderEntry& h) {
  return {h.numberNext, h.idNext, h.prevNumber, h.nextNumber,
          h.nextRecord, h.prevTo, h.nextTo,     h.nextToRecord};
}

// What the repair makes of one .HDR record: its fate, its keys and links to
// be, and how much of its text it keeps.
struct Decision {
  Fate fate = Fate::None;
  std::int32_t number = 0;
  std::int32_t id = 0;
  Links links;
  std::int32_t lastBlock = 0;  // the last readable block, 0 for none
  bool cut = false;            // the chain goes on past it
  bool shared = false;         // the chain meets another header's
  bool keepAll = false;        // every block the chain names stays its own
};

// The first and last message a member record is to name.
struct MemberTarget {
  std::int32_t firstTo = 0;
  std::int32_t lastTo = 0;
};

class Repairer {
 public:
  explicit Repairer(MessageBase& base)
      : base_(base), records_(base.records()) {}

  RepairPlan Plan();

 private:
  void NoteUndecidedParts();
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
  void EmitFreeList(const FileMap& file, std::uint8_t bit,
                    const std::vector<std::int32_t>& freed,
                    std::int32_t* counter);
  void DescribeHeader(std::int32_t record, bbsdata::ConstBytes before,
                      bbsdata::ConstBytes after);

  void Write(std::uint8_t bit, std::uint32_t position,
             bbsdata::ConstBytes bytes) {
    plan_.writes.push_back(
        {bit, position, std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
         false});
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
  void Change(RepairStructure structure, const FileMap& file,
              std::int32_t record, int slot, std::string text) {
    plan_.changes.push_back(
        {structure, file.name, record, slot, std::move(text)});
  }
  void Undecided(std::int32_t record, std::string text) {
    plan_.undecided.push_back({map_.hdr.name, record, std::move(text)});
  }

  Decision& D(std::int32_t record) {
    VELTAR_ASSERT(map_.hdr.Holds(record));
    return decisions_[static_cast<std::size_t>(record)];
  }
  const Decision& D(std::int32_t record) const {
    VELTAR_ASSERT(map_.hdr.Holds(record));
    return decisions_[static_cast<std::size_t>(record)];
  }
  bool IsHeader(std::int32_t record) const {
    return map_.Header(record).kind == HeaderKind::Header;
  }
  bool Kept(std::int32_t record) const {
    return map_.hdr.Holds(record) &&
           (D(record).fate == Fate::Keep || D(record).fate == Fate::Renumber);
  }
  // The kept header holding a number once numbers are decided (they are
  // unique then), 0 for none.
  std::int32_t KeptWithNumber(std::int32_t number) const {
    const auto at =
        std::lower_bound(kept_.begin(), kept_.end(),
                         std::pair<std::int32_t, std::int32_t>{number, 0});
    return at != kept_.end() && at->first == number ? at->second : 0;
  }
  // The header's image as the repair leaves it: as read, with its keys and
  // links decided.
  void TargetImage(std::int32_t record, bbsdata::Bytes image) const {
    const bbsdata::ConstBytes was = map_.hdr.Record(record);
    std::copy(was.begin(), was.end(), image.begin());
    const Decision& d = D(record);
    hdr::kMsgNumber.Put(image, d.number);
    hdr::kMsgId.Put(image, d.id);
    hdr::kNumberChainNext.Put(image, d.links.numberNext);
    hdr::kIdChainNext.Put(image, d.links.idNext);
    hdr::kPrevNumber.Put(image, d.links.prevNumber);
    hdr::kNextNumber.Put(image, d.links.nextNumber);
    hdr::kNextRecord.Put(image, d.links.nextRecord);
    hdr::kPrevToNumber.Put(image, d.links.prevTo);
    hdr::kNextToNumber.Put(image, d.links.nextTo);
    hdr::kNextToRecord.Put(image, d.links.nextToRecord);
  }
  bool Differs(std::int32_t record) const {
    const HeaderEntry& h = map_.Header(record);
    const Decision& d = D(record);
    return Kept(record) &&
           (d.number != h.number || d.id != h.id || !(d.links == LinksOf(h)));
  }

  MessageBase& base_;
  RecordLayer& records_;
  RepairPlan plan_;
  std::size_t committed_ = 0;
  AreaMap map_;

  std::vector<Decision> decisions_;      // by .HDR record
  std::vector<std::uint8_t> keptBlock_;  // by .MSG record: a kept text's
  // (decided number, record) of every kept header, sorted.
  std::vector<std::pair<std::int32_t, std::int32_t>> kept_;
  std::vector<std::uint8_t> numberTarget_, idTarget_;  // index slots
  std::vector<MemberTarget> memberTargets_;            // by member
  AreaInfo infoTarget_;
};

RepairPlan Repairer::Plan() {
  for (bbsdata::RecordFile* file :
       {&base_.hdrFile(), &base_.msgFile(), &base_.mbrFile()}) {
    if (file->isOpen()) records_.RefreshFileEnd(file->file);
  }
  map_ = MapArea(records_, base_.hdrFile(), base_.msgFile(), base_.mbrFile(),
                 {.images = true});
  decisions_.assign(static_cast<std::size_t>(map_.hdr.count) + 1, Decision{});
  for (std::int32_t r = 1; r <= map_.hdr.count; ++r) {
    const HeaderEntry& h = map_.Header(r);
    Decision& d = D(r);
    d.number = h.number;
    d.id = h.id;
    d.links = LinksOf(h);
  }
  for (const MemberEntry& m : map_.members) {
    memberTargets_.push_back({m.firstTo, m.lastTo});
  }
  NoteUndecidedParts();
  ReadTexts();
  DecideNumbers();
  DecideIds();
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
  for (std::int32_t r = 1; r <= map_.hdr.count; ++r) {
    if (!map_.hdr.OnList(r) && !Kept(r)) freed.push_back(r);
  }
  EmitFreeList(map_.hdr, Hdr, freed, &plan_.counts.freedHdrRecords);
  freed.clear();
  for (std::int32_t b = 1; b <= map_.msg.count; ++b) {
    if (!map_.msg.OnList(b) && keptBlock_[static_cast<std::size_t>(b)] == 0) {
      freed.push_back(b);
    }
  }
  EmitFreeList(map_.msg, Msg, freed, &plan_.counts.freedMsgRecords);
  freed.clear();
  for (std::int32_t m = 1; m <= map_.mbr.count; ++m) {
    if (map_.mbr.uses.use[static_cast<std::size_t>(m)] ==
            bbsdata::RecordUse::Unseen &&
        map_.mbr.FreeMarked(m)) {
      freed.push_back(m);
    }
  }
  std::int32_t freedMembers = 0;
  EmitFreeList(map_.mbr, Mbr, freed, &freedMembers);

  plan_.counts.messages = static_cast<std::int32_t>(kept_.size());
  return std::move(plan_);
}

// What the repair leaves for the sysop before it decides anything: a record
// a file's end cuts short (it may still hold what a chain names; growth
// keeps it as it is, and so does the repair), the member tree's damage and
// the member records it lost.
void Repairer::NoteUndecidedParts() {
  for (const FileMap* file : {&map_.hdr, &map_.msg, &map_.mbr}) {
    if (file->tail == 0) continue;
    plan_.undecided.push_back({file->name, file->count + 1,
                               "the file ends in a partial record of " +
                                   Str(file->tail) + " bytes; left as it is"});
  }
  UndecidedDamage undecided(plan_.undecided);
  for (const TreeFinding& finding : map_.treeFindings) {
    undecided.Report({.part = finding.part,
                      .file = map_.mbr.name,
                      .record = finding.record,
                      .text = finding.text,
                      .kind = finding.kind});
  }
  std::vector<std::int32_t> strays;
  for (std::int32_t m = 1; m <= map_.mbr.count; ++m) {
    if (map_.mbr.uses.use[static_cast<std::size_t>(m)] ==
            bbsdata::RecordUse::Unseen &&
        !map_.mbr.FreeMarked(m)) {
      strays.push_back(m);
    }
  }
  bbsdata::ReportRecordRuns("records of", map_.mbr.name, strays,
                            "neither free nor in the member tree",
                            bbsdata::DamageKind::Damage, undecided);
}

// Each header's text as the repair reads it from the map's walk of its
// chain: the blocks before the first one over 250 characters are readable.
// Where a chain runs into another's blocks, both are left as they are; where
// either chain meets the other behind a block over 250 characters, that
// chain keeps every block it names, so that nothing an undecided chain
// names is made free.
void Repairer::ReadTexts() {
  keptBlock_.assign(static_cast<std::size_t>(map_.msg.count) + 1, 0);
  std::vector<std::uint8_t> readable(keptBlock_.size(), 0);
  for (std::int32_t r = 1; r <= map_.hdr.count; ++r) {
    if (!IsHeader(r)) continue;
    const HeaderEntry& h = map_.Header(r);
    Decision& d = D(r);
    bool before = true;
    map_.ForEach(h.text, Chain::Text, [&](std::int32_t block) {
      before = before && block != h.firstLong;
      if (before) readable[static_cast<std::size_t>(block)] = 1;
    });
    d.lastBlock = h.firstLong != 0 ? h.beforeLong : h.text.last;
    d.cut = h.firstLong != 0 || h.text.end == WalkEnd::Outside ||
            h.text.end == WalkEnd::Free || h.text.end == WalkEnd::Loop;
  }
  for (std::int32_t r = 1; r <= map_.hdr.count; ++r) {
    if (!IsHeader(r) || map_.Header(r).text.end != WalkEnd::Crossed) continue;
    const std::int32_t met = map_.Header(r).text.at;
    const std::int32_t other = map_.BlockOwner(met);
    VELTAR_ASSERT(other != 0 && other != r && IsHeader(other));
    D(r).shared = true;
    D(other).shared = true;
    if (map_.Header(r).firstLong != 0) D(r).keepAll = true;
    if (readable[static_cast<std::size_t>(met)] == 0) D(other).keepAll = true;
  }
  for (std::int32_t r = 1; r <= map_.hdr.count; ++r) {
    if (!IsHeader(r)) continue;
    const HeaderEntry& h = map_.Header(r);
    const Decision& d = D(r);
    map_.ForEach(h.text, Chain::Text, [&](std::int32_t block) {
      // A chain left as it is keeps the block over 250 characters too.
      const bool keep = readable[static_cast<std::size_t>(block)] != 0 ||
                        d.keepAll || (d.shared && block == h.firstLong);
      if (keep) keptBlock_[static_cast<std::size_t>(block)] = 1;
    });
  }
}

void Repairer::DecideNumbers() {
  // A highest number below 1 (a damaged block) hands out no number: a
  // header renumbered to 0 or below would be renumbered again next time.
  std::int64_t highest = std::max<std::int32_t>(map_.info.highestNumber(), 0);
  std::vector<const char*> why(decisions_.size(), "");
  for (std::int32_t r = 1; r <= map_.hdr.count; ++r) {
    if (!IsHeader(r)) continue;
    const HeaderEntry& h = map_.Header(r);
    Decision& d = D(r);
    const bool keeper = h.number > 0 && map_.RecordOfNumber(h.number) == r;
    const bool text = d.lastBlock != 0 || d.shared;
    const bool textLost = !text && h.firstBlock != 0;
    if (keeper) {
      const bool reached = (h.reach & (kInNumberIndex | kInIdIndex)) != 0;
      d.fate = text || (reached && !textLost) ? Fate::Keep : Fate::Release;
      if (d.fate == Fate::Keep) {
        highest = std::max<std::int64_t>(highest, h.number);
      }
    } else {
      d.fate = text ? Fate::Renumber : Fate::Release;
    }
    why[static_cast<std::size_t>(r)] =
        textLost ? "no block of its text is readable"
        : keeper ? "nothing reaches it and it has no text"
                 : "its number is another's or none, and it has no text";
  }
  for (std::int32_t r = 1; r <= map_.hdr.count; ++r) {
    Decision& d = D(r);
    if (d.fate == Fate::Release) {
      ++plan_.counts.freedHeaders;
      Change(RepairStructure::Header, map_.hdr, r, -1,
             "message " + Str(d.number) +
                 " freed: " + why[static_cast<std::size_t>(r)]);
      continue;
    }
    if (d.fate != Fate::Renumber) continue;
    if (highest >= std::numeric_limits<std::int32_t>::max()) {
      // No number is left above the highest: the header stays a twin.
      d.fate = Fate::Keep;
      Undecided(r, "message " + Str(d.number) +
                       " shares its number, and no higher number is left");
      continue;
    }
    ++highest;
    ++plan_.counts.renumbered;
    Change(RepairStructure::Header, map_.hdr, r, -1,
           "message " + Str(d.number) + " renumbered " + Str(highest));
    d.number = static_cast<std::int32_t>(highest);
  }
  for (std::int32_t r = 1; r <= map_.hdr.count; ++r) {
    if (!Kept(r)) continue;
    VELTAR_ASSERT(IsHeader(r));
    kept_.emplace_back(D(r).number, r);
    if (D(r).shared) {
      Undecided(r, "message " + Str(D(r).number) +
                       ": its text runs into blocks another message's text "
                       "holds; both left as they are");
    }
  }
  std::sort(kept_.begin(), kept_.end());
}

void Repairer::DecideIds() {
  std::vector<std::pair<std::int32_t, std::int32_t>> all;
  std::unordered_set<std::int32_t> used;
  for (const auto& [number, r] : kept_) {
    all.emplace_back(D(r).id, r);
    used.insert(D(r).id);
  }
  std::sort(all.begin(), all.end());
  std::vector<std::int32_t> movers;
  auto reaches = [&](std::int32_t r, std::uint8_t bit) {
    return (map_.Header(r).reach & bit) != 0;
  };
  for (std::size_t i = 0; i < all.size();) {
    std::size_t j = i;
    while (j < all.size() && all[j].first == all[i].first) ++j;
    std::int32_t chosen = 0;
    for (std::size_t k = i; k < j && chosen == 0; ++k) {
      if (reaches(all[k].second, kInIdIndex)) chosen = all[k].second;
    }
    for (std::size_t k = i; k < j && chosen == 0; ++k) {
      if (reaches(all[k].second, kInNumberIndex)) chosen = all[k].second;
    }
    if (chosen == 0) chosen = all[i].second;
    for (std::size_t k = i; k < j; ++k) {
      if (all[k].second != chosen) movers.push_back(all[k].second);
    }
    i = j;
  }
  std::sort(movers.begin(), movers.end());
  for (std::int32_t r : movers) {
    Decision& d = D(r);
    std::int32_t id = d.id;
    do {
      id = static_cast<std::int32_t>(static_cast<std::uint32_t>(id) - 1u);
    } while (used.count(id) != 0);
    used.insert(id);
    ++plan_.counts.newIdentifiers;
    Change(RepairStructure::Header, map_.hdr, r, -1,
           "message " + Str(d.number) + ": identifier " + Str(d.id) + " -> " +
               Str(id));
    d.id = id;
  }
}

void Repairer::BuildIndexes() {
  for (IndexKind kind : {IndexKind::ByNumber, IndexKind::ById}) {
    const bool byNumber = kind == IndexKind::ByNumber;
    std::vector<std::uint8_t>& slots = byNumber ? numberTarget_ : idTarget_;
    slots.assign(kIndexSlotSize * kIndexSlots, 0);
    std::vector<std::tuple<int, std::int32_t, std::int32_t>> entries;
    for (const auto& [number, r] : kept_) {
      const std::int32_t key = byNumber ? D(r).number : D(r).id;
      entries.emplace_back(IndexSlot(key), key, r);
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
        SlotField(slot).Put(slots, record);
      }
      const bool last =
          i + 1 == entries.size() || std::get<0>(entries[i + 1]) != slot;
      // Descending; equal only for twins no higher number was left for.
      VELTAR_ASSERT(last || std::get<1>(entries[i + 1]) <= value);
      std::int32_t& link =
          byNumber ? D(record).links.numberNext : D(record).links.idNext;
      link = last ? 0 : std::get<2>(entries[i + 1]);
    }
  }
}

void Repairer::BuildAreaChain() {
  for (std::size_t i = 0; i < kept_.size(); ++i) {
    Links& links = D(kept_[i].second).links;
    links.prevNumber = i == 0 ? 0 : kept_[i - 1].first;
    // A post leaves the last message's next record 0 too, and a reader may
    // follow it.
    const bool last = i + 1 == kept_.size();
    links.nextNumber = last ? 0 : kept_[i + 1].first;
    links.nextRecord = last ? 0 : kept_[i + 1].second;
  }
}

// Whether the member's chain as it stands, read with the numbers decided,
// is what the check accepts and holds exactly the member's messages.
bool Repairer::MemberChainSound(std::size_t member,
                                const std::vector<std::int32_t>& chain) {
  const MemberEntry& m = map_.members[member];
  if (m.lastTo == 0) return m.firstTo == 0 && chain.empty();
  std::int32_t at = KeptWithNumber(m.firstTo);
  std::int32_t previous = 0;
  std::size_t seen = 0;
  std::vector<std::int32_t> walked;
  bool sound = false;
  while (at != 0 && seen <= chain.size()) {
    const HeaderEntry& h = map_.Header(at);
    if (h.member != static_cast<std::int32_t>(member)) break;
    if (h.prevTo != previous) break;
    walked.push_back(at);
    ++seen;
    if (h.nextTo == 0) {
      sound = D(at).number == m.lastTo && h.nextToRecord == 0;
      break;
    }
    const std::int32_t next = h.nextToRecord;
    if (!Kept(next) || D(next).number != h.nextTo) break;
    previous = D(at).number;
    at = next;
  }
  if (!sound) return false;
  std::sort(walked.begin(), walked.end());
  std::vector<std::int32_t> expected = chain;
  std::sort(expected.begin(), expected.end());
  return walked == expected;
}

void Repairer::BuildMemberChains() {
  if (map_.members.empty()) return;
  std::vector<std::vector<std::int32_t>> chains(map_.members.size());
  for (const auto& [number, record] : kept_) {
    const std::int32_t member = map_.Header(record).member;
    if (member >= 0) chains[static_cast<std::size_t>(member)].push_back(record);
  }
  for (std::size_t m = 0; m < map_.members.size(); ++m) {
    const std::vector<std::int32_t>& chain = chains[m];
    if (MemberChainSound(m, chain)) continue;
    for (std::size_t i = 0; i < chain.size(); ++i) {
      Links& links = D(chain[i]).links;
      const bool last = i + 1 == chain.size();
      links.prevTo = i == 0 ? 0 : D(chain[i - 1]).number;
      links.nextTo = last ? 0 : D(chain[i + 1]).number;
      links.nextToRecord = last ? 0 : chain[i + 1];
    }
    memberTargets_[m] = {chain.empty() ? 0 : D(chain.front()).number,
                         chain.empty() ? 0 : D(chain.back()).number};
  }
}

void Repairer::EmitTextCuts() {
  std::array<std::uint8_t, msg::kNextBlock.size> zero{};
  for (std::int32_t r = 1; r <= map_.hdr.count; ++r) {
    const Decision& d = D(r);
    if (!Kept(r) || d.shared || !d.cut) continue;
    ++plan_.counts.cutTexts;
    // A kept header has a readable block: one without was freed.
    const std::int32_t last = d.lastBlock;
    if (last == 0) continue;
    Change(RepairStructure::Header, map_.msg, last, -1,
           "message " + Str(d.number) + " (record " + Str(r) +
               "): text cut after block " + Str(last) + ", whose next block " +
               Str(map_.Next(Chain::Text, last)) + " is not readable");
    Write(Msg,
          map_.msg.Position(last) +
              static_cast<std::uint32_t>(msg::kNextBlock.at),
          zero);
  }
}

void Repairer::DescribeHeader(std::int32_t record, bbsdata::ConstBytes before,
                              bbsdata::ConstBytes after) {
  const std::string message = "message " + Str(D(record).number);
  auto field = [&](bbsdata::I32Field f) {
    return std::pair{f.Get(before), f.Get(after)};
  };
  if (auto [was, now] = field(hdr::kNumberChainNext); was != now) {
    Change(RepairStructure::NumberIndex, map_.hdr, record,
           IndexSlot(D(record).number),
           message + ": next in the number chain record " + Str(was) +
               " -> record " + Str(now));
  }
  if (auto [was, now] = field(hdr::kIdChainNext); was != now) {
    Change(RepairStructure::IdIndex, map_.hdr, record, IndexSlot(D(record).id),
           message + ": next in the identifier chain record " + Str(was) +
               " -> record " + Str(now));
  }
  // Only the links that change: "previous 2 -> 1, next 4 (record 4) -> 3
  // (record 3)".
  auto links = [&](bbsdata::I32Field previous, bbsdata::I32Field next,
                   bbsdata::I32Field nextRecord) {
    std::string text;
    if (auto [was, now] = field(previous); was != now) {
      text = "previous " + Str(was) + " -> " + Str(now);
    }
    const auto [nextWas, nextNow] = field(next);
    const auto [recordWas, recordNow] = field(nextRecord);
    if (nextWas != nextNow || recordWas != recordNow) {
      text += (text.empty() ? "" : ", ") + std::string("next ") + Str(nextWas) +
              " (record " + Str(recordWas) + ") -> " + Str(nextNow) +
              " (record " + Str(recordNow) + ")";
    }
    return text;
  };
  if (const std::string text =
          links(hdr::kPrevNumber, hdr::kNextNumber, hdr::kNextRecord);
      !text.empty()) {
    Change(RepairStructure::AreaChain, map_.hdr, record, -1,
           message + ": " + text);
  }
  if (const std::string text =
          links(hdr::kPrevToNumber, hdr::kNextToNumber, hdr::kNextToRecord);
      !text.empty()) {
    Change(RepairStructure::MemberChain, map_.hdr, record, -1,
           message + " to \"" + hdr::kToName.Get(after) + "\": " + text);
  }
}

void Repairer::EmitHeaders() {
  const std::size_t size = map_.hdr.framing.recordSize;
  std::vector<std::uint8_t> run;
  for (std::int32_t r = 1; r <= map_.hdr.count;) {
    if (!Differs(r)) {
      ++r;
      continue;
    }
    run.clear();
    std::int32_t end = r;
    while (end <= map_.hdr.count && end - r < kWriteRunRecords &&
           Differs(end)) {
      run.resize(run.size() + size);
      const bbsdata::Bytes image(run.data() + run.size() - size, size);
      TargetImage(end, image);
      DescribeHeader(end, map_.hdr.Record(end), image);
      ++end;
    }
    Write(Hdr, map_.hdr.Position(r), run);
    r = end;
  }
}

void Repairer::EmitSlots(IndexKind kind) {
  const bool byNumber = kind == IndexKind::ByNumber;
  const std::vector<std::uint8_t>& was = map_.Slots(kind);
  const std::vector<std::uint8_t>& now = byNumber ? numberTarget_ : idTarget_;
  const RepairStructure structure =
      byNumber ? RepairStructure::NumberIndex : RepairStructure::IdIndex;
  auto slotDiffers = [&](int slot) {
    return SlotField(slot).Get(was) != SlotField(slot).Get(now);
  };
  for (int slot = 0; slot < kIndexSlots;) {
    if (!slotDiffers(slot)) {
      ++slot;
      continue;
    }
    int end = slot;
    while (end < kIndexSlots && slotDiffers(end)) {
      Change(structure, map_.hdr, 0, end,
             "slot " + Str(end) + ": record " + Str(SlotField(end).Get(was)) +
                 " -> record " + Str(SlotField(end).Get(now)));
      ++end;
    }
    Write(Hdr, SlotPosition(kind, slot),
          bbsdata::ConstBytes(now.data() + SlotField(slot).at,
                              SlotField(end).at - SlotField(slot).at));
    slot = end;
  }
}

void Repairer::EmitMembers() {
  std::vector<std::uint8_t> now;
  for (std::size_t m = 0; m < map_.members.size(); ++m) {
    const MemberEntry& member = map_.members[m];
    const MemberTarget& target = memberTargets_[m];
    const bbsdata::ConstBytes was = map_.mbr.Record(member.record);
    now.assign(was.begin(), was.end());
    mbr::kFirstToNumber.Put(now, target.firstTo);
    mbr::kLastToNumber.Put(now, target.lastTo);
    if (std::equal(was.begin(), was.end(), now.begin())) continue;
    Change(RepairStructure::MemberRecord, map_.mbr, member.record, -1,
           "member \"" + text::ShowHostText(member.name) + "\": first " +
               Str(mbr::kFirstToNumber.Get(was)) + " -> " +
               Str(target.firstTo) + ", last " +
               Str(mbr::kLastToNumber.Get(was)) + " -> " + Str(target.lastTo));
    Write(Mbr, map_.mbr.Position(member.record), now);
  }
}

void Repairer::EmitInformation() {
  const AreaInfo& info = map_.info;
  infoTarget_ = info;
  std::int64_t highest = info.highestNumber();
  for (const auto& [number, record] : kept_) {
    highest = std::max<std::int64_t>(highest, number);
  }
  infoTarget_.setMessageCount(static_cast<std::int32_t>(kept_.size()));
  infoTarget_.setHighestNumber(static_cast<std::int32_t>(highest));
  infoTarget_.setFirstNumber(kept_.empty() ? 0 : kept_.front().first);
  infoTarget_.setLastNumber(kept_.empty() ? 0 : kept_.back().first);
  if (infoTarget_.bytes == info.bytes) return;
  auto part = [](const char* what, std::int32_t was, std::int32_t now) {
    return was == now
               ? std::string()
               : std::string(what) + " " + Str(was) + " -> " + Str(now) + "; ";
  };
  std::string text =
      part("count", info.messageCount(), infoTarget_.messageCount()) +
      part("first", info.firstNumber(), infoTarget_.firstNumber()) +
      part("last", info.lastNumber(), infoTarget_.lastNumber()) +
      part("highest number", info.highestNumber(), infoTarget_.highestNumber());
  text.resize(text.size() - 2);
  Change(RepairStructure::InformationBlock, map_.hdr, 0, -1, text);
  Write(Hdr, static_cast<std::uint32_t>(kAreaInfoOffset), infoTarget_.bytes);
}

// The records freed take their markers, each naming the next, and only then
// the link that puts them on the list: the list as far as it was sound,
// then the freed ones in record order.
void Repairer::EmitFreeList(const FileMap& file, std::uint8_t bit,
                            const std::vector<std::int32_t>& freed,
                            std::int32_t* counter) {
  if (!file.open) return;
  if (file.freeList.whole() && freed.empty()) return;
  *counter = static_cast<std::int32_t>(freed.size());
  // One change for a run of consecutive records, as the check names them.
  for (std::size_t i = 0; i < freed.size();) {
    std::size_t j = i;
    while (j + 1 < freed.size() && freed[j + 1] == freed[j] + 1) ++j;
    Change(RepairStructure::FreeList, file, freed[i], -1,
           i == j ? "record " + Str(freed[i]) + " freed"
                  : "records " + Str(freed[i]) + " to " + Str(freed[j]) +
                        " freed");
    plan_.changes.back().records = static_cast<std::int32_t>(j - i + 1);
    i = j + 1;
  }
  for (std::size_t i = 0; i < freed.size(); ++i) {
    VELTAR_ASSERT(!file.OnList(freed[i]));
    std::array<std::uint8_t, bbsdata::freemark::kSize> marker{};
    bbsdata::PutFreeMarker(marker, i + 1 < freed.size() ? freed[i + 1] : 0);
    const bbsdata::ConstBytes was = file.Head(freed[i]);
    if (!std::equal(was.begin(), was.end(), marker.begin())) {
      Write(bit, file.Position(freed[i]), marker);
    }
  }
  Commit();
  const std::int32_t joined = freed.empty() ? 0 : freed.front();
  std::array<std::uint8_t, bbsdata::freemark::kNextFree.size> link{};
  bbsdata::I32Field{0}.Put(link, joined);
  const std::vector<std::int32_t>& list = file.freeList.records;
  if (list.empty()) {
    if (file.freeHead != joined) {
      Change(RepairStructure::FreeList, file, 0, -1,
             "free list head record " + Str(file.freeHead) + " -> record " +
                 Str(joined));
      Write(bit, static_cast<std::uint32_t>(bbsdata::frame::kFreeHead.at),
            link);
    }
  } else {
    const std::int32_t tail = list.back();
    const std::int32_t was = bbsdata::freemark::kNextFree.Get(file.Head(tail));
    if (was != joined) {
      Change(RepairStructure::FreeList, file, tail, -1,
             "record " + Str(tail) + ": next free record " + Str(was) +
                 " -> record " + Str(joined));
      Write(bit,
            file.Position(tail) +
                static_cast<std::uint32_t>(bbsdata::freemark::kNextFree.at),
            link);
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
