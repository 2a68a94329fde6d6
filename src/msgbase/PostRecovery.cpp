// Every step below looks at the disk as it is now and changes only what
// this post left there, so a heal cut short is finished by the next, and a
// message another node posted since (maybe with the same number, when this
// one never reached the index) stays whole. A take-back runs in the post's
// order reversed: the member record, the neighbours' links, the information
// block, the index entries, then the records go back to the free lists,
// each file committed after its step.
#include "msgbase/PostRecovery.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "bbsdata/FreeList.h"
#include "msgbase/AreaLocks.h"
#include "msgbase/Posting.h"

namespace veltar::msgbase {

namespace {

std::string Str(std::int64_t value) { return std::to_string(value); }

// Counts and numbers of a damaged block may lie anywhere; they wrap as the
// post's own arithmetic does rather than overflow.
std::int32_t Plus(std::int32_t value, std::int64_t delta) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) +
                                   static_cast<std::uint32_t>(delta));
}

std::string BaseName(const std::string& path) {
  const std::size_t at = path.find_last_of("\\/:");
  return at == std::string::npos ? path : path.substr(at + 1);
}

class Healer {
 public:
  Healer(MessageBase& base, const PostPlan& plan)
      : base_(base), records_(base.records()), plan_(plan) {}

  HealResult Run() {
    for (bbsdata::RecordFile* file : {&base_.hdrFile(), &base_.msgFile()}) {
      records_.RefreshFileEnd(file->file);
    }
    base_.ReadAreaInfo();
    hdrCount_ = records_.RecordCount(base_.hdrFile());
    msgCount_ = records_.RecordCount(base_.msgFile());
    ours_ = ReadOurHeader();
    if (ours_ && Whole()) {
      Settle();
    } else {
      TakeBack();
    }
    base_.ReadAreaInfo();
    return std::move(result_);
  }

 private:
  // --- Reading ---------------------------------------------------------

  bool InHdr(std::int32_t record) const {
    return record > 0 && record <= hdrCount_;
  }
  bool InMsg(std::int32_t record) const {
    return record > 0 && record <= msgCount_;
  }

  bool FreeMarked(bbsdata::RecordFile& file, std::int32_t record) {
    bbsdata::FreeRecordMarker marker;
    std::uint32_t position = 0;
    if (!records_.RecordPosition(file, record, &position)) return false;
    records_.ReadAt(file.file, marker.bytes.data(), position,
                    bbsdata::freemark::kFlag.size);
    return marker.isFree();
  }

  // The records on the free list from its head, as far as it is sound.
  std::set<std::int32_t> FreeList(bbsdata::RecordFile& file,
                                  std::int32_t count) {
    records_.ReadHeader(file);
    const bbsdata::FreeListWalk walk =
        bbsdata::WalkFreeList(records_, file, count);
    return std::set<std::int32_t>(walk.records.begin(), walk.records.end());
  }

  bool ReadHdr(std::int32_t record, MessageHeader& header) {
    if (!InHdr(record)) return false;
    records_.ReadRecord(base_.hdrFile(), record, header.bytes);
    return !bbsdata::IsFreeMarked(header.bytes);
  }

  // The header record of a number by the number index; 0 when none (or
  // when it is our own record, which is never its own neighbour).
  std::int32_t Find(std::int32_t number, MessageHeader& header) {
    if (number == 0) return 0;
    const std::int32_t at =
        base_.FindHeader(IndexKind::ByNumber, number, header);
    return at == plan_.headerRecord || !InHdr(at) ? 0 : at;
  }

  // Whether record h carries our header: not free, naming our first text
  // block, from and to whom and about what was planned. Its number may lie
  // above the planned one (a clash in a damaged index moves it up).
  bool ReadOurHeader() {
    const std::int32_t h = plan_.headerRecord;
    if (plan_.textRecords.empty() || !ReadHdr(h, mine_)) return false;
    return mine_.firstBlock() == plan_.textRecords.front() &&
           mine_.toName() == plan_.to && mine_.fromName() == plan_.from &&
           mine_.subject() == plan_.subject;
  }

  // Walks the chain of `kind` from the slot of our key, bounded and
  // loop-safe, calling `visit(previous, record)` for each record; stops
  // where visit returns false.
  void WalkChain(IndexKind kind,
                 const std::function<bool(std::int32_t, std::int32_t,
                                          const MessageHeader&)>& visit) {
    const int slot = IndexSlot(HeaderKey(mine_, kind));
    std::set<std::int32_t> seen;
    std::int32_t previous = 0;
    MessageHeader header;
    for (std::int32_t record = base_.ReadIndexSlot(kind, slot);
         InHdr(record) && seen.insert(record).second;) {
      records_.ReadRecord(base_.hdrFile(), record, header.bytes);
      if (!visit(previous, record, header)) return;
      previous = record;
      record = ChainLink(header, kind);
    }
  }

  bool Indexed(IndexKind kind) {
    bool found = false;
    WalkChain(kind,
              [&](std::int32_t, std::int32_t record, const MessageHeader&) {
                found = record == plan_.headerRecord;
                return !found;
              });
    return found;
  }

  bool NumberOnAnother() {
    bool twin = false;
    WalkChain(IndexKind::ByNumber, [&](std::int32_t, std::int32_t record,
                                       const MessageHeader& h) {
      twin = record != plan_.headerRecord && !bbsdata::IsFreeMarked(h.bytes) &&
             h.msgNumber() == mine_.msgNumber();
      return !twin;
    });
    return twin;
  }

  // The message a later post linked behind ours in a chain: the record our
  // forward link names, carrying the number it names. Ours was the last of
  // both chains when it was posted, so only a later post links behind it;
  // our forward links are read from our header, which this heal never
  // rewrites, so the answer stays the same when a heal is run again.
  std::int32_t Successor(std::int32_t record, std::int32_t number,
                         MessageHeader& header) {
    if (!InHdr(record) || record == plan_.headerRecord || number == 0) return 0;
    if (!ReadHdr(record, header)) return 0;
    return header.msgNumber() == number ? record : 0;
  }
  std::int32_t NextInArea(MessageHeader& header) {
    return Successor(mine_.nextRecord(), mine_.nextNumber(), header);
  }
  std::int32_t NextToRecipient(MessageHeader& header) {
    return Successor(mine_.nextToRecord(), mine_.nextToNumber(), header);
  }

  // Whether the number index gives our record for our number: where it
  // gives another, the number is that message's (ours never indexed).
  bool OwnNumber() {
    MessageHeader header;
    return base_.FindHeader(IndexKind::ByNumber, mine_.msgNumber(), header) ==
           plan_.headerRecord;
  }

  bool AreaLinked() {
    if (mine_.prevNumber() == 0) return true;
    MessageHeader previous;
    return Find(mine_.prevNumber(), previous) != 0 &&
           previous.nextRecord() == plan_.headerRecord;
  }

  bool RecipientLinked() {
    MemberRecord member;
    if (FindMember(base_, plan_.to, member) == 0) return true;
    const std::int32_t number = mine_.msgNumber();
    MessageHeader next;
    const bool followed = NextToRecipient(next) != 0;
    const bool newest = member.lastToNumber() == number || followed;
    if (mine_.prevToNumber() != 0) {
      MessageHeader previous;
      return Find(mine_.prevToNumber(), previous) != 0 &&
             previous.nextToRecord() == plan_.headerRecord && newest;
    }
    if (member.lastToNumber() == number) return true;
    if (member.firstToNumber() == number && followed) return true;
    // A member record naming a message that is not there: the post leaves
    // such a member as it is.
    MessageHeader missing;
    return member.lastToNumber() != 0 &&
           base_.FindHeader(IndexKind::ByNumber, member.lastToNumber(),
                            missing) == 0;
  }

  bool Whole() {
    return Indexed(IndexKind::ByNumber) && Indexed(IndexKind::ById) &&
           !NumberOnAnother() && AreaLinked() && RecipientLinked();
  }

  // Messages reached by number above the highest number the post saw, up
  // to the highest now: the posts made since, ours among them.
  std::int32_t PostsSince(std::int32_t highest) {
    std::int32_t count = 0;
    const std::int64_t from = std::int64_t{plan_.highestNumber} + 1;
    if (highest < from || highest - from >= hdrCount_) return -1;
    MessageHeader header;
    for (std::int64_t n = from; n <= highest; ++n) {
      if (base_.FindHeader(IndexKind::ByNumber, static_cast<std::int32_t>(n),
                           header) != 0) {
        ++count;
      }
    }
    return count;
  }

  // --- Completing ------------------------------------------------------

  // Our message is whole; the information block may still be behind it.
  void Settle() {
    AreaInfo& info = base_.areaInfo();
    const std::int32_t number = mine_.msgNumber();
    result_.number = number;
    if (info.highestNumber() == plan_.highestNumber) {
      // As the post's last step writes it.
      info.setMessageCount(Plus(info.messageCount(), 1));
      info.setHighestNumber(number);
      if (info.firstNumber() == 0) info.setFirstNumber(number);
      info.setLastNumber(number);
    } else {
      // Another node posted since and wrote the block; ours is counted
      // when the count holds every message posted since.
      const std::int32_t since = PostsSince(info.highestNumber());
      if (since < 0 || info.highestNumber() < number ||
          info.messageCount() != Plus(plan_.messageCount, since - 1)) {
        return;  // whole and counted
      }
      info.setMessageCount(Plus(info.messageCount(), 1));
      if (info.firstNumber() == 0) info.setFirstNumber(number);
    }
    base_.WriteAreaInfo();
    records_.CommitFile(base_.hdrFile());
    result_.outcome = HealOutcome::Completed;
  }

  // --- Taking back -----------------------------------------------------

  void Note(std::string text) {
    result_.undone.push_back(std::move(text));
    result_.outcome = HealOutcome::TakenBack;
  }

  std::string HdrName() const { return BaseName(base_.hdrFile().file.name); }
  std::string MsgName() const { return BaseName(base_.msgFile().file.name); }

  void TakeBack() {
    if (ours_) {
      UnlinkMember();
      UnlinkNeighbours();
      RestoreInformation();
      LeaveIndexes();
    }
    FreeHeader();
    FreeText();
    FreeGrowth(base_.hdrFile(), plan_.hdrRecords, hdrCount_,
               {plan_.headerRecord}, HdrName());
    FreeGrowth(base_.msgFile(), plan_.msgRecords, msgCount_, plan_.textRecords,
               MsgName());
  }

  // The member record names our message only where the number index still
  // gives our record for its number: the same number on another node's
  // message (ours never indexed) is that message's.
  void UnlinkMember() {
    if (!base_.mbrFile().isOpen()) return;
    MemberRecord member;
    const std::int32_t at = FindMember(base_, plan_.to, member);
    const std::int32_t number = mine_.msgNumber();
    if (at == 0 ||
        (member.lastToNumber() != number && member.firstToNumber() != number)) {
      return;
    }
    if (!OwnNumber()) return;
    MessageHeader next;
    const std::int32_t nextAt = NextToRecipient(next);
    if (member.lastToNumber() == number && nextAt == 0) {
      member.setLastToNumber(mine_.prevToNumber());
    }
    if (member.firstToNumber() == number) {
      member.setFirstToNumber(nextAt != 0 ? next.msgNumber() : 0);
    }
    WriteMember(base_, at, member);
    records_.CommitFile(base_.mbrFile());
    Note("member record " + Str(at) + " of " +
         BaseName(base_.mbrFile().file.name) + " no longer names message " +
         Str(number));
  }

  // The neighbours in the area chain and the recipient chain are joined
  // past our message again (one image where they are the same record).
  void UnlinkNeighbours() {
    std::map<std::int32_t, MessageHeader> changed;
    auto image = [&](std::int32_t record) -> MessageHeader& {
      auto [it, added] = changed.try_emplace(record);
      if (added) records_.ReadRecord(base_.hdrFile(), record, it->second.bytes);
      return it->second;
    };
    MessageHeader scratch;
    const std::int32_t number = mine_.msgNumber();
    const std::int32_t nextTo = NextToRecipient(scratch);
    const std::int32_t nextToNumber = nextTo != 0 ? scratch.msgNumber() : 0;
    const bool nextToLinksBack =
        nextTo != 0 && scratch.prevToNumber() == number;
    const std::int32_t next = NextInArea(scratch);
    const std::int32_t nextNumber = next != 0 ? scratch.msgNumber() : 0;
    const bool nextLinksBack = next != 0 && scratch.prevNumber() == number;

    if (const std::int32_t at = Find(mine_.prevToNumber(), scratch);
        at != 0 && scratch.nextToRecord() == plan_.headerRecord) {
      MessageHeader& h = image(at);
      h.setNextToNumber(nextToNumber);
      h.setNextToRecord(nextTo);
    }
    if (nextToLinksBack) image(nextTo).setPrevToNumber(mine_.prevToNumber());
    if (const std::int32_t at = Find(mine_.prevNumber(), scratch);
        at != 0 && scratch.nextRecord() == plan_.headerRecord) {
      MessageHeader& h = image(at);
      h.setNextNumber(nextNumber);
      h.setNextRecord(next);
    }
    if (nextLinksBack) image(next).setPrevNumber(mine_.prevNumber());
    if (changed.empty()) return;
    for (const auto& [record, header] : changed) {
      records_.WriteRecord(base_.hdrFile(), record, header.bytes);
      Note("record " + Str(record) + " of " + HdrName() +
           " no longer links to record " + Str(plan_.headerRecord));
    }
    records_.CommitFile(base_.hdrFile());
  }

  void RestoreInformation() {
    AreaInfo& info = base_.areaInfo();
    const AreaInfo before = info;
    const std::int32_t number = mine_.msgNumber();
    const bool own = OwnNumber();
    if (info.highestNumber() == plan_.highestNumber) {
      // No post was completed since: the empty area's step is undone.
      info.setFirstNumber(plan_.firstNumber);
      info.setLastNumber(plan_.lastNumber);
      info.setMessageCount(plan_.messageCount);
    } else if (own && info.highestNumber() == number) {
      // Our own last step reached the disk, its links did not all.
      info.setMessageCount(plan_.messageCount);
      info.setHighestNumber(plan_.highestNumber);
      info.setFirstNumber(plan_.firstNumber);
      info.setLastNumber(plan_.lastNumber);
    } else {
      // Another node posted since: what names our number is joined past
      // it (only while the number is ours), and the count is the count
      // before and the messages posted since, ours not among them.
      MessageHeader next;
      const std::int32_t nextAt = NextInArea(next);
      if (own && info.firstNumber() == number) {
        info.setFirstNumber(nextAt != 0 ? next.msgNumber() : 0);
      }
      if (own && info.lastNumber() == number && nextAt == 0) {
        info.setLastNumber(mine_.prevNumber());
      }
      const std::int32_t since = PostsSince(info.highestNumber());
      if (since >= 0) {
        const bool counted = own && number > plan_.highestNumber &&
                             number <= info.highestNumber();
        info.setMessageCount(
            Plus(plan_.messageCount, since - (counted ? 1 : 0)));
      }
    }
    if (info.bytes == before.bytes) return;
    base_.WriteAreaInfo();
    records_.CommitFile(base_.hdrFile());
    Note("area information of " + HdrName() + " no longer counts message " +
         Str(number));
  }

  // Wherever a slot or a chain link names our record, it names our own
  // chain link instead.
  void LeaveIndexes() {
    bool changed = false;
    for (IndexKind kind : {IndexKind::ByNumber, IndexKind::ById}) {
      const char* name = kind == IndexKind::ByNumber ? "number" : "identifier";
      WalkChain(kind, [&](std::int32_t previous, std::int32_t record,
                          const MessageHeader&) {
        if (record != plan_.headerRecord) return true;
        const std::int32_t link = ChainLink(mine_, kind);
        const int slot = IndexSlot(HeaderKey(mine_, kind));
        if (previous == 0) {
          base_.WriteIndexSlot(kind, slot, link);
          Note(std::string(name) + " index slot " + Str(slot) +
               " no longer names record " + Str(record));
        } else {
          MessageHeader before;
          records_.ReadRecord(base_.hdrFile(), previous, before.bytes);
          SetChainLink(before, kind, link);
          records_.WriteRecord(base_.hdrFile(), previous, before.bytes);
          Note(std::string(name) + " chain of record " + Str(previous) +
               " no longer names record " + Str(record));
        }
        changed = true;
        return false;
      });
    }
    if (changed) records_.CommitFile(base_.hdrFile());
  }

  bool Reachable() {
    return ours_ && (Indexed(IndexKind::ByNumber) || Indexed(IndexKind::ById));
  }

  void Free(bbsdata::RecordFile& file, std::int32_t record,
            const std::string& name) {
    bbsdata::FreeRecord(records_, file, record);
    Note("record " + Str(record) + " of " + name + " freed");
  }

  // Our header record, or the record taken for it and never written.
  void FreeHeader() {
    const std::int32_t h = plan_.headerRecord;
    if (!InHdr(h) || (!ours_ && !FreeMarked(base_.hdrFile(), h))) return;
    if (FreeList(base_.hdrFile(), hdrCount_).contains(h) || Reachable()) return;
    Free(base_.hdrFile(), h, HdrName());
  }

  // The records of our text chain, read from our header before it was
  // freed (the free marker covers none of its first-block field).
  std::set<std::int32_t> OurTextChain() {
    std::set<std::int32_t> chain;
    if (!ours_) return chain;
    std::vector<std::uint8_t> block(base_.msgFile().recordSize);
    for (std::int32_t record = mine_.firstBlock();
         InMsg(record) && chain.insert(record).second;) {
      records_.ReadRecord(base_.msgFile(), record, block);
      record = msg::kNextBlock.Get(block);
    }
    return chain;
  }

  // The text records of the messages posted since, which another node may
  // have been handed where our taking never reached the disk.
  std::set<std::int32_t> OthersText() {
    std::set<std::int32_t> owned;
    const std::int64_t highest = base_.areaInfo().highestNumber();
    std::vector<std::uint8_t> block(base_.msgFile().recordSize);
    MessageHeader header;
    // Up to the highest number now, and on past it while numbers are taken:
    // a post whose own last step is missing has not raised the highest.
    std::int64_t steps = 0;
    for (std::int64_t n = std::int64_t{plan_.highestNumber} + 1;
         n <= std::numeric_limits<std::int32_t>::max() && steps <= hdrCount_;
         ++n, ++steps) {
      const std::int32_t at = base_.FindHeader(
          IndexKind::ByNumber, static_cast<std::int32_t>(n), header);
      if (at == 0 && n > highest) break;
      if (at == 0 || (ours_ && at == plan_.headerRecord)) continue;
      for (std::int32_t record = header.firstBlock();
           InMsg(record) && owned.insert(record).second;) {
        records_.ReadRecord(base_.msgFile(), record, block);
        record = msg::kNextBlock.Get(block);
      }
    }
    return owned;
  }

  void FreeText() {
    if (plan_.textRecords.empty() ||
        base_.msgFile().recordSize != kTextBlockSize) {
      return;
    }
    const std::set<std::int32_t> chain = OurTextChain();
    const std::set<std::int32_t> others = OthersText();
    std::set<std::int32_t> list = FreeList(base_.msgFile(), msgCount_);
    for (std::int32_t t : plan_.textRecords) {
      if (!InMsg(t) || list.contains(t)) continue;
      // Free-marked off the list: taken and never written. Else a text
      // block: ours unless a message posted since holds it.
      if (FreeMarked(base_.msgFile(), t) || chain.contains(t) ||
          !others.contains(t)) {
        Free(base_.msgFile(), t, MsgName());
        list.insert(t);
      }
    }
  }

  // Records a growth added that never reached the free list: its head, or
  // its pages, never reached the disk.
  void FreeGrowth(bbsdata::RecordFile& file, std::int32_t before,
                  std::int32_t now, const std::vector<std::int32_t>& planned,
                  const std::string& name) {
    if (now <= before || before < 0) return;
    // The end of the growths the plan itself reaches into, from the count
    // before.
    std::int64_t grownTo = before;
    for (std::int32_t r : planned) {
      while (r > grownTo && grownTo < now) grownTo += bbsdata::kGrowBy;
    }
    const std::set<std::int32_t> list = FreeList(file, now);
    std::vector<std::uint8_t> image(file.recordSize);
    for (std::int32_t r = now; r > before; --r) {
      if (list.contains(r) ||
          (&file == &base_.hdrFile() && ours_ && r == plan_.headerRecord)) {
        continue;
      }
      // Free-marked, or all zeros inside our own growth: its page never
      // reached the disk, and nothing was ever written there.
      records_.ReadRecord(file, r, image);
      const bool zeros =
          r <= grownTo && std::all_of(image.begin(), image.end(),
                                      [](std::uint8_t b) { return b == 0; });
      if (bbsdata::IsFreeMarked(image) || zeros) Free(file, r, name);
    }
  }

  MessageBase& base_;
  bbsdata::RecordLayer& records_;
  const PostPlan& plan_;
  HealResult result_;
  std::int32_t hdrCount_ = 0;
  std::int32_t msgCount_ = 0;
  bool ours_ = false;
  MessageHeader mine_;
};

}  // namespace

HealResult HealInterruptedPost(MessageBase& base, const PostPlan& plan) {
  // Nothing is mended in an area whose files are not open; a lock refused
  // has been told by the record layer, and nothing is changed then either.
  if (!base.hdrFile().isOpen() || !base.msgFile().isOpen()) return {};
  const AreaLocks locks(base);
  if (!locks) {
    HealResult refused;
    refused.locked = false;
    return refused;
  }
  // The locks may have taken long: a file put in the place of one of the
  // run's meanwhile stops the run before anything goes into the old one.
  base.records().StopIfReplaced();
  return Healer(base, plan).Run();
}

}  // namespace veltar::msgbase
