// The layout of an area's .MSG file, as the host keeps it: the file header
// (bbsdata/RecordFormat.h), then 256-byte text blocks from byte 12. A
// message's text is one byte stream (each line, compressed when the area
// asks for it, closed by a carriage return) cut into pieces of 250 bytes,
// one per block in chain order. Every offset and size of a block is written
// here and nowhere else.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bbsdata/RecordFormat.h"

namespace veltar::msgbase {

inline constexpr std::size_t kTextBlockSize = 256;
inline constexpr std::int32_t kMsgDataStart =
    static_cast<std::int32_t>(bbsdata::frame::kSize);

namespace msg {
// 1 in every block this program writes.
inline constexpr bbsdata::U8Field kInUse{0};
inline constexpr std::uint8_t kInUseMark = 1;
// The block's piece of the stream: a counted string of capacity 250, its
// length byte first.
inline constexpr bbsdata::CountedField kText{1, 250};
inline constexpr bbsdata::U8Field kLength{kText.at};
inline constexpr std::size_t kCapacity = kText.capacity;
// The next block of the same text; 0 in the last.
inline constexpr bbsdata::I32Field kNextBlock{252};
}  // namespace msg

// What the .MSG file must offer: whole 256-byte blocks, data from byte 12 on.
inline constexpr bbsdata::RecordLimits kMsgLimits{
    kTextBlockSize, kTextBlockSize, kMsgDataStart};

}  // namespace veltar::msgbase
