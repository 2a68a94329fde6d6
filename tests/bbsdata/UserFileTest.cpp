#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bbsdata/NameTree.h"
#include "bbsdata/UserFile.h"
#include "simdos/SimDos.h"
#include "support/ConfigImage.h"
#include "support/RunFixture.h"

namespace veltar::bbsdata {
namespace {

constexpr char kUserPath[] = "C:\\BBS\\USER.SL2";

struct Node {
  std::string name;
  std::int32_t left = 0;
  std::int32_t right = 0;
};

// A name-tree file: header, tree header, then one record per node (record
// n = nodes[n - 1]). Bytes not set are a non-zero filler, so a stray write
// shows in a whole-file comparison.
std::vector<std::uint8_t> TreeFile(std::uint16_t recordSize, std::int32_t root,
                                   const std::vector<Node>& nodes) {
  std::vector<std::uint8_t> file(24 + nodes.size() * recordSize);
  for (std::size_t i = 0; i < file.size(); ++i) {
    file[i] = static_cast<std::uint8_t>((i * 7 + 3) | 1);
  }
  Bytes image(file);
  PutU16(image, 0, 0);
  PutU16(image, 2, recordSize);
  PutI32(image, 4, 24);
  PutI32(image, 8, 0);
  PutI32(image, 12, root);
  for (std::size_t n = 0; n < nodes.size(); ++n) {
    Bytes record = image.subspan(24 + n * recordSize, recordSize);
    PutI32(record, kLeftLinkOffset, nodes[n].left);
    PutI32(record, kRightLinkOffset, nodes[n].right);
    PutCounted(record, kNameOffset, 30, nodes[n].name);
  }
  return file;
}

std::uint8_t CompareNames(ConstBytes key, ConstBytes stored) {
  std::string a = GetCounted(key, kNameOffset, 255);
  std::string b = GetCounted(stored, kNameOffset, 255);
  if (a < b) return goLeft;
  return a == b ? match : goRight;
}

class UserFileTest : public ::testing::Test {
 protected:
  void Open(const std::vector<std::uint8_t>& userFile) {
    dos.PutFile("CONFIG.SL2", testing::ConfigImage());
    dos.PutFile(kUserPath, userFile);
    ASSERT_TRUE(run.bbs.LoadBbsConfig(Config));
    ASSERT_TRUE(run.users.OpenUserFile());
  }

  TreeSearchResult Search(const std::string& name,
                          std::vector<std::uint8_t>* keyOut = nullptr) {
    std::vector<std::uint8_t> key(run.users.file().recordSize, 0);
    PutCounted(key, kNameOffset, 30, name);
    TreeSearchResult found =
        TreeSearch(run.records, run.users.file(), key, CompareNames);
    if (keyOut != nullptr) *keyOut = key;
    return found;
  }

  dos::SimDos dos;
  testing::RunFixture run{dos};
};

// BOB at the root, ANN left of it, CAT right of it, DAN right of CAT.
const std::vector<Node> kFourUsers = {
    {"BOB", 2, 3}, {"ANN", 0, 0}, {"CAT", 0, 4}, {"DAN", 0, 0}};

TEST_F(UserFileTest, SearchResultsFollowTheTree) {
  Open(TreeFile(256, 1, kFourUsers));
  EXPECT_EQ(run.users.UserTreeRoot(), 1);
  struct Case {
    std::string key;
    std::int32_t last, parent;
    std::uint8_t result;
  };
  const Case cases[] = {
      {"BOB", 1, 0, match},    // the root: no parent
      {"DAN", 4, 3, match},    // deeper: the match's parent
      {"ZED", 4, 4, goRight},  // after every name: hangs right of the greatest
      {"AAA", 2, 2, goLeft},   // before every name
      {"BEA", 2, 2, goRight},  // between ANN and BOB
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    TreeSearchResult found = Search(c.key);
    EXPECT_EQ(found.lastRecord, c.last);
    EXPECT_EQ(found.parentRecord, c.parent);
    EXPECT_EQ(found.result, c.result);
  }
}

TEST_F(UserFileTest, MatchHandsBackTheStoredRecord) {
  std::vector<std::uint8_t> file = TreeFile(256, 1, kFourUsers);
  Open(file);
  std::vector<std::uint8_t> key;
  ASSERT_EQ(Search("CAT", &key).result, match);
  EXPECT_EQ(key, std::vector<std::uint8_t>(file.begin() + 24 + 2 * 256,
                                           file.begin() + 24 + 3 * 256));
}

TEST_F(UserFileTest, EmptyTreeReadsNoRecord) {
  Open(TreeFile(256, 0, kFourUsers));
  EXPECT_EQ(run.users.UserTreeRoot(), 0);
  const int readsBefore = dos.readCalls();
  TreeSearchResult found = Search("BOB");
  EXPECT_EQ(dos.readCalls() - readsBefore, 1);  // the tree header only
  EXPECT_EQ(found.lastRecord, 0);
  EXPECT_EQ(found.parentRecord, 0);
  EXPECT_EQ(found.result, 0);
}

TEST_F(UserFileTest, LoopingTreeEndsTheSearchWithNothingFound) {
  // CAT's right link leads back to BOB: a search for a late name would go
  // round for ever. It ends as a search that found nothing, with one line.
  std::vector<Node> looping = kFourUsers;
  looping[2].right = 1;
  Open(TreeFile(256, 1, looping));
  std::vector<std::uint8_t> key;
  const TreeSearchResult found = Search("ZED", &key);
  EXPECT_TRUE(found.damaged);
  EXPECT_EQ(found.result, 0);
  EXPECT_EQ(found.lastRecord, 0);
  EXPECT_EQ(found.parentRecord, 0);
  EXPECT_EQ(dos.diagnostics(),
            "veltar: Damaged name tree in C:\\BBS\\USER.SL2: search passed 5 "
            "records; "
            "name taken as not found\n");
  // A name found before the loop is reached is found as ever.
  EXPECT_EQ(Search("BOB").result, match);
  EXPECT_FALSE(Search("BOB").damaged);

  // A link or a root outside the file ends the search the same way.
  for (std::int32_t outside : {5, -3}) {
    SCOPED_TRACE(outside);
    std::vector<Node> pastEnd = kFourUsers;
    pastEnd[2].right = outside;
    Open(TreeFile(256, 1, pastEnd));
    dos.ClearConsole();
    EXPECT_TRUE(Search("ZED").damaged);
    EXPECT_EQ(dos.diagnostics(),
              "veltar: Damaged name tree in C:\\BBS\\USER.SL2: record " +
                  std::to_string(outside) +
                  " lies outside the file; name taken as not "
                  "found\n");
  }
  Open(TreeFile(256, 9, kFourUsers));
  EXPECT_TRUE(Search("BOB").damaged);
}

TEST_F(UserFileTest, UnchangedWriteBackLeavesFileIdentical) {
  // A short record size as well: only recordSize bytes go back, so the
  // following record is not touched.
  for (std::uint16_t recordSize : {std::uint16_t{256}, std::uint16_t{220}}) {
    SCOPED_TRACE(recordSize);
    std::vector<std::uint8_t> file = TreeFile(recordSize, 1, kFourUsers);
    Open(file);
    EXPECT_EQ(run.users.file().recordSize, recordSize);
    UserRecord user;
    for (std::int32_t n = 4; n >= 1; --n) {
      run.users.ReadUser(n, user);
      EXPECT_EQ(user.userName(), kFourUsers[n - 1].name);
      run.users.WriteUser(n, user);
    }
    run.users.CloseUserFile();
    EXPECT_EQ(dos.FileBytes(kUserPath), file);
  }
}

TEST_F(UserFileTest, RecordSizeOutsideTheUserRecordIsRefused) {
  for (std::uint16_t recordSize : {std::uint16_t{217}, std::uint16_t{257}}) {
    SCOPED_TRACE(recordSize);
    dos.PutFile("CONFIG.SL2", testing::ConfigImage());
    dos.PutFile(kUserPath, TreeFile(recordSize, 1, kFourUsers));
    ASSERT_TRUE(run.bbs.LoadBbsConfig(Config));
    EXPECT_FALSE(run.users.OpenUserFile());
    EXPECT_FALSE(run.users.file().isOpen());
  }
}

TEST_F(UserFileTest, TheFileClosesWithItsUserFile) {
  Open(TreeFile(256, 1, kFourUsers));
  const std::size_t openBefore = dos.openHandleCount();
  {
    UserFile users(run.records, run.bbs);
    ASSERT_TRUE(users.OpenUserFile());
    EXPECT_TRUE(users.file().isOpen());
    EXPECT_EQ(dos.openHandleCount(), openBefore + 1);
  }
  EXPECT_EQ(dos.openHandleCount(), openBefore);
}

TEST_F(UserFileTest, NameRunningPastTheRecordIsCut) {
  UserRecord user;
  user.bytes[kNameOffset] = 255;
  for (std::size_t i = kNameOffset + 1; i < kUserRecordSize; ++i) {
    user.bytes[i] = 'A';
  }
  EXPECT_EQ(user.userName(),
            std::string(kUserRecordSize - kNameOffset - 1, 'A'));

  // A record shorter than the buffer: the name ends with the record, not
  // with the buffer's zero fill behind it.
  std::vector<std::uint8_t> file = TreeFile(220, 1, {{"ANN"}});
  file[24 + kNameOffset] = 255;
  Open(file);
  run.users.ReadUser(1, user);
  EXPECT_EQ(user.userName(), std::string(file.begin() + 24 + kNameOffset + 1,
                                         file.begin() + 24 + 220));
}

}  // namespace
}  // namespace veltar::bbsdata
