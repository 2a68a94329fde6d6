#include "msgbase/AreaCheck.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "bbsdata/NameTreeCheck.h"
#include "bbsdata/RecordCheck.h"
#include "msgbase/MessageText.h"
#include "msgbase/Posting.h"

namespace veltar::msgbase {

namespace {

using bbsdata::RecordFile;
using bbsdata::RecordUse;
using bbsdata::RecordUses;

std::string Str(std::int64_t value) { return std::to_string(value); }

std::string Quoted(std::string_view text) {
  std::string quoted(1, '"');
  quoted += text;
  quoted += '"';
  return quoted;
}

// What the check keeps of one message header: numbers only, so that a
// file of any size costs a few dozen bytes a record.
struct HeaderInfo {
  bool present = false;  // neither free nor carrying a free marker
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
  std::int32_t toMember = -1;  // index into the members, -1 for no member
};

struct Member {
  std::int32_t record = 0;
  std::string name;
  std::int32_t firstTo = 0;
  std::int32_t lastTo = 0;
};

// One area's check, a step per structure; later steps rely on what the
// earlier ones gathered (the headers, which records each file accounts
// for).
class AreaChecker {
 public:
  AreaChecker(bbsdata::RecordLayer& records, RecordFile& hdrFile,
              RecordFile& msgFile, RecordFile& mbrFile,
              bbsdata::DamageReporter& reporter,
              const std::function<bool()>& pause)
      : records_(records),
        hdrFile_(hdrFile),
        msgFile_(msgFile),
        mbrFile_(mbrFile),
        reporter_(reporter),
        pause_(pause) {}

  // False when a pause ended it early.
  bool Run();

 private:
  void Report(std::string_view part, const std::string& file,
              std::int32_t record, const std::string& text,
              bbsdata::DamageKind kind = bbsdata::DamageKind::Damage) {
    reporter_.Report({.part = part,
                      .file = file,
                      .record = record,
                      .text = text,
                      .kind = kind});
  }
  std::string ToName(std::int32_t record) {
    MessageHeader header;
    records_.ReadRecord(hdrFile_, record, header.bytes);
    return header.toName();
  }
  bool Holds(std::int32_t record) const {
    return hdr_.Holds(record) && headers_[record].present;
  }
  // Whether the check goes on: the caller's pause, between the steps, and
  // every kPauseReads records read within them (Paced).
  bool GoOn() {
    if (going_ && pause_) going_ = pause_();
    return going_;
  }
  bool Paced() { return ++reads_ % kPauseReads != 0 || GoOn(); }
  static constexpr std::int64_t kPauseReads = 64;

  void ReadHeaderBlocks();
  void ReadHeaders();
  void CheckIndex(IndexKind kind, std::vector<std::uint8_t>& inIndex);
  void CheckAreaChain();
  void CheckMessageCount();
  void CheckReachable();
  void CheckTextChains();
  void CheckMemberTree();
  void CheckMemberChains();

  bbsdata::RecordLayer& records_;
  RecordFile& hdrFile_;
  RecordFile& msgFile_;
  RecordFile& mbrFile_;
  bbsdata::DamageReporter& reporter_;
  const std::function<bool()>& pause_;
  bool going_ = true;
  std::int64_t reads_ = 0;
  RecordUses hdr_, msg_, mbr_;
  AreaInfo info_;
  std::vector<std::uint8_t> numberIndex_, idIndex_;
  std::vector<HeaderInfo> headers_;  // by .HDR record number
  // (key, record) of every message, sorted: 8 bytes a message, where a hash
  // map would take dozens.
  using KeyIndex = std::vector<std::pair<std::int32_t, std::int32_t>>;
  KeyIndex byNumber_, byId_;
  // The record of the message with that number as the host finds it: the
  // first (lowest record) the number index reaches, else the first; 0 for
  // none.
  std::int32_t RecordOfNumber(std::int32_t number) const {
    auto at =
        std::lower_bound(byNumber_.begin(), byNumber_.end(),
                         std::pair<std::int32_t, std::int32_t>{number, 0});
    if (at == byNumber_.end() || at->first != number) return 0;
    for (auto in = at; in != byNumber_.end() && in->first == number; ++in) {
      if (!inNumber_.empty() && inNumber_[in->second]) return in->second;
    }
    return at->second;
  }
  // Whether any index or the area chain reaches the record's message.
  bool Reached(std::int32_t record) const {
    return inNumber_[record] || inId_[record] || inChain_[record];
  }
  void ReportDuplicates(const KeyIndex& index, const std::string& key);
  void CheckHighestNumber();
  std::vector<std::uint8_t> inNumber_, inId_, inChain_;
  bool chainWhole_ = false;  // the area chain ran from first to last
  std::vector<Member> members_;
  std::unordered_map<std::string, std::int32_t> memberByName_;
};

bool AreaChecker::Run() {
  hdr_ = bbsdata::StartRecordUses(records_, hdrFile_);
  msg_ = bbsdata::StartRecordUses(records_, msgFile_);
  mbr_ = bbsdata::StartRecordUses(records_, mbrFile_);
  bbsdata::CheckFreeList(records_, hdrFile_, hdr_, reporter_);
  bbsdata::CheckFreeList(records_, msgFile_, msg_, reporter_);
  bbsdata::CheckFreeList(records_, mbrFile_, mbr_, reporter_);
  if (!GoOn()) return false;
  // The members first: each header then keeps its recipient as a number.
  CheckMemberTree();
  // A member lost from the tree loses its mail.
  bbsdata::ReportUnownedRecords(records_, mbrFile_, mbr_, "in the member tree",
                                bbsdata::DamageKind::Damage, reporter_);
  if (!GoOn()) return false;
  ReadHeaderBlocks();
  ReadHeaders();
  if (!GoOn()) return false;
  CheckIndex(IndexKind::ByNumber, inNumber_);
  CheckIndex(IndexKind::ById, inId_);
  CheckAreaChain();
  ReportDuplicates(byNumber_, "number");
  ReportDuplicates(byId_, "identifier");
  CheckHighestNumber();
  CheckMessageCount();
  CheckReachable();
  CheckTextChains();
  if (!GoOn()) return false;
  // A post writes its text before its header: a post stopped in between
  // leaves blocks nothing names.
  bbsdata::ReportUnownedRecords(records_, msgFile_, msg_, "in a message's text",
                                bbsdata::DamageKind::Leaked, reporter_);
  CheckMemberChains();
  return GoOn();
}

void AreaChecker::ReadHeaderBlocks() {
  records_.ReadAt(hdrFile_.file, info_.bytes.data(), kAreaInfoOffset,
                  static_cast<std::uint32_t>(info_.bytes.size()));
  numberIndex_.assign(4 * kIndexSlots, 0);
  idIndex_.assign(4 * kIndexSlots, 0);
  records_.ReadAt(hdrFile_.file, numberIndex_.data(), kNumberIndexOffset,
                  static_cast<std::uint32_t>(numberIndex_.size()));
  records_.ReadAt(hdrFile_.file, idIndex_.data(), kIdIndexOffset,
                  static_cast<std::uint32_t>(idIndex_.size()));
}

// Every record that is not free is a message header.
void AreaChecker::ReadHeaders() {
  headers_.assign(static_cast<std::size_t>(hdr_.count) + 1, HeaderInfo{});
  std::vector<std::int32_t> strayMarkers;
  MessageHeader header;
  for (std::int32_t record = 1; record <= hdr_.count; ++record) {
    if (hdr_.use[record] == RecordUse::Free) continue;
    if (!Paced()) return;
    records_.ReadRecord(hdrFile_, record, header.bytes);
    if (header.bytes[0] == 0xFF) {
      strayMarkers.push_back(record);
      continue;
    }
    HeaderInfo& h = headers_[record];
    h.present = true;
    h.number = header.msgNumber();
    h.id = header.msgId();
    h.numberNext = header.numberChainNext();
    h.idNext = header.idChainNext();
    h.firstBlock = header.firstBlock();
    h.prevNumber = header.prevNumber();
    h.nextNumber = header.nextNumber();
    h.nextRecord = header.nextRecord();
    h.prevTo = header.prevToNumber();
    h.nextTo = header.nextToNumber();
    h.nextToRecord = header.nextToRecord();
    if (auto to = memberByName_.find(MemberKey(header.toName()));
        to != memberByName_.end()) {
      h.toMember = to->second;
    }
    byNumber_.emplace_back(h.number, record);
    byId_.emplace_back(h.id, record);
  }
  bbsdata::ReportRecordRuns("free list in", hdr_.file, strayMarkers,
                            "marked free but not on the free list",
                            bbsdata::DamageKind::Leaked, reporter_);
  std::sort(byNumber_.begin(), byNumber_.end());
  std::sort(byId_.begin(), byId_.end());
}

// Only the messages something reaches: a header a stopped post never
// linked is leaked space, and the number it took may be handed out again.
void AreaChecker::CheckHighestNumber() {
  std::int32_t highest = 0, highestRecord = 0;
  for (std::int32_t record = 1; record <= hdr_.count; ++record) {
    const HeaderInfo& h = headers_[record];
    if (!h.present || !Reached(record)) continue;
    if (highestRecord == 0 || h.number > highest) {
      highest = h.number;
      highestRecord = record;
    }
  }
  if (highestRecord != 0 && highest > info_.highestNumber()) {
    Report("area information in", hdr_.file, 0,
           "area information: highest number " + Str(info_.highestNumber()) +
               ", but record " + Str(highestRecord) + " holds message " +
               Str(highest));
  }
}

// Each reached message after the first with the same key is reported,
// naming that first one (headers nothing reaches are leaked, not twins).
void AreaChecker::ReportDuplicates(const KeyIndex& index,
                                   const std::string& key) {
  std::int32_t firstKey = 0, firstRecord = 0;
  for (const auto& [value, record] : index) {
    if (!Reached(record)) continue;
    if (firstRecord == 0 || value != firstKey) {
      firstKey = value;
      firstRecord = record;
      continue;
    }
    Report("message headers in", hdr_.file, record,
           "message " + key + " " + Str(value) + " is also on record " +
               Str(firstRecord));
  }
}

// Each slot's chain: records that hold messages, each once, each hashed to
// its slot, in descending key order.
void AreaChecker::CheckIndex(IndexKind kind,
                             std::vector<std::uint8_t>& inIndex) {
  const bool byNumber = kind == IndexKind::ByNumber;
  const std::vector<std::uint8_t>& index = byNumber ? numberIndex_ : idIndex_;
  const std::string key = byNumber ? "number" : "identifier";
  const std::string indexName = byNumber ? "number index" : "identifier index";
  const std::string part = indexName + " in";
  inIndex.assign(headers_.size(), 0);
  for (int slot = 0; slot < kIndexSlots; ++slot) {
    std::int32_t record = GetI32(index, 4 * static_cast<std::size_t>(slot));
    std::int32_t from = 0;
    std::int32_t previousKey = 0;
    while (record != 0) {
      const std::string origin =
          from == 0 ? "slot " + Str(slot) + " of the " + indexName
                    : "the " + indexName + " chain link";
      std::string wrong;
      if (!hdr_.Holds(record)) {
        wrong = "outside the file (" + Str(hdr_.count) + " records)";
      } else if (!headers_[record].present) {
        wrong = "which holds no message";
      } else if (inIndex[record]) {
        wrong = "already reached in the " + indexName;
      }
      if (!wrong.empty()) {
        Report(part, hdr_.file, from,
               origin + " names record " + Str(record) + ", " + wrong);
        break;
      }
      inIndex[record] = 1;
      const HeaderInfo& h = headers_[record];
      const std::int32_t value = byNumber ? h.number : h.id;
      const int home = IndexSlot(value);
      if (home != slot) {
        Report(part, hdr_.file, record,
               key + " " + Str(value) + " belongs in slot " + Str(home) +
                   " of the " + indexName + " but hangs in slot " + Str(slot));
      }
      if (from != 0 && value >= previousKey) {
        Report(part, hdr_.file, record,
               key + " " + Str(value) + " follows " + Str(previousKey) +
                   " in slot " + Str(slot) + " of the " + indexName +
                   "; chains run in descending order");
      }
      previousKey = value;
      from = record;
      record = byNumber ? h.numberNext : h.idNext;
    }
  }
}

// The area chain, from the information block's first number to its last.
void AreaChecker::CheckAreaChain() {
  inChain_.assign(headers_.size(), 0);
  auto report = [&](std::int32_t record, const std::string& text) {
    Report(record == 0 ? "area information in" : "area chain in", hdr_.file,
           record, text);
  };
  const std::int32_t first = info_.firstNumber();
  const std::int32_t last = info_.lastNumber();
  if (first == 0) {
    if (last != 0) {
      report(0,
             "area information: first number 0 but last number " + Str(last));
    }
    return;
  }
  std::int32_t record = RecordOfNumber(first);
  if (record == 0) {
    report(0, "area information: first message " + Str(first) +
                  " is on no record");
    return;
  }
  std::int32_t expectedPrevious = 0;
  std::int32_t from = 0;
  for (;;) {
    if (inChain_[record]) {
      report(from, "the area chain comes back to record " + Str(record));
      return;
    }
    inChain_[record] = 1;
    const HeaderInfo& h = headers_[record];
    if (h.prevNumber != expectedPrevious) {
      report(record, "message " + Str(h.number) + " names " +
                         Str(h.prevNumber) +
                         " as the previous message; the area chain has " +
                         Str(expectedPrevious));
    }
    if (h.nextNumber == 0) {
      if (h.number != last) {
        report(record, "the area chain ends at message " + Str(h.number) +
                           "; the area information names " + Str(last) +
                           " as the last");
      } else {
        chainWhole_ = true;
      }
      return;
    }
    // The host reads the chain as the messages in number order.
    if (h.nextNumber <= h.number) {
      report(record, "message " + Str(h.number) + " names message " +
                         Str(h.nextNumber) +
                         " as the next; the area chain runs in ascending "
                         "number order");
    }
    const std::int32_t next = h.nextRecord;
    if (!Holds(next)) {
      report(record,
             "message " + Str(h.number) + " names record " + Str(next) +
                 " as the next in the area chain, which holds no message");
      return;
    }
    if (headers_[next].number != h.nextNumber) {
      report(record, "message " + Str(h.number) + " names message " +
                         Str(h.nextNumber) + " on record " + Str(next) +
                         " as the next, but that record holds message " +
                         Str(headers_[next].number));
      return;
    }
    expectedPrevious = h.number;
    from = record;
    record = next;
  }
}

// Every post raises the count by one, and the host's own deletions take it
// down with the message; whatever is left unlike the messages the chain
// holds is wrong. Only a whole chain is counted: a broken one is reported
// already and its count says nothing.
void AreaChecker::CheckMessageCount() {
  if (!chainWhole_ && info_.firstNumber() != 0) return;
  const auto held = std::count(inChain_.begin(), inChain_.end(), 1);
  if (info_.messageCount() == held) return;
  Report("area information in", hdr_.file, 0,
         "area information: message count " + Str(info_.messageCount()) +
             ", but the area chain holds " + Str(held) +
             (held == 1 ? " message" : " messages"));
}

// Every message is in both indexes and the area chain. One in none of them
// is what a post stopped before linking its header leaves: room lost, no
// message any reader was shown.
void AreaChecker::CheckReachable() {
  for (std::int32_t record = 1; record <= hdr_.count; ++record) {
    const HeaderInfo& h = headers_[record];
    if (!h.present) continue;
    auto report = [&](const std::string& text) {
      Report("message headers in", hdr_.file, record,
             "message " + Str(h.number) + text);
    };
    if (!Reached(record)) {
      // A post numbers its header before writing it; a record without a
      // number (zeros where a file grew and its data never came) is none.
      Report("message headers in", hdr_.file, record,
             "message " + Str(h.number) +
                 " is neither free nor in an index or the area chain",
             h.number > 0 ? bbsdata::DamageKind::Leaked
                          : bbsdata::DamageKind::Damage);
      continue;
    }
    if (!inNumber_[record]) report(" is not in the number index");
    if (!inId_[record]) report(" is not in the identifier index");
    if (!inChain_[record]) report(" is not in the area chain");
  }
}

// The text block chains: each block belongs to one message.
void AreaChecker::CheckTextChains() {
  std::vector<std::int32_t> blockOwner(static_cast<std::size_t>(msg_.count) +
                                       1);
  std::vector<std::uint8_t> block(msgFile_.recordSize);
  for (std::int32_t record = 1; record <= hdr_.count; ++record) {
    const HeaderInfo& h = headers_[record];
    if (!h.present) continue;
    const std::string* linkFile = &hdr_.file;
    std::int32_t linkRecord = record;
    for (std::int32_t at = h.firstBlock; at != 0;) {
      const std::string origin = "the text of message " + Str(h.number);
      std::string wrong;
      if (!msg_.Holds(at)) {
        wrong = " runs to block " + Str(at) + ", outside " + msg_.file + " (" +
                Str(msg_.count) + " records)";
      } else if (msg_.use[at] == RecordUse::Free) {
        wrong = " runs into block " + Str(at) + ", which is free";
      } else if (blockOwner[at] == record) {
        wrong = " comes back to block " + Str(at);
      } else if (blockOwner[at] != 0) {
        wrong = " runs into block " + Str(at) + " of message " +
                Str(headers_[blockOwner[at]].number) + " (record " +
                Str(blockOwner[at]) + ")";
      }
      if (!wrong.empty()) {
        Report("message text in", *linkFile, linkRecord, origin + wrong);
        break;
      }
      blockOwner[at] = record;
      msg_.use[at] = RecordUse::Owned;
      if (!Paced()) return;
      records_.ReadRecord(msgFile_, at, block);
      if (block[kBlockTextOffset] > kBlockTextCapacity) {
        Report("message text in", msg_.file, at,
               "text length " + Str(block[kBlockTextOffset]) + ", at most 250");
      }
      linkFile = &msg_.file;
      linkRecord = at;
      at = GetI32(block, kNextBlockOffset);
    }
  }
}

void AreaChecker::CheckMemberTree() {
  bbsdata::CheckNameTree(
      records_, mbrFile_, mbr_, bbsdata::TreeOrder::ByteWise,
      [&](std::int32_t record, ConstBytes bytes) {
        MemberRecord m;
        std::copy_n(bytes.begin(), std::min(bytes.size(), m.bytes.size()),
                    m.bytes.begin());
        memberByName_.emplace(m.memberName(),
                              static_cast<std::int32_t>(members_.size()));
        members_.push_back(
            {record, m.memberName(), m.firstToNumber(), m.lastToNumber()});
      },
      reporter_, kMemberNameCapacity);
}

// Each member's chain of messages, from its first to its last: messages to
// that member, each in no other member's chain.
void AreaChecker::CheckMemberChains() {
  std::vector<std::int32_t> chainOwner(headers_.size());
  for (const Member& m : members_) {
    const std::string who = "member " + Quoted(m.name);
    auto reportMember = [&](const std::string& text) {
      Report("member record in", mbr_.file, m.record, who + text);
    };
    auto reportChain = [&](std::int32_t record, const std::string& text) {
      Report("member chain in", hdr_.file, record, text);
    };
    if (m.lastTo == 0) {
      if (m.firstTo != 0) {
        reportMember(": first message " + Str(m.firstTo) +
                     " but no last message");
      }
      continue;
    }
    std::int32_t record = RecordOfNumber(m.firstTo);
    if (record == 0) {
      reportMember(": first message " + Str(m.firstTo) + " is on no record");
      continue;
    }
    std::int32_t expectedPrevious = 0;
    std::int32_t from = 0;
    for (;;) {
      if (chainOwner[record] == m.record) {
        reportChain(from, "the messages to " + Quoted(m.name) +
                              " come back to record " + Str(record));
        break;
      }
      if (chainOwner[record] != 0) {
        reportChain(record, "message " + Str(headers_[record].number) +
                                " is in the chains of two members (" +
                                Quoted(m.name) + " and member record " +
                                Str(chainOwner[record]) + ")");
        break;
      }
      chainOwner[record] = m.record;
      const HeaderInfo& h = headers_[record];
      if (h.toMember < 0 || members_[h.toMember].name != m.name) {
        reportChain(record, "message " + Str(h.number) + " to " +
                                Quoted(ToName(record)) +
                                " is in the chain of " + who);
      }
      if (h.prevTo != expectedPrevious) {
        reportChain(record, "message " + Str(h.number) + " names " +
                                Str(h.prevTo) + " as the previous message to " +
                                Quoted(m.name) + "; the chain has " +
                                Str(expectedPrevious));
      }
      if (h.nextTo == 0) {
        if (h.number != m.lastTo) {
          reportMember(": the chain ends at message " + Str(h.number) +
                       ", the member names " + Str(m.lastTo) + " as the last");
        }
        break;
      }
      const std::int32_t next = h.nextToRecord;
      if (!Holds(next) || headers_[next].number != h.nextTo) {
        reportChain(record, "message " + Str(h.number) + " names message " +
                                Str(h.nextTo) + " on record " + Str(next) +
                                " as the next to " + Quoted(m.name) +
                                ", which that record does not hold");
        break;
      }
      expectedPrevious = h.number;
      from = record;
      record = next;
    }
  }
  // A message to a member that the member's chain never reaches is a
  // notice the member is never shown.
  for (std::int32_t record = 1; record <= hdr_.count; ++record) {
    const HeaderInfo& h = headers_[record];
    if (!h.present || h.toMember < 0 || chainOwner[record] != 0) continue;
    // One that nothing reaches is leaked, and reported as that already.
    if (!inNumber_[record] && !inId_[record] && !inChain_[record]) continue;
    const Member& m = members_[h.toMember];
    Report("member chain in", hdr_.file, record,
           "message " + Str(h.number) + " to " + Quoted(m.name) +
               " is not in the chain of member " + Quoted(m.name) +
               " (member record " + Str(m.record) + ")");
  }
}

}  // namespace

bool CheckArea(bbsdata::RecordLayer& records, RecordFile& hdrFile,
               RecordFile& msgFile, RecordFile& mbrFile,
               bbsdata::DamageReporter& reporter,
               const std::function<bool()>& pause) {
  return AreaChecker(records, hdrFile, msgFile, mbrFile, reporter, pause).Run();
}

}  // namespace veltar::msgbase
