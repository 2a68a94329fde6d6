// Before its first change the heal maps the area (msgbase/AreaMap.h) and
// takes from that map, once, which records are this post's: its header
// record when it holds the post's header (or was taken and never written),
// the text blocks the plan names that no other header's text leads to, and
// what its growths added that nothing names. A record the plan names that
// holds a message numbered before the post means the area is not the one
// the plan was made in (a backup put back, a journal of another BBS): then
// nothing is changed at all.
//
// Every step below then looks at the disk as it is now and changes only
// what this post left there, so a heal cut short is finished by the next,
// and a message another node posted since (maybe with the same number,
// when this one never reached the index) stays whole. A take-back runs in
// the post's order reversed: the member record, the neighbours' links, the
// information block, the index entries, then the records go back to the
// free lists and a partial record a growth left is cut off, each file
// committed after its step.
#include "msgbase/PostRecovery.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "bbsdata/FreeList.h"
#include "dos/Assert.h"
#include "msgbase/AreaLocks.h"
#include "msgbase/AreaMap.h"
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

class Healer {
 public:
  Healer(MessageBase& base, const PostPlan& plan)
      : base_(base), records_(base.records()), plan_(plan) {}

  HealResult Run() {
    for (bbsdata::RecordFile* file : {&base_.hdrFile(), &base_.msgFile()}) {
      records_.RefreshFileEnd(file->file);
    }
    base_.ReadAreaInfo();
    map_ = MapArea(records_, base_.hdrFile(), base_.msgFile(), base_.mbrFile());
    hdrCount_ = map_.hdr.count;
    msgCount_ = map_.msg.count;
    ours_ = ReadOurHeader();
    result_.mismatch = Mismatch();
    if (!result_.mismatch.empty()) {
      result_.outcome = HealOutcome::NotMended;
      return std::move(result_);
    }
    FindOwnRecords();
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

  // --- Whose the records are, from the map ----------------------------

  // A number handed out before the post: no message of this post's, nor
  // of one posted since, carries it.
  bool Before(std::int32_t number) const {
    return number <= plan_.highestNumber;
  }

  // What in the area does not fit the plan, for a person; empty when it
  // fits. The records the plan names were free when it was made, so only
  // this post and those posted since can hold them now; a message numbered
  // before the post on one of them means the area has gone back in time
  // (a backup put back) or the plan is of another area.
  std::string Mismatch() const {
    const std::int32_t h = plan_.headerRecord;
    if (!ours_ && map_.hdr.Holds(h)) {
      const HeaderEntry& header = map_.Header(h);
      if (header.kind == HeaderKind::Header && Before(header.number)) {
        return "record " + Str(h) + " of " + HdrName() + " holds message " +
               Str(header.number) + ", numbered before the post";
      }
    }
    for (std::int32_t t : plan_.textRecords) {
      const std::int32_t owner = map_.BlockOwner(t);
      if (owner == 0 || (ours_ && owner == h)) continue;
      if (Before(map_.Header(owner).number)) {
        return "record " + Str(t) + " of " + MsgName() +
               " holds the text of message " + Str(map_.Header(owner).number) +
               ", numbered before the post";
      }
    }
    return "";
  }

  // The end of the growths the post may have made in a file of `before`
  // records taking `planned`: those the planned records reach into, and one
  // more, which taking the last free record starts.
  static std::int64_t GrownTo(std::int32_t before,
                              const std::vector<std::int32_t>& planned) {
    std::int64_t to = before;
    for (std::int32_t r : planned) {
      while (r > to) to += bbsdata::kGrowBy;
    }
    return to + bbsdata::kGrowBy;
  }

  // The records this post alone holds, as the map shows them.
  void FindOwnRecords() {
    // Taken from the map once, before the first change.
    VELTAR_ASSERT(!ownHeader_ && ownText_.empty() && ownHdrGrowth_.empty() &&
                  ownMsgGrowth_.empty() && msgNamed_.empty());
    const std::set<std::int32_t> hdrNamed = HdrRecordsNamed();
    NoteBlocksOthersLeadTo();
    FindOwnHeaderAndText(hdrNamed);
    FindOwnHdrGrowth(hdrNamed);
    FindOwnMsgGrowth();
  }

  // .HDR records a link names that no walk passed: an index, the area or a
  // member chain ending on them.
  std::set<std::int32_t> HdrRecordsNamed() const {
    std::set<std::int32_t> named;
    for (const IndexKind kind : {IndexKind::ByNumber, IndexKind::ById}) {
      for (const Walk& walk : map_.IndexChains(kind)) {
        if (walk.end != WalkEnd::Whole) named.insert(walk.at);
      }
    }
    named.insert(map_.areaChain.at);
    for (const MemberEntry& member : map_.members) {
      named.insert(member.chain.at);
    }
    return named;
  }

  // .MSG blocks another header's text leads into: where its walk ended,
  // and, for a chain that crosses into ours, every block of ours from
  // there on.
  void NoteBlocksOthersLeadTo() {
    const std::int32_t h = plan_.headerRecord;
    for (std::int32_t r = 1; r <= map_.hdr.count; ++r) {
      const HeaderEntry& header = map_.Header(r);
      if (!header.present() || (ours_ && r == h)) continue;
      const Walk& walk = header.text;
      if (walk.end == WalkEnd::Whole) continue;
      msgNamed_.insert(walk.at);
      if (walk.end != WalkEnd::Crossed || !ours_) continue;
      for (std::int32_t b = map_.Next(Chain::Text, walk.at);
           map_.msg.Holds(b) && map_.BlockOwner(b) == h &&
           msgNamed_.insert(b).second;
           b = map_.Next(Chain::Text, b)) {
      }
    }
  }

  // The planned header record, unless it is free or another link names
  // it; the planned blocks off the free list that no other header holds.
  void FindOwnHeaderAndText(const std::set<std::int32_t>& hdrNamed) {
    const std::int32_t h = plan_.headerRecord;
    const HeaderEntry* planned = map_.hdr.Holds(h) ? &map_.Header(h) : nullptr;
    ownHeader_ = planned != nullptr && !map_.hdr.OnList(h) &&
                 !hdrNamed.contains(h) &&
                 (ours_ || planned->kind == HeaderKind::Marked);
    for (std::int32_t t : plan_.textRecords) {
      const std::int32_t owner = map_.BlockOwner(t);
      if (map_.msg.Holds(t) && !map_.msg.OnList(t) && !msgNamed_.contains(t) &&
          (owner == 0 || (ours_ && owner == h))) {
        ownText_.insert(t);
      }
    }
  }

  // What the growths added and nothing holds: carrying the free marker off
  // the list, or zeros where a page of the growth never came.
  void FindOwnHdrGrowth(const std::set<std::int32_t>& hdrNamed) {
    const std::int32_t h = plan_.headerRecord;
    const std::int64_t hdrTo =
        std::min<std::int64_t>(GrownTo(plan_.hdrRecords, {h}), hdrCount_);
    for (std::int64_t r = std::int64_t{plan_.hdrRecords} + 1; r <= hdrTo; ++r) {
      const auto record = static_cast<std::int32_t>(r);
      const HeaderEntry& entry = map_.Header(record);
      if ((ours_ && record == h) || entry.reached() ||
          hdrNamed.contains(record)) {
        continue;
      }
      if (entry.kind == HeaderKind::Marked || entry.kind == HeaderKind::Empty) {
        ownHdrGrowth_.insert(record);
      }
    }
  }

  void FindOwnMsgGrowth() {
    const std::int64_t msgTo = std::min<std::int64_t>(
        GrownTo(plan_.msgRecords, plan_.textRecords), msgCount_);
    for (std::int64_t r = std::int64_t{plan_.msgRecords} + 1; r <= msgTo; ++r) {
      const auto record = static_cast<std::int32_t>(r);
      if (map_.msg.OnList(record) || map_.BlockOwner(record) != 0 ||
          msgNamed_.contains(record)) {
        continue;
      }
      // The map read every block: a growth whose data never came is zeros.
      if (map_.msg.FreeMarked(record) ||
          map_.blocks[static_cast<std::size_t>(record)].zero) {
        ownMsgGrowth_.insert(record);
      }
    }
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

  std::string HdrName() const { return ShownFileName(base_.hdrFile()); }
  std::string MsgName() const { return ShownFileName(base_.msgFile()); }

  void TakeBack() {
    if (ours_) {
      UnlinkMember();
      UnlinkNeighbours();
      RestoreInformation();
      LeaveIndexes();
    }
    FreeHeader();
    FreeText();
    FreeGrowth(base_.hdrFile(), hdrCount_, ownHdrGrowth_, HdrName());
    FreeGrowth(base_.msgFile(), msgCount_, ownMsgGrowth_, MsgName());
    CutTail(base_.hdrFile(), map_.hdr, plan_.hdrBytes,
            HdrLinkNames(hdrCount_ + 1), HdrName());
    CutTail(base_.msgFile(), map_.msg, plan_.msgBytes,
            msgNamed_.contains(msgCount_ + 1), MsgName());
  }

  // Whether a link of the .HDR names `record` (an index, the area chain, a
  // member's chain ending there).
  bool HdrLinkNames(std::int32_t record) const {
    for (const IndexKind kind : {IndexKind::ByNumber, IndexKind::ById}) {
      for (const Walk& walk : map_.IndexChains(kind)) {
        if (walk.end != WalkEnd::Whole && walk.at == record) return true;
      }
    }
    if (map_.areaChain.at == record) return true;
    return std::any_of(
        map_.members.begin(), map_.members.end(),
        [&](const MemberEntry& m) { return m.chain.at == record; });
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
    Note("member record " + Str(at) + " of " + ShownFileName(base_.mbrFile()) +
         " no longer names message " + Str(number));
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
    if (!ownHeader_) return;
    if (FreeList(base_.hdrFile(), hdrCount_).contains(h) || Reachable()) return;
    Free(base_.hdrFile(), h, HdrName());
  }

  // The planned text blocks that are ours alone: taken and never written,
  // or written and named by nothing but our header.
  void FreeText() {
    if (base_.msgFile().recordSize != kTextBlockSize) return;
    std::set<std::int32_t> list = FreeList(base_.msgFile(), msgCount_);
    for (std::int32_t t : plan_.textRecords) {
      if (!ownText_.contains(t) || list.contains(t)) continue;
      Free(base_.msgFile(), t, MsgName());
      list.insert(t);
    }
  }

  // Records a growth added that never reached the free list: its head, or
  // its pages, never reached the disk.
  void FreeGrowth(bbsdata::RecordFile& file, std::int32_t count,
                  const std::set<std::int32_t>& own, const std::string& name) {
    const std::set<std::int32_t> list = FreeList(file, count);
    for (auto r = own.rbegin(); r != own.rend(); ++r) {
      if (!list.contains(*r)) Free(file, *r, name);
    }
  }

  // A partial record at the end of a file that grew since the plan: a
  // growth whose write stopped part-way (a full disk, a power loss). The
  // file goes back to its last whole record, never below its size before
  // the post. Only when the plan knows that size, and no link names the
  // record.
  void CutTail(bbsdata::RecordFile& file, const FileMap& map,
               std::uint32_t before, bool named, const std::string& name) {
    if (before == 0 || map.tail == 0 || named) return;
    const std::uint32_t size = records_.SizeOrStop(file.file);
    const std::uint32_t whole = std::max(map.Position(map.count + 1), before);
    if (size <= whole || size != map.size) return;
    records_.CutBack(file, whole);
    Note(name + " cut back to " + Str(whole) +
         " bytes: a growth of the post left a partial record at its end");
  }

  MessageBase& base_;
  bbsdata::RecordLayer& records_;
  const PostPlan& plan_;
  HealResult result_;
  // The area before the heal's first change, and what of it is ours.
  AreaMap map_;
  std::int32_t hdrCount_ = 0;
  std::int32_t msgCount_ = 0;
  bool ours_ = false;
  MessageHeader mine_;
  bool ownHeader_ = false;
  std::set<std::int32_t> ownText_;
  std::set<std::int32_t> ownHdrGrowth_;
  std::set<std::int32_t> ownMsgGrowth_;
  std::set<std::int32_t> msgNamed_;  // blocks other headers' texts lead to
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
