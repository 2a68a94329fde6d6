#include "bbsdata/FreeList.h"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "dos/Dos.h"
#include "dos/Status.h"

namespace veltar::bbsdata {

namespace {

constexpr std::int64_t kPositionLimit = std::int64_t{1} << 32;

// Whether free record r can be handed out: the step rule of a free list, a
// record past this handle's end looked at again after a refresh (another
// node may have grown the file). Ok, with *marker filled; else what is
// wrong.
dos::Status FreeRecordUsable(RecordLayer& records, RecordFile& file,
                             std::int32_t record, FreeRecordMarker* marker) {
  const std::string name = "record " + std::to_string(record);
  auto unusable = [&](std::string_view why) {
    return dos::Status::Problem(file.file.name, name + std::string(why));
  };
  std::uint32_t position = 0;
  if (!records.RecordPosition(file, record, &position)) {
    return unusable(" is no record number");
  }
  std::int32_t count = records.RecordCount(file);
  if (record > count) {
    records.RefreshFileEnd(file.file);
    count = records.RecordCount(file);
  }
  const FreeListEnd end = FreeListStep(
      record, count,
      [&](std::int32_t r) { return ReadMarker(records, file, r); }, marker);
  if (end == FreeListEnd::Outside)
    return unusable(" lies past the end of the file");
  if (end == FreeListEnd::NotFree) return unusable(" is not free");
  return {};
}

// The number of the first record that starts at or after the file's end,
// where growth puts its first new record. A record the end cuts short is
// counted, so nothing of it is ever overwritten; *cutRecord names it (0 when
// the file ends on a record boundary).
std::int32_t FirstRecordPastEnd(RecordLayer& records, RecordFile& file,
                                std::int32_t* cutRecord) {
  const std::uint32_t size = records.SizeOrStop(file.file);
  if (cutRecord != nullptr) *cutRecord = 0;
  if (file.recordSize == 0) return 1;
  const std::int64_t bytes = std::int64_t{size} - file.dataStart;
  std::int64_t count = bytes > 0 ? bytes / file.recordSize : 0;
  if (bytes > 0 && bytes % file.recordSize != 0) {
    ++count;
    if (cutRecord != nullptr) {
      *cutRecord = static_cast<std::int32_t>(std::min<std::int64_t>(
          count, std::numeric_limits<std::int32_t>::max()));
    }
  }
  return static_cast<std::int32_t>(std::min<std::int64_t>(
      count + 1, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

FreeRecordMarker ReadMarker(RecordLayer& records, RecordFile& file,
                            std::int32_t record) {
  FreeRecordMarker marker;
  std::uint32_t position = 0;
  // Inside 1..count, every record has a position.
  (void)records.RecordPosition(file, record, &position);
  records.ReadAt(file.file, marker.bytes.data(), position,
                 static_cast<std::uint32_t>(marker.bytes.size()));
  return marker;
}

FreeListEnd FreeListStep(std::int32_t record, std::int32_t count,
                         const FreeMarkerAt& markerAt,
                         FreeRecordMarker* marker) {
  if (record < 1 || record > count) return FreeListEnd::Outside;
  *marker = markerAt(record);
  return marker->isFree() ? FreeListEnd::End : FreeListEnd::NotFree;
}

FreeListWalk WalkFreeList(std::int32_t head, std::int32_t count,
                          const FreeMarkerAt& markerAt) {
  FreeListWalk walk;
  std::vector<bool> passed(static_cast<std::size_t>(std::max(count, 0)) + 1);
  for (std::int32_t record = head;;) {
    if (record == 0) return walk;
    walk.at = record;
    if (record >= 1 && record <= count &&
        passed[static_cast<std::size_t>(record)]) {
      walk.end = FreeListEnd::Loop;
      return walk;
    }
    FreeRecordMarker marker;
    walk.end = FreeListStep(record, count, markerAt, &marker);
    if (walk.end != FreeListEnd::End) return walk;
    passed[static_cast<std::size_t>(record)] = true;
    walk.records.push_back(record);
    walk.from = record;
    record = marker.nextFree();
  }
}

FreeListWalk WalkFreeList(RecordLayer& records, RecordFile& file,
                          std::int32_t count) {
  return WalkFreeList(file.header.freeHead(), count, [&](std::int32_t record) {
    return ReadMarker(records, file, record);
  });
}

std::int32_t AllocateRecord(RecordLayer& records, RecordFile& file) {
  records.ReadHeader(file);
  std::int32_t record = file.header.freeHead();
  if (record != 0) {
    FreeRecordMarker marker;
    if (const dos::Status usable =
            FreeRecordUsable(records, file, record, &marker);
        usable) {
      // Only the head moves on. The record keeps its marker until the
      // caller's write of the whole record replaces it, as a grown record
      // does: a head still naming a record that no longer looks free would
      // make the next allocation drop the whole list, so no write to the
      // record may reach the disk before the head has. A stop in between
      // leaves the list whole and this one record outside it; a caller
      // commits the file before it writes the records it took.
      file.header.setFreeHead(marker.nextFree());
    } else {
      // Handing out a record in use would destroy it; growing is safe.
      records.damage().Report({.part = "free list in",
                               .file = file.file.name,
                               .record = record,
                               .text = usable.Reason() + "; list dropped"});
      record = 0;
      file.header.setFreeHead(0);
    }
    records.WriteHeader(file);
  }
  if (file.header.freeHead() == 0) GrowRecordFile(records, file, kGrowBy);
  if (record != 0) return record;

  records.ReadHeader(file);
  record = file.header.freeHead();
  // Growth checked that the added records are numbered within 32 bits.
  if (record > 0 && record < std::numeric_limits<std::int32_t>::max()) {
    file.header.setFreeHead(record + 1);
  }
  records.WriteHeader(file);
  return record;
}

std::int32_t NextRecordNumber(RecordLayer& records, RecordFile& file) {
  records.ReadHeader(file);
  const std::int32_t record = file.header.freeHead();
  if (record != 0) {
    FreeRecordMarker marker;
    // The same test as AllocateRecord's, so both name the same record.
    if (FreeRecordUsable(records, file, record, &marker)) return record;
  }
  records.RefreshFileEnd(file.file);
  return FirstRecordPastEnd(records, file, nullptr);
}

std::vector<std::int32_t> PlanAllocations(RecordLayer& records,
                                          RecordFile& file,
                                          std::int32_t count) {
  std::vector<std::int32_t> planned;
  if (count <= 0) return planned;
  records.ReadHeader(file);
  std::int32_t head = file.header.freeHead();
  // Records a planned growth adds: (grownFrom, grownTo], each naming the
  // next and the last naming none, as GrowRecordFile writes them when the
  // head is 0.
  std::int32_t grownFrom = 0;
  std::int32_t grownTo = 0;
  // Whether AllocateRecord would hand out `record` and where its marker
  // points.
  auto usable = [&](std::int32_t record, std::int32_t* next) {
    if (grownTo != 0 && record > grownFrom && record <= grownTo) {
      *next = record < grownTo ? record + 1 : 0;
      return true;
    }
    FreeRecordMarker marker;
    if (!FreeRecordUsable(records, file, record, &marker)) return false;
    *next = marker.nextFree();
    return true;
  };
  while (planned.size() < static_cast<std::size_t>(count)) {
    std::int32_t record = head;
    if (record != 0) {
      std::int32_t next = 0;
      if (usable(record, &next)) {
        head = next;
      } else {
        record = 0;
        head = 0;
      }
    }
    if (head == 0) {
      if (file.recordSize == 0) {
        if (record != 0) planned.push_back(record);
        break;
      }
      const std::int32_t existing =
          grownTo != 0 ? grownTo
                       : FirstRecordPastEnd(records, file, nullptr) - 1;
      std::uint32_t position = 0;
      if (std::int64_t{existing} + kGrowBy >
              std::numeric_limits<std::int32_t>::max() ||
          !records.RecordPosition(file, existing + 1, &position) ||
          position + std::int64_t{kGrowBy} * file.recordSize > kPositionLimit) {
        break;  // growth would stop the run here
      }
      grownFrom = existing;
      grownTo = existing + kGrowBy;
      head = existing + 1;
    }
    if (record == 0) {
      record = head;
      head = record + 1;
    }
    planned.push_back(record);
  }
  return planned;
}

void FreeRecord(RecordLayer& records, RecordFile& file, std::int32_t record) {
  records.ReadHeader(file);
  std::uint32_t position = 0;
  if (record <= 0 || !records.RecordPosition(file, record, &position)) return;
  FreeRecordMarker marker;
  PutFreeMarker(marker.bytes, file.header.freeHead());
  records.WriteAt(file.file, marker.bytes.data(), position, freemark::kSize);
  records.CommitFile(file);
  file.header.setFreeHead(record);
  records.WriteHeader(file);
  records.CommitFile(file);
}

void GrowRecordFile(RecordLayer& records, RecordFile& file,
                    std::int32_t count) {
  records.RefreshFileEnd(file.file);
  records.ReadHeader(file);
  if (count <= 0 || file.recordSize == 0) return;
  // A file that ends inside a record (cut short, or a write that stopped)
  // keeps that record as it is: it may hold data still named by a chain.
  std::int32_t cut = 0;
  const std::int32_t existing = FirstRecordPastEnd(records, file, &cut) - 1;
  if (cut != 0) {
    records.damage().Report(
        {.part = "end of file",
         .file = file.file.name,
         .record = cut,
         .text = "record " + std::to_string(cut) +
                 " is cut short; new records start at record " +
                 std::to_string(std::int64_t{cut} + 1)});
  }

  const std::int64_t last = std::int64_t{existing} + count;
  const std::int64_t bytes = std::int64_t{count} * file.recordSize;
  std::uint32_t position = 0;
  if (last > std::numeric_limits<std::int32_t>::max() ||
      !records.RecordPosition(file, existing + 1, &position) ||
      position + bytes > kPositionLimit) {
    records.ReportFileError(file.file, FileErrorKind::Write, dos::kBadPosition);
  }

  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(bytes), 0);
  const Bytes image(buffer);
  for (std::int32_t i = 1; i <= count; ++i) {
    const std::size_t at = static_cast<std::size_t>(i - 1) * file.recordSize;
    const std::int32_t next =
        i < count ? existing + i + 1 : file.header.freeHead();
    PutFreeMarker(image.subspan(at), next);
  }
  // A growth the disk cannot take whole goes whole: the file is cut back to
  // its size before, and nothing names the records it would have added.
  records.WriteGrowth(file, image, position, records.SizeOrStop(file.file));

  file.header.setFreeHead(existing + 1);
  records.WriteHeader(file);
}

}  // namespace veltar::bbsdata
