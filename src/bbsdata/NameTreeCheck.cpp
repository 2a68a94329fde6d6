/*
 * Walks a name tree in order with an explicit stack, checking each link before following it and
 * each name against the one visited just before. The caller's RecordUses is both input and output:
 * Free marks must already be set, and each record reached becomes Owned, so what stays Unseen can
 * later be reported as belonging to nothing.
 */
#include "bbsdata/NameTreeCheck.h"

#include <string>
#include <vector>

#include "text/CodePage437.h"

namespace veltar::bbsdata {

namespace {

std::string Str(std::int64_t value) { return std::to_string(value); }

// A name from the file, as a finding shows it.
std::string Quoted(std::string_view text) {
  std::string quoted(1, '"');
  quoted += text::ShowHostText(text);
  quoted += '"';
  return quoted;
}

std::string UpperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return text;
}

// Equal names fail both comparisons, so a duplicate counts as out of order. Under Names either
// comparison is enough: "a" (97) before "B" (66) fails byte-wise but passes as "A" before "B".
bool InOrder(const std::string& before, const std::string& after,
             TreeOrder order) {
  if (before.compare(after) < 0) return true;
  return order == TreeOrder::Names &&
         UpperAscii(before).compare(UpperAscii(after)) < 0;
}

}  // namespace

void CheckNameTree(RecordLayer& records, RecordFile& file, RecordUses& uses,
                   TreeOrder order, const TreeCheckVisit& visit,
                   DamageReporter& reporter, std::size_t nameCapacity) {
  auto report = [&](std::int32_t record, const std::string& text) {
    reporter.Report({.part = "name tree in",
                     .file = uses.file,
                     .record = record,
                     .text = text});
  };
  // Marking the record Owned before it is read is what ends a cycle: a link back to it is refused,
  // so the walk enters no record twice. A link of 0 is simply no child.
  auto follow = [&](std::int32_t link, std::int32_t from,
                    std::string_view side) {
    if (link == 0) return false;
    const std::string origin =
        from == 0 ? "header: the tree root" : std::string(side) + " link";
    std::string wrong;
    // This test comes first because it keeps the index into uses.use in range.
    if (!uses.Holds(link)) {
      wrong = "outside the file (" + Str(uses.count) + " records)";
    } else if (uses.use[link] == RecordUse::Free) {
      wrong = "which is free";
    } else if (uses.use[link] == RecordUse::Owned) {
      wrong = "already reached in the tree";
    }
    if (!wrong.empty()) {
      report(from, origin + " names record " + Str(link) + ", " + wrong);
      return false;
    }
    uses.use[link] = RecordUse::Owned;
    return true;
  };

  std::vector<std::uint8_t> buffer(file.recordSize);
  // Records whose left subtree is being walked; read again when visited.
  std::vector<std::int32_t> pending;
  const std::int32_t root = TreeRoot(records, file);
  std::int32_t next = follow(root, 0, "") ? root : 0;
  std::string previousName;
  std::int32_t previousRecord = 0;
  while (next != 0 || !pending.empty()) {
    while (next != 0) {
      records.ReadRecord(file, next, buffer);
      pending.push_back(next);
      const std::int32_t left = LeftLink(buffer);
      next = follow(left, next, "left") ? left : 0;
    }
    const std::int32_t record = pending.back();
    pending.pop_back();
    records.ReadRecord(file, record, buffer);
    const std::string name = GetCounted(buffer, kNameOffset, nameCapacity);
    // A misplaced name still becomes the next one's predecessor: in A, Z, C, D only C is reported.
    if (previousRecord != 0 && !InOrder(previousName, name, order)) {
      report(record, "name " + Quoted(name) + " lies after " +
                         Quoted(previousName) + " (record " +
                         Str(previousRecord) +
                         ") in the tree but does not sort after it");
    }
    if (visit) visit(record, buffer);
    previousName = name;
    previousRecord = record;
    const std::int32_t right = RightLink(buffer);
    // A refused link ends only this branch; the walk goes on with the pending records.
    next = follow(right, record, "right") ? right : 0;
  }
}

}  // namespace veltar::bbsdata
