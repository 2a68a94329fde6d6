// Little-endian fields and counted strings at an offset in a record image.
// Every record type reads and writes its fields through these, so no module
// does its own byte arithmetic. Access outside the image is never made:
// reads past the end give 0 / stop at the end, writes past the end are
// dropped.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace veltar::bbsdata {

using Bytes = std::span<std::uint8_t>;
using ConstBytes = std::span<const std::uint8_t>;

inline std::uint8_t GetU8(ConstBytes image, std::size_t offset) {
  return offset < image.size() ? image[offset] : 0;
}
inline void PutU8(Bytes image, std::size_t offset, std::uint8_t value) {
  if (offset < image.size()) image[offset] = value;
}

inline std::uint16_t GetU16(ConstBytes image, std::size_t offset) {
  return static_cast<std::uint16_t>(GetU8(image, offset) |
                                    (GetU8(image, offset + 1) << 8));
}
inline std::int16_t GetI16(ConstBytes image, std::size_t offset) {
  return static_cast<std::int16_t>(GetU16(image, offset));
}
inline void PutU16(Bytes image, std::size_t offset, std::uint16_t value) {
  PutU8(image, offset, static_cast<std::uint8_t>(value));
  PutU8(image, offset + 1, static_cast<std::uint8_t>(value >> 8));
}

inline std::uint32_t GetU32(ConstBytes image, std::size_t offset) {
  return static_cast<std::uint32_t>(GetU16(image, offset)) |
         (static_cast<std::uint32_t>(GetU16(image, offset + 2)) << 16);
}
inline std::int32_t GetI32(ConstBytes image, std::size_t offset) {
  return static_cast<std::int32_t>(GetU32(image, offset));
}
inline void PutU32(Bytes image, std::size_t offset, std::uint32_t value) {
  PutU16(image, offset, static_cast<std::uint16_t>(value));
  PutU16(image, offset + 2, static_cast<std::uint16_t>(value >> 16));
}
inline void PutI32(Bytes image, std::size_t offset, std::int32_t value) {
  PutU32(image, offset, static_cast<std::uint32_t>(value));
}

// A counted string of `capacity` characters at offset: the length byte and
// then the text. The text read never runs past the capacity or the image.
inline std::string GetCounted(ConstBytes image, std::size_t offset,
                              std::size_t capacity) {
  if (offset >= image.size()) return {};
  std::size_t length = std::min<std::size_t>(image[offset], capacity);
  length = std::min(length, image.size() - offset - 1);
  return std::string(reinterpret_cast<const char*>(image.data() + offset + 1),
                     length);
}

// Stores the first `capacity` characters of text; the field's bytes past the
// new length are left as they were.
inline void PutCounted(Bytes image, std::size_t offset, std::size_t capacity,
                       std::string_view text) {
  if (offset >= image.size()) return;
  std::size_t length = std::min(text.size(), capacity);
  length = std::min(length, image.size() - offset - 1);
  length = std::min<std::size_t>(length, 255);
  image[offset] = static_cast<std::uint8_t>(length);
  std::copy_n(reinterpret_cast<const std::uint8_t*>(text.data()), length,
              image.begin() + static_cast<std::ptrdiff_t>(offset + 1));
}

// The host BBS's 3-byte date: year byte, month, day. Years from 2000 on are
// stored as year - 1900 (2026 is 126).
struct PackedDate {
  std::uint8_t year = 0;
  std::uint8_t month = 0;
  std::uint8_t day = 0;
  bool operator==(const PackedDate&) const = default;
};

// Hour and minute.
struct PackedTime {
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  bool operator==(const PackedTime&) const = default;
};

inline PackedDate GetPackedDate(ConstBytes image, std::size_t offset) {
  return {GetU8(image, offset), GetU8(image, offset + 1),
          GetU8(image, offset + 2)};
}
inline void PutPackedDate(Bytes image, std::size_t offset, PackedDate date) {
  PutU8(image, offset, date.year);
  PutU8(image, offset + 1, date.month);
  PutU8(image, offset + 2, date.day);
}
inline PackedTime GetPackedTime(ConstBytes image, std::size_t offset) {
  return {GetU8(image, offset), GetU8(image, offset + 1)};
}
inline void PutPackedTime(Bytes image, std::size_t offset, PackedTime time) {
  PutU8(image, offset, time.hour);
  PutU8(image, offset + 1, time.minute);
}

}  // namespace veltar::bbsdata
