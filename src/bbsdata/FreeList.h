// The free-record list of a record file: its head in the header, each free
// record carrying the 0xFF marker and the number of the next. Taking a
// record off it, and growing the file by a run of free records when it runs
// out.
//
// Call these only while holding the file's lock.
#pragma once

#include <cstdint>
#include <vector>

#include "bbsdata/RecordFile.h"

namespace veltar::bbsdata {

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
// record is not free dropping the list, growth by 16 where the list runs
// out. Shorter than `count` only where growth is impossible (a record size
// of 0, or records numbered past 32 bits). Hold the file's lock until the
// records are taken, or another node may take them first. May stop the run
// (a read).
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
