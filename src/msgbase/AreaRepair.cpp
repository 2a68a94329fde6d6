// The repair maps the area (msgbase/AreaMap.h: the files read in large
// reads while the nodes wait on the locks), decides from the map what
// becomes of every header, works out every structure's target, and turns
// only the bytes that differ into writes. A sound area thus gives no write
// at all, whatever order its history left its chains in. It reads the area
// as the check does because it reads the same map: the same framing, free
// lists, index chains, owner of a number and text chains.
//
// What the repair decides, and why:
//
// - The files are framed by the host's layout. A file whose own header
//   says another record size or data start leaves the whole area as it is
//   (every structure of an area leads from one file into another) and is
//   named, field by field.
// - A header is a .HDR record the map calls one (HeaderKind::Header): off
//   the free list, without the free marker, not all zeros. A record that
//   carries the free marker but that an index or a chain leads to as to a
//   message is one too when it holds a number and a readable text: its
//   first byte is cleared. Otherwise it is the free record it says it is,
//   which a damaged link leads to, and goes on the free list (named).
// - A message reached is a message: a header holding a number that an
//   index, the area chain or a member's chain reaches is never freed. Its
//   text is read as `area` reads it: every block the map's walk of its
//   chain passed (inside the .MSG file, off its free list, not met twice)
//   is readable, and a block holding more than 250 characters is read as
//   its 250 and gets that length. A chain is kept up to its last readable
//   block; when that is not the chain's end the chain is cut there (the
//   last readable block's next set to 0, or, with no block readable, the
//   header's first block). Only a header nothing reaches and that has no
//   readable text is freed.
// - Two headers whose chains meet in a block are left as they are (neither
//   chain cut, every block either names kept) and named as undecided: which
//   of them the text belongs to is not for the repair to guess. While any
//   chain is left so, no block that no chain names is made free: it may be
//   the rest of such a text.
// - Of the headers sharing a number, the one the map says holds it (the
//   number index's, else the identifier index's, else the lowest record)
//   keeps it. Each other one is given a number above the highest (in record
//   order), or is freed when nothing reaches it and it has no readable
//   text. A number of 0 or below is shared with nothing but handed out by
//   nobody: treated the same way.
// - No number may be left without one above it (2^31 - 1): the next post
//   would take a negative one. Where the highest comes to it, the fewest
//   messages at the top are renumbered down, right after the highest below
//   them, and the highest number becomes the highest kept.
// - A header without text (first block 0) that something reaches stays as
//   it is, as the check accepts it.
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
//   in its order, in record order. Records of zeros at a file's end (a
//   growth whose data never came, a file extended sparse) and a partial
//   last record that nothing names are cut off the file instead, so that a
//   file of holes is not written out. A partial last record that something
//   names is left, with what the sysop can do.
//
// The writes follow a post's order, each group committed before the next
// makes anything of it reachable: the text blocks' cuts and lengths
// (.MSG), the headers' own images (.HDR), the index slots (.HDR), the
// member records (.MBR), the information block (.HDR), then the records
// freed: their markers first, then the link or head that puts them on the
// list, and last the files' cut ends. A repair stopped at any write leaves
// every kept message whole, and a second repair works out the rest from
// what the first left.
//
// The plan is compact: the map keeps a few dozen bytes a record, the
// header images to write are read again from the file run by run as they
// are planned, and the changes' texts and the writes' bytes are kept in
// pieces (PieceStore), never one string or buffer each.
#include "msgbase/AreaRepair.h"

#include <algorithm>
#include <array>
#include <cstring>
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

// The highest number a message may hold and still leave one for the next.
constexpr std::int64_t kTopNumber = std::numeric_limits<std::int32_t>::max();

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

// Keep and Renumber: a message after the repair; Release: a header freed;
// None: no message (freed, unless on the free list already).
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
  std::int32_t lastBlock = 0;   // the last readable block, 0 for none
  bool cut = false;             // the chain goes on past it
  bool shared = false;          // the chain meets another header's
  bool tailNamed = false;       // the chain names the .MSG's partial record
  bool clearFirstByte = false;  // it carried the free marker
  bool dropText = false;        // no block is readable: first block 0
};

// The first and last message a member record is to name.
struct MemberTarget {
  std::int32_t firstTo = 0;
  std::int32_t lastTo = 0;
};

// Plans one area's repair from its map (the tool's AreaRepairer applies it).
class RepairPlanner {
 public:
  explicit RepairPlanner(MessageBase& base)
      : base_(base), records_(base.records()) {}

  RepairPlan Plan();

 private:
  // A plan that writes nothing: its messages are the headers as they are.
  RepairPlan LeftAsItIs() {
    for (std::int32_t r = 1; r <= map_.hdr.count; ++r) {
      if (map_.Header(r).kind == HeaderKind::Header) ++plan_.counts.messages;
    }
    return std::move(plan_);
  }
  void NoteFraming();
  void NoteUndecidedParts();
  void NoteTails();
  void ReadTexts();
  void DecideFates();
  void DecideNumbers();
  void DecideIds();
  void BuildIndexes();
  void BuildAreaChain();
  void BuildMemberChains();
  bool MemberChainSound(std::size_t member,
                        const std::vector<std::int32_t>& chain);
  void EmitTexts();
  void EmitHeaders();
  void EmitSlots(IndexKind kind);
  void EmitMembers();
  void EmitInformation();
  void EmitFreeLists();
  void EmitFreeList(const FileMap& file, std::uint8_t bit,
                    const std::vector<std::int32_t>& freed,
                    std::int32_t* counter);
  void EmitCut(const FileMap& file, std::uint8_t bit, std::int32_t keep,
               bool partial);
  void DescribeHeader(std::int32_t record, bbsdata::ConstBytes before,
                      bbsdata::ConstBytes after);
  bool MembersName(std::int32_t record);

  void Write(std::uint8_t bit, std::uint32_t position,
             bbsdata::ConstBytes bytes) {
    const PieceStore::Where where = plan_.bytes.Add(bytes.data(), bytes.size());
    plan_.writes.push_back({.file = bit,
                            .position = position,
                            .size = static_cast<std::uint32_t>(bytes.size()),
                            .piece = where.piece,
                            .at = where.at});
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
  void Change(RepairStructure structure, std::uint8_t file, std::int32_t record,
              int slot, const std::string& text) {
    const PieceStore::Where where = plan_.bytes.Add(text.data(), text.size());
    plan_.changes.push_back(
        {.structure = structure,
         .file = file,
         .slot = static_cast<std::int16_t>(slot),
         .record = record,
         .textPiece = where.piece,
         .textAt = where.at,
         .textSize = static_cast<std::uint32_t>(text.size())});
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
  // A record the repair judges as a message: a header, or a free-marked
  // record a walk led to as to one.
  bool Candidate(std::int32_t record) const {
    const HeaderEntry& h = map_.Header(record);
    return h.kind == HeaderKind::Header || h.markedButLinked();
  }
  // Whether a free-marked record a walk led to is a message: it holds a
  // number and a text (once the texts are read).
  bool MarkedMessage(std::int32_t record) const {
    const Decision& d = D(record);
    return map_.Header(record).number > 0 && (d.lastBlock != 0 || d.shared);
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
  // What the repair sets in the header: its keys, links, first byte and
  // first block as decided.
  RepairPlan::HeaderFields Fields(std::int32_t record) const {
    const Decision& d = D(record);
    const Links& l = d.links;
    return {d.number,
            d.id,
            {l.numberNext, l.idNext, l.prevNumber, l.nextNumber, l.nextRecord,
             l.prevTo, l.nextTo, l.nextToRecord},
            static_cast<std::uint8_t>(d.clearFirstByte ? 1 : 0),
            static_cast<std::uint8_t>(d.dropText ? 1 : 0)};
  }
  bool Differs(std::int32_t record) const {
    const HeaderEntry& h = map_.Header(record);
    const Decision& d = D(record);
    return Kept(record) &&
           (d.number != h.number || d.id != h.id || !(d.links == LinksOf(h)) ||
            d.clearFirstByte || d.dropText);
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
  std::int64_t highest_ = 0;  // the highest number after the repair
  bool lowered_ = false;      // numbers were taken down from the top
  // Something a .HDR's partial last record, or the .MSG's, is named by.
  bool hdrTailNamed_ = false;
  bool msgTailNamed_ = false;
  // A chain left as it is may own blocks no chain names.
  bool holdUnnamedBlocks_ = false;
};

RepairPlan RepairPlanner::Plan() {
  for (bbsdata::RecordFile* file :
       {&base_.hdrFile(), &base_.msgFile(), &base_.mbrFile()}) {
    if (file->isOpen()) records_.RefreshFileEnd(file->file);
  }
  map_ = MapArea(records_, base_.hdrFile(), base_.msgFile(), base_.mbrFile());
  plan_.files[0] = map_.hdr.name;
  plan_.files[1] = map_.msg.name;
  plan_.files[2] = map_.mbr.name;
  // Written by the wrong frame, the records of one file would land in
  // others' places; nothing of the area is written then.
  if (!map_.Framed()) {
    NoteFraming();
    return LeftAsItIs();
  }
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
  NoteTails();
  // A header record cut short that something names may be a message whose
  // header the disk took only in part: nothing of the area is decided then.
  if (hdrTailNamed_) return LeftAsItIs();
  DecideFates();
  DecideNumbers();
  DecideIds();
  BuildIndexes();
  BuildAreaChain();
  BuildMemberChains();

  EmitTexts();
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
  EmitFreeLists();

  plan_.counts.messages = static_cast<std::int32_t>(kept_.size());
  return std::move(plan_);
}

void RepairPlanner::NoteFraming() {
  for (const FileMap* file : {&map_.hdr, &map_.msg, &map_.mbr}) {
    auto note = [&](const char* field, std::int64_t stated,
                    std::int64_t layout) {
      plan_.undecided.push_back(
          {file->name, 0,
           "header: " + std::string(field) + " " + Str(stated) +
               ", where the host's layout has " + Str(layout) +
               "; nothing of the area is written while a header frames its "
               "file otherwise: put the files back from a backup made "
               "before, or mend the field if you know it was damaged"});
    };
    if (file->stated.recordSize != file->framing.recordSize) {
      note("record size", file->stated.recordSize, file->framing.recordSize);
    }
    if (file->stated.dataStart != file->framing.dataStart) {
      note("data start", file->stated.dataStart, file->framing.dataStart);
    }
  }
}

// What the repair leaves for the sysop before it decides anything: the
// member tree's damage and the member records it lost.
void RepairPlanner::NoteUndecidedParts() {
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

// Whether a link of the member tree (its root, a left or right link of a
// record in the tree) names the record. Read from the file: only asked of
// a file that ends in a partial record.
bool RepairPlanner::MembersName(std::int32_t record) {
  bbsdata::RecordFile& file = base_.mbrFile();
  std::array<std::uint8_t, bbsdata::tree::kRootRecord.size> root{};
  records_.ReadAt(file.file, root.data(),
                  static_cast<std::uint32_t>(bbsdata::kTreeHeaderOffset),
                  static_cast<std::uint32_t>(root.size()));
  if (bbsdata::tree::kRootRecord.Get(root) == record) return true;
  std::array<std::uint8_t, kMemberSize> member{};
  for (std::int32_t m = 1; m <= map_.mbr.count; ++m) {
    // Only a record of the tree has links; a free one's bytes are none.
    if (map_.mbr.uses.use[static_cast<std::size_t>(m)] !=
        bbsdata::RecordUse::Owned) {
      continue;
    }
    records_.ReadAt(file.file, member.data(), map_.mbr.Position(m),
                    static_cast<std::uint32_t>(member.size()));
    if (bbsdata::LeftLink(member) == record ||
        bbsdata::RightLink(member) == record) {
      return true;
    }
  }
  return false;
}

// A partial last record: cut back when nothing names it (EmitCut), else
// left, saying what the sysop can do.
void RepairPlanner::NoteTails() {
  auto partial = [&](const FileMap& file, const std::string& namer) {
    const std::uint32_t whole = file.Position(file.count + 1);
    plan_.undecided.push_back(
        {file.name, file.count + 1,
         "the file ends in a partial record of " + Str(file.tail) +
             " bytes, which " + namer +
             " names; left as it is: to keep what it holds, complete the "
             "record with zeros (truncate -s " +
             Str(std::int64_t{whole} + file.framing.recordSize) +
             " on the file) and repair again; to drop it, cut the file back "
             "to " +
             Str(whole) + " bytes and repair again"});
  };
  const std::int32_t hdrTail = map_.hdr.count + 1;
  if (map_.hdr.tail != 0) {
    std::string namer;
    for (const IndexKind kind : {IndexKind::ByNumber, IndexKind::ById}) {
      for (const Walk& walk : map_.IndexChains(kind)) {
        if (walk.end == WalkEnd::Outside && walk.at == hdrTail) {
          namer = kind == IndexKind::ByNumber ? "the number index"
                                              : "the identifier index";
        }
      }
    }
    if (map_.areaChain.end == WalkEnd::NoHeader &&
        map_.areaChain.at == hdrTail) {
      namer = "the area chain";
    }
    for (const MemberEntry& m : map_.members) {
      if (m.chain.end == WalkEnd::NoHeader && m.chain.at == hdrTail) {
        namer = "a member's chain";
      }
    }
    if (!namer.empty()) {
      hdrTailNamed_ = true;
      partial(map_.hdr, namer);
    }
  }
  const std::int32_t msgTail = map_.msg.count + 1;
  if (map_.msg.tail != 0) {
    for (std::int32_t r = 1; r <= map_.hdr.count; ++r) {
      const HeaderEntry& h = map_.Header(r);
      if (!Candidate(r) || h.text.end != WalkEnd::Outside ||
          h.text.at != msgTail) {
        continue;
      }
      // A free record a damaged link leads to names nothing.
      if (h.kind == HeaderKind::Marked && !MarkedMessage(r)) continue;
      D(r).tailNamed = true;
      if (!msgTailNamed_) {
        partial(map_.msg, "the text of message " + Str(h.number) + " (record " +
                              Str(r) + ")");
      }
      msgTailNamed_ = true;
    }
  }
  if (map_.mbr.tail != 0 && MembersName(map_.mbr.count + 1)) {
    partial(map_.mbr, "the member tree");
    // The tree's check names the link too: one item is enough.
  }
}

// Each header's text as the repair reads it from the map's walk of its
// chain: every block the walk passed is readable, one over 250 characters
// as its 250. Where a chain runs into another's blocks, both are left as
// they are.
void RepairPlanner::ReadTexts() {
  keptBlock_.assign(static_cast<std::size_t>(map_.msg.count) + 1, 0);
  for (std::int32_t r = 1; r <= map_.hdr.count; ++r) {
    if (!Candidate(r)) continue;
    const HeaderEntry& h = map_.Header(r);
    Decision& d = D(r);
    d.lastBlock = h.text.last;
    d.cut = h.text.end == WalkEnd::Outside || h.text.end == WalkEnd::Free ||
            h.text.end == WalkEnd::Loop;
  }
  // A free record a damaged link leads to (one that holds no number) is no
  // message: a chain of it meets nothing, and a block it held goes free.
  auto freeRecord = [&](std::int32_t r) {
    const HeaderEntry& h = map_.Header(r);
    return h.kind == HeaderKind::Marked && h.number <= 0;
  };
  for (std::int32_t r = 1; r <= map_.hdr.count; ++r) {
    if (!Candidate(r) || map_.Header(r).text.end != WalkEnd::Crossed) continue;
    const std::int32_t other = map_.BlockOwner(map_.Header(r).text.at);
    VELTAR_ASSERT(other != 0 && other != r && Candidate(other));
    if (freeRecord(r)) continue;
    if (freeRecord(other)) {
      D(r).cut = true;
      continue;
    }
    D(r).shared = true;
    D(other).shared = true;
  }
}

void RepairPlanner::DecideFates() {
  // The holder of each number among the messages: the number index's, else
  // the identifier index's, else the lowest record (as AreaMap's
  // RecordOfNumber, over what the repair keeps as a message).
  std::vector<std::tuple<std::int32_t, int, std::int32_t>> holders;
  for (std::int32_t r = 1; r <= map_.hdr.count; ++r) {
    if (!Candidate(r)) continue;
    const HeaderEntry& h = map_.Header(r);
    Decision& d = D(r);
    if (h.kind == HeaderKind::Marked) {
      // Without a number or a text of its own, it is the free record it
      // says it is, which a damaged link leads to.
      const char* why = MarkedMessage(r) ? nullptr
                        : h.number <= 0  ? "it holds no number"
                                         : "no block of a text of its own is "
                                           "readable";
      if (why != nullptr) {
        Change(RepairStructure::Header, Hdr, r, -1,
               "record " + Str(r) + " is marked free and " + why + ", though " +
                   ReachedBy(h) + " leads to it: it goes on the free list");
        continue;
      }
      d.clearFirstByte = true;
    }
    if (h.number > 0) {
      const int rank = (h.reach & kInNumberIndex) != 0 ? 0
                       : (h.reach & kInIdIndex) != 0   ? 1
                                                       : 2;
      holders.emplace_back(h.number, rank, r);
    }
  }
  std::sort(holders.begin(), holders.end());
  std::vector<std::uint8_t> keeper(decisions_.size(), 0);
  for (std::size_t i = 0; i < holders.size(); ++i) {
    if (i == 0 || std::get<0>(holders[i - 1]) != std::get<0>(holders[i])) {
      keeper[static_cast<std::size_t>(std::get<2>(holders[i]))] = 1;
    }
  }
  for (std::int32_t r = 1; r <= map_.hdr.count; ++r) {
    if (!Candidate(r)) continue;
    Decision& d = D(r);
    const HeaderEntry& h = map_.Header(r);
    if (h.kind == HeaderKind::Marked && !d.clearFirstByte) continue;
    const bool text = d.lastBlock != 0 || d.shared || d.tailNamed;
    // A message reached is a message.
    const bool reached = h.linked() && h.number > 0;
    const bool holds = keeper[static_cast<std::size_t>(r)] != 0;
    if (text || reached) {
      d.fate = holds ? Fate::Keep : Fate::Renumber;
      d.dropText = !text && h.firstBlock != 0;
      continue;
    }
    d.fate = Fate::Release;
    ++plan_.counts.freedHeaders;
    const char* why =
        holds ? (h.firstBlock != 0
                     ? "nothing reaches it and no block of its text is readable"
                     : "nothing reaches it and it has no text")
        : h.number <= 0
            ? "it holds no number, and no readable text"
            : "its number is another's, nothing reaches it and it has no "
              "readable text";
    Change(RepairStructure::Header, Hdr, r, -1,
           "message " + Str(d.number) + " freed: " + why);
  }
}

void RepairPlanner::DecideNumbers() {
  // A highest number below 1 (a damaged block) hands out no number: a
  // header renumbered to 0 or below would be renumbered again next time.
  std::int64_t highest = std::max<std::int32_t>(map_.info.highestNumber(), 0);
  // The numbers as first decided, before any come down from the top; 64
  // bits, so that a number past the top is still told apart.
  std::vector<std::pair<std::int64_t, std::int32_t>> numbered;
  for (std::int32_t r = 1; r <= map_.hdr.count; ++r) {
    if (D(r).fate == Fate::Keep) {
      highest = std::max<std::int64_t>(highest, D(r).number);
      numbered.emplace_back(D(r).number, r);
    }
  }
  for (std::int32_t r = 1; r <= map_.hdr.count; ++r) {
    if (D(r).fate == Fate::Renumber) numbered.emplace_back(++highest, r);
  }
  std::sort(numbered.begin(), numbered.end());
  if (highest >= kTopNumber) {
    // The fewest at the top, renumbered right after the highest below them
    // so that one number is left above: c of them, after number m.
    const std::size_t k = numbered.size();
    std::size_t c = 0;
    for (; c <= k; ++c) {
      const std::int64_t m = c == k ? 0 : numbered[k - c - 1].first;
      if (m + static_cast<std::int64_t>(c) < kTopNumber) break;
    }
    VELTAR_ASSERT(c <= k);  // fewer records than numbers
    const std::int64_t from = c == k ? 0 : numbered[k - c - 1].first;
    for (std::size_t i = k - c; i < k; ++i) {
      numbered[i].first = from + static_cast<std::int64_t>(i - (k - c)) + 1;
    }
    highest = from + static_cast<std::int64_t>(c);
    lowered_ = true;
  }
  highest_ = highest;
  for (const auto& [number, r] : numbered) {
    Decision& d = D(r);
    if (number == d.number) continue;
    if (d.fate == Fate::Keep) d.fate = Fate::Renumber;
    ++plan_.counts.renumbered;
    Change(RepairStructure::Header, Hdr, r, -1,
           "message " + Str(d.number) + " renumbered " + Str(number) +
               (lowered_ && d.number > number
                    ? ", so that a number is left above the highest"
                    : ""));
    d.number = static_cast<std::int32_t>(number);
  }
  for (std::int32_t r = 1; r <= map_.hdr.count; ++r) {
    if (!Kept(r)) continue;
    kept_.emplace_back(D(r).number, r);
    if (D(r).shared) {
      holdUnnamedBlocks_ = true;
      Undecided(r, "message " + Str(D(r).number) +
                       ": its text runs into blocks another message's text "
                       "holds; both left as they are");
    }
  }
  std::sort(kept_.begin(), kept_.end());
}

void RepairPlanner::DecideIds() {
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
    Change(RepairStructure::Header, Hdr, r, -1,
           "message " + Str(d.number) + ": identifier " + Str(d.id) + " -> " +
               Str(id));
    d.id = id;
  }
}

void RepairPlanner::BuildIndexes() {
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
      // Descending: numbers and identifiers are unique once decided.
      VELTAR_ASSERT(last || std::get<1>(entries[i + 1]) < value);
      std::int32_t& link =
          byNumber ? D(record).links.numberNext : D(record).links.idNext;
      link = last ? 0 : std::get<2>(entries[i + 1]);
    }
  }
}

void RepairPlanner::BuildAreaChain() {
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
bool RepairPlanner::MemberChainSound(std::size_t member,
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

void RepairPlanner::BuildMemberChains() {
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

// The kept texts: the blocks every kept chain names stay, a block
// over 250 characters gets the length it is read with, and a chain that
// goes on past its last readable block is cut there.
void RepairPlanner::EmitTexts() {
  const std::array<std::uint8_t, msg::kNextBlock.size> zero{};
  const std::array<std::uint8_t, 1> length{
      static_cast<std::uint8_t>(msg::kCapacity)};
  for (std::int32_t r = 1; r <= map_.hdr.count; ++r) {
    const Decision& d = D(r);
    if (!Kept(r)) continue;
    const HeaderEntry& h = map_.Header(r);
    const bool asItIs = d.shared || d.tailNamed;
    map_.ForEach(h.text, Chain::Text, [&](std::int32_t block) {
      keptBlock_[static_cast<std::size_t>(block)] = 1;
      const std::uint8_t was = msg::kLength.Get(map_.msg.Head(block));
      if (asItIs || was <= msg::kCapacity) return;
      Change(RepairStructure::Header, Msg, block, -1,
             "message " + Str(d.number) + " (record " + Str(r) +
                 "): text length " + Str(was) + " -> " + Str(msg::kCapacity) +
                 ", the " + Str(msg::kCapacity) + " characters it is read as");
      Write(Msg,
            map_.msg.Position(block) +
                static_cast<std::uint32_t>(msg::kLength.at),
            length);
    });
    if (asItIs) continue;
    if (d.dropText) {
      ++plan_.counts.cutTexts;
      Change(RepairStructure::Header, Hdr, r, -1,
             "message " + Str(d.number) + ": text cut before its first block " +
                 Str(h.firstBlock) +
                 ", which is not readable; the message is kept without text");
      continue;
    }
    if (!d.cut) continue;
    ++plan_.counts.cutTexts;
    const std::int32_t last = d.lastBlock;
    VELTAR_ASSERT(last != 0);
    Change(RepairStructure::Header, Msg, last, -1,
           "message " + Str(d.number) + " (record " + Str(r) +
               "): text cut after block " + Str(last) + ", whose next block " +
               Str(map_.Next(Chain::Text, last)) + " is not readable");
    Write(Msg,
          map_.msg.Position(last) +
              static_cast<std::uint32_t>(msg::kNextBlock.at),
          zero);
  }
}

void RepairPlanner::DescribeHeader(std::int32_t record,
                                   bbsdata::ConstBytes before,
                                   bbsdata::ConstBytes after) {
  const std::string message = "message " + Str(D(record).number);
  auto field = [&](bbsdata::I32Field f) {
    return std::pair{f.Get(before), f.Get(after)};
  };
  if (before[0] != after[0]) {
    Change(RepairStructure::Header, Hdr, record, -1,
           message + ": first byte " + Str(before[0]) + " -> " + Str(after[0]) +
               "; it read as free, though " + ReachedBy(map_.Header(record)) +
               " reaches it");
  }
  if (auto [was, now] = field(hdr::kNumberChainNext); was != now) {
    Change(RepairStructure::NumberIndex, Hdr, record,
           IndexSlot(D(record).number),
           message + ": next in the number chain record " + Str(was) +
               " -> record " + Str(now));
  }
  if (auto [was, now] = field(hdr::kIdChainNext); was != now) {
    Change(RepairStructure::IdIndex, Hdr, record, IndexSlot(D(record).id),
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
    Change(RepairStructure::AreaChain, Hdr, record, -1, message + ": " + text);
  }
  if (const std::string text =
          links(hdr::kPrevToNumber, hdr::kNextToNumber, hdr::kNextToRecord);
      !text.empty()) {
    Change(RepairStructure::MemberChain, Hdr, record, -1,
           message + " to \"" + text::ShowHostText(hdr::kToName.Get(after)) +
               "\": " + text);
  }
}

// Each run of headers that change is written as one. The plan keeps what it
// sets in each, not their images: they are read again from the file (here,
// to list what changes, and as they are written).
void RepairPlanner::EmitHeaders() {
  const std::size_t size = map_.hdr.framing.recordSize;
  std::vector<std::uint8_t> before, run;
  std::vector<RepairPlan::HeaderFields> fields;
  for (std::int32_t r = 1; r <= map_.hdr.count;) {
    if (!Differs(r)) {
      ++r;
      continue;
    }
    std::int32_t end = r;
    while (end <= map_.hdr.count && end - r < kWriteRunRecords &&
           Differs(end)) {
      ++end;
    }
    before.resize(static_cast<std::size_t>(end - r) * size);
    records_.ReadAt(base_.hdrFile().file, before.data(), map_.hdr.Position(r),
                    static_cast<std::uint32_t>(before.size()));
    fields.clear();
    for (std::int32_t at = r; at < end; ++at) fields.push_back(Fields(at));
    const PieceStore::Where where = plan_.bytes.Add(
        fields.data(), fields.size() * sizeof(RepairPlan::HeaderFields));
    plan_.writes.push_back({.file = Hdr,
                            .kind = RepairPlan::WriteKind::Headers,
                            .position = map_.hdr.Position(r),
                            .size = static_cast<std::uint32_t>(before.size()),
                            .piece = where.piece,
                            .at = where.at});
    run = plan_.Bytes(plan_.writes.back(), before);
    for (std::int32_t at = r; at < end; ++at) {
      const std::size_t offset = static_cast<std::size_t>(at - r) * size;
      DescribeHeader(at, bbsdata::ConstBytes(before.data() + offset, size),
                     bbsdata::ConstBytes(run.data() + offset, size));
    }
    r = end;
  }
}

void RepairPlanner::EmitSlots(IndexKind kind) {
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
      Change(structure, Hdr, 0, end,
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

void RepairPlanner::EmitMembers() {
  std::array<std::uint8_t, kMemberSize> now{};
  for (std::size_t m = 0; m < map_.members.size(); ++m) {
    const MemberEntry& member = map_.members[m];
    const MemberTarget& target = memberTargets_[m];
    if (target.firstTo == member.firstTo && target.lastTo == member.lastTo) {
      continue;
    }
    records_.ReadAt(base_.mbrFile().file, now.data(),
                    map_.mbr.Position(member.record),
                    static_cast<std::uint32_t>(now.size()));
    mbr::kFirstToNumber.Put(now, target.firstTo);
    mbr::kLastToNumber.Put(now, target.lastTo);
    Change(RepairStructure::MemberRecord, Mbr, member.record, -1,
           "member \"" + text::ShowHostText(member.name) + "\": first " +
               Str(member.firstTo) + " -> " + Str(target.firstTo) + ", last " +
               Str(member.lastTo) + " -> " + Str(target.lastTo));
    Write(Mbr, map_.mbr.Position(member.record), now);
  }
}

void RepairPlanner::EmitInformation() {
  const AreaInfo& info = map_.info;
  infoTarget_ = info;
  // At least the highest the block held, unless that left no number above.
  std::int64_t highest = lowered_ ? highest_ : info.highestNumber();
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
  Change(RepairStructure::InformationBlock, Hdr, 0, -1, text);
  Write(Hdr, static_cast<std::uint32_t>(kAreaInfoOffset), infoTarget_.bytes);
}

void RepairPlanner::EmitFreeLists() {
  // What goes on the lists, and the end of each file that can go instead:
  // records of zeros after the last one in use (and a partial record that
  // nothing names).
  std::vector<std::int32_t> freed;
  for (std::int32_t r = 1; r <= map_.hdr.count; ++r) {
    if (!map_.hdr.OnList(r) && !Kept(r)) freed.push_back(r);
  }
  std::int32_t hdrKeep = map_.hdr.count;
  while (!freed.empty() && freed.back() == hdrKeep &&
         map_.Header(hdrKeep).kind == HeaderKind::Empty) {
    freed.pop_back();
    --hdrKeep;
  }
  EmitFreeList(map_.hdr, Hdr, freed, &plan_.counts.freedHdrRecords);

  freed.clear();
  std::int32_t unnamed = 0;
  for (std::int32_t b = 1; b <= map_.msg.count; ++b) {
    if (map_.msg.OnList(b) || keptBlock_[static_cast<std::size_t>(b)] != 0) {
      continue;
    }
    // While a chain is left as it is, a block no chain names may be the
    // rest of its text.
    if (holdUnnamedBlocks_) {
      ++unnamed;
      continue;
    }
    freed.push_back(b);
  }
  if (unnamed != 0) {
    plan_.undecided.push_back(
        {map_.msg.name, 0,
         Str(unnamed) + (unnamed == 1 ? " text block" : " text blocks") +
             " that no message's text names kept, not made free: " +
             (unnamed == 1 ? "it" : "they") +
             " may be the rest of a text left as it is above"});
  }
  std::int32_t msgKeep = map_.msg.count;
  while (!msgTailNamed_ && !freed.empty() && freed.back() == msgKeep &&
         map_.blocks[static_cast<std::size_t>(msgKeep)].zero) {
    freed.pop_back();
    --msgKeep;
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

  EmitCut(map_.hdr, Hdr, hdrKeep, map_.hdr.tail != 0);
  EmitCut(map_.msg, Msg, msgKeep, map_.msg.tail != 0 && !msgTailNamed_);
  const bool memberTail =
      map_.mbr.tail != 0 &&
      std::none_of(plan_.undecided.begin(), plan_.undecided.end(),
                   [&](const RepairUndecided& u) {
                     return u.file == map_.mbr.name &&
                            u.record == map_.mbr.count + 1;
                   });
  EmitCut(map_.mbr, Mbr, map_.mbr.count, memberTail);
  Commit();
}

// The file cut back to its first `keep` records: records of zeros after
// them, and a partial record after those that nothing names.
void RepairPlanner::EmitCut(const FileMap& file, std::uint8_t bit,
                            std::int32_t keep, bool partial) {
  if (!file.open || (keep == file.count && !partial)) return;
  const std::uint32_t to = file.Position(keep + 1);
  const std::int32_t zeros = file.count - keep;
  std::string why;
  if (zeros > 0) {
    why = Str(zeros) + (zeros == 1 ? " record of zeros" : " records of zeros") +
          " after the last in use";
  }
  if (partial) {
    why += std::string(why.empty() ? "" : " and ") + "a partial record of " +
           Str(file.tail) + " bytes that nothing names";
  }
  ++plan_.counts.cutFiles;
  Change(
      RepairStructure::FileEnd, bit, keep + 1, -1,
      "cut back from " + Str(file.size) + " to " + Str(to) + " bytes: " + why);
  plan_.changes.back().records = zeros + (partial ? 1 : 0);
  plan_.writes.push_back(
      {.file = bit, .kind = RepairPlan::WriteKind::Cut, .position = to});
}

// The records freed take their markers, each naming the next, and only then
// the link that puts them on the list: the list as far as it was sound,
// then the freed ones in record order.
void RepairPlanner::EmitFreeList(const FileMap& file, std::uint8_t bit,
                                 const std::vector<std::int32_t>& freed,
                                 std::int32_t* counter) {
  if (!file.open) return;
  if (file.freeList.whole() && freed.empty()) return;
  *counter = static_cast<std::int32_t>(freed.size());
  // One change for a run of consecutive records, as the check names them.
  for (std::size_t i = 0; i < freed.size();) {
    std::size_t j = i;
    while (j + 1 < freed.size() && freed[j + 1] == freed[j] + 1) ++j;
    Change(RepairStructure::FreeList, bit, freed[i], -1,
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
      Change(RepairStructure::FreeList, bit, 0, -1,
             "free list head record " + Str(file.freeHead) + " -> record " +
                 Str(joined));
      Write(bit, static_cast<std::uint32_t>(bbsdata::frame::kFreeHead.at),
            link);
    }
  } else {
    const std::int32_t tail = list.back();
    const std::int32_t was = bbsdata::freemark::kNextFree.Get(file.Head(tail));
    if (was != joined) {
      Change(RepairStructure::FreeList, bit, tail, -1,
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

PieceStore::Where PieceStore::Add(const void* bytes, std::size_t size) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  if (pieces_.empty() ||
      pieces_.back().capacity() - pieces_.back().size() < size) {
    pieces_.emplace_back().reserve(std::max(kPiece, size));
  }
  std::vector<std::uint8_t>& piece = pieces_.back();
  const Where where{static_cast<std::uint32_t>(pieces_.size() - 1),
                    static_cast<std::uint32_t>(piece.size())};
  const auto* from = static_cast<const std::uint8_t*>(bytes);
  piece.insert(piece.end(), from, from + size);
  return where;
}

std::vector<std::uint8_t> RepairPlan::Bytes(
    const Write& write, std::span<const std::uint8_t> held) const {
  if (write.kind == WriteKind::Plain) {
    const std::uint8_t* from = bytes.At(write.piece, write.at);
    return {from, from + write.size};
  }
  std::vector<std::uint8_t> run(held.begin(), held.end());
  if (write.kind != WriteKind::Headers) return run;
  VELTAR_ASSERT(run.size() == write.size && write.size % kHeaderSize == 0);
  const std::uint8_t* fields = bytes.At(write.piece, write.at);
  for (std::size_t i = 0; i < write.size / kHeaderSize; ++i) {
    HeaderFields f;
    std::memcpy(&f, fields + i * sizeof f, sizeof f);
    const bbsdata::Bytes image(run.data() + i * kHeaderSize, kHeaderSize);
    hdr::kMsgNumber.Put(image, f.number);
    hdr::kMsgId.Put(image, f.id);
    const bbsdata::I32Field links[8] = {
        hdr::kNumberChainNext, hdr::kIdChainNext, hdr::kPrevNumber,
        hdr::kNextNumber,      hdr::kNextRecord,  hdr::kPrevToNumber,
        hdr::kNextToNumber,    hdr::kNextToRecord};
    for (int k = 0; k < 8; ++k) links[k].Put(image, f.links[k]);
    if (f.clearFirstByte != 0) bbsdata::ClearFreeFlag(image);
    if (f.dropText != 0) hdr::kFirstBlock.Put(image, 0);
  }
  return run;
}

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
    case RepairStructure::FileEnd:
      return "file end";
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
  return RepairPlanner(base).Plan();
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
  std::vector<std::uint8_t> held;
  for (const RepairPlan::Write& write : plan.writes) {
    bbsdata::RecordFile& file = fileOf(write.file);
    if (write.kind == RepairPlan::WriteKind::Cut) {
      records.CutFile(file, write.position);
    } else {
      // A run of headers is read as the file holds it (what the plan was
      // made from, under the same locks) and set as planned.
      held.resize(write.kind == RepairPlan::WriteKind::Headers ? write.size
                                                               : 0);
      if (!held.empty()) {
        records.ReadAt(file.file, held.data(), write.position, write.size);
      }
      const std::vector<std::uint8_t> bytes = plan.Bytes(write, held);
      records.WriteAt(file.file, bytes.data(), write.position, write.size);
    }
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
