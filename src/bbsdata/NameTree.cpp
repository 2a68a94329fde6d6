#include "bbsdata/NameTree.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "dos/Halt.h"

namespace veltar::bbsdata {

std::int32_t TreeRoot(RecordLayer& records, RecordFile& file) {
  std::array<std::uint8_t, kTreeHeaderSize> treeHeader{};
  records.ReadAt(file.file, treeHeader.data(),
                 static_cast<std::uint32_t>(kTreeHeaderOffset),
                 static_cast<std::uint32_t>(treeHeader.size()));
  return tree::kRootRecord.Get(treeHeader);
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
  // A link to a record outside the file is damage of the same kind: the
  // read would end the run in the middle of a post.
  std::int32_t count = records.RecordCount(file);
  const std::int64_t limit = static_cast<std::int64_t>(count) + 1;
  auto damaged = [&](std::int32_t record, const std::string& what) {
    records.damage().Report({.part = "name tree in",
                             .file = file.file.name,
                             .record = record,
                             .text = what + "; name taken as not found"});
    return TreeSearchResult{.damaged = true};
  };
  std::int64_t compared = 0;
  while (current != 0) {
    if (compared == limit) {
      return damaged(current,
                     "search passed " + std::to_string(limit) + " records");
    }
    if (current < 1 || current > count) {
      // Another node may have added records past this handle's end.
      records.RefreshFileEnd(file.file);
      count = records.RecordCount(file);
      if (current < 1 || current > count) {
        return damaged(current, "record " + std::to_string(current) +
                                    " lies outside the file");
      }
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

namespace detail {

ReachedSet::ReachedSet(RecordLayer& records, RecordFile& file,
                       std::string_view kind)
    : records_(records), file_(file), kind_(kind) {
  Resize();
}

bool ReachedSet::EnterSlow(std::int32_t record) {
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

void ReachedSet::Resize() {
  std::int32_t count = records_.RecordCount(file_);
  if (count < 0) count = 0;
  std::size_t wanted = static_cast<std::size_t>(count) + 1;
  if (wanted > reached_.size()) reached_.resize(wanted, false);
}

void ReachedSet::Report(std::int32_t record, std::string_view what) {
  std::string part(kind_);
  part += " tree in";
  std::string text = "record " + std::to_string(record);
  text += what;
  text += "; link not followed";
  records_.damage().Report(
      {.part = part, .file = file_.file.name, .record = record, .text = text});
}

}  // namespace detail

}  // namespace veltar::bbsdata
