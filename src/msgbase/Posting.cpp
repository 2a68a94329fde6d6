// Write order of a post. A record is on the disk before the first write
// that makes it reachable, and a record taken from a free list is on the
// disk as taken (the list's head moved on) before anything is written into
// it. Each commit covers one file; each step depends on the commits above:
//
//   1. .MSG  take a record for every text block                  commit .MSG
//   2. .MSG  write the blocks, each naming the next              commit .MSG
//   3. .HDR  take the header's record                            commit .HDR
//   4. .HDR  settle number, identifier, index places and all
//            link fields by reading; write the header whole      commit .HDR
//   5. .HDR  index slots or predecessor links (the header is reachable,
//            and its number can be looked up), the area's last message
//            (or the information block of an empty area) and the
//            recipient's newest message, which name the message by
//            number: every link that leads to it, none naming it as the
//            last                                                commit .HDR
//   6. .MBR  the member record: last, so that it never names a message
//            its newest one does not yet lead to                 commit .MBR
//   7. .HDR  the information block: the post is whole on the disk before
//            the next one takes its first record, so at most one message
//            is ever incomplete                                  commit .HDR
//
// Seven commits per post whatever its length (six when the recipient is
// no member), and one more for each growth of either file (growth commits its
// new records before the list's head names them). The .MBR lock is taken
// with the .HDR and .MSG locks, before step 1; then, before any write, the
// observer is told the plan (msgbase/PostRecovery.h), so that the post can
// be completed or taken back after a stop between any two of these writes.
#include "msgbase/Posting.h"

#include <algorithm>
#include <string>

#include "bbsdata/FreeList.h"
#include "bbsdata/NameTree.h"
#include "msgbase/AreaLocks.h"
#include "msgbase/PostRecovery.h"
#include "msgbase/Upcase.h"

namespace veltar::msgbase {

namespace {

std::int32_t NextNumber(std::int32_t number) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(number) + 1u);
}

// What the post will take, by reading only: the records the allocations of
// its `blocks` text blocks and of its header will hand out (none when no
// text is stored), each file's free-list head and record count, and the
// information block as read.
PostPlan PlanPost(MessageBase& base, const MessageHeader& header,
                  std::size_t blocks) {
  bbsdata::RecordLayer& records = base.records();
  PostPlan plan;
  plan.number = header.msgNumber();
  plan.to = header.toName();
  plan.from = header.fromName();
  plan.subject = header.subject();
  records.ReadHeader(base.hdrFile());
  records.ReadHeader(base.msgFile());
  plan.hdrFreeHead = base.hdrFile().header.freeHead();
  plan.hdrRecords = records.RecordCount(base.hdrFile());
  plan.msgFreeHead = base.msgFile().header.freeHead();
  plan.msgRecords = records.RecordCount(base.msgFile());
  plan.hdrBytes = records.SizeOrStop(base.hdrFile().file);
  plan.msgBytes = records.SizeOrStop(base.msgFile().file);
  if (blocks > 0) {
    plan.textRecords = bbsdata::PlanAllocations(
        records, base.msgFile(), static_cast<std::int32_t>(blocks));
    const std::vector<std::int32_t> taken =
        bbsdata::PlanAllocations(records, base.hdrFile(), 1);
    if (!plan.textRecords.empty() && !taken.empty()) {
      plan.headerRecord = taken.front();
    }
  }
  const AreaInfo& info = base.areaInfo();
  plan.messageCount = info.messageCount();
  plan.highestNumber = info.highestNumber();
  plan.firstNumber = info.firstNumber();
  plan.lastNumber = info.lastNumber();
  return plan;
}

// The first record of the plan that the area guards (MessageBase::
// GuardRecords), or one it would take twice: the refusal, naming its file;
// ok when the plan may be taken.
dos::Status GuardedInPlan(MessageBase& base, const PostPlan& plan) {
  auto find = [](const std::vector<NamedRecord>& list, std::int32_t record) {
    const auto at =
        std::lower_bound(list.begin(), list.end(), record,
                         [](const NamedRecord& named, std::int32_t r) {
                           return named.record < r;
                         });
    return at != list.end() && at->record == record ? &*at : nullptr;
  };
  auto refusal = [](const bbsdata::RecordFile& file, const NamedRecord& named) {
    return dos::Status::Problem(
        file.file.name, "record " + std::to_string(named.record) + " of " +
                            ShownFileName(file) + ", which " + named.namedBy +
                            " names, would be handed to this post; it writes "
                            "nothing (veltar-bbs repair mends the area)");
  };
  // A free list that loops hands the same record out again: two blocks of
  // the text would be one.
  std::vector<std::int32_t> taken = plan.textRecords;
  std::sort(taken.begin(), taken.end());
  if (const auto twice = std::adjacent_find(taken.begin(), taken.end());
      twice != taken.end()) {
    return dos::Status::Problem(
        base.msgFile().file.name,
        "record " + std::to_string(*twice) + " of " +
            ShownFileName(base.msgFile()) +
            " would be taken twice: its free list comes back to it; the post "
            "writes nothing (veltar-bbs repair mends the area)");
  }
  const GuardedRecords& guarded = base.guarded();
  for (std::int32_t record : plan.textRecords) {
    if (const NamedRecord* named = find(guarded.msg, record)) {
      return refusal(base.msgFile(), *named);
    }
  }
  if (plan.headerRecord != 0) {
    if (const NamedRecord* named = find(guarded.hdr, plan.headerRecord)) {
      return refusal(base.hdrFile(), *named);
    }
  }
  return {};
}

// Whether a header found by its number is a message a reader can show: not
// a free record, and its text starting on a block of the file that is not
// free, or no text at all (what a repair keeps of a message whose text was
// lost). A post links to no other: a link into a free record would be
// overwritten by whoever takes it, and the chain would run on through it.
// What it is not is told once, as damage the post steps around.
bool Readable(MessageBase& base, std::int32_t record,
              const MessageHeader& header, std::string_view chain) {
  bbsdata::RecordLayer& records = base.records();
  std::string problem;
  const std::int32_t first = header.firstBlock();
  if (bbsdata::IsFreeMarked(header.bytes)) {
    problem = "is a free record";
  } else if (first == 0) {
    return true;
  } else if (first < 0 || first > records.RecordCount(base.msgFile())) {
    problem = "names text block " + std::to_string(first) +
              ", which is not in the text file";
  } else if (bbsdata::ReadMarker(records, base.msgFile(), first).isFree()) {
    problem = "names text block " + std::to_string(first) + ", which is free";
  }
  if (problem.empty()) return true;
  records.damage().Report(
      {.part = "message headers in",
       .file = base.hdrFile().file.name,
       .record = record,
       .text = "message " + std::to_string(header.msgNumber()) + " on record " +
               std::to_string(record) + " " + problem + "; " +
               std::string(chain) + " not extended"});
  return false;
}

// Where the new message's neighbours are, found by reading before the
// post's first write (the text it stores may take a free block an
// unreadable neighbour's text starts on): the area's last message and, for
// a recipient who is a member, the member record and the member's newest
// message (0: none, or none a reader can show).
struct Neighbours {
  std::int32_t lastAt = 0;
  std::int32_t memberAt = 0;
  std::int32_t newestAt = 0;
  MemberRecord member;
};

Neighbours FindNeighbours(MessageBase& base, const MessageHeader& header) {
  Neighbours at;
  const AreaInfo& info = base.areaInfo();
  if (info.lastNumber() != 0) {
    MessageHeader last;
    at.lastAt = base.FindHeader(IndexKind::ByNumber, info.lastNumber(), last);
    if (at.lastAt != 0 && !Readable(base, at.lastAt, last, "area chain")) {
      at.lastAt = 0;
    }
  }
  bbsdata::RecordLayer& records = base.records();
  const bbsdata::HeaderLock mbrLock(
      records, base.mbrFile(),
      !header.toName().empty() && base.mbrFile().isOpen());
  if (!mbrLock) return at;
  at.memberAt = FindMember(base, header.toName(), at.member);
  const std::int32_t newest = at.member.lastToNumber();
  if (at.memberAt == 0 || newest == 0) return at;
  MessageHeader found;
  at.newestAt = base.FindHeader(IndexKind::ByNumber, newest, found);
  if (at.newestAt != 0 &&
      !Readable(base, at.newestAt, found, "recipient chain")) {
    // Neither the member nor the new message's recipient fields change.
    at.memberAt = 0;
    at.newestAt = 0;
  }
  return at;
}

// A thread of its own.
void SettleThread(MessageHeader& header) {
  header.setThreadRootId(header.msgId());
  header.setParentId(0);
  header.setLastReplyId(header.msgId());
  header.setThreadPrevId(0);
  header.setThreadNextId(0);
}

// The area chain: the new message follows the area's last one.
void SettleAreaLinks(MessageBase& base, MessageHeader& header,
                     std::int32_t record, Neighbours& at) {
  AreaInfo& info = base.areaInfo();
  header.setPrevNumber(info.lastNumber());
  header.setNextNumber(0);
  header.setNextRecord(0);
  if (header.prevNumber() == header.msgNumber()) {
    // A damaged block names the new number as the last (a last number above
    // the highest); never link the message to itself, not even backwards.
    base.records().damage().Report(
        {.part = "area information in",
         .file = base.hdrFile().file.name,
         .text = "the last message number " +
                 std::to_string(info.lastNumber()) +
                 " is the new message's own; area chain not extended"});
    header.setPrevNumber(0);
    at.lastAt = 0;
  } else if (at.lastAt == record) {
    at.lastAt = 0;  // a damaged index names the new record
  }
}

// The recipient chain: the new message follows the member's newest one and
// becomes the newest (the first too, for a member with none).
void SettleRecipientLinks(MessageBase& base, MessageHeader& header,
                          std::int32_t record, Neighbours& at) {
  MemberRecord& member = at.member;
  if (at.memberAt == 0) return;
  if (member.lastToNumber() == 0) {
    member.setLastToNumber(header.msgNumber());
    member.setFirstToNumber(header.msgNumber());
    header.setPrevToNumber(0);
    header.setNextToNumber(0);
    header.setNextToRecord(0);
    return;
  }
  if (member.lastToNumber() == header.msgNumber()) {
    base.records().damage().Report(
        {.part = "member record in",
         .file = base.mbrFile().file.name,
         .record = at.memberAt,
         .text = "record " + std::to_string(at.memberAt) +
                 " names the new message's own number " +
                 std::to_string(member.lastToNumber()) +
                 " as its newest; recipient chain not extended"});
    at.newestAt = 0;
  } else if (at.newestAt == record) {
    at.newestAt = 0;
  }
  if (at.newestAt != 0) {
    header.setPrevToNumber(member.lastToNumber());
    header.setNextToNumber(0);
    header.setNextToRecord(0);
    member.setLastToNumber(header.msgNumber());
  } else {
    // The member's newest message is missing: neither changes.
    at.memberAt = 0;
  }
}

// Step 6: the area's last message (or the information block of an empty
// area) and the recipient's newest message name the new one. They are read
// again: entering the header may have changed one of them (a predecessor in
// an index chain).
void LinkNeighbours(MessageBase& base, const MessageHeader& header,
                    std::int32_t record, Neighbours& at) {
  bbsdata::RecordLayer& records = base.records();
  MessageHeader neighbour;
  if (header.prevNumber() == 0) {
    AreaInfo& info = base.areaInfo();
    info.setFirstNumber(header.msgNumber());
    info.setLastNumber(header.msgNumber());
    base.WriteAreaInfo();
  } else if (at.lastAt != 0) {
    records.ReadRecord(base.hdrFile(), at.lastAt, neighbour.bytes);
    neighbour.setNextNumber(header.msgNumber());
    neighbour.setNextRecord(record);
    // The area's last message can be the member's newest too: one image
    // then carries both links.
    if (at.newestAt == at.lastAt) {
      neighbour.setNextToNumber(header.msgNumber());
      neighbour.setNextToRecord(record);
      at.newestAt = 0;
    }
    records.WriteRecord(base.hdrFile(), at.lastAt, neighbour.bytes);
  }
  if (at.newestAt != 0) {
    records.ReadRecord(base.hdrFile(), at.newestAt, neighbour.bytes);
    neighbour.setNextToNumber(header.msgNumber());
    neighbour.setNextToRecord(record);
    records.WriteRecord(base.hdrFile(), at.newestAt, neighbour.bytes);
  }
}

// LinkMessage with the neighbours as found.
void LinkWith(MessageBase& base, MessageHeader& header, std::int32_t record,
              const HeaderPlaces& places, Neighbours at) {
  if (record <= 0) return;  // record 0 is never a header
  bbsdata::RecordLayer& records = base.records();

  // Step 4: every link field is settled first, by reading only.
  SettleThread(header);
  SettleAreaLinks(base, header, record, at);
  const bbsdata::HeaderLock mbrLock(records, base.mbrFile(), at.memberAt != 0);
  SettleRecipientLinks(base, header, record, at);

  // Step 4: the header whole, on the disk before anything leads to it.
  records.WriteRecord(base.hdrFile(), record, header.bytes);
  records.CommitFile(base.hdrFile());
  // Step 5: the index entries and the neighbours' forward links, all of
  // which lead to the header and none to another, in one commit. They are
  // on the disk before anything names the new message as the last: the
  // member record (another file) and the information block (another page
  // of this one) may each reach the disk before a link written in the same
  // commit, and a name ahead of its link leaves the new message off the
  // forward walk once the next post builds on it.
  base.EnterHeader(places, record);
  LinkNeighbours(base, header, record, at);
  records.CommitFile(base.hdrFile());

  // Step 6: the member record last.
  if (at.memberAt != 0) {
    WriteMember(base, at.memberAt, at.member);
    records.CommitFile(base.mbrFile());
  }
}

std::int32_t Refuse(dos::Status* refusal, dos::Status why) {
  if (refusal != nullptr) *refusal = std::move(why);
  return 0;
}

dos::Status Problem(const bbsdata::RecordFile& file, std::string words) {
  return dos::Status::Problem(file.file.name, std::move(words));
}

// An area that did not open takes no post.
dos::Status OpenForPosts(MessageBase& base) {
  if (!base.hdrFile().isOpen()) return Problem(base.hdrFile(), "not open");
  if (!base.msgFile().isOpen()) return Problem(base.msgFile(), "not open");
  return dos::Status();
}

// The next number and a new identifier, from the information block as it
// is now: other nodes may have posted since the area was opened.
void NumberMessage(MessageBase& base, MessageHeader& header) {
  base.ReadAreaInfo();
  base.RecallTakenIds();
  base.records().dos().ConsoleWrite("Saving");
  header.setMsgNumber(NextNumber(base.areaInfo().highestNumber()));
  header.setMsgId(MakeMessageId(header, base.NextRandomPart()));
}

// The text compressed here, once, so that the blocks counted for the plan
// are the blocks the text writer takes; how many.
std::size_t PrepareText(MessageBase& base, MessageLines& lines) {
  const bool storable =
      lines.lineCount > 0 && base.msgFile().recordSize == kTextBlockSize;
  return storable
             ? PrepareMessageText(lines, base.areaInfo().compressText() != 0)
             : 0;
}

// What the post will take, worked out before its first write: held against
// the records the area guards and a list that loops, then told the
// observer (the journal).
dos::Status PlanFirst(MessageBase& base, const MessageHeader& header,
                      std::size_t blocks, PostObserver* observer) {
  const PostPlan plan = PlanPost(base, header, blocks);
  if (dos::Status guarded = GuardedInPlan(base, plan); !guarded) {
    return guarded;
  }
  if (observer != nullptr) observer->BeforeFirstWrite(plan);
  return dos::Status();
}

// The information block counts the new message as the area's last, and
// the post is whole on the disk before the next one can be in flight.
void CountInArea(MessageBase& base, const MessageHeader& header) {
  AreaInfo& info = base.areaInfo();
  info.setMessageCount(NextNumber(info.messageCount()));
  info.setHighestNumber(header.msgNumber());
  if (info.firstNumber() == 0) info.setFirstNumber(header.msgNumber());
  info.setLastNumber(header.msgNumber());
  base.WriteAreaInfo();
  base.records().CommitFile(base.hdrFile());
  base.KeepTakenIds(header.msgId());
}

}  // namespace

std::int32_t PostMessage(MessageBase& base, MessageLines& lines,
                         MessageHeader& header, dos::Status* refusal,
                         PostObserver* observer) {
  if (dos::Status open = OpenForPosts(base); !open) {
    return Refuse(refusal, std::move(open));
  }
  // The recipient's lock too, before anything is written: a lock refused
  // half-way would leave the message off its recipient's chain for good.
  const AreaLocks locks(base, /*withMembers=*/!header.toName().empty());
  if (!locks) {
    return Refuse(refusal, dos::Status::LockRefused(locks.refused()->file.name,
                                                    "its lock was refused"));
  }
  // The locks may have taken long: a file put in the place of one of the
  // run's meanwhile stops the run before anything goes into the old one.
  base.records().StopIfReplaced();
  NumberMessage(base, header);
  // The messages it will link to, found before anything is written.
  const Neighbours neighbours = FindNeighbours(base, header);
  const std::size_t blocks = PrepareText(base, lines);
  if (dos::Status planned = PlanFirst(base, header, blocks, observer);
      !planned) {
    base.ForgetTakenIds();
    return Refuse(refusal, std::move(planned));
  }
  HeaderPlaces places;
  const std::int32_t record = StoreMessage(base, header, lines,
                                           /*compress=*/false, &places);
  // Nothing stored, no header taken: the area stays as it was.
  if (record == 0) {
    base.ForgetTakenIds();
    return Refuse(refusal, Problem(base.hdrFile(),
                                   lines.lineCount > 0
                                       ? "no free message number or identifier"
                                       : "no text to store"));
  }
  LinkWith(base, header, record, places, neighbours);
  CountInArea(base, header);
  return record;
}

std::int32_t MakeMessageId(const MessageHeader& header, std::uint8_t random) {
  const bbsdata::PackedDate date = header.postedDate();
  const bbsdata::PackedTime time = header.postedTime();
  // Each field is cut to its width so a bad value cannot spill into another.
  const std::uint32_t year =
      (static_cast<std::uint32_t>(date.year) - 87u) & 31u;
  const std::uint32_t packed =
      year << 27 | (date.month & 15u) << 23 | (date.day & 31u) << 18 |
      (time.hour & 31u) << 13 | (time.minute & 63u) << 7 | (random & 127u);
  // The absolute value of the packed number read as signed, negated in
  // unsigned arithmetic; 0x80000000 stays as it is.
  const std::uint32_t magnitude =
      (packed & 0x80000000u) != 0 ? 0u - packed : packed;
  return static_cast<std::int32_t>(magnitude);
}

std::int32_t StoreMessage(MessageBase& base, MessageHeader& header,
                          MessageLines& lines, bool compress,
                          HeaderPlaces* places) {
  bbsdata::RecordLayer& records = base.records();
  const bbsdata::HeaderLock hdrLock(records, base.hdrFile());
  if (!hdrLock) return 0;
  const std::int32_t firstBlock =
      lines.lineCount > 0
          ? WriteMessageText(records, base.msgFile(), lines, compress)
          : 0;
  header.setFirstBlock(firstBlock);
  std::int32_t record = 0;
  if (firstBlock != 0) {
    record = bbsdata::AllocateRecord(records, base.hdrFile());
    if (record != 0) records.CommitFile(base.hdrFile());
    if (record != 0 && !base.PlaceHeader(header, places)) record = 0;
  }
  return record;
}

void LinkMessage(MessageBase& base, MessageHeader& header, std::int32_t record,
                 const HeaderPlaces& places) {
  LinkWith(base, header, record, places, FindNeighbours(base, header));
}

std::string MemberKey(std::string_view name) {
  std::string key(name.substr(0, mbr::kName.capacity));
  UpcaseAscii(key);
  return key;
}

std::int32_t FindMember(MessageBase& base, std::string_view name,
                        MemberRecord& member) {
  if (!base.mbrFile().isOpen()) return 0;
  MemberRecord key;
  key.setMemberName(MemberKey(name));
  const bbsdata::TreeSearchResult found = bbsdata::TreeSearch(
      base.records(), base.mbrFile(), key.bytes, CompareMemberNames);
  if (found.result != bbsdata::match || found.lastRecord == 0) return 0;
  ReadMember(base, found.lastRecord, member);
  return found.lastRecord;
}

void ReadMember(MessageBase& base, std::int32_t record, MemberRecord& member) {
  if (record > 0) {
    base.records().ReadRecord(base.mbrFile(), record, member.bytes);
  }
}

void WriteMember(MessageBase& base, std::int32_t record,
                 const MemberRecord& member) {
  if (record > 0) {
    base.records().WriteRecord(base.mbrFile(), record, member.bytes);
  }
}

std::uint8_t CompareMemberNames(ConstBytes key, ConstBytes stored) {
  const std::string a = mbr::kName.Get(key);
  const std::string b = mbr::kName.Get(stored);
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto x = static_cast<std::uint8_t>(a[i]);
    const auto y = static_cast<std::uint8_t>(b[i]);
    if (x != y) return x < y ? bbsdata::goLeft : bbsdata::goRight;
  }
  if (a.size() == b.size()) return bbsdata::match;
  return a.size() < b.size() ? bbsdata::goLeft : bbsdata::goRight;
}

}  // namespace veltar::msgbase
