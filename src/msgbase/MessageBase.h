// The three files of a message area: .HDR (area information, two hash
// indexes, message headers), .MSG (text blocks) and .MBR (members, a name
// tree).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bbsdata/RecordFile.h"
#include "bbsdata/Subboards.h"
#include "dos/Status.h"
#include "msgbase/HdrFormat.h"
#include "msgbase/MbrFormat.h"
#include "msgbase/MsgFormat.h"
#include "msgbase/TakenIds.h"

namespace veltar::msgbase {

// Where a header goes in one index: its slot, and the record whose chain
// link is to name it (0: the slot itself names it).
struct IndexPlace {
  int slot = 0;
  std::int32_t previous = 0;
};

// Where a header goes in both indexes.
struct HeaderPlaces {
  IndexPlace number;
  IndexPlace id;
};

// A file's name without its folder (after the last backslash, slash or
// drive colon), shown as a line shows host texts: how a refusal or a mend
// names it.
std::string ShownFileName(const bbsdata::RecordFile& file);

// Records a link of the area names though a free list or a growth would
// hand them to a post: a text block on the free list or past the file's
// end that a header's text leads to, a header record an index or a chain
// leads to. Ascending by record, each with what names it, for a person
// ("the text of message 5").
struct NamedRecord {
  std::int32_t record = 0;
  std::string namedBy;  // shown as a line shows host texts
  bool operator==(const NamedRecord&) const = default;
};
struct GuardedRecords {
  std::vector<NamedRecord> hdr, msg;
  bool empty() const { return hdr.empty() && msg.empty(); }
};

enum MessageFileSet : std::uint8_t {
  Hdr = 1 << 0,
  Msg = 1 << 1,
  Mbr = 1 << 2,
};

class MessageBase {
 public:
  // Start-up: three closed RecordFiles, which close themselves (releasing
  // any lock) with the MessageBase. The seed starts the generator of the
  // random part of message identifiers.
  MessageBase(bbsdata::RecordLayer& records,
              const bbsdata::SubboardDirectory& subboards,
              std::uint32_t randomSeed);
  MessageBase(const MessageBase&) = delete;
  MessageBase& operator=(const MessageBase&) = delete;

  // Ok when every file asked for opened; else which file did not and why
  // (SUBBOARD.SL2 for an unknown area), those opened before it still open.
  // May stop the run (a header that cannot be read).
  dos::Status OpenMessageBase(std::string_view areaName, std::uint8_t set);
  // These and the look-ups below may stop the run (a lock refused for good,
  // a transfer that fails).
  void CloseMessageBase();
  void ReadAreaInfo();
  void WriteAreaInfo();
  [[nodiscard]] std::int32_t ReadIndexSlot(IndexKind kind, int slot);
  void WriteIndexSlot(IndexKind kind, int slot, std::int32_t record);
  [[nodiscard]] std::int32_t FindHeader(IndexKind kind, std::int32_t key,
                                        MessageHeader& header);

  // The two halves of linking a header, so that its whole image can be
  // written (and committed) between them. PlaceHeader settles the keys (the
  // number moving up and the identifier down past any clash) and both chain
  // links, and writes nothing; false when no free key turns up.
  // EnterHeader then writes the slots or predecessor links that make the
  // record reachable through both indexes. Both may stop the run.
  [[nodiscard]] bool PlaceHeader(MessageHeader& header, HeaderPlaces* places);
  void EnterHeader(const HeaderPlaces& places, std::int32_t record);

  // A pseudo-random number from 0 to 127.
  std::uint8_t NextRandomPart();

  // The records no post into this area may take (the run's check of the
  // area before its first change finds them in the area's map): a post
  // whose plan names one writes nothing. Kept while areas open and close.
  void GuardRecords(GuardedRecords guarded) { guarded_ = std::move(guarded); }
  const GuardedRecords& guarded() const { return guarded_; }

  // Posting's memory of the identifiers taken in the area (TakenIds): the
  // identifier search of PlaceHeader steps over those known taken without
  // reading them, from RecallTakenIds to KeepTakenIds or ForgetTakenIds.
  // RecallTakenIds runs under the .HDR lock with the information block just
  // read; it keeps what is known only when the area is as the last post
  // left it (the .HDR record header and the information block, byte for
  // byte): whatever else happened in between, a message deleted by a node,
  // may have freed one. KeepTakenIds, after a whole post, adds its
  // identifier and notes the area as it is now. RecallTakenIds may stop
  // the run (it reads the record header).
  void RecallTakenIds();
  void KeepTakenIds(std::int32_t id);
  void ForgetTakenIds();

  // Only tests call these, to build chains and areas of their own.
  // InsertHeader writes the header at `record` and enters it into one
  // index; false when that chain already holds its key. LinkHeader does
  // both indexes, the keys moving past clashes, taking a record off the
  // free list when `record` is 0; the record, 0 when none. May stop the run.
  bool InsertHeader(MessageHeader& header, IndexKind kind, std::int32_t record);
  std::int32_t LinkHeader(MessageHeader& header, std::int32_t record);

  bbsdata::RecordLayer& records() { return records_; }
  bbsdata::RecordFile& hdrFile() { return hdrFile_; }
  bbsdata::RecordFile& msgFile() { return msgFile_; }
  bbsdata::RecordFile& mbrFile() { return mbrFile_; }
  // As last read or as the next WriteAreaInfo writes it.
  AreaInfo& areaInfo() { return areaInfo_; }

 private:
  // Where the header goes in one index, its chain link set; writes nothing.
  // False when the chain already holds its key.
  [[nodiscard]] bool PlaceInIndex(MessageHeader& header, IndexKind kind,
                                  IndexPlace* place);
  void EnterInIndex(IndexKind kind, const IndexPlace& place,
                    std::int32_t record);

  bbsdata::RecordLayer& records_;
  const bbsdata::SubboardDirectory& subboards_;
  std::uint32_t randomState_;
  // In reverse of the order CloseMessageBase closes them, so that they
  // close themselves in that order too.
  bbsdata::RecordFile mbrFile_;
  bbsdata::RecordFile msgFile_;
  bbsdata::RecordFile hdrFile_;
  AreaInfo areaInfo_;
  // The identifiers known taken, whether the search may use them now, and
  // the area as the last whole post left it (no name: not known).
  TakenIds takenIds_;
  bool placingWithTaken_ = false;
  std::string takenArea_;
  bbsdata::RecordFileHeader takenHeader_;
  AreaInfo takenInfo_;
  GuardedRecords guarded_;
};

}  // namespace veltar::msgbase
