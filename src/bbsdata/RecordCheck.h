// Checks of the record layer's own structure: a file's header against what
// its owner needs, the free list, and which records nothing accounts for.
// They read and never write; each fault goes to the reporter handed in,
// named with its file and record.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bbsdata/Damage.h"
#include "bbsdata/FreeList.h"
#include "bbsdata/RecordFile.h"

namespace veltar::bbsdata {

// Which of a header's fields break the owner's limits, with the bounds they
// were held to (a free record's 6-byte marker and the 12-byte header raise
// any lower bound of the limits). Opening a file and checking one apply the
// same rule.
struct HeaderFaults {
  std::uint16_t minRecordSize = 0;
  std::uint16_t maxRecordSize = 0;
  std::int32_t minDataStart = 0;
  bool recordSizeLow = false;
  bool recordSizeHigh = false;
  bool dataStartLow = false;
};
HeaderFaults FindHeaderFaults(const RecordFileHeader& header,
                              const RecordLimits& limits);

// A header a checker read through a handle of its own (`bytesRead` of its
// 12 bytes) against the limits and the file's size, every fault reported;
// `empty` when the file is the host's empty file (HostEmptyFile), which is
// no fault. True when the file can be opened and its records read.
bool CheckRecordHeader(std::string_view file, const RecordFileHeader& header,
                       std::uint32_t bytesRead, std::uint32_t fileSize,
                       const RecordLimits& limits, DamageReporter& reporter,
                       bool empty = false);
// A file, its header sound, whose size leaves a partial record after the
// last whole one.
void CheckRecordFileEnd(std::string_view file, const RecordFileHeader& header,
                        std::uint32_t fileSize, DamageReporter& reporter);

// What a record of a file is, as far as the checks have seen.
enum class RecordUse : std::uint8_t { Unseen, Free, Owned };

// One file's records as the checks account for them, by record number.
struct RecordUses {
  std::string file;
  std::int32_t count = 0;
  std::vector<RecordUse> use;  // 1..count

  bool Holds(std::int32_t record) const {
    return record >= 1 && record <= count;
  }
};
// Reads the header (under the lock) and sizes the uses by the record count.
RecordUses StartRecordUses(RecordLayer& records, RecordFile& file);

// The free list from the header's head, walked as WalkFreeList walks it,
// each record's marker read through `readMarker`: every record it reaches
// is marked Free, and where it ends short of a link of 0 is reported.
void CheckFreeList(const RecordFileHeader& header,
                   const FreeMarkerAt& readMarker, RecordUses& uses,
                   DamageReporter& reporter);
// The same over an open file, its markers read through the layer.
void CheckFreeList(RecordLayer& records, RecordFile& file, RecordUses& uses,
                   DamageReporter& reporter);

// Reports where a walk of the free list of `file` (of `count` records) ended
// short of a link of 0; nothing for a whole list.
void ReportFreeListEnd(std::string_view file, const FreeListWalk& walk,
                       std::int32_t count, DamageReporter& reporter);

// Reports the records in `list` (ascending), a run of consecutive numbers
// as one finding of `kind`, each saying `what`.
void ReportRecordRuns(std::string_view part, std::string_view file,
                      const std::vector<std::int32_t>& list,
                      std::string_view what, DamageKind kind,
                      DamageReporter& reporter);
// The records still Unseen, in runs: those carrying a free marker as leaked
// (not on the free list: what growth or a taken record leaves when a post
// stops), the others as "neither free nor <owner>" of `unownedKind`.
void ReportUnownedRecords(RecordLayer& records, RecordFile& file,
                          const RecordUses& uses, std::string_view owner,
                          DamageKind unownedKind, DamageReporter& reporter);
// The same, whether a record carries the free marker told by `freeMarked`.
void ReportUnownedRecords(const RecordUses& uses,
                          const std::function<bool(std::int32_t)>& freeMarked,
                          std::string_view owner, DamageKind unownedKind,
                          DamageReporter& reporter);

}  // namespace veltar::bbsdata
