// Whole-size user files on disk: a degenerate chain and a balanced tree of a
// million users each.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "bbsdata/NameTree.h"
#include "dos/LinuxDos.h"
#include "run/ExpiryScan.h"
#include "support/ConfigImage.h"
#include "support/RunFixture.h"
#include "support/TempDir.h"

namespace veltar::run {
namespace {

// Builds a user file whose records are linked into a binary tree of a chosen shape, then checks
// that the scan and a plain tree walk both get through it. Each test fills the shared left and
// right link tables first, passes them with the root number to WriteFiles, and only then calls
// ScanAndCount, which opens the files from the same temporary directory. Because record numbers
// follow name order, a correct in-order walk can be checked by simple counting.
constexpr std::int32_t kUsers = 1'000'000;
constexpr std::size_t kRecordSize = 256;

// Writes CONFIG.SL2 and USER.SL2 (record n holds the n-th name in order, so
// a walk in name order visits 1, 2, 3, ...). Every expiration date has long
// passed, so nobody is due.
void WriteFiles(const testing::TempDir& dir, std::int32_t root,
                const std::vector<std::int32_t>& left,
                const std::vector<std::int32_t>& right) {
  std::vector<std::uint8_t> config =
      testing::ConfigImage(dir.path().string() + "/", 30);
  testing::WriteBytes(dir.File("CONFIG.SL2"),
                      std::vector<unsigned char>(config.begin(), config.end()));

  std::ofstream out(dir.File("USER.SL2"), std::ios::binary | std::ios::trunc);
  std::vector<std::uint8_t> header(24, 0);
  bbsdata::PutU16(header, 2, kRecordSize);
  bbsdata::PutI32(header, 4, 24);
  bbsdata::PutI32(header, 12, root);
  out.write(reinterpret_cast<const char*>(header.data()), 24);
  constexpr std::int32_t kChunk = 8192;
  std::vector<std::uint8_t> chunk(kChunk * kRecordSize);
  // Records go out in blocks of 8192 to avoid one write per user. The last block is short: 122
  // full blocks cover 999,424 users, leaving 576.
  for (std::int32_t first = 1; first <= kUsers; first += kChunk) {
    const std::int32_t count = std::min(kChunk, kUsers - first + 1);
    // The buffer is reused, so it is blanked on each pass; otherwise bytes from the previous block
    // could remain in the new records.
    std::fill(chunk.begin(), chunk.end(), std::uint8_t{0x20});
    for (std::int32_t i = 0; i < count; ++i) {
      const std::int32_t n = first + i;
      bbsdata::Bytes record(
          chunk.data() + static_cast<std::size_t>(i) * kRecordSize,
          kRecordSize);
      bbsdata::PutI32(record, bbsdata::kLeftLinkOffset, left[n]);
      bbsdata::PutI32(record, bbsdata::kRightLinkOffset, right[n]);
      std::string name = std::to_string(n);
      // Zero padding makes text order match numeric order: "00000002" sorts before "00000010",
      // while "2" would sort after "10". The number must not exceed 8 digits, or the subtraction
      // wraps around.
      name.insert(0, 8 - name.size(), '0');
      bbsdata::PutCounted(record, bbsdata::kNameOffset, 30, "USER " + name);
      bbsdata::PutPackedDate(record, bbsdata::kExpirationDateOffset,
                             {100, 1, 1});
    }
    out.write(reinterpret_cast<const char*>(chunk.data()),
              static_cast<std::streamsize>(count * kRecordSize));
  }
  ASSERT_TRUE(out.good());
}

class ExpiryScanLargeTest : public ::testing::Test {
 protected:
  // Runs the scan, then walks again counting the visits.
  void ScanAndCount() {
    ASSERT_EQ(setenv("SLBBS", dir.path().c_str(), 1), 0);
    dos::LinuxDos dos;
    testing::RunFixture fixture(dos);
    ASSERT_TRUE(fixture.bbs.LoadBbsConfig(bbsdata::Config));
    ASSERT_TRUE(fixture.users.OpenUserFile());
    fixture.run.state.settings.warningDays1 = 7;
    fixture.run.state.settings.warningDays2 = 1;

    // Nobody is due and nothing is damaged: the scan says nothing.
    ::testing::internal::CaptureStdout();
    WalkUsers(fixture.run, fixture.users.UserTreeRoot());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    // The last user in name order has the highest number, so this shows that the scan reached the
    // end of the tree.
    EXPECT_EQ(fixture.run.state.currentUserNumber, kUsers);

    std::int32_t visits = 0;
    std::int32_t outOfOrder = 0;
    bbsdata::UserRecord& user = fixture.run.state.currentUser;
    bbsdata::WalkTree(
        fixture.records, fixture.users.file(), fixture.users.UserTreeRoot(),
        "user",
        bbsdata::TreeWalkSteps{
            .read = [&](std::int32_t n) { fixture.users.ReadUser(n, user); },
            .buffer = [&]() -> bbsdata::ConstBytes { return user.bytes; },
            .visit =
                [&](std::int32_t n) {
                  ++visits;
                  // The count is raised first, so the n-th visit must be record n. A skipped or
                  // repeated record shows up here even if the total happens to match.
                  if (n != visits) ++outOfOrder;
                }});
    EXPECT_EQ(visits, kUsers);
    EXPECT_EQ(outOfOrder, 0);
    fixture.users.CloseUserFile();
    fixture.bbs.CloseBbsFiles();
  }

  testing::TempDir dir;
  // Indexed by record number, so slot 0 is unused; a link of 0 means no child. GoogleTest builds a
  // new fixture for each test, so links from one shape never leak into the other.
  std::vector<std::int32_t> left = std::vector<std::int32_t>(kUsers + 1, 0);
  std::vector<std::int32_t> right = std::vector<std::int32_t>(kUsers + 1, 0);
};

TEST_F(ExpiryScanLargeTest, ChainOfRightChildren) {
  // Stops before the last user, whose right link stays 0 and ends the chain. The tree is a million
  // levels deep, so a walk that recursed per level would need as many stack frames.
  for (std::int32_t n = 1; n < kUsers; ++n) right[n] = n + 1;
  WriteFiles(dir, 1, left, right);
  ScanAndCount();
}

TEST_F(ExpiryScanLargeTest, BalancedTree) {
  // The middle of each range is the root of its subtree.
  struct Range {
    std::int32_t low, high;
  };
  auto middle = [](Range r) { return r.low + (r.high - r.low) / 2; };
  const std::int32_t root = middle({1, kUsers});
  // Pending ranges sit on an explicit stack, and each one popped settles the links of one node.
  // From 1 to 1,000,000 the root is 500,000, with children 250,000 and 750,000; a range of one
  // number gets no links and becomes a leaf.
  std::vector<Range> ranges = {{1, kUsers}};
  while (!ranges.empty()) {
    Range r = ranges.back();
    ranges.pop_back();
    const std::int32_t m = middle(r);
    if (r.low < m) {
      left[m] = middle({r.low, m - 1});
      ranges.push_back({r.low, m - 1});
    }
    if (m < r.high) {
      right[m] = middle({m + 1, r.high});
      ranges.push_back({m + 1, r.high});
    }
  }
  WriteFiles(dir, root, left, right);
  ScanAndCount();
}

}  // namespace
}  // namespace veltar::run
