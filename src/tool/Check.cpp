// veltar-bbs check: reads every structure the run relies on and names each
// inconsistency with its file and record. Nothing is written. Each file's
// header lock is held only while that file's structure is read (an area's
// three files together, locked in the order a posting node locks them).
#include <algorithm>
#include <array>
#include <functional>
#include <unordered_map>
#include <vector>

#include "bbsdata/NameTree.h"
#include "msgbase/MessageText.h"
#include "msgbase/Posting.h"
#include "msgbase/Upcase.h"
#include "run/Json.h"
#include "tool/Commands.h"

namespace veltar::tool {

namespace {

using bbsdata::ConstBytes;
using bbsdata::GetCounted;
using bbsdata::GetI32;
using bbsdata::RecordFile;
using bbsdata::RecordLimits;

constexpr std::uint32_t kRecordHeaderSize = 12;

// What a record of a file is, as far as the check has seen.
enum RecordState : std::uint8_t { kUnseen = 0, kFree = 1, kOwned = 2 };

enum class TreeOrder {
  Bytes,  // byte-wise, as a member search compares
  Names,  // byte-wise or ignoring ASCII case: the run never searches these
};

std::string Str(std::int64_t value) { return std::to_string(value); }

std::string Quoted(std::string_view text) {
  std::string quoted(1, '"');
  quoted += text;
  quoted += '"';
  return quoted;
}

std::string Upper(std::string text) {
  msgbase::UpcaseAscii(text);
  return text;
}

bool InOrder(const std::string& before, const std::string& after,
             TreeOrder order) {
  if (before.compare(after) < 0) return true;
  return order == TreeOrder::Names && Upper(before).compare(Upper(after)) < 0;
}

// One file's records as the check sees them.
struct Frame {
  std::string path;
  std::int32_t count = 0;
  std::vector<std::uint8_t> state;  // by record number
};

// What the check keeps of one message header.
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
  std::string toName;
};

struct Member {
  std::int32_t record = 0;
  std::string name;
  std::int32_t firstTo = 0;
  std::int32_t lastTo = 0;
};

class Checker {
 public:
  Checker(Session& session, Output& out, bool json)
      : session_(session),
        records_(session.records),
        dos_(session.dos),
        out_(out),
        json_(json) {}

  void CheckUsers();
  std::vector<bbsdata::SubboardEntry> CheckSubboards();
  void CheckArea(const bbsdata::SubboardEntry& area);
  int Finish();

 private:
  struct Problem {
    std::string file;
    std::int32_t record = 0;
    std::string text;
  };

  void Report(const std::string& file, std::int32_t record, std::string text);
  void Unreadable(const std::string& file, std::string reason);
  bool Open(RecordFile& file, const std::string& path,
            const RecordLimits& limits);
  void Close(RecordFile& file) { records_.CloseRecordFile(file); }
  Frame StartFrame(RecordFile& file);
  void CheckFreeList(RecordFile& file, Frame& frame);
  void CheckTree(RecordFile& file, Frame& frame, TreeOrder order,
                 const std::function<void(std::int32_t, ConstBytes)>& visit);
  // Records not yet seen, in runs of consecutive numbers; a record still
  // carrying a free marker is named so.
  void ReportUnowned(RecordFile& file, Frame& frame, std::string_view what);
  void ReportRuns(const std::string& path,
                  const std::vector<std::int32_t>& list, std::string_view what);
  void CheckIndex(const Frame& hdr, std::vector<HeaderInfo>& headers,
                  ConstBytes index, bool byNumber,
                  std::vector<std::uint8_t>& inIndex);

  Session& session_;
  bbsdata::RecordLayer& records_;
  dos::Dos& dos_;
  Output& out_;
  bool json_;
  std::vector<std::string> checked_;
  std::vector<std::string> skippedAreas_;
  std::vector<Problem> problems_;
  std::vector<Problem> unreadable_;
};

void Checker::Report(const std::string& file, std::int32_t record,
                     std::string text) {
  if (!json_) {
    out_.Line(file + ": " + (record > 0 ? "record " + Str(record) + ": " : "") +
              text);
    out_.Flush();
  }
  problems_.push_back({file, record, std::move(text)});
}

void Checker::Unreadable(const std::string& file, std::string reason) {
  if (!json_) {
    out_.Line(file + ": could not be read: " + reason);
    out_.Flush();
  }
  unreadable_.push_back({file, 0, std::move(reason)});
}

bool Checker::Open(RecordFile& file, const std::string& path,
                   const RecordLimits& limits) {
  checked_.push_back(path);
  // The header is looked at first through a file of its own, so that a
  // damaged one is named here rather than refused without a word.
  bbsdata::DosFile probe;
  probe.SetName(path);
  const bbsdata::OpenResult opened = records_.OpenDosFile(probe);
  if (!opened) {
    Unreadable(path, session_.WhyNotOpen(path, opened));
    return false;
  }
  std::uint32_t size = 0;
  std::array<std::uint8_t, kRecordHeaderSize> head{};
  std::uint32_t got = 0;
  dos::DosError code = dos_.FileSize(probe.handle, &size);
  if (code == dos::kOk) {
    code = dos_.Read(probe.handle, 0, head.data(), kRecordHeaderSize, &got);
  }
  records_.CloseDosFile(probe);
  if (code != dos::kOk) {
    Unreadable(path, "DOS error " + Str(code));
    return false;
  }
  if (got < kRecordHeaderSize) {
    Report(path, 0,
           "the file is " + Str(size) + " bytes, shorter than its header");
    return false;
  }
  const std::uint16_t recordSize = bbsdata::GetU16(head, 2);
  const std::int32_t dataStart = GetI32(head, 4);
  const std::uint16_t minSize =
      std::max<std::uint16_t>(limits.minRecordSize, 6);
  const std::int32_t minStart =
      std::max<std::int32_t>(limits.minDataStart, kRecordHeaderSize);
  bool sound = true;
  if (recordSize < minSize || recordSize > limits.maxRecordSize) {
    Report(path, 0,
           "header: record size " + Str(recordSize) + ", expected " +
               Str(minSize) + " to " + Str(limits.maxRecordSize));
    sound = false;
  }
  if (dataStart < minStart) {
    Report(path, 0,
           "header: data start " + Str(dataStart) + ", at least " +
               Str(minStart) + " expected");
    sound = false;
  } else if (size < static_cast<std::uint32_t>(dataStart)) {
    Report(path, 0,
           "the file is " + Str(size) + " bytes, shorter than its data start " +
               Str(dataStart));
    sound = false;
  }
  if (!sound) return false;
  file.file.SetName(path);
  if (!records_.OpenRecordFile(file, limits)) {
    Unreadable(path, "its header lock could not be had");
    return false;
  }
  const std::uint32_t tail =
      (size - static_cast<std::uint32_t>(dataStart)) % recordSize;
  if (tail != 0) {
    Report(path, 0,
           "the file ends in a partial record of " + Str(tail) + " bytes");
  }
  return true;
}

Frame Checker::StartFrame(RecordFile& file) {
  Frame frame;
  frame.path = file.file.name;
  records_.ReadHeader(file);
  frame.count = records_.RecordCount(file);
  frame.state.assign(static_cast<std::size_t>(frame.count) + 1, kUnseen);
  return frame;
}

void Checker::CheckFreeList(RecordFile& file, Frame& frame) {
  std::int32_t record = file.header.freeHead();
  std::int32_t from = 0;  // the record whose link names `record`
  while (record != 0) {
    const std::string origin = from == 0 ? "header: the free list starts at"
                                         : "the free list goes on to";
    if (record < 1 || record > frame.count) {
      Report(frame.path, from,
             origin + " record " + Str(record) + ", outside the file (" +
                 Str(frame.count) + " records)");
      return;
    }
    if (frame.state[record] == kFree) {
      Report(frame.path, from,
             "the free list comes back to record " + Str(record));
      return;
    }
    bbsdata::FreeRecordMarker marker;
    std::uint32_t position = 0;
    records_.RecordPosition(file, record, &position);
    records_.ReadAt(file.file, marker.bytes.data(), position,
                    static_cast<std::uint32_t>(marker.bytes.size()));
    if (!marker.isFree()) {
      Report(frame.path, record, "on the free list but not marked free");
      return;
    }
    frame.state[record] = kFree;
    from = record;
    record = marker.nextFree();
  }
}

void Checker::CheckTree(
    RecordFile& file, Frame& frame, TreeOrder order,
    const std::function<void(std::int32_t, ConstBytes)>& visit) {
  auto follow = [&](std::int32_t link, std::int32_t from,
                    std::string_view side) {
    if (link == 0) return false;
    const std::string origin =
        from == 0 ? "header: the tree root" : std::string(side) + " link";
    std::string wrong;
    if (link < 1 || link > frame.count) {
      wrong = "outside the file (" + Str(frame.count) + " records)";
    } else if (frame.state[link] == kFree) {
      wrong = "which is free";
    } else if (frame.state[link] == kOwned) {
      wrong = "already reached in the tree";
    }
    if (!wrong.empty()) {
      Report(frame.path, from,
             origin + " names record " + Str(link) + ", " + wrong);
      return false;
    }
    frame.state[link] = kOwned;
    return true;
  };

  std::vector<std::uint8_t> buffer(file.recordSize);
  // Records whose left subtree is being walked; read again when visited.
  std::vector<std::int32_t> pending;
  const std::int32_t root = bbsdata::TreeRoot(records_, file);
  std::int32_t next = follow(root, 0, "") ? root : 0;
  std::string previousName;
  std::int32_t previousRecord = 0;
  while (next != 0 || !pending.empty()) {
    while (next != 0) {
      records_.ReadRecord(file, next, buffer);
      pending.push_back(next);
      const std::int32_t left = bbsdata::LeftLink(buffer);
      next = follow(left, next, "left") ? left : 0;
    }
    const std::int32_t record = pending.back();
    pending.pop_back();
    records_.ReadRecord(file, record, buffer);
    const std::string name = GetCounted(buffer, bbsdata::kNameOffset, 255);
    if (previousRecord != 0 && !InOrder(previousName, name, order)) {
      Report(frame.path, record,
             "name " + Quoted(name) + " lies after " + Quoted(previousName) +
                 " (record " + Str(previousRecord) +
                 ") in the tree but does not sort after it");
    }
    if (visit) visit(record, buffer);
    previousName = name;
    previousRecord = record;
    const std::int32_t right = bbsdata::RightLink(buffer);
    next = follow(right, record, "right") ? right : 0;
  }
}

void Checker::ReportRuns(const std::string& path,
                         const std::vector<std::int32_t>& list,
                         std::string_view what) {
  for (std::size_t i = 0; i < list.size();) {
    std::size_t j = i;
    while (j + 1 < list.size() && list[j + 1] == list[j] + 1) ++j;
    if (i == j) {
      Report(path, list[i], std::string(what));
    } else {
      Report(path, 0,
             "records " + Str(list[i]) + " to " + Str(list[j]) + ": " +
                 std::string(what));
    }
    i = j + 1;
  }
}

void Checker::ReportUnowned(RecordFile& file, Frame& frame,
                            std::string_view what) {
  std::vector<std::int32_t> marked, neither;
  for (std::int32_t record = 1; record <= frame.count; ++record) {
    if (frame.state[record] != kUnseen) continue;
    std::uint8_t first = 0;
    std::uint32_t position = 0;
    records_.RecordPosition(file, record, &position);
    records_.ReadAt(file.file, &first, position, 1);
    (first == 0xFF ? marked : neither).push_back(record);
  }
  ReportRuns(frame.path, marked, "marked free but not on the free list");
  ReportRuns(frame.path, neither, "neither free nor " + std::string(what));
}

void Checker::CheckUsers() {
  RecordFile file;
  const std::string path = session_.DataFile("USER.SL2");
  if (!Open(file, path, bbsdata::kUserLimits)) return;
  if (!records_.LockRecordFile(file)) {
    Unreadable(path, "its header lock could not be had");
    Close(file);
    return;
  }
  Frame frame = StartFrame(file);
  CheckFreeList(file, frame);
  CheckTree(file, frame, TreeOrder::Names, nullptr);
  ReportUnowned(file, frame, "in the user tree");
  records_.UnlockRecordFile(file);
  Close(file);
}

std::vector<bbsdata::SubboardEntry> Checker::CheckSubboards() {
  std::vector<bbsdata::SubboardEntry> areas;
  RecordFile file;
  const std::string path = session_.DataFile("SUBBOARD.SL2");
  if (!Open(file, path, bbsdata::kSubboardLimits)) return areas;
  if (!records_.LockRecordFile(file)) {
    Unreadable(path, "its header lock could not be had");
    Close(file);
    return areas;
  }
  Frame frame = StartFrame(file);
  CheckFreeList(file, frame);
  CheckTree(file, frame, TreeOrder::Names,
            [&](std::int32_t, ConstBytes record) {
              areas.push_back(bbsdata::SubboardEntryOf(record));
            });
  ReportUnowned(file, frame, "in the area tree");
  records_.UnlockRecordFile(file);
  Close(file);
  return areas;
}

void Checker::CheckIndex(const Frame& hdr, std::vector<HeaderInfo>& headers,
                         ConstBytes index, bool byNumber,
                         std::vector<std::uint8_t>& inIndex) {
  const std::string kind = byNumber ? "number" : "identifier";
  const std::string indexName = byNumber ? "number index" : "identifier index";
  for (int slot = 0; slot < msgbase::kIndexSlots; ++slot) {
    std::int32_t record = GetI32(index, 4 * static_cast<std::size_t>(slot));
    std::int32_t from = 0;
    std::int32_t previousKey = 0;
    while (record != 0) {
      const std::string origin =
          from == 0 ? "slot " + Str(slot) + " of the " + indexName
                    : "the " + indexName + " chain link";
      std::string wrong;
      if (record < 1 || record > hdr.count) {
        wrong = "outside the file (" + Str(hdr.count) + " records)";
      } else if (!headers[record].present) {
        wrong = "which holds no message";
      } else if (inIndex[record]) {
        wrong = "already reached in the " + indexName;
      }
      if (!wrong.empty()) {
        Report(hdr.path, from,
               origin + " names record " + Str(record) + ", " + wrong);
        break;
      }
      inIndex[record] = 1;
      const HeaderInfo& h = headers[record];
      const std::int32_t key = byNumber ? h.number : h.id;
      const int home = static_cast<int>(static_cast<std::uint32_t>(key) %
                                        msgbase::kIndexSlots);
      if (home != slot) {
        Report(hdr.path, record,
               kind + " " + Str(key) + " belongs in slot " + Str(home) +
                   " of the " + indexName + " but hangs in slot " + Str(slot));
      }
      if (from != 0 && key >= previousKey) {
        Report(hdr.path, record,
               kind + " " + Str(key) + " follows " + Str(previousKey) +
                   " in slot " + Str(slot) + " of the " + indexName +
                   "; chains run in descending order");
      }
      previousKey = key;
      from = record;
      record = byNumber ? h.numberNext : h.idNext;
    }
  }
}

void Checker::CheckArea(const bbsdata::SubboardEntry& area) {
  const std::string base = area.areaPath + area.areaName;
  dos::FoundFile found;
  if (dos_.FindFirst(base + ".HDR", &found) != dos::kOk) {
    skippedAreas_.push_back(area.areaName);
    return;
  }
  RecordFile hdrFile, msgFile, mbrFile;
  const bool opened = Open(hdrFile, base + ".HDR", msgbase::kHdrLimits) &&
                      Open(msgFile, base + ".MSG", msgbase::kMsgLimits) &&
                      Open(mbrFile, base + ".MBR", msgbase::kMbrLimits);
  auto closeAll = [&] {
    for (RecordFile* file : {&mbrFile, &msgFile, &hdrFile}) {
      if (file->isOpen()) Close(*file);
    }
  };
  if (!opened) {
    closeAll();
    return;
  }
  for (RecordFile* file : {&hdrFile, &msgFile, &mbrFile}) {
    if (!records_.LockRecordFile(*file)) {
      Unreadable(file->file.name, "its header lock could not be had");
      closeAll();
      return;
    }
  }

  Frame hdr = StartFrame(hdrFile);
  Frame msg = StartFrame(msgFile);
  Frame mbr = StartFrame(mbrFile);
  CheckFreeList(hdrFile, hdr);
  CheckFreeList(msgFile, msg);
  CheckFreeList(mbrFile, mbr);

  msgbase::AreaInfo info;
  records_.ReadAt(hdrFile.file, info.bytes.data(), msgbase::kAreaInfoOffset,
                  static_cast<std::uint32_t>(info.bytes.size()));
  std::vector<std::uint8_t> numberIndex(4 * msgbase::kIndexSlots);
  std::vector<std::uint8_t> idIndex(4 * msgbase::kIndexSlots);
  records_.ReadAt(hdrFile.file, numberIndex.data(), msgbase::kNumberIndexOffset,
                  static_cast<std::uint32_t>(numberIndex.size()));
  records_.ReadAt(hdrFile.file, idIndex.data(), msgbase::kIdIndexOffset,
                  static_cast<std::uint32_t>(idIndex.size()));

  // Every record that is not free is a message header.
  std::vector<HeaderInfo> headers(static_cast<std::size_t>(hdr.count) + 1);
  std::vector<std::int32_t> strayMarkers;
  std::unordered_map<std::int32_t, std::int32_t> byNumber, byId;
  std::int32_t highest = 0, highestRecord = 0;
  msgbase::MessageHeader header;
  for (std::int32_t record = 1; record <= hdr.count; ++record) {
    if (hdr.state[record] == kFree) continue;
    records_.ReadRecord(hdrFile, record, header.bytes);
    if (header.bytes[0] == 0xFF) {
      strayMarkers.push_back(record);
      continue;
    }
    HeaderInfo& h = headers[record];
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
    h.toName = header.toName();
    auto [numberAt, newNumber] = byNumber.emplace(h.number, record);
    if (!newNumber) {
      Report(hdr.path, record,
             "message number " + Str(h.number) + " is also on record " +
                 Str(numberAt->second));
    }
    auto [idAt, newId] = byId.emplace(h.id, record);
    if (!newId) {
      Report(hdr.path, record,
             "message identifier " + Str(h.id) + " is also on record " +
                 Str(idAt->second));
    }
    if (highestRecord == 0 || h.number > highest) {
      highest = h.number;
      highestRecord = record;
    }
  }
  ReportRuns(hdr.path, strayMarkers, "marked free but not on the free list");
  if (highestRecord != 0 && highest > info.highestNumber()) {
    Report(hdr.path, 0,
           "area information: highest number " + Str(info.highestNumber()) +
               ", but record " + Str(highestRecord) + " holds message " +
               Str(highest));
  }

  std::vector<std::uint8_t> inNumber(headers.size()), inId(headers.size());
  CheckIndex(hdr, headers, numberIndex, true, inNumber);
  CheckIndex(hdr, headers, idIndex, false, inId);

  // The area chain, from the information block's first number.
  std::vector<std::uint8_t> inChain(headers.size());
  auto holds = [&](std::int32_t record) {
    return record >= 1 && record <= hdr.count && headers[record].present;
  };
  const std::int32_t first = info.firstNumber();
  const std::int32_t last = info.lastNumber();
  if (first == 0) {
    if (last != 0) {
      Report(hdr.path, 0,
             "area information: first number 0 but last number " + Str(last));
    }
  } else if (!byNumber.contains(first)) {
    Report(
        hdr.path, 0,
        "area information: first message " + Str(first) + " is on no record");
  } else {
    std::int32_t record = byNumber[first];
    std::int32_t expectedPrevious = 0;
    std::int32_t from = 0;
    for (;;) {
      if (inChain[record]) {
        Report(hdr.path, from,
               "the area chain comes back to record " + Str(record));
        break;
      }
      inChain[record] = 1;
      const HeaderInfo& h = headers[record];
      if (h.prevNumber != expectedPrevious) {
        Report(hdr.path, record,
               "message " + Str(h.number) + " names " + Str(h.prevNumber) +
                   " as the previous message; the area chain has " +
                   Str(expectedPrevious));
      }
      if (h.nextNumber == 0) {
        if (h.number != last) {
          Report(hdr.path, record,
                 "the area chain ends at message " + Str(h.number) +
                     "; the area information names " + Str(last) +
                     " as the last");
        }
        break;
      }
      const std::int32_t next = h.nextRecord;
      if (!holds(next)) {
        Report(hdr.path, record,
               "message " + Str(h.number) + " names record " + Str(next) +
                   " as the next in the area chain, which holds no message");
        break;
      }
      if (headers[next].number != h.nextNumber) {
        Report(hdr.path, record,
               "message " + Str(h.number) + " names message " +
                   Str(h.nextNumber) + " on record " + Str(next) +
                   " as the next, but that record holds message " +
                   Str(headers[next].number));
        break;
      }
      expectedPrevious = h.number;
      from = record;
      record = next;
    }
  }
  for (std::int32_t record = 1; record <= hdr.count; ++record) {
    const HeaderInfo& h = headers[record];
    if (!h.present) continue;
    if (!inNumber[record] && !inId[record] && !inChain[record]) {
      Report(hdr.path, record,
             "message " + Str(h.number) +
                 " is neither free nor in an index or the area chain");
      continue;
    }
    if (!inNumber[record])
      Report(hdr.path, record,
             "message " + Str(h.number) + " is not in the number index");
    if (!inId[record])
      Report(hdr.path, record,
             "message " + Str(h.number) + " is not in the identifier index");
    if (!inChain[record])
      Report(hdr.path, record,
             "message " + Str(h.number) + " is not in the area chain");
  }

  // The text block chains: each block belongs to one message.
  std::vector<std::int32_t> blockOwner(static_cast<std::size_t>(msg.count) + 1);
  std::vector<std::uint8_t> block(msgFile.recordSize);
  for (std::int32_t record = 1; record <= hdr.count; ++record) {
    const HeaderInfo& h = headers[record];
    if (!h.present) continue;
    std::string linkFile = hdr.path;
    std::int32_t linkRecord = record;
    for (std::int32_t at = h.firstBlock; at != 0;) {
      const std::string origin = "the text of message " + Str(h.number);
      std::string wrong;
      if (at < 1 || at > msg.count) {
        wrong = " runs to block " + Str(at) + ", outside " + msg.path + " (" +
                Str(msg.count) + " records)";
      } else if (msg.state[at] == kFree) {
        wrong = " runs into block " + Str(at) + ", which is free";
      } else if (blockOwner[at] == record) {
        wrong = " comes back to block " + Str(at);
      } else if (blockOwner[at] != 0) {
        wrong = " runs into block " + Str(at) + " of message " +
                Str(headers[blockOwner[at]].number) + " (record " +
                Str(blockOwner[at]) + ")";
      }
      if (!wrong.empty()) {
        Report(linkFile, linkRecord, origin + wrong);
        break;
      }
      blockOwner[at] = record;
      msg.state[at] = kOwned;
      records_.ReadRecord(msgFile, at, block);
      if (block[msgbase::kBlockTextOffset] > msgbase::kBlockTextCapacity) {
        Report(msg.path, at,
               "text length " + Str(block[msgbase::kBlockTextOffset]) +
                   ", at most 250");
      }
      linkFile = msg.path;
      linkRecord = at;
      at = GetI32(block, msgbase::kNextBlockOffset);
    }
  }
  ReportUnowned(msgFile, msg, "in a message's text");

  // The member tree, then each member's chain of messages.
  std::vector<Member> members;
  CheckTree(mbrFile, mbr, TreeOrder::Bytes,
            [&](std::int32_t record, ConstBytes bytes) {
              msgbase::MemberRecord m;
              std::copy_n(bytes.begin(), std::min(bytes.size(), m.bytes.size()),
                          m.bytes.begin());
              members.push_back({record, m.memberName(), m.firstToNumber(),
                                 m.lastToNumber()});
            });
  ReportUnowned(mbrFile, mbr, "in the member tree");

  std::vector<std::int32_t> chainOwner(headers.size());
  for (const Member& m : members) {
    const std::string who = "member " + Quoted(m.name);
    if (m.lastTo == 0) {
      if (m.firstTo != 0) {
        Report(
            mbr.path, m.record,
            who + ": first message " + Str(m.firstTo) + " but no last message");
      }
      continue;
    }
    if (!byNumber.contains(m.firstTo)) {
      Report(mbr.path, m.record,
             who + ": first message " + Str(m.firstTo) + " is on no record");
      continue;
    }
    std::int32_t record = byNumber[m.firstTo];
    std::int32_t expectedPrevious = 0;
    std::int32_t from = 0;
    for (;;) {
      if (chainOwner[record] == m.record) {
        Report(hdr.path, from,
               "the messages to " + Quoted(m.name) + " come back to record " +
                   Str(record));
        break;
      }
      if (chainOwner[record] != 0) {
        Report(hdr.path, record,
               "message " + Str(headers[record].number) +
                   " is in the chains of two members (" + Quoted(m.name) +
                   " and member record " + Str(chainOwner[record]) + ")");
        break;
      }
      chainOwner[record] = m.record;
      const HeaderInfo& h = headers[record];
      if (msgbase::MemberKey(h.toName) != m.name) {
        Report(hdr.path, record,
               "message " + Str(h.number) + " to " + Quoted(h.toName) +
                   " is in the chain of " + who);
      }
      if (h.prevTo != expectedPrevious) {
        Report(hdr.path, record,
               "message " + Str(h.number) + " names " + Str(h.prevTo) +
                   " as the previous message to " + Quoted(m.name) +
                   "; the chain has " + Str(expectedPrevious));
      }
      if (h.nextTo == 0) {
        if (h.number != m.lastTo) {
          Report(mbr.path, m.record,
                 who + ": the chain ends at message " + Str(h.number) +
                     ", the member names " + Str(m.lastTo) + " as the last");
        }
        break;
      }
      const std::int32_t next = h.nextToRecord;
      if (!holds(next) || headers[next].number != h.nextTo) {
        Report(hdr.path, record,
               "message " + Str(h.number) + " names message " + Str(h.nextTo) +
                   " on record " + Str(next) + " as the next to " +
                   Quoted(m.name) + ", which that record does not hold");
        break;
      }
      expectedPrevious = h.number;
      from = record;
      record = next;
    }
  }

  records_.UnlockRecordFile(mbrFile);
  records_.UnlockRecordFile(msgFile);
  records_.UnlockRecordFile(hdrFile);
  closeAll();
}

int Checker::Finish() {
  std::string summary = "Checked " +
                        Str(static_cast<std::int64_t>(checked_.size())) +
                        (checked_.size() == 1 ? " file: " : " files: ");
  if (problems_.empty()) {
    summary += "no problems";
  } else {
    summary += Str(static_cast<std::int64_t>(problems_.size())) +
               (problems_.size() == 1 ? " problem" : " problems");
  }
  if (!unreadable_.empty()) {
    summary += ", " + Str(static_cast<std::int64_t>(unreadable_.size())) +
               (unreadable_.size() == 1 ? " file" : " files") +
               " could not be read";
  }
  summary += ".";
  if (!skippedAreas_.empty()) {
    summary += " Areas without files:";
    for (const std::string& name : skippedAreas_) summary += " " + name;
    summary += ".";
  }
  const int code = !unreadable_.empty() ? kUnreadable
                   : !problems_.empty() ? kProblemsFound
                                        : 0;
  if (!json_) {
    out_.Line(summary);
    return code;
  }
  run::JsonWriter json;
  json.BeginObject();
  json.Key("files");
  json.BeginArray();
  for (const std::string& file : checked_) json.String(file);
  json.EndArray();
  json.Key("areasWithoutFiles");
  json.BeginArray();
  for (const std::string& name : skippedAreas_) json.String(name);
  json.EndArray();
  json.Key("problems");
  json.BeginArray();
  for (const Problem& p : problems_) {
    json.BeginObject();
    json.Member("file", p.file);
    json.Key("record");
    p.record > 0 ? json.Number(p.record) : json.Null();
    json.Member("problem", p.text);
    json.EndObject();
  }
  json.EndArray();
  json.Key("unreadable");
  json.BeginArray();
  for (const Problem& p : unreadable_) {
    json.BeginObject();
    json.Member("file", p.file);
    json.Member("reason", p.text);
    json.EndObject();
  }
  json.EndArray();
  json.Member("summary", summary);
  json.Member("exitCode", code);
  json.EndObject();
  out_.Write(json.Take());
  return code;
}

}  // namespace

int CheckBbs(Session& session, Output& out, std::ostream& err, bool json) {
  std::string why;
  if (!session.LoadConfig(&why)) {
    err << "veltar-bbs: " << why << "\n";
    return kUnreadable;
  }
  Checker checker(session, out, json);
  checker.CheckUsers();
  std::vector<bbsdata::SubboardEntry> areas = checker.CheckSubboards();
  // An area named twice with the same folder is one set of files.
  std::vector<std::string> seen;
  for (const bbsdata::SubboardEntry& area : areas) {
    const std::string base = area.areaPath + area.areaName;
    if (std::find(seen.begin(), seen.end(), base) != seen.end()) continue;
    seen.push_back(base);
    checker.CheckArea(area);
  }
  return checker.Finish();
}

}  // namespace veltar::tool
