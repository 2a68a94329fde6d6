// The layout of an area's .HDR file, as the host keeps it: the file header
// (bbsdata/RecordFormat.h), the area's information block, the two hash
// indexes, then one message header per record. Every offset and size of the
// file and of its records is written here and nowhere else; the run, the
// heal, the check and the repair read and write through these fields, and
// tests/msgbase/HostFileLayoutTest.cpp holds them to docs/host-files.md.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bbsdata/RecordFormat.h"

namespace veltar::msgbase {

using bbsdata::Bytes;
using bbsdata::ConstBytes;
using bbsdata::GetCounted;
using bbsdata::GetI32;
using bbsdata::PutCounted;
using bbsdata::PutI32;

// The blocks behind the file header, and where the layout puts record 1.
inline constexpr std::int32_t kAreaInfoOffset = 12;
inline constexpr std::size_t kAreaInfoSize = 128;
inline constexpr std::int32_t kNumberIndexOffset = 140;
inline constexpr std::int32_t kIdIndexOffset = 4236;
inline constexpr int kIndexSlots = 1024;
inline constexpr std::size_t kIndexSlotSize = 4;
inline constexpr std::int32_t kHdrDataStart = 8332;
inline constexpr std::size_t kHeaderSize = 256;

// The information block's fields, at offsets inside the block. The other
// bytes are the host's and go back as read.
namespace info {
inline constexpr bbsdata::U8Field kCompressText{82};
inline constexpr bbsdata::I32Field kMessageCount{83};
inline constexpr bbsdata::I32Field kHighestNumber{87};
inline constexpr bbsdata::I32Field kFirstNumber{91};
inline constexpr bbsdata::I32Field kLastNumber{95};
}  // namespace info

// A message header's fields. The bytes not named here go back as written
// by whoever posted the message.
namespace hdr {
inline constexpr bbsdata::I32Field kMsgNumber{1};
inline constexpr bbsdata::I32Field kMsgId{5};
inline constexpr bbsdata::I32Field kNumberChainNext{9};
inline constexpr bbsdata::I32Field kIdChainNext{13};
inline constexpr bbsdata::I32Field kFirstBlock{17};
inline constexpr bbsdata::CountedField kFromName{21, 25};
inline constexpr bbsdata::CountedField kToName{51, 25};
inline constexpr bbsdata::CountedField kSubject{81, 40};
inline constexpr bbsdata::PackedTimeField kPostedTime{122};
inline constexpr bbsdata::PackedDateField kPostedDate{124};
inline constexpr bbsdata::I32Field kReplyCount{131};
inline constexpr bbsdata::I32Field kPrevNumber{198};
inline constexpr bbsdata::I32Field kNextNumber{202};
inline constexpr bbsdata::I32Field kThreadPrevId{206};
inline constexpr bbsdata::I32Field kThreadNextId{210};
inline constexpr bbsdata::I32Field kThreadRootId{214};
inline constexpr bbsdata::I32Field kLastReplyId{218};
inline constexpr bbsdata::I32Field kParentId{222};
inline constexpr bbsdata::I32Field kPrevToNumber{226};
inline constexpr bbsdata::I32Field kNextToNumber{230};
inline constexpr bbsdata::I32Field kNextRecord{236};
inline constexpr bbsdata::I32Field kNextToRecord{240};
}  // namespace hdr

// What the .HDR file must offer: records that hold every field above and
// fit the 256-byte header buffer, data from the layout's first header on.
inline constexpr bbsdata::RecordLimits kHdrLimits{
    static_cast<std::uint16_t>(bbsdata::FieldEnd(hdr::kNextToRecord)),
    kHeaderSize, kHdrDataStart};

// The two hash indexes. A key's slot is the key mod 1024; the slot names
// the first header of its chain, which runs through the headers' chain
// links in descending key order. For kind k the key lies at header offset
// 1 + 4k and the chain link at 9 + 4k.
enum class IndexKind : std::uint8_t { ByNumber = 0, ById = 1 };

inline constexpr bbsdata::I32Field KeyField(IndexKind kind) {
  return kind == IndexKind::ByNumber ? hdr::kMsgNumber : hdr::kMsgId;
}
inline constexpr bbsdata::I32Field ChainField(IndexKind kind) {
  return kind == IndexKind::ByNumber ? hdr::kNumberChainNext
                                     : hdr::kIdChainNext;
}
inline constexpr std::int32_t IndexOffset(IndexKind kind) {
  return kind == IndexKind::ByNumber ? kNumberIndexOffset : kIdIndexOffset;
}
// The slot of a key in either index. A damaged file can hold a negative
// key; an unsigned mod still gives a slot inside the index.
inline int IndexSlot(std::int32_t key) {
  return static_cast<int>(static_cast<std::uint32_t>(key) %
                          static_cast<std::uint32_t>(kIndexSlots));
}
// Where a slot lies in the file.
inline constexpr std::uint32_t SlotPosition(IndexKind kind, int slot) {
  return static_cast<std::uint32_t>(IndexOffset(kind)) +
         static_cast<std::uint32_t>(kIndexSlotSize * slot);
}
// A slot's field inside an index read whole (kIndexSlots slots).
inline constexpr bbsdata::I32Field SlotField(int slot) {
  return {kIndexSlotSize * static_cast<std::size_t>(slot)};
}

// The area's 128-byte information block.
struct AreaInfo {
  std::array<std::uint8_t, kAreaInfoSize> bytes{};

  std::uint8_t compressText() const { return info::kCompressText.Get(bytes); }
  std::int32_t messageCount() const { return info::kMessageCount.Get(bytes); }
  std::int32_t highestNumber() const { return info::kHighestNumber.Get(bytes); }
  std::int32_t firstNumber() const { return info::kFirstNumber.Get(bytes); }
  std::int32_t lastNumber() const { return info::kLastNumber.Get(bytes); }
  void setMessageCount(std::int32_t v) { info::kMessageCount.Put(bytes, v); }
  void setHighestNumber(std::int32_t v) { info::kHighestNumber.Put(bytes, v); }
  void setFirstNumber(std::int32_t v) { info::kFirstNumber.Put(bytes, v); }
  void setLastNumber(std::int32_t v) { info::kLastNumber.Put(bytes, v); }
};

// One 256-byte .HDR record.
struct MessageHeader {
  std::array<std::uint8_t, kHeaderSize> bytes{};

#define VELTAR_I32_FIELD(name, setter, field)                 \
  std::int32_t name() const { return hdr::field.Get(bytes); } \
  void setter(std::int32_t v) { hdr::field.Put(bytes, v); }
  VELTAR_I32_FIELD(msgNumber, setMsgNumber, kMsgNumber)
  VELTAR_I32_FIELD(msgId, setMsgId, kMsgId)
  VELTAR_I32_FIELD(numberChainNext, setNumberChainNext, kNumberChainNext)
  VELTAR_I32_FIELD(idChainNext, setIdChainNext, kIdChainNext)
  VELTAR_I32_FIELD(firstBlock, setFirstBlock, kFirstBlock)
  VELTAR_I32_FIELD(replyCount, setReplyCount, kReplyCount)
  VELTAR_I32_FIELD(prevNumber, setPrevNumber, kPrevNumber)
  VELTAR_I32_FIELD(nextNumber, setNextNumber, kNextNumber)
  VELTAR_I32_FIELD(threadPrevId, setThreadPrevId, kThreadPrevId)
  VELTAR_I32_FIELD(threadNextId, setThreadNextId, kThreadNextId)
  VELTAR_I32_FIELD(threadRootId, setThreadRootId, kThreadRootId)
  VELTAR_I32_FIELD(lastReplyId, setLastReplyId, kLastReplyId)
  VELTAR_I32_FIELD(parentId, setParentId, kParentId)
  VELTAR_I32_FIELD(prevToNumber, setPrevToNumber, kPrevToNumber)
  VELTAR_I32_FIELD(nextToNumber, setNextToNumber, kNextToNumber)
  VELTAR_I32_FIELD(nextRecord, setNextRecord, kNextRecord)
  VELTAR_I32_FIELD(nextToRecord, setNextToRecord, kNextToRecord)
#undef VELTAR_I32_FIELD

  std::string fromName() const { return hdr::kFromName.Get(bytes); }
  std::string toName() const { return hdr::kToName.Get(bytes); }
  std::string subject() const { return hdr::kSubject.Get(bytes); }
  void setFromName(std::string_view s) { hdr::kFromName.Put(bytes, s); }
  void setToName(std::string_view s) { hdr::kToName.Put(bytes, s); }
  void setSubject(std::string_view s) { hdr::kSubject.Put(bytes, s); }
  bbsdata::PackedTime postedTime() const { return hdr::kPostedTime.Get(bytes); }
  bbsdata::PackedDate postedDate() const { return hdr::kPostedDate.Get(bytes); }
  void setPostedTime(bbsdata::PackedTime t) { hdr::kPostedTime.Put(bytes, t); }
  void setPostedDate(bbsdata::PackedDate d) { hdr::kPostedDate.Put(bytes, d); }
};

// Key and chain link of a header for an index.
inline std::int32_t HeaderKey(const MessageHeader& h, IndexKind k) {
  return KeyField(k).Get(h.bytes);
}
inline void SetHeaderKey(MessageHeader& h, IndexKind k, std::int32_t v) {
  KeyField(k).Put(h.bytes, v);
}
inline std::int32_t ChainLink(const MessageHeader& h, IndexKind k) {
  return ChainField(k).Get(h.bytes);
}
inline void SetChainLink(MessageHeader& h, IndexKind k, std::int32_t v) {
  ChainField(k).Put(h.bytes, v);
}

}  // namespace veltar::msgbase
