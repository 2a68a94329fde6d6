#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bbsdata/NameTree.h"
#include "bbsdata/Subboards.h"
#include "simdos/SimDos.h"
#include "support/ConfigImage.h"
#include "support/ExpectHalt.h"
#include "support/RunFixture.h"

namespace veltar::bbsdata {
namespace {

constexpr char kSubboardPath[] = "C:\\BBS\\SUBBOARD.SL2";
constexpr std::uint16_t kRecordSize = 312;

// One record to be written. left and right are record numbers counted from 1, with 0 for no child.
struct Area {
  std::string name;
  std::int32_t left = 0;
  std::int32_t right = 0;
  std::string path = "C:\\MSG\\";
  // Length bytes as stored; -1: the length of the text.
  int nameLength = -1;
  int pathLength = -1;
};

// Builds a 24-byte header followed by the records. Record 1 starts at byte 24 and record 2 at 24 +
// 312 = 336. The root is written as given, so a test can pass 0 or a number past the end.
std::vector<std::uint8_t> SubboardFile(std::int32_t root,
                                       const std::vector<Area>& areas) {
  // The filler is nonzero, so bytes not set below don't pass for zero links or empty strings.
  std::vector<std::uint8_t> file(24 + areas.size() * kRecordSize, 0x5A);
  Bytes image(file);
  PutU16(image, 2, kRecordSize);
  PutI32(image, 4, 24);
  PutI32(image, 8, 0);
  PutI32(image, 12, root);
  for (std::size_t n = 0; n < areas.size(); ++n) {
    const Area& area = areas[n];
    Bytes record = image.subspan(24 + n * kRecordSize, kRecordSize);
    PutI32(record, kLeftLinkOffset, area.left);
    PutI32(record, kRightLinkOffset, area.right);
    PutCounted(record, 17, 8, area.name);
    PutCounted(record, 26, 40, area.path);
    // Must follow PutCounted, since it replaces the length byte and leaves the text alone. This is
    // how a record can claim 200 characters in an 8-character field.
    if (area.nameLength >= 0) {
      record[17] = static_cast<std::uint8_t>(area.nameLength);
    }
    if (area.pathLength >= 0) {
      record[26] = static_cast<std::uint8_t>(area.pathLength);
    }
  }
  return file;
}

// Areas in list order as a chain of right children: record 1 is the root.
std::vector<Area> Chain(const std::vector<std::string>& names) {
  std::vector<Area> areas;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // i counts from 0 and records from 1, so the following record is i + 2. Three names give the
    // right links 2, 3 and 0.
    std::int32_t next =
        i + 1 < names.size() ? static_cast<std::int32_t>(i + 2) : 0;
    areas.push_back({names[i], 0, next});
  }
  return areas;
}

class SubboardsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dos.PutFile("CONFIG.SL2", testing::ConfigImage());
    ASSERT_TRUE(run.bbs.LoadBbsConfig(Config));
  }

  std::vector<std::string> Load(std::int32_t root,
                                const std::vector<Area>& areas) {
    dos.PutFile(kSubboardPath, SubboardFile(root, areas));
    (void)run.subboards.LoadSubboards();
    std::vector<std::string> names;
    for (const SubboardEntry& entry : run.subboards.entries()) {
      names.push_back(entry.areaName);
    }
    return names;
  }

  // Must stay declared before run, which is constructed from it and destroyed before it.
  dos::SimDos dos;
  testing::RunFixture run{dos};
};

TEST_F(SubboardsTest, FindSubboardPrefersExactThenPrefixThenContains) {
  struct Case {
    std::vector<std::string> list;
    std::string text;
    int expected;  // index into list, -1 for none
  };
  const Case cases[] = {
      {{"MAILBOX", "MAIL"}, "MAIL", 1},
      {{"MAIL", "MAILBOX"}, "MAIL", 0},
      {{"MAIL", "X", "MAIL"}, "MAIL", 2},  // the last exact name
      {{"MAILBOX", "EMAIL"}, "MAIL", 0},
      {{"EMAIL"}, "MAIL", 0},
      {{"GENERAL", "EMAIL", "XMAIL"}, "MAIL", 1},
      {{"MAIL"}, "mail", -1},
      {{"MAI"}, "MAIL", -1},  // shorter than the text
      {{"GENERAL", "MAIL"}, "", 0},
      {{"GENERAL", "", "MAIL"}, "", 1},
      {{}, "MAIL", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\" in list of " +
                 std::to_string(c.list.size()));
    // Checks the loaded order first, because expected is an index into it. An empty list has no
    // record 1, so its root is 0.
    ASSERT_EQ(Load(c.list.empty() ? 0 : 1, Chain(c.list)), c.list);
    const SubboardEntry* found = run.subboards.FindSubboard(c.text);
    if (c.expected < 0) {
      EXPECT_EQ(found, nullptr);
    } else {
      // Compares addresses, not names, to tell the two MAIL entries of the third case apart.
      EXPECT_EQ(found, &run.subboards.entries()[c.expected]);
    }
  }
}

TEST_F(SubboardsTest, ListIsInTreeOrder) {
  // MAIL at the root; ALPHA left of it with BETA as its right child; ZED
  // right of MAIL with PUB as its left child.
  const std::vector<Area> areas = {
      {"MAIL", 2, 4}, {"ALPHA", 0, 3}, {"BETA"}, {"ZED", 5, 0}, {"PUB"}};
  EXPECT_EQ(Load(1, areas),
            (std::vector<std::string>{"ALPHA", "BETA", "MAIL", "PUB", "ZED"}));
  EXPECT_EQ(dos.openHandleCount(), 1u);  // CONFIG.SL2 only: closed again
}

TEST_F(SubboardsTest, EmptyOrMissingDirectoryGivesEmptyList) {
  Load(1, Chain({"OLD"}));
  ASSERT_EQ(run.subboards.entries().size(), 1u);
  EXPECT_TRUE(Load(0, Chain({"MAIL", "GENERAL"})).empty());
  Load(1, Chain({"OLD"}));
  dos.RemoveFile(kSubboardPath);
  (void)run.subboards.LoadSubboards();
  EXPECT_TRUE(run.subboards.entries().empty());
  EXPECT_EQ(run.subboards.FindSubboard("MAIL"), nullptr);
  EXPECT_EQ(dos.console(), "");
}

TEST_F(SubboardsTest, FieldsAreCutToTheirCapacity) {
  std::vector<Area> areas = {{"MAIL", 0, 0, "D:\\AREAS\\MAIL\\"}};
  areas[0].nameLength = 200;
  areas[0].pathLength = 255;
  Load(1, areas);
  ASSERT_EQ(run.subboards.entries().size(), 1u);
  const SubboardEntry& entry = run.subboards.entries()[0];
  ASSERT_EQ(entry.areaName.size(), 8u);
  // Only the written text is compared; the other four characters come from whatever follows it in
  // the field.
  EXPECT_EQ(entry.areaName.substr(0, 4), "MAIL");
  ASSERT_EQ(entry.areaPath.size(), 40u);
  EXPECT_EQ(entry.areaPath.substr(0, 14), "D:\\AREAS\\MAIL\\");
  EXPECT_EQ(
      dos.diagnostics(),
      "veltar: Damaged subboard entry in C:\\BBS\\SUBBOARD.SL2: record 1 gives "
      "name length 200, cut to 8\n"
      "veltar: Damaged subboard entry in C:\\BBS\\SUBBOARD.SL2: record 1 gives "
      "path length 255, cut to 40\n");
}

TEST_F(SubboardsTest, DamagedLinksAreNotFollowed) {
  // BETA's right link leads back to the root, GAMMA's left link past the end.
  const std::vector<Area> areas = {
      {"ALPHA", 0, 2}, {"BETA", 0, 1}, {"GAMMA", 9, 0}};
  // GAMMA is missing because no link leads to it, so its own bad link isn't reported here.
  EXPECT_EQ(Load(1, areas), (std::vector<std::string>{"ALPHA", "BETA"}));
  EXPECT_EQ(dos.diagnostics(),
            "veltar: Damaged subboard tree in C:\\BBS\\SUBBOARD.SL2: record 1 "
            "reached "
            "twice; link not followed\n");
  dos.ClearConsole();
  std::vector<Area> pastEnd = areas;
  // Now BETA leads to GAMMA, whose left link 9 exceeds the three records. GAMMA itself is still
  // listed.
  pastEnd[1].right = 3;
  EXPECT_EQ(Load(1, pastEnd),
            (std::vector<std::string>{"ALPHA", "BETA", "GAMMA"}));
  EXPECT_EQ(
      dos.diagnostics(),
      "veltar: Damaged subboard tree in C:\\BBS\\SUBBOARD.SL2: record 9 lies "
      "outside the file; link not followed\n");
  dos.ClearConsole();
  EXPECT_TRUE(Load(4, areas).empty());  // a root past the end
  EXPECT_EQ(
      dos.diagnostics(),
      "veltar: Damaged subboard tree in C:\\BBS\\SUBBOARD.SL2: record 4 lies "
      "outside the file; link not followed\n");
}

TEST_F(SubboardsTest, OversizedRecordsAreRefused) {
  std::vector<std::uint8_t> file = SubboardFile(1, Chain({"MAIL"}));
  PutU16(file, 2, kRecordSize + 1);
  file.push_back(0);
  dos.PutFile(kSubboardPath, file);
  (void)run.subboards.LoadSubboards();
  EXPECT_TRUE(run.subboards.entries().empty());
}

TEST_F(SubboardsTest, AHaltWhileLoadingLeavesTheFileClosedAndUnlocked) {
  // A file shorter than its header, on a multinode system: the header read
  // under the lock fails for good.
  run.records.SetMultinode(true);
  dos.PutFile(kSubboardPath,
              std::vector<std::uint8_t>{0x43, 0xC3, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(
      testing::ExpectHalt(dos, 2, [&] { (void)run.subboards.LoadSubboards(); }),
      "READ Error 100 on file C:\\BBS\\SUBBOARD.SL2\n");
  EXPECT_EQ(dos.HeldLockCount(kSubboardPath), 0);
  EXPECT_EQ(dos.openHandleCount(), 1u);  // CONFIG.SL2 only
}

}  // namespace
}  // namespace veltar::bbsdata
