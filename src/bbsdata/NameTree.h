// The name tree shared by USER.SL2, SUBBOARD.SL2 and the .MBR files: the
// root at byte 12 (after the record header) and two links in every record.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "bbsdata/RecordFile.h"

namespace veltar::bbsdata {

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

// rootRecord of the file, read without the file lock. May stop the run.
std::int32_t TreeRoot(RecordLayer& records, RecordFile& file);

// Searches from the root. The key holds at least recordSize bytes; after a
// match it holds the stored record. The walk is bounded by the file's
// record count: a damaged tree that loops ends the search with one damage
// report naming the file, and the name counts as not found. May stop the
// run (a read).
TreeSearchResult TreeSearch(RecordLayer& records, RecordFile& file, Bytes key,
                            const TreeCompare& compare);

// What an in-order walk does with the one record buffer it shares with its
// caller: read a record into it (`read(record)`), look at it (`buffer()`,
// giving the bytes it holds), and visit the record it holds
// (`visit(record)`). A visit that returns a bool ends the walk with false
// (a stop asked for between two users); one that returns nothing walks on.
// The steps are plain callables so that the walk, which runs once per user,
// calls them directly.
template <class Read, class Buffer, class Visit>
struct TreeWalkSteps {
  Read read;
  Buffer buffer;
  Visit visit;
};

namespace detail {

// Which records a walk has reached; sized by the record count, grown when
// the file grows while the walk runs.
class ReachedSet {
 public:
  ReachedSet(RecordLayer& records, RecordFile& file, std::string_view kind);

  // True when the walk may follow a link to `record`: it lies inside the
  // file and was not reached before. It is marked reached then.
  bool Enter(std::int32_t record) {
    if (record >= 1 && static_cast<std::size_t>(record) < reached_.size()) {
      auto bit = reached_[static_cast<std::size_t>(record)];
      if (!bit) {
        bit = true;
        return true;
      }
    }
    return EnterSlow(record);
  }

 private:
  // A record past the end as last seen, or one to refuse and report.
  bool EnterSlow(std::int32_t record);
  void Resize();
  void Report(std::int32_t record, std::string_view what);

  RecordLayer& records_;
  RecordFile& file_;
  std::string_view kind_;
  std::vector<bool> reached_;
};

}  // namespace detail

// Visits the tree rooted at `root` in name order. A record with a left
// subtree is read again after that subtree, which reused the buffer. The
// walk keeps its own stack (one entry per pending left turn; a chain of
// right children needs none), so a degenerate tree cannot exhaust the
// machine stack. A damaged link - to a record this walk has already reached,
// or to one outside the file - is not followed; one damage report naming
// `treeKind` ("user", "subboard"), the file and the record says so. May
// stop the run (a read, or whatever the steps throw).
template <class Read, class Buffer, class Visit>
void WalkTree(RecordLayer& records, RecordFile& file, std::int32_t root,
              std::string_view treeKind,
              const TreeWalkSteps<Read, Buffer, Visit>& steps) {
  if (root == 0) return;
  detail::ReachedSet reached(records, file, treeKind);
  // Records whose left subtree is being walked; each is visited when popped.
  std::vector<std::int32_t> pending;
  std::int32_t next = reached.Enter(root) ? root : 0;
  for (;;) {
    std::int32_t record = 0;
    if (next != 0) {
      steps.read(next);
      std::int32_t left = LeftLink(steps.buffer());
      if (left != 0 && reached.Enter(left)) {
        pending.push_back(next);
        next = left;
        continue;
      }
      record = next;  // the buffer still holds it
    } else {
      if (pending.empty()) break;
      record = pending.back();
      pending.pop_back();
      steps.read(record);
    }
    if constexpr (std::is_same_v<decltype(steps.visit(record)), bool>) {
      if (!steps.visit(record)) return;
    } else {
      steps.visit(record);
    }
    // The link as the buffer holds it after the visit.
    std::int32_t right = RightLink(steps.buffer());
    next = right != 0 && reached.Enter(right) ? right : 0;
  }
}

}  // namespace veltar::bbsdata
