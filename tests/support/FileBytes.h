// A file of this system read, written and changed in place byte by byte,
// and where a record of a host file lies in it: how the tests damage the
// host's files and look at them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace veltar::testing {

inline void WriteBytes(const std::string& path,
                       const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<unsigned char> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// Sets `width` bytes at offset to value, little-endian; a file too short
// for them grows with zeros to hold them.
inline void PatchLittleEndian(const std::string& path, std::size_t offset,
                              std::uint32_t value, std::size_t width) {
  std::vector<unsigned char> bytes = ReadBytes(path);
  if (bytes.size() < offset + width) bytes.resize(offset + width, 0);
  for (std::size_t i = 0; i < width; ++i) {
    bytes[offset + i] = static_cast<unsigned char>(value >> (8 * i));
  }
  WriteBytes(path, bytes);
}
inline void Patch32(const std::string& path, std::size_t offset,
                    std::uint32_t value) {
  PatchLittleEndian(path, offset, value, 4);
}
inline void Patch16(const std::string& path, std::size_t offset,
                    std::uint16_t value) {
  PatchLittleEndian(path, offset, value, 2);
}
inline void Patch8(const std::string& path, std::size_t offset,
                   std::uint8_t value) {
  PatchLittleEndian(path, offset, value, 1);
}

// Cuts a file to at most `size` bytes.
inline void Truncate(const std::string& path, std::size_t size) {
  std::vector<unsigned char> bytes = ReadBytes(path);
  bytes.resize(std::min(bytes.size(), size));
  WriteBytes(path, bytes);
}

// Where field `field` of record `record` (from 1) lies in a host file, from
// the layouts: USER.SL2 and .MBR from 24 (records of 256 and 128 bytes),
// .HDR from 8332 and .MSG from 12 (both 256).
inline constexpr std::size_t kUserStart = 24, kUserSize = 256;
inline constexpr std::size_t kHdrStart = 8332, kHdrSize = 256;
inline constexpr std::size_t kMsgStart = 12, kMsgSize = 256;
inline constexpr std::size_t kMbrStart = 24, kMbrSize = 128;
inline constexpr std::size_t RecordAt(std::size_t start, std::size_t size,
                                      std::size_t record, std::size_t field) {
  return start + (record - 1) * size + field;
}
inline constexpr std::size_t UserAt(std::size_t record, std::size_t field = 0) {
  return RecordAt(kUserStart, kUserSize, record, field);
}
inline constexpr std::size_t HeaderAt(std::size_t record,
                                      std::size_t field = 0) {
  return RecordAt(kHdrStart, kHdrSize, record, field);
}
inline constexpr std::size_t BlockAt(std::size_t record,
                                     std::size_t field = 0) {
  return RecordAt(kMsgStart, kMsgSize, record, field);
}
inline constexpr std::size_t MemberAt(std::size_t record,
                                      std::size_t field = 0) {
  return RecordAt(kMbrStart, kMbrSize, record, field);
}

}  // namespace veltar::testing
