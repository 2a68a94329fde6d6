// The damage the record layer, the name tree and the area directory meet
// goes to the reporter the layer was handed, naming file and record, and
// nothing reaches the console past it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bbsdata/BbsConfig.h"
#include "bbsdata/FreeList.h"
#include "bbsdata/NameTree.h"
#include "bbsdata/RecordFile.h"
#include "bbsdata/Subboards.h"
#include "dos/Multitasker.h"
#include "simdos/SimDos.h"
#include "support/DamageLog.h"

namespace veltar::bbsdata {
namespace {

using Image = std::vector<std::uint8_t>;
using testing::LoggedDamage;

constexpr const char* kPath = "C:\\BBS\\USER.SL2";

// Zeroed records behind a header and a zeroed tree header; `root` at 12.
Image FileImage(std::uint16_t recordSize, std::int32_t records,
                std::int32_t freeHead = 0, std::int32_t root = 0) {
  // Record r starts at kTreeDataStart + (r - 1) * recordSize. A record size of 0 therefore leaves
  // only the two headers, whatever `records` says.
  Image image(kTreeDataStart + static_cast<std::size_t>(records) * recordSize,
              0);
  PutU16(image, 2, recordSize);
  PutI32(image, 4, kTreeDataStart);
  PutI32(image, 8, freeHead);
  PutI32(image, kTreeHeaderOffset, root);
  return image;
}

// Members are built in the order declared, and `records` is handed the three above it, so it has
// to stay last.
struct Layer {
  dos::SimDos dos;
  dos::Multitasker multitasker{dos};
  testing::DamageLog log;
  RecordLayer records{dos, multitasker, &log};

  // Opens and locks the file, for damage met after a sound open. The checks are EXPECT because
  // gtest's ASSERT macros cannot be used in a function that returns a value.
  RecordFile Open(const char* path) {
    RecordFile file;
    file.file.SetName(path);
    EXPECT_TRUE(records.OpenRecordFile(file, {}));
    EXPECT_TRUE(records.LockRecordFile(file));
    return file;
  }
};

TEST(DamageReportTest, LayersTellTheirReporterFileAndRecord) {
  struct Case {
    const char* what;
    const char* path;
    Image image;
    std::function<void(Layer&)> meet;
    // Label, path, record number and problem. Record 0 stands for damage in the header, which
    // belongs to no record.
    LoggedDamage expected;
  };
  const std::vector<Case> cases = {
      {"a record size of 0 at the open",
       kPath,
       FileImage(0, 2),
       [](Layer& layer) {
         // Layer::Open expects success, so the refused open is spelled out here.
         RecordFile file;
         file.file.SetName(kPath);
         EXPECT_FALSE(layer.records.OpenRecordFile(file, {}));
       },
       {"header in", kPath, 0, "record size 0"}},
      {"a free list starting on a record in use",
       kPath,
       FileImage(32, 5, 3),
       [](Layer& layer) {
         RecordFile file = layer.Open(kPath);
         // Record 3 is all zeros and lacks the free marker, so the list is dropped and the file
         // grows: 5 records in use make the new one 6.
         EXPECT_EQ(AllocateRecord(layer.records, file), 6);
       },
       {"free list in", kPath, 3, "record 3 is not free; list dropped"}},
      {"a file cut inside its last record",
       kPath,
       [] {
         Image image = FileImage(32, 3);
         // 31 of 32 bytes make record 4 one byte short of whole. It is neither counted nor
         // overwritten, so allocation goes on at 5.
         image.resize(image.size() + 31, 0x44);
         return image;
       }(),
       [](Layer& layer) {
         RecordFile file = layer.Open(kPath);
         EXPECT_EQ(AllocateRecord(layer.records, file), 5);
       },
       {"end of file", kPath, 4,
        "record 4 is cut short; new records start at record 5"}},
      {"a search whose root lies outside the file",
       kPath,
       FileImage(32, 3, 0, 9),
       [](Layer& layer) {
         // Root 9 in a file of 3 records: the search fails at its first step, before there is a
         // record to compare the key with.
         RecordFile file = layer.Open(kPath);
         Image key(32, 0);
         const TreeSearchResult found =
             TreeSearch(layer.records, file, key,
                        [](ConstBytes, ConstBytes) { return goLeft; });
         EXPECT_TRUE(found.damaged);
       },
       {"name tree in", kPath, 9,
        "record 9 lies outside the file; name taken as not found"}},
      {"a walk whose left link names its own record",
       kPath,
       [] {
         Image image = FileImage(32, 3, 0, 1);
         // Record 1 starts right at kTreeDataStart, so this sets its left link to 1, a loop of one
         // record.
         PutI32(image, kTreeDataStart + kLeftLinkOffset, 1);
         return image;
       }(),
       [](Layer& layer) {
         RecordFile file = layer.Open(kPath);
         Image buffer(32, 0);
         std::vector<std::int32_t> visited;
         // `read` fills the buffer that `buffer` then shows to the walk. The stated return type
         // matters: without it the lambda would return a copy of the vector.
         WalkTree(
             layer.records, file, 1, "user",
             TreeWalkSteps{
                 .read =
                     [&](std::int32_t record) {
                       layer.records.ReadRecord(file, record, buffer);
                     },
                 .buffer = [&]() -> ConstBytes { return buffer; },
                 .visit =
                     [&](std::int32_t record) { visited.push_back(record); }});
         // One visit shows that the walk ended instead of circling, and that the record itself
         // still counted.
         EXPECT_EQ(visited, std::vector<std::int32_t>{1});
       },
       {"user tree in", kPath, 1, "record 1 reached twice; link not followed"}},
      {"an area name longer than its field",
       "SUBBOARD.SL2",
       [] {
         Image image = FileImage(kSubboardRecordSize, 1, 0, 1);
         // Byte 17 of record 1 is the length of the area name, set one above the 8 characters its
         // field holds.
         image[kTreeDataStart + 17] = 9;
         return image;
       }(),
       [](Layer& layer) {
         BbsFiles bbs(layer.records, layer.multitasker);
         SubboardDirectory subboards(layer.records, bbs);
         (void)subboards.LoadSubboards();
         // The damaged entry is kept with its name cut, not skipped.
         EXPECT_EQ(subboards.entries().size(), 1u);
       },
       {"subboard entry in", "SUBBOARD.SL2", 1,
        "record 1 gives name length 9, cut to 8"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new layer for each case, so the log and console hold nothing from the case before.
    Layer layer;
    layer.dos.PutFile(c.path, c.image);
    c.meet(layer);
    // Comparing the whole list also fails a case that reports its damage twice.
    EXPECT_EQ(layer.log.entries, std::vector<LoggedDamage>{c.expected});
    EXPECT_EQ(layer.dos.console(), "");
  }
}

}  // namespace
}  // namespace veltar::bbsdata
