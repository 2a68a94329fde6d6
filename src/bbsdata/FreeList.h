// The free-record list of a record file: its head in the header, each free
// record carrying the 0xFF marker and the number of the next. Taking a
// record off it, and growing the file by a run of free records when it runs
// out.
//
// Call these only while holding the file's lock.
#pragma once

#include <cstdint>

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

// Only tests call this: the record AllocateRecord would hand out next,
// taking nothing.
std::int32_t NextRecordNumber(RecordLayer& records, RecordFile& file);

}  // namespace veltar::bbsdata
