// The record layer's checks: a header against its owner's limits and the
// file's size, and the free list, each fault told with file and record.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "bbsdata/RecordCheck.h"
#include "support/DamageLog.h"

namespace veltar::bbsdata {
namespace {

using testing::LoggedDamage;

// A label for the reports. The checks work on values handed to them, and no file is opened here.
constexpr const char* kPath = "C:\\BBS\\USER.SL2";

// Each header is built in memory and checked against sizes the case makes up. The texts of both
// checks are gathered in one list, in the order they were told.
TEST(RecordCheckTest, HeaderAndFileEnd) {
  struct Case {
    const char* what;
    std::uint16_t recordSize;
    std::int32_t dataStart;
    // How much of the 12-byte header the read brought in. With 7 the header's fields do not count,
    // even though they are filled in.
    std::uint32_t bytesRead;
    std::uint32_t fileSize;
    RecordLimits limits;
    // Whether the records can be used. A partial last record is told and still leaves the header
    // sound.
    bool sound;
    std::vector<std::string> texts;
  };
  const RecordLimits plain{};
  // Smallest and largest record size, then the lowest data start. The plain limits come out as 6
  // to 65535 and 12 in the texts below.
  const RecordLimits narrow{40, 200, 24};
  const std::vector<Case> cases = {
      {"sound", 32, 24, 12, 24 + 3 * 32, plain, true, {}},
      {"cut inside the header",
       32,
       24,
       7,
       7,
       plain,
       false,
       {"the file is 7 bytes, shorter than its header"}},
      {"both fields below the bounds",
       4,
       10,
       12,
       100,
       plain,
       false,
       {"header: record size 4, expected 6 to 65535",
        "header: data start 10, at least 12 expected"}},
      {"records larger than the owner's",
       201,
       24,
       12,
       24 + 201,
       narrow,
       false,
       {"header: record size 201, expected 40 to 200"}},
      {"data behind the owner's blocks only",
       40,
       12,
       12,
       100,
       narrow,
       false,
       {"header: data start 12, at least 24 expected"}},
      {"shorter than its data start",
       256,
       8332,
       12,
       100,
       plain,
       false,
       {"the file is 100 bytes, shorter than its data start 8332"}},
      {"a partial last record",
       32,
       24,
       12,
       24 + 3 * 32 + 5,
       plain,
       true,
       {"the file ends in a partial record of 5 bytes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordFileHeader header;
    PutU16(header.bytes, 2, c.recordSize);
    PutI32(header.bytes, 4, c.dataStart);
    testing::DamageLog log;
    const bool sound = CheckRecordHeader(kPath, header, c.bytesRead, c.fileSize,
                                         c.limits, log);
    EXPECT_EQ(sound, c.sound);
    // The tail is worked out from the record size and the data start, so it is looked at after the
    // header has passed: 24 + 3 * 32 + 5 leaves a partial record of 5 bytes.
    if (sound) CheckRecordFileEnd(kPath, header, c.fileSize, log);
    std::vector<std::string> texts;
    for (const LoggedDamage& d : log.entries) {
      EXPECT_EQ(d.file, kPath);
      // These faults belong to the file as a whole, which is told as record 0.
      EXPECT_EQ(d.record, 0);
      texts.push_back(d.text);
    }
    EXPECT_EQ(texts, c.texts);
  }
}

TEST(RecordCheckTest, FreeListMarksWhatItReachesAndStopsAtDamage) {
  // What a record's free marker is to say: whether it is marked free, and which record comes next,
  // with 0 at the end of the list.
  struct Marker {
    bool free;
    std::int32_t next;
  };
  struct Case {
    const char* what;
    std::int32_t head;
    std::map<std::int32_t, Marker> markers;  // the others are in use
    // The records that must end up as free. Those reached before the damage stay marked: in the
    // loop from 2 to 4 and back, both count, and the fault is told for 4, whose link goes back.
    std::vector<std::int32_t> free;
    std::vector<LoggedDamage> found;
  };
  const std::vector<Case> cases = {
      {"sound", 2, {{2, {true, 4}}, {4, {true, 0}}}, {2, 4}, {}},
      {"a head outside the file",
       -1,
       {},
       {},
       {{"free list in", kPath, 0,
         "header: the free list starts at record -1, outside the file (5 "
         "records)"}}},
      {"a link outside the file",
       2,
       {{2, {true, 6}}},
       {2},
       {{"free list in", kPath, 2,
         "the free list goes on to record 6, outside the file (5 "
         "records)"}}},
      {"a loop",
       2,
       {{2, {true, 4}}, {4, {true, 2}}},
       {2, 4},
       {{"free list in", kPath, 4, "the free list comes back to record 2"}}},
      {"a record in use on the list",
       2,
       {{2, {true, 3}}},
       {2},
       {{"free list in", kPath, 3, "on the free list but not marked free"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordFileHeader header;
    header.setFreeHead(c.head);
    // Indexed by record number, so 5 records need 6 entries and entry 0 is not used.
    RecordUses uses{kPath, 5, std::vector<RecordUse>(6, RecordUse::Unseen)};
    testing::DamageLog log;
    CheckFreeList(
        header,
        [&](std::int32_t record) {
          FreeRecordMarker marker;
          const auto found = c.markers.find(record);
          // A record that is not in the map gets a default marker, which must not pass for a free
          // one. The last case relies on this for record 3.
          if (found != c.markers.end() && found->second.free) {
            // The free mark is FF in the first byte, and the link follows at byte 2 in 32 bits.
            marker.bytes[0] = 0xFF;
            PutI32(marker.bytes, 2, found->second.next);
          }
          return marker;
        },
        uses, log);
    std::vector<std::int32_t> free;
    for (std::int32_t record = 1; record <= uses.count; ++record) {
      if (uses.use[record] == RecordUse::Free) free.push_back(record);
    }
    EXPECT_EQ(free, c.free);
    EXPECT_EQ(log.entries, c.found);
  }
}

}  // namespace
}  // namespace veltar::bbsdata
