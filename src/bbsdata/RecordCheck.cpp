/*
 * Checks a record file from the outside in: the header, the file's end, the free list, then the
 * records nothing claims. The header must pass first, since its record size and data start place
 * all the records. After that a RecordUses carries the state: it starts Unseen, the free list
 * marks Free, and the checks of the file's own structures mark Owned. The unowned report comes
 * last, because a record not yet marked by then is told as leaked or ownerless.
 */
#include "bbsdata/RecordCheck.h"

#include <algorithm>

namespace veltar::bbsdata {

namespace {

std::string Str(std::int64_t value) { return std::to_string(value); }

}  // namespace

// The bounds are filled in even without a fault, because callers quote them in their messages.
// Both ends are allowed values: with a limit of 4 the lower bound becomes 6, so a size of 5 is low
// and 6 is not.
HeaderFaults FindHeaderFaults(const RecordFileHeader& header,
                              const RecordLimits& limits) {
  HeaderFaults faults;
  faults.minRecordSize =
      std::max<std::uint16_t>(limits.minRecordSize, freemark::kSize);
  faults.maxRecordSize = limits.maxRecordSize;
  faults.minDataStart = std::max<std::int32_t>(
      limits.minDataStart, static_cast<std::int32_t>(frame::kSize));
  faults.recordSizeLow = header.recordSize() < faults.minRecordSize;
  faults.recordSizeHigh = header.recordSize() > faults.maxRecordSize;
  faults.dataStartLow = header.dataStart() < faults.minDataStart;
  return faults;
}

bool CheckRecordHeader(std::string_view file, const RecordFileHeader& header,
                       std::uint32_t bytesRead, std::uint32_t fileSize,
                       const RecordLimits& limits, DamageReporter& reporter,
                       bool empty) {
  auto report = [&](const std::string& text) {
    reporter.Report({.part = "header in", .file = file, .text = text});
  };
  // With fewer bytes than a header its fields are incomplete, so judging them would only add false
  // findings.
  if (bytesRead < frame::kSize) {
    report("the file is " + Str(fileSize) + " bytes, shorter than its header");
    return false;
  }
  const HeaderFaults faults = FindHeaderFaults(header, limits);
  // A bad record size does not end the check, so a bad data start is reported in the same run. A
  // size of 0 is always too low here, which lets later code divide by it once this function
  // returned true.
  if (faults.recordSizeLow || faults.recordSizeHigh) {
    report("header: record size " + Str(header.recordSize()) + ", expected " +
           Str(faults.minRecordSize) + " to " + Str(faults.maxRecordSize));
  }
  bool startSound = false;
  // Testing the lower bound first means the cast in the size comparison sees only positive starts;
  // a negative one would turn into a huge unsigned number.
  if (faults.dataStartLow) {
    report("header: data start " + Str(header.dataStart()) + ", at least " +
           Str(faults.minDataStart) + " expected");
  } else if (!empty &&
             fileSize < static_cast<std::uint32_t>(header.dataStart())) {
    report("the file is " + Str(fileSize) +
           " bytes, shorter than its data start " + Str(header.dataStart()));
  } else {
    startSound = true;
  }
  return startSound && !faults.recordSizeLow && !faults.recordSizeHigh;
}

void CheckRecordFileEnd(std::string_view file, const RecordFileHeader& header,
                        std::uint32_t fileSize, DamageReporter& reporter) {
  // A file that ends before its data start holds no records, and the unsigned subtraction below
  // would wrap.
  if (fileSize < static_cast<std::uint32_t>(header.dataStart())) return;
  // With 1100 bytes, a data start of 100 and records of 300, 1000 % 300 leaves a tail of 100. The
  // record size must not be 0.
  const std::uint32_t tail =
      (fileSize - static_cast<std::uint32_t>(header.dataStart())) %
      header.recordSize();
  if (tail == 0) return;
  // A growth starts past the record the end cuts short, so no post builds
  // on it; a chain that names it is told as its own damage.
  reporter.Report(
      {.part = "end of file",
       .file = file,
       .text = "the file ends in a partial record of " + Str(tail) + " bytes",
       .besidePosts = true});
}

RecordUses StartRecordUses(RecordLayer& records, RecordFile& file) {
  RecordUses uses;
  uses.file = file.file.name;
  // On a multinode system the caller must already hold the header lock; ReadHeader stops the run
  // without it.
  records.ReadHeader(file);
  // Counts whole records only, using the size and data start kept in the RecordFile since it was
  // opened.
  uses.count = records.RecordCount(file);
  // The extra slot lets record numbers index directly; slot 0 stands for no record.
  uses.use.assign(static_cast<std::size_t>(uses.count) + 1, RecordUse::Unseen);
  return uses;
}

void ReportFreeListEnd(std::string_view file, const FreeListWalk& walk,
                       std::int32_t count, DamageReporter& reporter) {
  auto report = [&](std::int32_t record, const std::string& text) {
    reporter.Report(
        {.part = "free list in", .file = file, .record = record, .text = text});
  };
  const std::string origin = walk.from == 0 ? "header: the free list starts at"
                                            : "the free list goes on to";
  // Outside and Loop are filed under the record holding the bad link, or 0 for the header, while
  // NotFree is filed under the record the link leads to.
  switch (walk.end) {
    case FreeListEnd::End:
      return;
    case FreeListEnd::Outside:
      report(walk.from, origin + " record " + Str(walk.at) +
                            ", outside the file (" + Str(count) + " records)");
      return;
    case FreeListEnd::Loop:
      report(walk.from, "the free list comes back to record " + Str(walk.at));
      return;
    case FreeListEnd::NotFree:
      report(walk.at, "on the free list but not marked free");
      return;
  }
}

void CheckFreeList(const RecordFileHeader& header,
                   const FreeMarkerAt& readMarker, RecordUses& uses,
                   DamageReporter& reporter) {
  const FreeListWalk walk =
      WalkFreeList(header.freeHead(), uses.count, readMarker);
  // The index is not checked here, so the walk must list only records from 1 to uses.count.
  // Records listed before a break in the list are marked too, so a tree link into them is still
  // caught.
  for (std::int32_t record : walk.records) uses.use[record] = RecordUse::Free;
  ReportFreeListEnd(uses.file, walk, uses.count, reporter);
}

void CheckFreeList(RecordLayer& records, RecordFile& file, RecordUses& uses,
                   DamageReporter& reporter) {
  const FreeListWalk walk = WalkFreeList(records, file, uses.count);
  // This overwrites any earlier mark, so it has to run before owners are marked.
  for (std::int32_t record : walk.records) uses.use[record] = RecordUse::Free;
  ReportFreeListEnd(uses.file, walk, uses.count, reporter);
}

void ReportRecordRuns(std::string_view part, std::string_view file,
                      const std::vector<std::int32_t>& list,
                      std::string_view what, DamageKind kind,
                      DamageReporter& reporter) {
  // For 4, 5, 6, 9 the first pass stretches j to the 6 and reports "records 4 to 6"; the next
  // starts at 9 and reports it alone, under its own record number.
  for (std::size_t i = 0; i < list.size();) {
    std::size_t j = i;
    while (j + 1 < list.size() && list[j + 1] == list[j] + 1) ++j;
    if (i == j) {
      reporter.Report({.part = part,
                       .file = file,
                       .record = list[i],
                       .text = what,
                       .kind = kind});
    } else {
      const std::string text = "records " + Str(list[i]) + " to " +
                               Str(list[j]) + ": " + std::string(what);
      reporter.Report({.part = part, .file = file, .text = text, .kind = kind});
    }
    i = j + 1;
  }
}

void ReportUnownedRecords(RecordLayer& records, RecordFile& file,
                          const RecordUses& uses, std::string_view owner,
                          DamageKind unownedKind, DamageReporter& reporter) {
  ReportUnownedRecords(
      uses,
      [&](std::int32_t record) {
        // Only the flag bytes at the record's start are read, not the whole record. A read that
        // fails halts the run rather than counting as unmarked.
        FreeRecordMarker marker;
        std::uint32_t position = 0;
        (void)records.RecordPosition(file, record, &position);  // 1..count
        records.ReadAt(file.file, marker.bytes.data(), position,
                       freemark::kFlag.size);
        return marker.isFree();
      },
      owner, unownedKind, reporter);
}

void ReportUnownedRecords(const RecordUses& uses,
                          const std::function<bool(std::int32_t)>& freeMarked,
                          std::string_view owner, DamageKind unownedKind,
                          DamageReporter& reporter) {
  std::vector<std::int32_t> marked, neither;
  for (std::int32_t record = 1; record <= uses.count; ++record) {
    // The marker is asked for only where nothing has claimed the record, so a file pays no read
    // for the others.
    if (uses.use[record] != RecordUse::Unseen) continue;
    (freeMarked(record) ? marked : neither).push_back(record);
  }
  // Splitting by marker first keeps both lists ascending, as the runs need. If 3 and 5 are marked
  // and 4 is not, that makes three findings, since no run spans a record of the other kind.
  ReportRecordRuns("free list in", uses.file, marked,
                   "marked free but not on the free list", DamageKind::Leaked,
                   reporter);
  ReportRecordRuns("records of", uses.file, neither,
                   "neither free nor " + std::string(owner), unownedKind,
                   reporter);
}

}  // namespace veltar::bbsdata
