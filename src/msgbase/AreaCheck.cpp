// The check reads the area once, as its map (msgbase/AreaMap.h), and then
// judges what the map holds, structure by structure, naming each fault
// with its file and record. It follows no link itself: every chain it
// looks at is one the map walked, so the check sees the area exactly as
// the repair that plans from the same map.
//
// Each fault also says whether a new post would build on it or make it
// worse (Damage::besidePosts): the run's check before its first change
// posts nothing into an area with such damage. A post takes records off
// the free lists of .HDR and .MSG or grows them, enters its keys into both
// indexes, looks up the area's last message and the recipient's newest by
// number and links them to it, and walks the member tree; damage anywhere
// in that is in its way. Damage elsewhere (a text chain crossing another,
// a count, a message off a chain no post extends from) is beside it.
#include "msgbase/AreaCheck.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "bbsdata/RecordCheck.h"
#include "dos/Assert.h"
#include "msgbase/AreaMap.h"
#include "text/CodePage437.h"

namespace veltar::msgbase {

namespace {

using bbsdata::DamageKind;
using bbsdata::RecordFile;

std::string Str(std::int64_t value) { return std::to_string(value); }

// A name from the file, as a finding shows it.
std::string Quoted(std::string_view text) {
  std::string quoted(1, '"');
  quoted += text::ShowHostText(text);
  quoted += '"';
  return quoted;
}

class AreaChecker {
 public:
  AreaChecker(bbsdata::RecordLayer& records, RecordFile& hdrFile,
              const AreaMap& map, bbsdata::DamageReporter& reporter)
      : records_(records), hdrFile_(hdrFile), map_(map), reporter_(reporter) {}

  void Run();

 private:
  void Report(std::string_view part, const std::string& file,
              std::int32_t record, const std::string& text,
              DamageKind kind = DamageKind::Damage, bool beside = false) {
    reporter_.Report({.part = part,
                      .file = file,
                      .record = record,
                      .text = text,
                      .kind = kind,
                      .besidePosts = beside});
  }
  // A number a post looks up to link its message: the area's last, or a
  // member's newest.
  bool LookedUpByPosts(std::int32_t number) const {
    if (number == 0) return false;
    if (number == map_.info.lastNumber()) return true;
    return std::any_of(
        map_.members.begin(), map_.members.end(),
        [&](const MemberEntry& m) { return m.lastTo == number; });
  }
  // The recipient as the header holds it, for a finding that quotes it:
  // read where the map frames the record.
  std::string ToName(std::int32_t record) {
    MessageHeader header;
    records_.ReadAt(hdrFile_.file, header.bytes.data(),
                    map_.hdr.Position(record),
                    static_cast<std::uint32_t>(header.bytes.size()));
    return header.toName();
  }
  const HeaderEntry& H(std::int32_t record) const {
    return map_.Header(record);
  }
  static std::string MemberWho(const MemberEntry& m) {
    return "member " + Quoted(m.name);
  }
  // A fault of the member's record, or of a header on its chain.
  void ReportMember(const MemberEntry& m, const std::string& text) {
    Report("member record in", map_.mbr.name, m.record, MemberWho(m) + text);
  }
  void ReportChain(std::int32_t record, const std::string& text) {
    Report("member chain in", map_.hdr.name, record, text);
  }

  void CheckFraming();
  void CheckFreeLists();
  void CheckMemberTree();
  void CheckStrayMarkers();
  void CheckMarkedButLinked();
  void CheckIndex(IndexKind kind);
  void CheckAreaChain();
  void CheckDuplicates(IndexKind kind);
  void CheckHighestNumber();
  void CheckMessageCount();
  void CheckReachable();
  void CheckTextChains();
  void CheckLeakedBlocks();
  void CheckMemberChains();
  void CheckMemberChain(const MemberEntry& m);
  void CheckChainMessages(const MemberEntry& m);
  void CheckChainEnd(const MemberEntry& m);
  void CheckMessagesOffTheirChains();

  bbsdata::RecordLayer& records_;
  RecordFile& hdrFile_;
  const AreaMap& map_;
  bbsdata::DamageReporter& reporter_;
};

// Passes findings on as beside the posts: of a structure no post touches.
class BesidePosts final : public bbsdata::DamageReporter {
 public:
  explicit BesidePosts(bbsdata::DamageReporter& inner) : inner_(inner) {}
  void Report(const bbsdata::Damage& damage) override {
    bbsdata::Damage beside = damage;
    beside.besidePosts = true;
    inner_.Report(beside);
  }

 private:
  bbsdata::DamageReporter& inner_;
};

void AreaChecker::Run() {
  CheckFraming();
  CheckFreeLists();
  // The members first, as the map read them.
  CheckMemberTree();
  CheckStrayMarkers();
  CheckMarkedButLinked();
  CheckIndex(IndexKind::ByNumber);
  CheckIndex(IndexKind::ById);
  CheckAreaChain();
  CheckDuplicates(IndexKind::ByNumber);
  CheckDuplicates(IndexKind::ById);
  CheckHighestNumber();
  CheckMessageCount();
  CheckReachable();
  CheckTextChains();
  CheckLeakedBlocks();
  CheckMemberChains();
}

// A header that frames the file otherwise than the host's layout: the map
// reads the records where the layout puts them; a node reading by the
// header would not find them there.
void AreaChecker::CheckFraming() {
  for (const FileMap* file : {&map_.hdr, &map_.msg, &map_.mbr}) {
    if (file->stated.recordSize != file->framing.recordSize) {
      Report("header in", file->name, 0,
             "header: record size " + Str(file->stated.recordSize) +
                 ", where the host's layout has " +
                 Str(file->framing.recordSize));
    }
    if (file->stated.dataStart != file->framing.dataStart) {
      Report("header in", file->name, 0,
             "header: data start " + Str(file->stated.dataStart) +
                 ", where the host's layout has " +
                 Str(file->framing.dataStart));
    }
  }
}

// A post takes records off the lists of .HDR and .MSG; a member record it
// never takes.
void AreaChecker::CheckFreeLists() {
  for (const FileMap* file : {&map_.hdr, &map_.msg}) {
    bbsdata::ReportFreeListEnd(file->name, file->freeList, file->count,
                               reporter_);
  }
  BesidePosts beside(reporter_);
  bbsdata::ReportFreeListEnd(map_.mbr.name, map_.mbr.freeList, map_.mbr.count,
                             beside);
}

void AreaChecker::CheckMemberTree() {
  for (const TreeFinding& finding : map_.treeFindings) {
    Report(finding.part, map_.mbr.name, finding.record, finding.text,
           finding.kind);
  }
  // A member lost from the tree loses its mail; the search for a recipient
  // never meets the record.
  BesidePosts beside(reporter_);
  bbsdata::ReportUnownedRecords(
      map_.mbr.uses,
      [&](std::int32_t record) { return map_.mbr.FreeMarked(record); },
      "in the member tree", DamageKind::Damage, beside);
}

// A free marker off the list is what growth or a taken record leaves when a
// post stops: no message.
void AreaChecker::CheckStrayMarkers() {
  std::vector<std::int32_t> marked;
  for (std::int32_t record = 1; record <= map_.hdr.count; ++record) {
    if (H(record).kind == HeaderKind::Marked && !H(record).linked()) {
      marked.push_back(record);
    }
  }
  bbsdata::ReportRecordRuns("free list in", map_.hdr.name, marked,
                            "marked free but not on the free list",
                            DamageKind::Leaked, reporter_);
}

// A record marked free that an index or a chain leads to as to a message:
// a node reaching it reads a message there, a post may take it for its own.
void AreaChecker::CheckMarkedButLinked() {
  for (std::int32_t record = 1; record <= map_.hdr.count; ++record) {
    const HeaderEntry& h = H(record);
    if (!h.markedButLinked()) continue;
    const std::string by = ReachedBy(h);
    Report("message headers in", map_.hdr.name, record,
           "message " + Str(h.number) +
               " is marked free (its first byte is 255), though " + by +
               (by.find(" and ") == std::string::npos ? " reaches" : " reach") +
               " it");
  }
}

// Each slot's chain: records that hold messages, each once, each hashed to
// its slot, in descending key order.
void AreaChecker::CheckIndex(IndexKind kind) {
  const bool byNumber = kind == IndexKind::ByNumber;
  const std::string key = byNumber ? "number" : "identifier";
  const std::string indexName = byNumber ? "number index" : "identifier index";
  const std::string part = indexName + " in";
  const std::string& file = map_.hdr.name;
  const Chain chain = byNumber ? Chain::NumberIndex : Chain::IdIndex;
  for (int slot = 0; slot < kIndexSlots; ++slot) {
    const Walk& walk = map_.IndexChains(kind)[static_cast<std::size_t>(slot)];
    std::int32_t from = 0;
    std::int32_t previousKey = 0;
    map_.ForEach(walk, chain, [&](std::int32_t record) {
      const std::int32_t value = byNumber ? H(record).number : H(record).id;
      const int home = IndexSlot(value);
      if (home != slot) {
        Report(part, file, record,
               key + " " + Str(value) + " belongs in slot " + Str(home) +
                   " of the " + indexName + " but hangs in slot " + Str(slot));
      }
      if (from != 0 && value >= previousKey) {
        Report(part, file, record,
               key + " " + Str(value) + " follows " + Str(previousKey) +
                   " in slot " + Str(slot) + " of the " + indexName +
                   "; chains run in descending order");
      }
      previousKey = value;
      from = record;
    });
    std::string wrong;
    switch (walk.end) {
      case WalkEnd::Outside:
        wrong = "outside the file (" + Str(map_.hdr.count) + " records)";
        break;
      case WalkEnd::NoHeader:
        wrong = "which holds no message";
        break;
      case WalkEnd::Loop:
        wrong = "already reached in the " + indexName;
        break;
      default:
        continue;
    }
    const std::string origin =
        walk.last == 0 ? "slot " + Str(slot) + " of the " + indexName
                       : "the " + indexName + " chain link";
    Report(part, file, walk.last,
           origin + " names record " + Str(walk.at) + ", " + wrong);
  }
}

// The area chain, from the information block's first number to its last.
void AreaChecker::CheckAreaChain() {
  auto report = [&](std::int32_t record, const std::string& text) {
    Report(record == 0 ? "area information in" : "area chain in", map_.hdr.name,
           record, text);
  };
  const std::int32_t first = map_.info.firstNumber();
  const std::int32_t last = map_.info.lastNumber();
  if (first == 0) {
    if (last != 0) {
      report(0,
             "area information: first number 0 but last number " + Str(last));
    }
    return;
  }
  const Walk& walk = map_.areaChain;
  if (walk.end == WalkEnd::NoStart) {
    report(0, "area information: first message " + Str(first) +
                  " is on no record");
    return;
  }
  std::int32_t expectedPrevious = 0;
  map_.ForEach(walk, Chain::Area, [&](std::int32_t record) {
    const HeaderEntry& h = H(record);
    if (h.prevNumber != expectedPrevious) {
      report(record, "message " + Str(h.number) + " names " +
                         Str(h.prevNumber) +
                         " as the previous message; the area chain has " +
                         Str(expectedPrevious));
    }
    // The host reads the chain as the messages in number order.
    if (h.nextNumber != 0 && h.nextNumber <= h.number) {
      report(record, "message " + Str(h.number) + " names message " +
                         Str(h.nextNumber) +
                         " as the next; the area chain runs in ascending "
                         "number order");
    }
    expectedPrevious = h.number;
  });
  const HeaderEntry& end = H(walk.last);
  switch (walk.end) {
    case WalkEnd::Loop:
      report(walk.last, "the area chain comes back to record " + Str(walk.at));
      break;
    case WalkEnd::Early:
      report(walk.last, "the area chain ends at message " + Str(end.number) +
                            "; the area information names " + Str(last) +
                            " as the last");
      break;
    case WalkEnd::NoHeader:
      report(walk.last,
             "message " + Str(end.number) + " names record " + Str(walk.at) +
                 " as the next in the area chain, which holds no message");
      break;
    case WalkEnd::Mismatch:
      report(walk.last, "message " + Str(end.number) + " names message " +
                            Str(end.nextNumber) + " on record " + Str(walk.at) +
                            " as the next, but that record holds message " +
                            Str(H(walk.at).number));
      break;
    default:
      break;
  }
}

// Each reached message after the first with the same key is reported,
// naming that first one (headers nothing reaches are leaked, not twins).
// A post finds its neighbours by number: twins of a number it looks up are
// in its way, other twins beside it.
void AreaChecker::CheckDuplicates(IndexKind kind) {
  const std::string key = kind == IndexKind::ByNumber ? "number" : "identifier";
  const auto& index = kind == IndexKind::ByNumber ? map_.byNumber : map_.byId;
  std::int32_t firstKey = 0, firstRecord = 0;
  for (const auto& [value, record] : index) {
    if (!H(record).reached()) continue;
    if (firstRecord == 0 || value != firstKey) {
      firstKey = value;
      firstRecord = record;
      continue;
    }
    Report("message headers in", map_.hdr.name, record,
           "message " + key + " " + Str(value) + " is also on record " +
               Str(firstRecord),
           DamageKind::Damage,
           kind == IndexKind::ById || !LookedUpByPosts(value));
  }
}

// Only the messages something reaches: a header a stopped post never
// linked is leaked space, and the number it took may be handed out again.
void AreaChecker::CheckHighestNumber() {
  std::int32_t highest = 0, highestRecord = 0;
  for (std::int32_t record = 1; record <= map_.hdr.count; ++record) {
    const HeaderEntry& h = H(record);
    if (!h.present() || !h.reached()) continue;
    if (highestRecord == 0 || h.number > highest) {
      highest = h.number;
      highestRecord = record;
    }
  }
  if (highestRecord != 0 && highest > map_.info.highestNumber()) {
    Report("area information in", map_.hdr.name, 0,
           "area information: highest number " +
               Str(map_.info.highestNumber()) + ", but record " +
               Str(highestRecord) + " holds message " + Str(highest));
  }
  // The next post takes the highest number plus one: past 2^31 - 1 that is
  // a negative number, which no index or chain can hold.
  constexpr std::int32_t kTop = std::numeric_limits<std::int32_t>::max();
  if (map_.info.highestNumber() == kTop || highest == kTop) {
    Report("area information in", map_.hdr.name, 0,
           "area information: the highest number is " + Str(kTop) +
               ", and no number is left for the next message");
  }
}

// Every post raises the count by one, and the host's own deletions take it
// down with the message; whatever is left unlike the messages the chain
// holds is wrong. Only a whole chain is counted: a broken one is reported
// already and its count says nothing.
void AreaChecker::CheckMessageCount() {
  if (map_.info.firstNumber() != 0 && map_.areaChain.end != WalkEnd::Whole) {
    return;
  }
  const std::int64_t held = map_.areaChain.length;
  if (map_.info.messageCount() == held) return;
  Report("area information in", map_.hdr.name, 0,
         "area information: message count " + Str(map_.info.messageCount()) +
             ", but the area chain holds " + Str(held) +
             (held == 1 ? " message" : " messages"),
         DamageKind::Damage, /*beside=*/true);
}

// Every message is in both indexes and the area chain. One in none of them
// numbered above the area's highest is what a post stopped before linking
// its header leaves: room lost, no message any reader was shown. One
// numbered within the area's numbers with readable text is mail that every
// link lost: damage, which the repair restores.
void AreaChecker::CheckReachable() {
  for (std::int32_t record = 1; record <= map_.hdr.count; ++record) {
    const HeaderEntry& h = H(record);
    if (!h.present()) continue;
    // A message nothing reaches, or one off a chain, is in no post's way
    // unless a post looks it up by its number.
    auto report = [&](const std::string& text,
                      DamageKind kind = DamageKind::Damage,
                      bool beside = true) {
      Report("message headers in", map_.hdr.name, record,
             "message " + Str(h.number) + text, kind, beside);
    };
    if (!h.reached()) {
      const bool readable = h.text.length > 0 && h.text.end == WalkEnd::Whole;
      if (h.number > 0 && h.number <= map_.info.highestNumber() && readable) {
        report(" is reachable from nothing, though its text is readable");
        continue;
      }
      // A post numbers its header before writing it, one above the highest;
      // a record without a number (zeros where a file grew and its data
      // never came) is none.
      report(" is neither free nor in an index or the area chain",
             h.number > map_.info.highestNumber() ? DamageKind::Leaked
                                                  : DamageKind::Damage);
      continue;
    }
    if ((h.reach & kInNumberIndex) == 0) {
      report(" is not in the number index", DamageKind::Damage,
             !LookedUpByPosts(h.number));
    }
    if ((h.reach & kInIdIndex) == 0) report(" is not in the identifier index");
    if ((h.reach & kInAreaChain) == 0) report(" is not in the area chain");
  }
}

// The text block chains: each block belongs to one message.
void AreaChecker::CheckTextChains() {
  const std::string& msgName = map_.msg.name;
  for (std::int32_t record = 1; record <= map_.hdr.count; ++record) {
    const HeaderEntry& h = H(record);
    if (!h.present() && !h.markedButLinked()) continue;
    const Walk& walk = h.text;
    map_.ForEach(walk, Chain::Text, [&](std::int32_t block) {
      const std::uint8_t length = msg::kLength.Get(map_.msg.Head(block));
      if (length > msg::kCapacity) {
        Report(
            "message text in", msgName, block,
            "text length " + Str(length) + ", at most " + Str(msg::kCapacity),
            DamageKind::Damage, /*beside=*/true);
      }
    });
    // A block past the end or on the free list is one a post would take;
    // a chain that loops or crosses another is the old messages' own.
    std::string wrong;
    bool beside = true;
    switch (walk.end) {
      case WalkEnd::Outside:
        wrong = " runs to block " + Str(walk.at) + ", outside " + msgName +
                " (" + Str(map_.msg.count) + " records)";
        beside = false;
        break;
      case WalkEnd::Free:
        wrong = " runs into block " + Str(walk.at) + ", which is free";
        beside = false;
        break;
      case WalkEnd::Loop:
        wrong = " comes back to block " + Str(walk.at);
        break;
      case WalkEnd::Crossed: {
        const std::int32_t owner = map_.BlockOwner(walk.at);
        wrong = " runs into block " + Str(walk.at) + " of message " +
                Str(H(owner).number) + " (record " + Str(owner) + ")";
        break;
      }
      default:
        continue;
    }
    // Named where the link is: the header for its first block, else the
    // block before.
    Report("message text in", walk.last == 0 ? map_.hdr.name : msgName,
           walk.last == 0 ? record : walk.last,
           "the text of message " + Str(h.number) + wrong, DamageKind::Damage,
           beside);
  }
}

// A post writes its text before its header: a post stopped in between
// leaves blocks nothing names.
void AreaChecker::CheckLeakedBlocks() {
  bbsdata::ReportUnownedRecords(
      map_.msg.uses,
      [&](std::int32_t record) { return map_.msg.FreeMarked(record); },
      "in a message's text", DamageKind::Leaked, reporter_);
}

// Each member's chain of messages, from its first to its last: messages to
// that member, each in no other member's chain.
void AreaChecker::CheckMemberChains() {
  for (const MemberEntry& m : map_.members) CheckMemberChain(m);
  CheckMessagesOffTheirChains();
}

void AreaChecker::CheckMemberChain(const MemberEntry& m) {
  if (m.lastTo == 0) {
    if (m.firstTo != 0) {
      ReportMember(
          m, ": first message " + Str(m.firstTo) + " but no last message");
    }
    return;
  }
  if (m.chain.end == WalkEnd::NoStart) {
    ReportMember(m, ": first message " + Str(m.firstTo) + " is on no record");
    return;
  }
  // The walk began on the record of the member's first message.
  VELTAR_ASSERT(m.chain.first != 0);
  CheckChainMessages(m);
  CheckChainEnd(m);
}

// Each message the chain passes is to the member, and names the one before
// it as its previous.
void AreaChecker::CheckChainMessages(const MemberEntry& m) {
  std::int32_t expectedPrevious = 0;
  map_.ForEach(m.chain, Chain::Member, [&](std::int32_t record) {
    const HeaderEntry& h = H(record);
    if (h.member < 0 ||
        map_.members[static_cast<std::size_t>(h.member)].name != m.name) {
      ReportChain(record, "message " + Str(h.number) + " to " +
                              Quoted(ToName(record)) + " is in the chain of " +
                              MemberWho(m));
    }
    if (h.prevTo != expectedPrevious) {
      ReportChain(record, "message " + Str(h.number) + " names " +
                              Str(h.prevTo) + " as the previous message to " +
                              Quoted(m.name) + "; the chain has " +
                              Str(expectedPrevious));
    }
    expectedPrevious = h.number;
  });
}

// How the chain ended, when not at the last message the member names.
void AreaChecker::CheckChainEnd(const MemberEntry& m) {
  const Walk& walk = m.chain;
  // Only a chain crossing another at its first record passed none.
  VELTAR_ASSERT(walk.last != 0 || walk.end == WalkEnd::Crossed);
  const HeaderEntry& end = H(walk.last != 0 ? walk.last : walk.first);
  switch (walk.end) {
    case WalkEnd::Loop:
      ReportChain(walk.last, "the messages to " + Quoted(m.name) +
                                 " come back to record " + Str(walk.at));
      break;
    case WalkEnd::Crossed:
      ReportChain(walk.at, "message " + Str(H(walk.at).number) +
                               " is in the chains of two members (" +
                               Quoted(m.name) + " and member record " +
                               Str(H(walk.at).chainOf) + ")");
      break;
    case WalkEnd::Early:
      ReportMember(m, ": the chain ends at message " + Str(end.number) +
                          ", the member names " + Str(m.lastTo) +
                          " as the last");
      break;
    case WalkEnd::NoHeader:
    case WalkEnd::Mismatch:
      ReportChain(walk.last, "message " + Str(end.number) + " names message " +
                                 Str(end.nextTo) + " on record " +
                                 Str(walk.at) + " as the next to " +
                                 Quoted(m.name) +
                                 ", which that record does not hold");
      break;
    default:
      break;
  }
}

// A message to a member that the member's chain never reaches is a notice
// the member is never shown.
void AreaChecker::CheckMessagesOffTheirChains() {
  for (std::int32_t record = 1; record <= map_.hdr.count; ++record) {
    const HeaderEntry& h = H(record);
    if (!h.present() || h.member < 0 || h.chainOf != 0) continue;
    // One that nothing reaches is leaked, and reported as that already.
    if (!h.reached()) continue;
    const MemberEntry& m = map_.members[static_cast<std::size_t>(h.member)];
    Report("member chain in", map_.hdr.name, record,
           "message " + Str(h.number) + " to " + Quoted(m.name) +
               " is not in the chain of member " + Quoted(m.name) +
               " (member record " + Str(m.record) + ")",
           DamageKind::Damage, /*beside=*/true);
  }
}

}  // namespace

bool CheckArea(bbsdata::RecordLayer& records, RecordFile& hdrFile,
               RecordFile& msgFile, RecordFile& mbrFile,
               bbsdata::DamageReporter& reporter,
               const std::function<bool()>& pause) {
  const AreaMap map =
      MapArea(records, hdrFile, msgFile, mbrFile, {.pause = pause});
  // Judged only from what was read in one go.
  if (!map.whole) return false;
  CheckAreaMap(records, hdrFile, map, reporter);
  return true;
}

void CheckAreaMap(bbsdata::RecordLayer& records, RecordFile& hdrFile,
                  const AreaMap& map, bbsdata::DamageReporter& reporter) {
  AreaChecker(records, hdrFile, map, reporter).Run();
}

}  // namespace veltar::msgbase
