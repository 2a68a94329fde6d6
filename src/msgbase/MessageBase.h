// The three files of a message area: .HDR (area information, two hash
// indexes, message headers), .MSG (text blocks) and .MBR (members, a name
// tree).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "bbsdata/RecordFile.h"
#include "bbsdata/Subboards.h"
#include "msgbase/TakenIds.h"

namespace veltar::msgbase {

using bbsdata::Bytes;
using bbsdata::ConstBytes;
using bbsdata::GetCounted;
using bbsdata::GetI32;
using bbsdata::PutCounted;
using bbsdata::PutI32;

inline constexpr std::int32_t kAreaInfoOffset = 12;
inline constexpr std::int32_t kNumberIndexOffset = 140;
inline constexpr std::int32_t kIdIndexOffset = 4236;
inline constexpr std::int32_t kHdrDataStart = 8332;
inline constexpr int kIndexSlots = 1024;
inline constexpr std::size_t kHeaderSize = 256;
inline constexpr std::size_t kTextBlockSize = 256;
inline constexpr std::size_t kMemberSize = 128;

// What each file must offer for our 256/256/128-byte buffers and for the
// blocks kept behind the record header.
inline constexpr bbsdata::RecordLimits kHdrLimits{244, 256, kHdrDataStart};
inline constexpr bbsdata::RecordLimits kMsgLimits{256, 256, 12};
inline constexpr bbsdata::RecordLimits kMbrLimits{61, 128, 24};

// The area's 128-byte information block. Bytes not named here go back as
// read.
struct AreaInfo {
  std::array<std::uint8_t, 128> bytes{};

  std::uint8_t compressText() const { return bytes[82]; }
  std::int32_t messageCount() const { return GetI32(bytes, 83); }
  std::int32_t highestNumber() const { return GetI32(bytes, 87); }
  std::int32_t firstNumber() const { return GetI32(bytes, 91); }
  std::int32_t lastNumber() const { return GetI32(bytes, 95); }
  void setMessageCount(std::int32_t v) { PutI32(bytes, 83, v); }
  void setHighestNumber(std::int32_t v) { PutI32(bytes, 87, v); }
  void setFirstNumber(std::int32_t v) { PutI32(bytes, 91, v); }
  void setLastNumber(std::int32_t v) { PutI32(bytes, 95, v); }
};

// One 256-byte .HDR record. Accessors are generated per field below.
struct MessageHeader {
  std::array<std::uint8_t, kHeaderSize> bytes{};

#define VELTAR_I32_FIELD(name, setter, offset)                \
  std::int32_t name() const { return GetI32(bytes, offset); } \
  void setter(std::int32_t v) { PutI32(bytes, offset, v); }
  VELTAR_I32_FIELD(msgNumber, setMsgNumber, 1)
  VELTAR_I32_FIELD(msgId, setMsgId, 5)
  VELTAR_I32_FIELD(numberChainNext, setNumberChainNext, 9)
  VELTAR_I32_FIELD(idChainNext, setIdChainNext, 13)
  VELTAR_I32_FIELD(firstBlock, setFirstBlock, 17)
  VELTAR_I32_FIELD(replyCount, setReplyCount, 131)
  VELTAR_I32_FIELD(prevNumber, setPrevNumber, 198)
  VELTAR_I32_FIELD(nextNumber, setNextNumber, 202)
  VELTAR_I32_FIELD(threadPrevId, setThreadPrevId, 206)
  VELTAR_I32_FIELD(threadNextId, setThreadNextId, 210)
  VELTAR_I32_FIELD(threadRootId, setThreadRootId, 214)
  VELTAR_I32_FIELD(lastReplyId, setLastReplyId, 218)
  VELTAR_I32_FIELD(parentId, setParentId, 222)
  VELTAR_I32_FIELD(prevToNumber, setPrevToNumber, 226)
  VELTAR_I32_FIELD(nextToNumber, setNextToNumber, 230)
  VELTAR_I32_FIELD(nextRecord, setNextRecord, 236)
  VELTAR_I32_FIELD(nextToRecord, setNextToRecord, 240)
#undef VELTAR_I32_FIELD

  std::string fromName() const { return GetCounted(bytes, 21, 25); }
  std::string toName() const { return GetCounted(bytes, 51, 25); }
  std::string subject() const { return GetCounted(bytes, 81, 40); }
  void setFromName(std::string_view s) { PutCounted(bytes, 21, 25, s); }
  void setToName(std::string_view s) { PutCounted(bytes, 51, 25, s); }
  void setSubject(std::string_view s) { PutCounted(bytes, 81, 40, s); }
  bbsdata::PackedTime postedTime() const {
    return bbsdata::GetPackedTime(bytes, 122);
  }
  bbsdata::PackedDate postedDate() const {
    return bbsdata::GetPackedDate(bytes, 124);
  }
  void setPostedTime(bbsdata::PackedTime t) {
    bbsdata::PutPackedTime(bytes, 122, t);
  }
  void setPostedDate(bbsdata::PackedDate d) {
    bbsdata::PutPackedDate(bytes, 124, d);
  }
};

// One 128-byte .MBR record: a member of the area, in the member name tree,
// with the ends of the chain of messages to the member.
inline constexpr std::size_t kMemberNameOffset = 17;
inline constexpr std::size_t kMemberNameCapacity = 25;

struct MemberRecord {
  std::array<std::uint8_t, kMemberSize> bytes{};

  std::string memberName() const {
    return GetCounted(bytes, kMemberNameOffset, 25);
  }
  void setMemberName(std::string_view s) {
    PutCounted(bytes, kMemberNameOffset, 25, s);
  }
  std::int32_t firstToNumber() const { return GetI32(bytes, 53); }
  std::int32_t lastToNumber() const { return GetI32(bytes, 57); }
  void setFirstToNumber(std::int32_t v) { PutI32(bytes, 53, v); }
  void setLastToNumber(std::int32_t v) { PutI32(bytes, 57, v); }
};

enum class IndexKind : std::uint8_t { ByNumber = 0, ById = 1 };

// The slot of a key in either index. A damaged file can hold a negative
// key; an unsigned mod still gives a slot inside the index.
inline int IndexSlot(std::int32_t key) {
  return static_cast<int>(static_cast<std::uint32_t>(key) %
                          static_cast<std::uint32_t>(kIndexSlots));
}

// Key and chain link of a header for an index: 1 + 4k and 9 + 4k.
inline std::int32_t HeaderKey(const MessageHeader& h, IndexKind k) {
  return GetI32(h.bytes, 1 + 4 * static_cast<std::size_t>(k));
}
inline void SetHeaderKey(MessageHeader& h, IndexKind k, std::int32_t v) {
  PutI32(h.bytes, 1 + 4 * static_cast<std::size_t>(k), v);
}
inline std::int32_t ChainLink(const MessageHeader& h, IndexKind k) {
  return GetI32(h.bytes, 9 + 4 * static_cast<std::size_t>(k));
}
inline void SetChainLink(MessageHeader& h, IndexKind k, std::int32_t v) {
  PutI32(h.bytes, 9 + 4 * static_cast<std::size_t>(k), v);
}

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

  // False when the area is unknown or one of the files asked for does not
  // open (those opened before it stay open); *failure, when given, says
  // which file and why (SUBBOARD.SL2 for an unknown area). May stop the run
  // (a header that cannot be read).
  [[nodiscard]] bool OpenMessageBase(std::string_view areaName,
                                     std::uint8_t set,
                                     bbsdata::OpenFailure* failure = nullptr);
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
};

}  // namespace veltar::msgbase
