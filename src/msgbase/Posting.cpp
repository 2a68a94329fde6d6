#include "msgbase/Posting.h"

#include <string>

#include "bbsdata/NameTree.h"
#include "msgbase/Upcase.h"

namespace veltar::msgbase {

namespace {

constexpr std::size_t kNameCapacity = 25;

std::int32_t NextNumber(std::int32_t number) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(number) + 1u);
}

}  // namespace

std::int32_t PostMessage(MessageBase& base, MessageLines& lines,
                         MessageHeader& header) {
  bbsdata::RecordLayer& records = base.records();
  // An area that did not open takes no post.
  if (!base.hdrFile.isOpen || !base.msgFile.isOpen) return 0;
  if (!records.LockRecordFile(base.hdrFile)) return 0;
  if (!records.LockRecordFile(base.msgFile)) {
    records.UnlockRecordFile(base.hdrFile);
    return 0;
  }

  // Other nodes may have posted since the area was opened.
  base.ReadAreaInfo();
  records.dos().ConsoleWrite("Saving");
  header.setMsgNumber(NextNumber(base.areaInfo.highestNumber()));
  header.setMsgId(MakeMessageId(header, base.NextRandomPart()));

  const std::int32_t record =
      StoreMessage(base, header, lines, base.areaInfo.compressText() != 0);
  // Nothing stored, no header taken: the area stays as it was.
  if (record != 0) {
    LinkMessage(base, header, record);
    AreaInfo& info = base.areaInfo;
    info.setMessageCount(NextNumber(info.messageCount()));
    info.setHighestNumber(header.msgNumber());
    if (info.firstNumber() == 0) info.setFirstNumber(header.msgNumber());
    info.setLastNumber(header.msgNumber());
    base.WriteAreaInfo();
  }

  records.UnlockRecordFile(base.msgFile);
  records.UnlockRecordFile(base.hdrFile);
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
                          MessageLines& lines, bool compress) {
  bbsdata::RecordLayer& records = base.records();
  if (!records.LockRecordFile(base.hdrFile)) return 0;
  const std::int32_t firstBlock =
      lines.lineCount > 0
          ? WriteMessageText(records, base.msgFile, lines, compress)
          : 0;
  header.setFirstBlock(firstBlock);
  const std::int32_t record = firstBlock != 0 ? base.LinkHeader(header, 0) : 0;
  records.UnlockRecordFile(base.hdrFile);
  return record;
}

void LinkMessage(MessageBase& base, MessageHeader& header,
                 std::int32_t record) {
  if (record <= 0) return;  // record 0 is never a header
  bbsdata::RecordLayer& records = base.records();

  header.setThreadRootId(header.msgId());
  header.setParentId(0);
  header.setLastReplyId(header.msgId());
  header.setThreadPrevId(0);
  header.setThreadNextId(0);

  // Every link field is settled first and the new header written whole
  // before any record that will name it: a run stopped in between leaves at
  // most this message out of a chain, never an older one cut off.
  AreaInfo& info = base.areaInfo;
  header.setPrevNumber(info.lastNumber());
  header.setNextNumber(0);
  header.setNextRecord(0);
  MessageHeader last;
  std::int32_t lastAt = 0;
  if (header.prevNumber() != 0) {
    lastAt = base.FindHeader(IndexKind::ByNumber, info.lastNumber(), last);
    // A damaged block can name the new message itself (a last number above
    // the highest); never link it to itself, not even backwards.
    if (lastAt == record) {
      dos::ConsoleLine(records.dos(),
                       "Damaged area information in " + base.hdrFile.file.name +
                           ": the last message number " +
                           std::to_string(info.lastNumber()) +
                           " is the new message's own; area chain not "
                           "extended");
      header.setPrevNumber(0);
      lastAt = 0;
    }
  }

  const bool recipient = !header.toName().empty() && base.mbrFile.isOpen &&
                         records.LockRecordFile(base.mbrFile);
  MemberRecord member;
  std::int32_t memberAt = 0;
  MessageHeader newest;
  std::int32_t newestAt = 0;
  if (recipient) {
    memberAt = FindMember(base, header.toName(), member);
    if (memberAt != 0 && member.lastToNumber() == 0) {
      member.setLastToNumber(header.msgNumber());
      member.setFirstToNumber(header.msgNumber());
      header.setPrevToNumber(0);
      header.setNextToNumber(0);
      header.setNextToRecord(0);
    } else if (memberAt != 0) {
      newestAt =
          base.FindHeader(IndexKind::ByNumber, member.lastToNumber(), newest);
      if (newestAt != 0 && newestAt != record) {
        header.setPrevToNumber(newest.msgNumber());
        header.setNextToNumber(0);
        header.setNextToRecord(0);
        member.setLastToNumber(header.msgNumber());
      } else {
        // The member's newest message is missing, or is the new one (a
        // damaged record): neither changes.
        if (newestAt == record) {
          dos::ConsoleLine(records.dos(),
                           "Damaged member record in " +
                               base.mbrFile.file.name + ": record " +
                               std::to_string(memberAt) +
                               " names the new message's own number " +
                               std::to_string(member.lastToNumber()) +
                               " as its newest; recipient chain not extended");
        }
        newestAt = 0;
        memberAt = 0;
      }
    }
  }

  records.WriteRecord(base.hdrFile, record, header.bytes);

  if (header.prevNumber() == 0) {
    info.setFirstNumber(header.msgNumber());
    info.setLastNumber(header.msgNumber());
    base.WriteAreaInfo();
  } else if (lastAt != 0) {
    last.setNextNumber(header.msgNumber());
    last.setNextRecord(record);
    // The area's last message can be the member's newest too: one image
    // then carries both links.
    if (newestAt == lastAt) {
      last.setNextToNumber(header.msgNumber());
      last.setNextToRecord(record);
      newestAt = 0;
    }
    records.WriteRecord(base.hdrFile, lastAt, last.bytes);
  }
  if (newestAt != 0) {
    newest.setNextToNumber(header.msgNumber());
    newest.setNextToRecord(record);
    records.WriteRecord(base.hdrFile, newestAt, newest.bytes);
  }
  if (memberAt != 0) WriteMember(base, memberAt, member);
  if (recipient) records.UnlockRecordFile(base.mbrFile);
}

std::int32_t FindMember(MessageBase& base, std::string_view name,
                        MemberRecord& member) {
  if (!base.mbrFile.isOpen) return 0;
  std::string keyName(name.substr(0, kNameCapacity));
  UpcaseAscii(keyName);
  MemberRecord key;
  key.setMemberName(keyName);
  const bbsdata::TreeSearchResult found = bbsdata::TreeSearch(
      base.records(), base.mbrFile, key.bytes, CompareMemberNames);
  if (found.result != bbsdata::match || found.lastRecord == 0) return 0;
  ReadMember(base, found.lastRecord, member);
  return found.lastRecord;
}

void ReadMember(MessageBase& base, std::int32_t record, MemberRecord& member) {
  if (record > 0) {
    base.records().ReadRecord(base.mbrFile, record, member.bytes);
  }
}

void WriteMember(MessageBase& base, std::int32_t record,
                 const MemberRecord& member) {
  if (record > 0) {
    base.records().WriteRecord(base.mbrFile, record, member.bytes);
  }
}

std::uint8_t CompareMemberNames(ConstBytes key, ConstBytes stored) {
  const std::string a = GetCounted(key, kMemberNameOffset, kNameCapacity);
  const std::string b = GetCounted(stored, kMemberNameOffset, kNameCapacity);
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
