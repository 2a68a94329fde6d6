// The free-record list of a record file: its head in the header, each free
// record carrying the free marker and the number of the next. Walking it,
// taking a record off it, and growing the file by a run of free records when
// it runs out.
//
// Call these only while holding the file's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "bbsdata/RecordFile.h"

namespace veltar::bbsdata {

// Where a free list stops being followed.
enum class FreeListEnd : std::uint8_t {
  End,      // a link of 0: the list is whole
  Outside,  // a link to a record outside the file's 1..count
  Loop,     // a link back to a record the walk has passed
  NotFree,  // a link to a record that does not carry the free marker
};

// A free list as far as it is sound, and how it ended.
struct FreeListWalk {
  std::vector<std::int32_t> records;  // in the list's order
  FreeListEnd end = FreeListEnd::End;
  // The record whose link ended the walk (0: the header's head), and the
  // record that link names.
  std::int32_t from = 0;
  std::int32_t at = 0;

  bool whole() const { return end == FreeListEnd::End; }
};

using FreeMarkerAt = std::function<FreeRecordMarker(std::int32_t record)>;

// The one rule for following a free list one link on, to `record`: it lies
// inside the file (1..count) and carries the free marker (*marker, read
// through `markerAt` only then). End when the list may go on there. The
// walk below and the allocator's every step apply it.
FreeListEnd FreeListStep(std::int32_t record, std::int32_t count,
                         const FreeMarkerAt& markerAt,
                         FreeRecordMarker* marker);
// The free marker of record `record` (inside 1..count) of an open file,
// read through the layer. May stop the run (a read).
FreeRecordMarker ReadMarker(RecordLayer& records, RecordFile& file,
                            std::int32_t record);
// The one walk of a free list, from `head`: each step by the rule above,
// and never back to a record it passed. Every reader of a list as a whole
// (the checks, the map of an area, the heal) walks it so.
FreeListWalk WalkFreeList(std::int32_t head, std::int32_t count,
                          const FreeMarkerAt& markerAt);
// The same over an open file, from its head as last read (ReadHeader), its
// markers read through the layer; `count` its records. May stop the run (a
// read).
FreeListWalk WalkFreeList(RecordLayer& records, RecordFile& file,
                          std::int32_t count);

// Takes a record off the free list (growing the file when the list is empty
// or runs out) and writes only the header: the record still carries its
// free marker, which the caller's write of the whole record replaces.
// Commit the file between taking records and writing them, so that no power
// loss can leave the head naming a record that holds data. May stop the run.
[[nodiscard]] std::int32_t AllocateRecord(RecordLayer& records,
                                          RecordFile& file);
// Adds `count` free records at the end of the file, ahead of the list. May
// stop the run.
void GrowRecordFile(RecordLayer& records, RecordFile& file, std::int32_t count);

// The records `count` calls of AllocateRecord would hand out, in order,
// reading only: the list's markers as they are on the disk, a head whose
// record the step rule refuses dropping the list, growth by kGrowBy where
// the list runs out. No loop test, as AllocateRecord has none: the plan is
// what the allocator will take, step by step. Shorter than `count` only where
// growth is impossible (a record size of 0, or records numbered past 32 bits).
// Hold the file's lock until the records are taken, or another node may take
// them first. May stop the run (a read).
[[nodiscard]] std::vector<std::int32_t> PlanAllocations(RecordLayer& records,
                                                        RecordFile& file,
                                                        std::int32_t count);
// Puts `record` back at the head of the free list: its marker (naming the
// current head) is written and committed before the head names it, so that
// a stop in between leaves the list whole and the record outside it. Only
// the marker's 6 bytes of the record change. Call only for a record that
// nothing else reaches. May stop the run.
void FreeRecord(RecordLayer& records, RecordFile& file, std::int32_t record);

// Only tests call this: the record AllocateRecord would hand out next,
// taking nothing.
std::int32_t NextRecordNumber(RecordLayer& records, RecordFile& file);

}  // namespace veltar::bbsdata
