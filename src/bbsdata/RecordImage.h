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
#include <type_traits>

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

// A field of a fixed-layout record: where it lies and how big it is, and
// its read and write on any span that holds the record (a record buffer, or
// a record inside a whole file's image). The format headers name every field
// of the host's records as one of these, so an offset is written once.
struct U8Field {
  std::size_t at;
  static constexpr std::size_t size = 1;
  std::uint8_t Get(ConstBytes record) const { return GetU8(record, at); }
  void Put(Bytes record, std::uint8_t value) const { PutU8(record, at, value); }
};
struct U16Field {
  std::size_t at;
  static constexpr std::size_t size = 2;
  std::uint16_t Get(ConstBytes record) const { return GetU16(record, at); }
  void Put(Bytes record, std::uint16_t value) const {
    PutU16(record, at, value);
  }
};
struct I32Field {
  std::size_t at;
  static constexpr std::size_t size = 4;
  std::int32_t Get(ConstBytes record) const { return GetI32(record, at); }
  void Put(Bytes record, std::int32_t value) const {
    PutI32(record, at, value);
  }
};
// A counted string: the length byte at `at`, then up to `capacity`
// characters.
struct CountedField {
  std::size_t at;
  std::size_t capacity;
  constexpr std::size_t size() const { return capacity + 1; }
  std::string Get(ConstBytes record) const {
    return GetCounted(record, at, capacity);
  }
  void Put(Bytes record, std::string_view text) const {
    PutCounted(record, at, capacity, text);
  }
};
struct PackedDateField {
  std::size_t at;
  static constexpr std::size_t size = 3;
  PackedDate Get(ConstBytes record) const { return GetPackedDate(record, at); }
  void Put(Bytes record, PackedDate date) const {
    PutPackedDate(record, at, date);
  }
};
struct PackedTimeField {
  std::size_t at;
  static constexpr std::size_t size = 2;
  PackedTime Get(ConstBytes record) const { return GetPackedTime(record, at); }
  void Put(Bytes record, PackedTime time) const {
    PutPackedTime(record, at, time);
  }
};

// The byte just past a field: what a record must hold for the field to be
// read.
template <typename Field>
constexpr std::size_t FieldEnd(const Field& field) {
  if constexpr (std::is_same_v<Field, CountedField>) {
    return field.at + field.size();
  } else {
    return field.at + Field::size;
  }
}

}  // namespace veltar::bbsdata
