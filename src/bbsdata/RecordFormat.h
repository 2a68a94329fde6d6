// The frame every host record file shares, as the host lays it out: the
// 12-byte file header, the marker of a free record and its link, the growth
// of a file, and the tree header and record links of the name-tree files
// (USER.SL2, SUBBOARD.SL2, the .MBR files). Every offset, size and marker of
// the frame is written here and nowhere else; docs/host-files.md describes
// the same bytes, and tests/msgbase/HostFileLayoutTest.cpp holds the two
// together.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "bbsdata/RecordImage.h"

namespace veltar::bbsdata {

// The file header: bytes 0..11 of every record file. Bytes 0 and 1 are not
// ours and go back exactly as read. Holding a DOS region lock on these bytes
// is what holding the file's lock means.
namespace frame {
inline constexpr std::uint32_t kSize = 12;
inline constexpr U16Field kHostWord{0};    // not ours; goes back as read
inline constexpr U16Field kRecordSize{2};  // bytes per record
inline constexpr I32Field kDataStart{4};   // byte position of record 1
inline constexpr I32Field kFreeHead{8};    // first free record; 0 = none
}  // namespace frame

// The first bytes of a free record: the flag 0xFF, a 0, and the next free
// record (0 ends the list). No record file has records smaller than it.
namespace freemark {
inline constexpr std::uint16_t kSize = 6;
inline constexpr U8Field kFlag{0};
inline constexpr std::uint8_t kFree = 0xFF;
inline constexpr U8Field kFiller{1};
inline constexpr I32Field kNextFree{2};
}  // namespace freemark

// Whether a record (its image from byte 0) carries the free flag.
inline bool IsFreeMarked(ConstBytes record) {
  return freemark::kFlag.Get(record) == freemark::kFree;
}
// Writes a free marker naming `next` over the record's first bytes.
inline void PutFreeMarker(Bytes record, std::int32_t next) {
  freemark::kFlag.Put(record, freemark::kFree);
  freemark::kFiller.Put(record, 0);
  freemark::kNextFree.Put(record, next);
}
// Clears the free flag of a record in use: 0 where a free one has 0xFF.
inline void ClearFreeFlag(Bytes record) { freemark::kFlag.Put(record, 0); }

// A file grows by this many free records at once, in one write.
inline constexpr std::int32_t kGrowBy = 16;

// The name-tree files keep a tree header behind the file header (its first
// four bytes the root record, 0 for an empty tree; the rest not ours), and
// their data starts after it. In every record of such a file, two links to
// the subtrees (0 for none) and, from byte 17, the record's name.
inline constexpr std::int32_t kTreeHeaderOffset = 12;
inline constexpr std::uint32_t kTreeHeaderSize = 12;
inline constexpr std::int32_t kTreeDataStart = 24;
namespace tree {
inline constexpr I32Field kRootRecord{0};  // in the tree header
}  // namespace tree
inline constexpr std::size_t kLeftLinkOffset = 1;
inline constexpr std::size_t kRightLinkOffset = 5;
inline constexpr std::size_t kNameOffset = 17;

inline std::int32_t LeftLink(ConstBytes record) {
  return GetI32(record, kLeftLinkOffset);
}
inline std::int32_t RightLink(ConstBytes record) {
  return GetI32(record, kRightLinkOffset);
}

// The file header as read. Bytes 0 and 1 are not ours and go back exactly
// as read.
struct RecordFileHeader {
  std::array<std::uint8_t, frame::kSize> bytes{};

  std::uint16_t recordSize() const { return frame::kRecordSize.Get(bytes); }
  std::int32_t dataStart() const { return frame::kDataStart.Get(bytes); }
  std::int32_t freeHead() const { return frame::kFreeHead.Get(bytes); }
  void setFreeHead(std::int32_t record) { frame::kFreeHead.Put(bytes, record); }
};

// A free record's marker as read.
struct FreeRecordMarker {
  std::array<std::uint8_t, freemark::kSize> bytes{};

  bool isFree() const { return IsFreeMarked(bytes); }
  std::int32_t nextFree() const { return freemark::kNextFree.Get(bytes); }
};

// What the owner of a file needs of its header for the open to succeed:
// records large enough for the fields it reads, small enough for its record
// buffer, and data that starts after the blocks it keeps behind the header
// (12 plain, 24 for name trees, 8332 for .HDR files).
struct RecordLimits {
  std::uint16_t minRecordSize = 1;
  std::uint16_t maxRecordSize = 0xFFFF;
  std::int32_t minDataStart = frame::kSize;
};

}  // namespace veltar::bbsdata
