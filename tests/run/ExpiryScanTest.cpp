/*
 * Checks the scan that walks the user tree in name order, posts warnings ahead of an expiration
 * date and, on the day itself, gives the user the expiry profile and a new date. The helpers build
 * the user and config files as raw bytes; Start puts them on a simulated DOS disk and opens them,
 * and the tests then run WalkUsers or the bare WalkTree. Results are judged by console text,
 * diagnostics and, once the user file is closed, its bytes. The expected bytes are the starting
 * image with Expire applied to the records that should change.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "bbsdata/NameTree.h"
#include "run/ExpiryScan.h"
#include "simdos/SimDos.h"
#include "support/ConfigImage.h"
#include "support/RunFixture.h"

namespace veltar::run {
namespace {

using bbsdata::Bytes;
using bbsdata::PackedDate;

constexpr char kUserPath[] = "C:\\BBS\\USER.SL2";
constexpr std::size_t kRecordSize = 256;
constexpr std::size_t kDataStart = 24;
// The values are non-zero and differ from one another, so a copy that is short or shifted by a
// byte fails the file comparison.
constexpr std::array<std::uint8_t, 16> kExpiryProfile = {
    0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
    0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xEF, 0xF0};
constexpr char kNoticeFailed[] = "something is wrong!\n";

// Links are record numbers counted from 1, and 0 means no child on that side.
struct User {
  std::string name;
  std::int32_t left = 0;
  std::int32_t right = 0;
  PackedDate expires;
};

// USER.SL2 with record n = users[n - 1]; every byte not set is a non-zero
// filler, so the whole-file comparison shows any stray write.
std::vector<std::uint8_t> UserFile(std::int32_t root,
                                   const std::vector<User>& users) {
  std::vector<std::uint8_t> file(kDataStart + users.size() * kRecordSize);
  for (std::size_t i = 0; i < file.size(); ++i) {
    // Setting the low bit after the wrap to a byte keeps the filler odd and so non-zero: offset 0
    // gives 5, offset 1 gives 18 | 1 = 19.
    file[i] = static_cast<std::uint8_t>((i * 13 + 5) | 1);
  }
  // This is a view, so the writes below land in the vector that is returned.
  Bytes image(file);
  // The header holds the record size at 2, the start of the records at 4 and the root's record
  // number at 12. Header bytes that are not set here keep the filler.
  bbsdata::PutU16(image, 2, kRecordSize);
  bbsdata::PutI32(image, 4, kDataStart);
  bbsdata::PutI32(image, 8, 0);
  bbsdata::PutI32(image, 12, root);
  for (std::size_t n = 0; n < users.size(); ++n) {
    // Index 0 is record 1 at offset 24, index 1 is record 2 at offset 280.
    Bytes record = image.subspan(kDataStart + n * kRecordSize, kRecordSize);
    bbsdata::PutI32(record, bbsdata::kLeftLinkOffset, users[n].left);
    bbsdata::PutI32(record, bbsdata::kRightLinkOffset, users[n].right);
    bbsdata::PutCounted(record, bbsdata::kNameOffset, 30, users[n].name);
    bbsdata::PutPackedDate(record, bbsdata::kExpirationDateOffset,
                           users[n].expires);
  }
  return file;
}

std::vector<std::uint8_t> ConfigFile(std::uint16_t extensionDays) {
  std::vector<std::uint8_t> config =
      testing::ConfigImage("C:\\BBS\\", extensionDays);
  // The profile takes the place of config bytes 1234 to 1249, from where the run has to pick it up
  // for an expired user.
  std::copy(kExpiryProfile.begin(), kExpiryProfile.end(),
            config.begin() + 1234);
  return config;
}

// What the file must look like after `record` was given the expiry profile
// and the new date.
void Expire(std::vector<std::uint8_t>& file, std::int32_t record,
            PackedDate newDate) {
  // Record numbers start at 1, so record 4 begins at 24 + 3 * 256 = 792.
  const std::size_t at =
      kDataStart + static_cast<std::size_t>(record - 1) * kRecordSize;
  std::copy(kExpiryProfile.begin(), kExpiryProfile.end(),
            file.begin() + static_cast<std::ptrdiff_t>(at + 202));
  // The profile covers record bytes 202 to 217, and the date starts inside it at 215. It has to be
  // written after the profile, or the profile's tail would overwrite it.
  bbsdata::PutPackedDate(file, at + 215, newDate);
}

// Counts matches that do not overlap, as the search resumes behind the last hit. The text searched
// for must not be empty, because the position would then stand still.
std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + what.size())) {
    ++count;
  }
  return count;
}

// The run's modules over a simulated DOS with no MAIL area: every notice
// shows as the line of a notice that could not be posted.
class ExpiryScanTest : public ::testing::Test {
 protected:
  // Sets the clock, supplies both files, loads the config and opens the user file, in that order,
  // since the loads need the files in place. Tests that loop over cases call it again per case,
  // after closing the user file. It returns void because ASSERT_TRUE requires that.
  void Start(const std::vector<std::uint8_t>& users, dos::DosDate today,
             std::uint16_t extensionDays = 30, std::int32_t warning1 = 7,
             std::int32_t warning2 = 1) {
    dos.SetDateTime(today, {12, 0, 0, 0});
    dos.PutFile("CONFIG.SL2", ConfigFile(extensionDays));
    dos.PutFile(kUserPath, users);
    ASSERT_TRUE(run.bbs.LoadBbsConfig(bbsdata::Config));
    ASSERT_TRUE(run.users.OpenUserFile());
    // The warning counts go straight into the loaded settings as 32-bit values, which lets a case
    // use a negative count or one beyond 16 bits.
    run.run.state.settings.warningDays1 = warning1;
    run.run.state.settings.warningDays2 = warning2;
  }

  void Scan() { WalkUsers(run.run, run.users.UserTreeRoot()); }

  // BOB at the root with ANN left and CAT right, walked; the visit says
  // false once it has seen `stopAfter` users (0: it says nothing).
  struct Walked {
    // Record numbers in the order they were read, with repeats kept, so that a second read of a
    // parent is visible.
    std::vector<std::int32_t> reads;
    std::vector<std::string> visits;
  };
  Walked WalkThree(std::size_t stopAfter) {
    Start(
        UserFile(1, {{"BOB", 2, 3, {}}, {"ANN", 0, 0, {}}, {"CAT", 0, 0, {}}}),
        {1991, 7, 4});
    Walked walked;
    // The walk has one record buffer, so reading a child overwrites its parent. This is why a
    // parent with a left child must be read again before it is visited.
    bbsdata::UserRecord& user = run.run.state.currentUser;
    auto read = [&](std::int32_t n) {
      walked.reads.push_back(n);
      run.users.ReadUser(n, user);
    };
    auto buffer = [&]() -> bbsdata::ConstBytes { return user.bytes; };
    auto seen = [&] { walked.visits.push_back(user.userName()); };
    // The two branches differ in the visitor's return type: this one returns nothing and cannot
    // stop the walk, the other returns a bool that can.
    if (stopAfter == 0) {
      bbsdata::WalkTree(
          run.records, run.users.file(), 1, "user",
          bbsdata::TreeWalkSteps{.read = read,
                                 .buffer = buffer,
                                 .visit = [&](std::int32_t) { seen(); }});
    } else {
      bbsdata::WalkTree(
          run.records, run.users.file(), 1, "user",
          bbsdata::TreeWalkSteps{
              .read = read, .buffer = buffer, .visit = [&](std::int32_t) {
                seen();
                // The name is recorded before the test, so the user that ends the walk is counted
                // too. With stopAfter 2, ANN gives 1 < 2 and the walk goes on; BOB gives 2 < 2 and
                // it stops.
                return walked.visits.size() < stopAfter;
              }});
    }
    return walked;
  }

  // Declared before the run fixture, which is constructed from it; members are initialized in
  // declaration order.
  dos::SimDos dos;
  testing::RunFixture run{dos};
};

// A notice is due when the days left equal either count, and two equal counts still give one
// notice. Expiry depends on the date being today: 29 June lies 5 days back, so it matches a count
// of -5 but does not expire. A count of 7 + 65536 must not match 7 days, as it would if cut to 16
// bits.
TEST_F(ExpiryScanTest, WarningsAndExpiryByDaysLeft) {
  // Run on 4 July 1991.
  struct Case {
    const char* what;
    PackedDate expires;
    std::int32_t warning1, warning2;
    std::size_t notices;
    bool expired;
  };
  const Case cases[] = {
      {"7 days, counts 7 and 7", {91, 7, 11}, 7, 7, 1, false},
      {"7 days, counts 7 and 1", {91, 7, 11}, 7, 1, 1, false},
      {"1 day, counts 7 and 1", {91, 7, 5}, 7, 1, 1, false},
      {"3 days, counts 7 and 1", {91, 7, 7}, 7, 1, 0, false},
      {"today, counts 7 and 1", {91, 7, 4}, 7, 1, 0, true},
      {"today, count 0", {91, 7, 4}, 0, 7, 1, true},
      {"passed", {91, 6, 29}, 0, 7, 0, false},
      {"passed, count -5", {91, 6, 29}, -5, 7, 1, false},
      {"no date", {0, 0, 0}, 0, 7, 0, false},
      {"count beyond 16 bits", {91, 7, 11}, 7 + 65536, 1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture lives through the whole table, so the previous case's text would otherwise be
    // counted again.
    dos.ClearConsole();
    const std::vector<std::uint8_t> file =
        UserFile(1, {{"ANN", 0, 0, c.expires}});
    Start(file, {1991, 7, 4}, 30, c.warning1, c.warning2);
    Scan();
    const std::string& console = dos.console();
    EXPECT_EQ(Count(console, kNoticeFailed), c.notices) << console;
    EXPECT_EQ(Count(console, "Experation date is "), c.expired ? 1u : 0u);
    std::vector<std::uint8_t> expected = file;
    // 4 July plus the 30 days of extension is 3 August.
    if (c.expired) Expire(expected, 1, {91, 8, 3});
    // Closed before its bytes are compared and before the next case puts a new file at the same
    // path.
    run.users.CloseUserFile();
    EXPECT_EQ(dos.FileBytes(kUserPath), expected);
    if (c.notices == 1 && c.expired) {
      // The notice, with the old date, comes before the expiry action.
      EXPECT_LT(console.find(kNoticeFailed), console.find(" is month"));
    }
  }
}

// The new date is today plus the extension, carried over month, leap day and year ends: 31 January
// 1992 plus 29 days is 29 February. Years are stored as an offset from 1900, so 2027 becomes 127,
// and a stored 26 counts as 2026 just as 126 does. The year byte ends at 255, or 2155, so an
// extension of 65535 days, some 179 years, is held at 31 December 2155.
TEST_F(ExpiryScanTest, NewExpirationDate) {
  struct Case {
    dos::DosDate today;
    PackedDate stored;  // the user's date: today, as the host may store it
    std::uint16_t extensionDays;
    std::string console;
    PackedDate newDate;
    std::string diagnostics = "";
  };
  const Case cases[] = {
      {{1991, 7, 4},
       {91, 7, 4},
       30,
       "08 is month\n03is day\nExperation date is 08/03/1991 or 8-3-91\n",
       {91, 8, 3}},
      {{1992, 1, 31},
       {92, 1, 31},
       29,
       "02 is month\n29is day\nExperation date is 02/29/1992 or 2-29-92\n",
       {92, 2, 29}},
      {{1991, 7, 4},
       {91, 7, 4},
       0,
       "07 is month\n04is day\nExperation date is 07/04/1991 or 7-4-91\n",
       {91, 7, 4}},
      {{2026, 12, 22},
       {126, 12, 22},
       30,
       "01 is month\n21is day\nExperation date is 01/21/2027 or 1-21-127\n",
       {127, 1, 21}},
      {{2026, 12, 22},
       {26, 12, 22},
       30,
       "01 is month\n21is day\nExperation date is 01/21/2027 or 1-21-127\n",
       {127, 1, 21}},
      // Past the end of the 16-bit serial range (16 September 2069).
      {{2069, 9, 10},
       {169, 9, 10},
       30,
       "10 is month\n10is day\nExperation date is 10/10/2069 or 10-10-169\n",
       {169, 10, 10}},
      // Beyond what the year byte can hold.
      {{2100, 1, 1},
       {200, 1, 1},
       65535,
       "12 is month\n31is day\nExperation date is 12/31/2155 or 12-31-255\n",
       {255, 12, 31},
       "veltar: New expiration date lies beyond 12/31/2155; 12/31/2155 is "
       "stored\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.console);
    dos.ClearConsole();
    const std::vector<std::uint8_t> file =
        UserFile(1, {{"ANN", 0, 0, c.stored}});
    // With counts 7 and 1 a user at 0 days gets no notice, so the console holds the expiry lines
    // alone and can be compared whole.
    Start(file, c.today, c.extensionDays, 7, 1);
    Scan();
    EXPECT_EQ(dos.console(), c.console);
    EXPECT_EQ(dos.diagnostics(), c.diagnostics);
    std::vector<std::uint8_t> expected = file;
    Expire(expected, 1, c.newDate);
    run.users.CloseUserFile();
    EXPECT_EQ(dos.FileBytes(kUserPath), expected);
  }
}

// BOB at the root with ANN left and CAT right; DAN right of CAT.
TEST_F(ExpiryScanTest, OnlyExpiredProfilesChangeAndRightSubtreesFollow) {
  const PackedDate today{91, 7, 4};
  const std::vector<std::uint8_t> file =
      UserFile(1, {{"BOB", 2, 3, today},
                   {"ANN", 0, 0, {91, 7, 20}},
                   {"CAT", 0, 4, {91, 7, 11}},
                   {"DAN", 0, 0, today}});
  Start(file, {1991, 7, 4});
  // The root is fetched before the read counter is sampled, so any read this takes stays out of
  // the count.
  const std::int32_t root = run.users.UserTreeRoot();
  const int readsBefore = dos.readCalls();
  WalkUsers(run.run, root);
  // One read per user and one more for BOB, the only one with a left child.
  EXPECT_EQ(dos.readCalls() - readsBefore, 5);
  EXPECT_EQ(Count(dos.console(), kNoticeFailed), 1u);  // CAT, 7 days
  EXPECT_EQ(Count(dos.console(), "Experation date is "), 2u);
  // ANN, with 16 days left, and CAT, who is merely warned, must keep their bytes. DAN changes
  // although reachable only through CAT's right link.
  std::vector<std::uint8_t> expected = file;
  Expire(expected, 1, {91, 8, 3});
  Expire(expected, 4, {91, 8, 3});
  run.users.CloseUserFile();
  EXPECT_EQ(dos.FileBytes(kUserPath), expected);
}

TEST_F(ExpiryScanTest, WalkVisitsInNameOrderAndRereadsAfterLeftSubtree) {
  const Walked walked = WalkThree(0);
  // BOB is read, then ANN through his left link, then BOB again because ANN replaced him in the
  // buffer, then CAT.
  EXPECT_EQ(walked.reads, (std::vector<std::int32_t>{1, 2, 1, 3}));
  EXPECT_EQ(walked.visits, (std::vector<std::string>{"ANN", "BOB", "CAT"}));
}

// A visit that says false ends the walk there: nothing after it is read.
TEST_F(ExpiryScanTest, AVisitThatSaysFalseEndsTheWalk) {
  const Walked walked = WalkThree(2);
  EXPECT_EQ(walked.reads, (std::vector<std::int32_t>{1, 2, 1}));
  EXPECT_EQ(walked.visits, (std::vector<std::string>{"ANN", "BOB"}));
}

TEST_F(ExpiryScanTest, CycleIsReportedOnceAndNoUserIsWarnedTwice) {
  // CAT's right link leads back to the root.
  const PackedDate inAWeek{91, 7, 11};
  // The walk reaches ANN, BOB and CAT, all 7 days from expiry, before it meets the link back to
  // record 1. Three notices therefore mean that BOB was not warned a second time.
  Start(UserFile(1, {{"BOB", 2, 3, inAWeek},
                     {"ANN", 0, 0, inAWeek},
                     {"CAT", 0, 1, inAWeek}}),
        {1991, 7, 4});
  Scan();
  EXPECT_EQ(Count(dos.console(), kNoticeFailed), 3u);
  EXPECT_EQ(Count(dos.diagnostics(),
                  "veltar: Damaged user tree in C:\\BBS\\USER.SL2: "
                  "record 1 reached twice; link not followed\n"),
            1u)
      << dos.diagnostics();
}

TEST_F(ExpiryScanTest, NameRunningPastItsRecordIsReportedOncePerRecord) {
  // BOB, the root, is read twice (before and after ANN); his name's length
  // byte and ANN's run past the record, CAT's fills it exactly.
  std::vector<std::uint8_t> file =
      UserFile(1, {{"BOB", 2, 3, {}}, {"ANN", 0, 0, {}}, {"CAT", 0, 0, {}}});
  auto nameAt = [](std::int32_t record) {
    return kDataStart + static_cast<std::size_t>(record - 1) * kRecordSize +
           bbsdata::kNameOffset;
  };
  // Overwrites just the length byte. A length of 238 plus the length byte itself ends on the
  // record's last byte, so 239 is the smallest length that runs past it.
  file[nameAt(1)] = 255;
  file[nameAt(2)] = 239;
  file[nameAt(3)] = 238;
  Start(file, {1991, 7, 4});
  Scan();
  // Record 2 is reported ahead of record 1 although BOB is read first, so the reports follow the
  // order of visits. The exact comparison also shows that CAT's length of 238 draws no report.
  EXPECT_EQ(
      dos.diagnostics(),
      "veltar: Damaged user name in C:\\BBS\\USER.SL2: record 2 gives length "
      "239, past the record's end; the name is cut there\n"
      "veltar: Damaged user name in C:\\BBS\\USER.SL2: record 1 gives length "
      "255, past the record's end; the name is cut there\n");
}

}  // namespace
}  // namespace veltar::run
