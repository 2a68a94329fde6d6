// The layout of an area's .MBR file, as the host keeps it: the file header
// and the tree header (bbsdata/RecordFormat.h), then 128-byte member records
// from byte 24, a name tree ordered byte-wise by the member's name. Every
// offset and size of a member record is written here and nowhere else.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bbsdata/RecordFormat.h"

namespace veltar::msgbase {

inline constexpr std::size_t kMemberSize = 128;

namespace mbr {
// In capital letters; the tree key, at the name-tree files' name offset.
inline constexpr bbsdata::CountedField kName{bbsdata::kNameOffset, 25};
// The first and the newest message to the member; 0 = none.
inline constexpr bbsdata::I32Field kFirstToNumber{53};
inline constexpr bbsdata::I32Field kLastToNumber{57};
}  // namespace mbr

// What the .MBR file must offer: records that hold every field above and
// fit the 128-byte member buffer, data behind the tree header.
inline constexpr bbsdata::RecordLimits kMbrLimits{
    static_cast<std::uint16_t>(bbsdata::FieldEnd(mbr::kLastToNumber)),
    kMemberSize, bbsdata::kTreeDataStart};

// One 128-byte .MBR record: a member of the area, in the member name tree,
// with the ends of the chain of messages to the member.
struct MemberRecord {
  std::array<std::uint8_t, kMemberSize> bytes{};

  std::string memberName() const { return mbr::kName.Get(bytes); }
  void setMemberName(std::string_view s) { mbr::kName.Put(bytes, s); }
  std::int32_t firstToNumber() const { return mbr::kFirstToNumber.Get(bytes); }
  std::int32_t lastToNumber() const { return mbr::kLastToNumber.Get(bytes); }
  void setFirstToNumber(std::int32_t v) { mbr::kFirstToNumber.Put(bytes, v); }
  void setLastToNumber(std::int32_t v) { mbr::kLastToNumber.Put(bytes, v); }
};

}  // namespace veltar::msgbase
