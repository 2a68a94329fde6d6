/*
 * Loads the message area directory into a list and looks areas up by name. A load walks the file's
 * name tree, reading each record into one shared buffer and copying its name and path out as an
 * entry. Lookups then search that list alone and never touch the file. The pointer a lookup
 * returns points into the list, so it does not outlive the next load or free.
 */
#include "bbsdata/Subboards.h"

#include <array>
#include <string>

#include "bbsdata/NameTree.h"
#include "dos/Dos.h"

namespace veltar::bbsdata {

SubboardEntry SubboardEntryOf(ConstBytes record) {
  return {subboard::kAreaName.Get(record), subboard::kAreaPath.Get(record)};
}

dos::Status SubboardDirectory::LoadSubboards() {
  // Emptied before the open, so a failed open cannot leave the areas of an earlier load behind.
  FreeSubboards();
  // The file closes itself however the load ends.
  RecordFile file;
  file.file.SetName(bbs_.config().dataDirectory() + "SUBBOARD.SL2");
  // Only read: a BBS folder the run may not write still lists its areas.
  if (dos::Status opened = records_.OpenRecordFile(file, kSubboardLimits, true);
      !opened) {
    return opened;
  }

  std::array<std::uint8_t, kSubboardRecordSize> buffer{};
  std::int32_t root = TreeRoot(records_, file);
  WalkTree(records_, file, root, "subboard",
           TreeWalkSteps{
               .read =
                   [&](std::int32_t record) {
                     records_.ReadRecord(file, record, buffer);
                   },
               .buffer = [&]() -> ConstBytes { return buffer; },
               .visit =
                   [&](std::int32_t record) {
                     // A length byte beyond a field's capacity is cut to it.
                     auto check = [&](CountedField counted, const char* field) {
                       const std::size_t offset = counted.at;
                       const std::size_t capacity = counted.capacity;
                       // The raw length byte is tested here because reading the field cuts it
                       // silently: a name length of 12 is reported, and the entry keeps 8
                       // characters.
                       if (buffer[offset] <= capacity) return;
                       records_.damage().Report(
                           {.part = "subboard entry in",
                            .file = file.file.name,
                            .record = record,
                            .text = "record " + std::to_string(record) +
                                    " gives " + field + " length " +
                                    std::to_string(buffer[offset]) +
                                    ", cut to " + std::to_string(capacity)});
                     };
                     check(subboard::kAreaName, "name");
                     check(subboard::kAreaPath, "path");
                     entries_.push_back(SubboardEntryOf(buffer));
                   }});
  records_.CloseRecordFile(file);
  return {};
}

const SubboardEntry* SubboardDirectory::FindSubboard(
    std::string_view name) const {
  return FindSubboardIn(entries_, name);
}

const SubboardEntry* FindSubboardIn(const std::vector<SubboardEntry>& entries,
                                    std::string_view name) {
  const SubboardEntry* chosen = nullptr;
  for (const SubboardEntry& entry : entries) {
    std::string_view area = entry.areaName;
    if (!area.starts_with(name)) continue;
    // The first prefix match stays unless a later area has the same length as the name, which
    // makes it exact. With GENERAL before GEN, "GEN" first picks GENERAL and then GEN.
    if (chosen == nullptr || area.size() == name.size()) chosen = &entry;
  }
  if (chosen != nullptr) return chosen;
  for (const SubboardEntry& entry : entries) {
    if (std::string_view(entry.areaName).find(name) != std::string_view::npos) {
      return &entry;
    }
  }
  return nullptr;
}

}  // namespace veltar::bbsdata
