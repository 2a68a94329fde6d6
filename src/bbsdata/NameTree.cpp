#include "bbsdata/NameTree.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "dos/Halt.h"

namespace veltar::bbsdata {

std::int32_t TreeRoot(RecordLayer& records, RecordFile& file) {
  std::array<std::uint8_t, 12> treeHeader{};
  records.ReadAt(file.file, treeHeader.data(),
                 static_cast<std::uint32_t>(kTreeHeaderOffset),
                 static_cast<std::uint32_t>(treeHeader.size()));
  return GetI32(treeHeader, 0);
}

TreeSearchResult TreeSearch(RecordLayer& records, RecordFile& file, Bytes key,
                            const TreeCompare& compare) {
  std::vector<std::uint8_t> work(file.recordSize);
  TreeSearchResult found;
  std::int32_t current = TreeRoot(records, file);
  if (current == 0) return found;

  // A sound tree never needs more comparisons than it has records; more
  // means the links loop. Such a search finds nothing: no record it met can
  // be trusted as the match, nor as the place where a new name would hang.
  const std::int64_t limit =
      static_cast<std::int64_t>(records.RecordCount(file)) + 1;
  std::int64_t compared = 0;
  while (current != 0) {
    if (compared == limit) {
      dos::ConsoleLine(records.dos(), "Damaged name tree in " + file.file.name +
                                          ": search passed " +
                                          std::to_string(limit) +
                                          " records; name taken as not found");
      return TreeSearchResult{.damaged = true};
    }
    records.ReadRecord(file, current, work);
    ++compared;
    found.result = compare(key, work);
    found.lastRecord = current;
    if (found.result == match) {
      current = 0;
    } else {
      found.parentRecord = current;
      current = found.result == goLeft ? LeftLink(work) : RightLink(work);
    }
  }
  if (found.result == match) {
    std::copy_n(work.begin(), std::min(work.size(), key.size()), key.begin());
  }
  return found;
}

namespace {

// Which records a walk has reached; sized by the record count, grown when
// the file grows while the walk runs.
class ReachedSet {
 public:
  ReachedSet(RecordLayer& records, RecordFile& file, std::string_view kind)
      : records_(records), file_(file), kind_(kind) {
    Resize();
  }

  // True when the walk may follow a link to `record`: it lies inside the
  // file and was not reached before. It is marked reached then.
  bool Enter(std::int32_t record) {
    if (record < 1 || static_cast<std::size_t>(record) >= reached_.size()) {
      Resize();
    }
    if (record < 1 || static_cast<std::size_t>(record) >= reached_.size()) {
      Report(record, " lies outside the file");
      return false;
    }
    auto index = static_cast<std::size_t>(record);
    if (reached_[index]) {
      Report(record, " reached twice");
      return false;
    }
    reached_[index] = true;
    return true;
  }

 private:
  void Resize() {
    std::int32_t count = records_.RecordCount(file_);
    if (count < 0) count = 0;
    std::size_t wanted = static_cast<std::size_t>(count) + 1;
    if (wanted > reached_.size()) reached_.resize(wanted, false);
  }

  void Report(std::int32_t record, std::string_view what) {
    std::string line = "Damaged ";
    line += kind_;
    line +=
        " tree in " + file_.file.name + ": record " + std::to_string(record);
    line += what;
    line += "; link not followed";
    dos::ConsoleLine(records_.dos(), line);
  }

  RecordLayer& records_;
  RecordFile& file_;
  std::string_view kind_;
  std::vector<bool> reached_;
};

}  // namespace

void WalkTree(RecordLayer& records, RecordFile& file, std::int32_t root,
              std::string_view treeKind, const TreeWalkSteps& steps) {
  if (root == 0) return;
  ReachedSet reached(records, file, treeKind);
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
    steps.visit(record);
    // The link as the buffer holds it after the visit.
    std::int32_t right = RightLink(steps.buffer());
    next = right != 0 && reached.Enter(right) ? right : 0;
  }
}

}  // namespace veltar::bbsdata
