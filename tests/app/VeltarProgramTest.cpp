// The program with options, run for real under a faked clock on folders
// written by the builder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/VeltarOptions.h"
#include "support/BbsFixture.h"
#include "support/FolderSnapshot.h"
#include "support/MessageBaseReader.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace veltar::testing {
namespace {

constexpr char kDec22[] = "@2026-12-22 08:00:00";

// A BBS on which a run would warn, expire and mail.
struct Bbs {
  TempDir dir;
  BbsFixture f{dir.path().string()};

  Bbs() {
    f.nodeCount = 2;
    f.nodeRecords = 1;  // a run would pad NODES.SL2
    f.users = {{"ANN", {126, 12, 23}}, {"BOB", {126, 12, 22}}};
    f.Write();
  }
  ProgramResult Run(std::vector<std::string> args,
                    const std::string& when = kDec22) {
    return RunVeltarWith(dir.path().string(), when, std::move(args));
  }
};

// Users for runs from 20 to 22 December 2026 with warning counts 7 and 1:
// each night warns and expires someone.
void NightlyUsers(BbsFixture& f) {
  f.settingsLines = {"Sysop Name", "NOTICE.TXT", "", "7", "1"};
  f.areas.front().members = {"ANN", "CY"};
  f.users = {{"ANN", {126, 12, 21}},  // 20th: 1 day; 21st: expires
             {"BOB", {126, 12, 27}},  // 20th: 7 days
             {"CY", {126, 12, 22}},   // 21st: 1 day; 22nd: expires
             {"DAN", {126, 12, 29}},  // 22nd: 7 days
             {"EVE", {127, 2, 1}}};
}

// The message identifier holds the header's date and time and seven random
// bits (lowered by a few on a clash within the run).
void ExpectIdOfItsDate(const ReadHeader& h) {
  const std::uint32_t packed =
      ((h.date.year - 87u) & 31u) << 27 | std::uint32_t{h.date.month} << 23 |
      std::uint32_t{h.date.day} << 18 | std::uint32_t{h.hour} << 13 |
      std::uint32_t{h.minute} << 7;
  EXPECT_GE(h.msgId, static_cast<std::int32_t>(packed) - 8);
  EXPECT_LE(h.msgId, static_cast<std::int32_t>(packed) + 127);
}

// Two copies of one BBS folder hold the same files, byte for byte, but for
// what the random part of message identifiers decides: the identifiers, the
// fields that copy them, and the index by identifier.
void ExpectSameFiles(const std::filesystem::path& a,
                     const std::filesystem::path& b) {
  FolderSnapshot left = TakeSnapshot(a);
  FolderSnapshot right = TakeSnapshot(b);
  ASSERT_EQ(left.size(), right.size());
  MessageBaseReader first((a / "MAIL").string());
  MessageBaseReader second((b / "MAIL").string());
  ASSERT_EQ(first.headers.size(), second.headers.size());
  for (std::size_t i = 0; i < first.headers.size(); ++i) {
    SCOPED_TRACE("header " + std::to_string(i));
    ExpectIdOfItsDate(first.headers[i]);
    ExpectIdOfItsDate(second.headers[i]);
    ByteVector x = first.headers[i].raw, y = second.headers[i].raw;
    for (std::size_t at : {5, 13, 214, 218}) {
      for (std::size_t k = 0; k < 4; ++k) x[at + k] = y[at + k] = 0;
    }
    EXPECT_TRUE(x == y);
  }
  EXPECT_TRUE(ByteVector(first.hdr.begin(), first.hdr.begin() + 4236) ==
              ByteVector(second.hdr.begin(), second.hdr.begin() + 4236));
  for (const auto& [name, bytes] : left) {
    if (name.ends_with(".HDR")) continue;
    ASSERT_TRUE(right.contains(name)) << name;
    // The modification times differ; the bytes may not.
    EXPECT_TRUE(bytes.substr(bytes.find(':')) ==
                right[name].substr(right[name].find(':')))
        << name << " differs";
  }
}

// Writes the BBS anew in `folder`, runs `first`, keeps a copy of the result,
// writes the BBS anew, runs `second`, and compares the two results.
template <typename F, typename G>
void ExpectSameResult(const BbsFixture& f, F first, G second) {
  TempDir copy;
  const std::filesystem::path folder = f.folder();
  f.Write();
  first();
  std::filesystem::copy(folder, copy.path() / "bbs",
                        std::filesystem::copy_options::recursive);
  std::filesystem::remove_all(folder);
  f.Write();
  second();
  ExpectSameFiles(copy.path() / "bbs", folder);
}

TEST(VeltarProgramTest, HelpAndVersionTouchNothing) {
  Bbs bbs;
  const FolderSnapshot before = TakeSnapshot(bbs.dir.path());
  ProgramResult help = bbs.Run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.output, app::VeltarUsage());
  EXPECT_EQ(help.errors, "");
  ProgramResult version = bbs.Run({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.output, "veltar 1.1.0\n");
  EXPECT_EQ(TakeSnapshot(bbs.dir.path()), before);
}

TEST(VeltarProgramTest, BadCommandLinesExit64AndTouchNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {{"--dry"}, "unknown option --dry"},
      {{"tonight"}, "unexpected argument \"tonight\""},
      {{"--date", "2026-02-30"},
       "--date: \"2026-02-30\" is no day of the calendar"},
      {{"--date", "22.12.2026"},
       "--date: \"22.12.2026\" is not a date written YYYY-MM-DD"},
      {{"--date", "1986-12-31"},
       "--date: \"1986-12-31\" lies outside 1987 to 2155"},
      {{"--since", "2156-01-01"},
       "--since: \"2156-01-01\" lies outside 1987 to 2155"},
      {{"--since", "2026-12-23"}, "--since 2026-12-23 lies after today"},
      {{"--date", "2026-12-22", "--since", "2026-12-21"},
       "--date and --since exclude each other"},
      // A bad option stops even the help.
      {{"--help", "--bogus"}, "unknown option --bogus"},
  };
  Bbs bbs;
  const FolderSnapshot before = TakeSnapshot(bbs.dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.problem);
    ProgramResult result = bbs.Run(c.args);
    EXPECT_EQ(result.exitCode, 64);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors,
              "veltar: " + c.problem + "\n\n" + app::VeltarUsage());
  }
  EXPECT_EQ(TakeSnapshot(bbs.dir.path()), before);
}

// --date D does what a run on day D does, whatever the clock's day.
TEST(VeltarProgramTest, DateActsAsThatDay) {
  TempDir dir;
  BbsFixture f(dir.path().string());
  NightlyUsers(f);
  ProgramResult real, given;
  ExpectSameResult(
      f, [&] { real = RunVeltar(f.folder(), "@2026-12-21 08:00:00"); },
      [&] {
        given = RunVeltarWith(f.folder(), "@2027-03-05 08:00:00",
                              {"--date", "2026-12-21"});
      });
  EXPECT_EQ(real.exitCode, 0);
  EXPECT_EQ(given.exitCode, 0);
  EXPECT_EQ(real.output,
            "01 is month\n20is day\nExperation date is 01/20/2027 or "
            "1-20-127\nSaving.Saving.");
  EXPECT_EQ(given.output, real.output);
  // The messages carry the given day; the time comes from the clock.
  MessageBaseReader reader(f.AreaBase(f.areas.front()));
  ASSERT_EQ(reader.headers.size(), 2u);
  EXPECT_EQ(reader.headers[0].date.day, 21);
  EXPECT_EQ(reader.headers[0].hour, 8);
}

}  // namespace
}  // namespace veltar::testing
