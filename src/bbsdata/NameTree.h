// The name tree shared by USER.SL2, SUBBOARD.SL2 and the .MBR files: the
// root at byte 12 (after the record header) and two links in every record.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "bbsdata/RecordFile.h"

namespace veltar::bbsdata {

// Byte offsets in every record of a name-tree file.
inline constexpr std::size_t kLeftLinkOffset = 1;
inline constexpr std::size_t kRightLinkOffset = 5;
inline constexpr std::size_t kNameOffset = 17;
// The tree header sits behind the record header; data starts after it.
inline constexpr std::int32_t kTreeHeaderOffset = 12;
inline constexpr std::int32_t kTreeDataStart = 24;

inline std::int32_t LeftLink(ConstBytes record) {
  return GetI32(record, kLeftLinkOffset);
}
inline std::int32_t RightLink(ConstBytes record) {
  return GetI32(record, kRightLinkOffset);
}

inline constexpr std::uint8_t goLeft = 0;
inline constexpr std::uint8_t match = 1;
inline constexpr std::uint8_t goRight = 2;

// Compares the key with a stored record: goLeft, match or goRight.
using TreeCompare =
    std::function<std::uint8_t(ConstBytes key, ConstBytes stored)>;

struct TreeSearchResult {
  std::int32_t lastRecord = 0;    // last compared; the match after a match
  std::int32_t parentRecord = 0;  // last compared that did not match
  std::uint8_t result = 0;        // the last comparison; 0 when none
  // The search passed the record bound (the links loop): nothing was
  // found, and lastRecord and parentRecord are 0.
  bool damaged = false;
};

// rootRecord of the file, read without the file lock.
std::int32_t TreeRoot(RecordLayer& records, RecordFile& file);

// Searches from the root. The key holds at least recordSize bytes; after a
// match it holds the stored record. The walk is bounded by the file's
// record count: a damaged tree that loops ends the search with one console
// line naming the file, and the name counts as not found.
TreeSearchResult TreeSearch(RecordLayer& records, RecordFile& file, Bytes key,
                            const TreeCompare& compare);

// What an in-order walk does with the one record buffer it shares with its
// caller: read a record into it, look at it, and visit the record it holds.
struct TreeWalkSteps {
  std::function<void(std::int32_t record)> read;
  std::function<ConstBytes()> buffer;
  std::function<void(std::int32_t record)> visit;
};

// Visits the tree rooted at `root` in name order. A record with a left
// subtree is read again after that subtree, which reused the buffer. The
// walk keeps its own stack (one entry per pending left turn; a chain of
// right children needs none), so a degenerate tree cannot exhaust the
// machine stack. A damaged link - to a record this walk has already reached,
// or to one outside the file - is not followed; one console line naming
// `treeKind` ("user", "subboard"), the file and the record says so.
void WalkTree(RecordLayer& records, RecordFile& file, std::int32_t root,
              std::string_view treeKind, const TreeWalkSteps& steps);

}  // namespace veltar::bbsdata
