// The program with options, run for real under a faked clock on folders
// written by the builder.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/VeltarOptions.h"
#include "support/BbsFixture.h"
#include "support/BbsFolder.h"
#include "support/FolderSnapshot.h"
#include "support/MessageBaseReader.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"
#include "text/Json.h"

namespace veltar::testing {
namespace {

constexpr char kDec22[] = "@2026-12-22 08:00:00";

// A BBS on which a run would warn, expire and mail.
struct Bbs : BbsFolder {
  Bbs() {
    f.nodeCount = 2;
    f.nodeRecords = 1;  // a run would pad NODES.SL2
    f.users = {{"ANN", {126, 12, 23}}, {"BOB", {126, 12, 22}}};
    f.Write();
  }
  ProgramResult Run(std::vector<std::string> args,
                    const std::string& when = kDec22) {
    return RunVeltarWith(folder, when, std::move(args));
  }
};

// Users for runs from 20 to 22 December 2026 with warning counts 7 and 1:
// each night warns and expires someone.
// What a run says, before its summary, of one account left past its date.
const std::string kOneOverdue =
    "veltar: 1 account is overdue: the expiration date passed on a night no "
    "run acted on, and the host acts on an account only on its day; "
    "veltar-bbs users --overdue lists them, veltar --expire-overdue expires "
    "them, each with a new date counted from tonight\n";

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

// The journal's lines without what tells two runs of the same nights apart:
// when and how they were started, and the identifiers.
std::vector<text::JsonObject> JournalDeeds(const std::string& text) {
  std::vector<text::JsonObject> deeds;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::optional<text::JsonObject> object = text::ParseFlatObject(line);
    EXPECT_TRUE(object) << line;
    if (!object) continue;
    for (const char* key : {"started", "postedFrom", "options", "id"})
      object->erase(key);
    deeds.push_back(std::move(*object));
  }
  return deeds;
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
    if (name.ends_with("VELTAR.JNL")) {
      EXPECT_EQ(JournalDeeds(bytes.substr(bytes.find(':') + 1)),
                JournalDeeds(right[name].substr(right[name].find(':') + 1)));
      continue;
    }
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

// Each test's own folder; a test that wants the BBS above makes a Bbs.
class VeltarProgramTest : public BbsFolderTest {};

TEST_F(VeltarProgramTest, HelpAndVersionTouchNothing) {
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

TEST_F(VeltarProgramTest, BadCommandLinesExit64AndTouchNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {{"--dry"}, "unknown option --dry (did you mean --dry-run?)"},
      {{"--dryrun"}, "unknown option --dryrun (did you mean --dry-run?)"},
      {{"-C", "no-such-folder"}, "-C no-such-folder: no such folder"},
      {{"--directory=VELTAR.CFG"}, "-C VELTAR.CFG: no such folder"},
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
      {{"--date", "2026-12-23"},
       "--date 2026-12-23 lies after today (only with --dry-run)"},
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
    // One line, as the neighbouring commands give it.
    EXPECT_EQ(result.errors, "veltar: " + c.problem + "; try veltar --help\n");
  }
  EXPECT_EQ(TakeSnapshot(bbs.dir.path()), before);
}

// -C DIR is the run started in DIR: the same lines and the same files, with
// the report written in DIR, not where the command was typed.
TEST_F(VeltarProgramTest, DirectoryRunsThere) {
  TempDir elsewhere;
  NightlyUsers(f);
  ProgramResult inside, fromOutside;
  ExpectSameResult(
      f, [&] { inside = RunVeltar(f.folder(), "@2026-12-21 08:00:00"); },
      [&] {
        fromOutside = RunVeltarWith(elsewhere.path().string(),
                                    "@2026-12-21 08:00:00", {"-C", f.folder()});
      });
  EXPECT_EQ(inside.exitCode, 0);
  EXPECT_EQ(fromOutside.exitCode, 0);
  EXPECT_EQ(fromOutside.output, inside.output);
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
}

// --dry-run --json: standard output is the document alone; the plan in it
// is the one the preview's lines show.
TEST_F(VeltarProgramTest, DryRunJsonHoldsThePlan) {
  NightlyUsers(f);
  f.Write();
  const FolderSnapshot before = TakeSnapshot(dir.path());
  ProgramResult lines =
      RunVeltarWith(f.folder(), "@2026-12-21 08:00:00", {"--dry-run"});
  ProgramResult json = RunVeltarWith(f.folder(), "@2026-12-21 08:00:00",
                                     {"--dry-run", "--json"});
  EXPECT_EQ(TakeSnapshot(dir.path()), before);
  EXPECT_EQ(lines.exitCode, 0);
  EXPECT_EQ(json.exitCode, 0);
  // Standard error names the folders read, as without --json; the JSON is
  // standard output alone.
  EXPECT_EQ(json.errors, lines.errors);
  EXPECT_EQ(json.errors, "veltar: Data folder " + f.DataDirectory() +
                             "\nveltar: MAIL area in " +
                             f.AreaPath(f.areas.front()) + "\n");
  // The preview names CY (1 day) and ANN (expiring); the JSON says as much.
  ASSERT_NE(lines.output.find("Notice: CY, expires 2026-12-22, 1 day"),
            std::string::npos)
      << lines.output;
  for (const char* field :
       {"{\n  \"version\": 1,\n  \"date\": \"2026-12-21\",\n  "
        "\"complete\": true,",
        "\"name\": \"CY\",\n      \"expires\": \"2026-12-22\",\n      "
        "\"daysLeft\": 1,\n      \"mailed\": true",
        "\"name\": \"ANN\",\n      \"expires\": \"2026-12-21\",\n      "
        "\"renewed\": \"",
        "\"to\": \"SYSOP NAME\",\n    \"mailed\": true,"}) {
    EXPECT_NE(json.output.find(field), std::string::npos) << field << "\n"
                                                          << json.output;
  }
  EXPECT_TRUE(json.output.starts_with("{") && json.output.ends_with("}\n"))
      << json.output;
  EXPECT_EQ(json.output.find("Notice:"), std::string::npos);

  // A preview that stops early still gives its document, incomplete; why it
  // stopped is on standard error.
  std::filesystem::remove(dir.path() / "CONFIG.SL2");
  ProgramResult stopped = RunVeltarWith(f.folder(), "@2026-12-21 08:00:00",
                                        {"--dry-run", "--json"});
  EXPECT_NE(stopped.exitCode, 0);
  EXPECT_NE(stopped.output.find("\"complete\": false"), std::string::npos)
      << stopped.output;
  EXPECT_TRUE(stopped.output.starts_with("{")) << stopped.output;
  EXPECT_NE(stopped.errors.find("veltar: "), std::string::npos);
}

// --date D on day D does what the plain run of day D does.
TEST_F(VeltarProgramTest, DateActsAsThatDay) {
  NightlyUsers(f);
  ProgramResult real, given;
  ExpectSameResult(
      f, [&] { real = RunVeltar(f.folder(), "@2026-12-21 08:00:00"); },
      [&] {
        given = RunVeltarWith(f.folder(), "@2026-12-21 08:00:00",
                              {"--date", "2026-12-21"});
      });
  EXPECT_EQ(real.exitCode, 0);
  EXPECT_EQ(given.exitCode, 0);
  EXPECT_EQ(real.output,
            "01 is month\n20is day\nExperation date is 01/20/2027 or "
            "1-20-127\nSaving.Saving.\n");
  EXPECT_EQ(given.output, real.output);
  MessageBaseReader reader(f.AreaBase(f.areas.front()));
  ASSERT_EQ(reader.headers.size(), 2u);
  EXPECT_EQ(reader.headers[0].date.day, 21);
  EXPECT_EQ(reader.headers[0].hour, 8);
}

// --date D of a night long past is run as a night caught up: the accounts
// due on D expire as on D, with new dates counted from D, but a notice of
// an expiration the real today has reached is not sent (listed in that
// night's report and on standard error), and what is mailed carries the
// day it is really posted.
TEST_F(VeltarProgramTest, DateOfAPastNightIsRunAsCaughtUp) {
  NightlyUsers(f);
  f.Write();
  ASSERT_EQ(RunVeltar(f.folder(), "@2026-12-21 08:00:00").exitCode, 0);
  const ByteVector nightly = ReadBytes(f.File("USER.SL2"));
  std::filesystem::remove_all(f.folder());
  f.Write();
  const ProgramResult given = RunVeltarWith(f.folder(), "@2027-03-05 09:30:00",
                                            {"--date", "2026-12-21"});
  EXPECT_EQ(given.exitCode, 0);
  EXPECT_EQ(given.output,
            "01 is month\n20is day\nExperation date is 01/20/2027 or "
            "1-20-127\nSaving.\n");
  EXPECT_EQ(ReadBytes(f.File("USER.SL2")), nightly);
  EXPECT_NE(given.errors.find("veltar: notice to CY of the night of "
                              "2026-12-21 not sent: the expiration date "
                              "2026-12-22 has passed\n"),
            std::string::npos)
      << given.errors;
  MessageBaseReader reader(f.AreaBase(f.areas.front()));
  ASSERT_EQ(reader.headers.size(), 1u);  // the report alone
  const ReadHeader& report = reader.headers[0];
  EXPECT_EQ(report.subject, "Your expired user report ");
  EXPECT_EQ(report.date.month, 3);
  EXPECT_EQ(report.date.day, 5);
  EXPECT_EQ(report.hour, 9);
  EXPECT_NE(std::find(report.lines.begin(), report.lines.end(),
                      "CY 12-22-26 not sent: past when caught up"),
            report.lines.end());
}

// --quiet leaves out the summary line and nothing else: the same console,
// the same files.
TEST_F(VeltarProgramTest, QuietLeavesOutTheSummaryLine) {
  NightlyUsers(f);
  ProgramResult plain, quiet;
  ExpectSameResult(
      f, [&] { plain = RunVeltar(f.folder(), kDec22); },
      [&] { quiet = RunVeltarWith(f.folder(), kDec22, {"--quiet"}); });
  EXPECT_EQ(plain.exitCode, 0);
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.output, plain.output);
  // ANN's day, the 21st, had no run.
  const std::string overdue = kOneOverdue;
  EXPECT_EQ(plain.errors, overdue + "veltar: 2026-12-22, data " + f.folder() +
                              "/: 1 notice, 1 expiry, report mailed to SYSOP "
                              "NAME; exit 0\n");
  EXPECT_EQ(quiet.errors, overdue);
}

// The preview writes nothing, creates nothing (no padding of NODES.SL2, no
// VELTAR.RPT) and names exactly whom the run then warns and expires.
TEST_F(VeltarProgramTest, DryRunNamesWhatTheRunDoes) {
  Bbs bbs;  // two nodes, NODES.SL2 one record short
  NightlyUsers(bbs.f);
  bbs.f.users.push_back({"FAY", {126, 12, 23}});
  bbs.f.Write();
  const FolderSnapshot before = TakeSnapshot(bbs.dir.path());
  ProgramResult preview = bbs.Run({"--dry-run"});
  // Standard error names the folders read, and what the run leaves
  // overdue (ANN); the preview's lines stay as they are.
  EXPECT_EQ(preview.errors, "veltar: Data folder " + bbs.f.DataDirectory() +
                                "\nveltar: MAIL area in " +
                                bbs.f.AreaPath(bbs.f.areas.front()) + "\n" +
                                kOneOverdue);
  EXPECT_EQ(preview.exitCode, 0);
  EXPECT_EQ(preview.output,
            "Expiry: CY, 2026-12-22 -> 2027-01-21\n"
            "Notice: DAN, expires 2026-12-29, 7 days left\n"
            "Notice: FAY, expires 2026-12-23, 1 day left\n"
            "Report mail to SYSOP NAME:\n"
            "\\LB\n"
            "The Following users have been notified of pending Experation!\n"
            "\\wh\n"
            "User name                               Experation date\n"
            "\\LG\n"
            "DAN 12-29-26\n"
            "FAY 12-23-26\n"
            "Dry run for 2026-12-22: 2 notices, 1 expiry; nothing was "
            "written\n"
            "VELTAR.JNL: no night recorded; a run would start the journal "
            "with 2026-12-22\n");
  EXPECT_EQ(TakeSnapshot(bbs.dir.path()), before);

  // The run: the same users, the same report.
  ProgramResult real = bbs.Run({});
  EXPECT_EQ(real.exitCode, 0);
  EXPECT_EQ(real.output,
            "01 is month\n21is day\nExperation date is 01/21/2027 or "
            "1-21-127\nSaving.Saving.Saving.\n");
  MessageBaseReader reader(bbs.f.AreaBase(bbs.f.areas.front()));
  ASSERT_EQ(reader.headers.size(), 3u);
  EXPECT_EQ(reader.headers[0].toName, "DAN");
  EXPECT_EQ(reader.headers[1].toName, "FAY");
  const std::string report = [&] {
    ByteVector bytes = ReadBytes(bbs.f.File("VELTAR.RPT"));
    return std::string(bytes.begin(), bytes.end());
  }();
  EXPECT_TRUE(report.ends_with("\\LG\r\nDAN 12-29-26\r\nFAY 12-23-26\r\n"));
  const ByteVector users = ReadBytes(bbs.f.File("USER.SL2"));
  const std::size_t cy = 24 + 256 * 2 + 215;
  EXPECT_EQ(ByteVector(users.begin() + cy, users.begin() + cy + 3),
            (ByteVector{127, 1, 21}));
  EXPECT_EQ(ReadBytes(bbs.f.File("NODES.SL2")).size(), 3u * 128);
}

// The preview meets the configuration's problems with the run's lines and
// exit codes, and touches nothing then either.
TEST_F(VeltarProgramTest, DryRunReportsTheRunsProblems) {
  struct Case {
    const char* what;
    std::function<void(BbsFixture&)> damage;
    std::string console;  // with {} for the folder
    int exitCode;
    std::string named = "";  // in standard error, with {} as well
  };
  const std::vector<Case> cases = {
      {"no CONFIG.SL2", [](BbsFixture& bbs) { bbs.writeConfig = false; },
       "Could not open CONFIG File\n", 78,
       "veltar: CONFIG.SL2: file not found ({}/CONFIG.SL2)\n"},
      {"version 199", [](BbsFixture& bbs) { bbs.configVersion = 199; },
       "Version mismatch -- Please run CONFIG program\n", 1},
      {"no VELTAR.CFG", [](BbsFixture& bbs) { bbs.writeSettings = false; },
       "    **** VELTAR.CFG NOT FOUND! **** \n"
       "Please check VELTAR.DOC for further information.\n\n"
       "Program HALTED!  Veltar has not run!\n",
       78, "veltar: VELTAR.CFG: file not found ({}/VELTAR.CFG)\n"},
      // What the night would need stops the preview as it stops the run,
      // before any user is looked at.
      {"no MAIL area", [](BbsFixture& bbs) { bbs.areas = {NamedArea("POST")}; },
       "", 78, "SUBBOARD.SL2: no area MAIL"},
      {"no notice text", [](BbsFixture& bbs) { bbs.writeNotice = false; }, "",
       78, "NOTICE.TXT: the notice text cannot be read: file not found"},
      {"no member file",
       [](BbsFixture& bbs) { bbs.areas.front().writeMbr = false; }, "", 78,
       "MAIL.MBR: file not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bbs bbs;
    c.damage(bbs.f);
    std::filesystem::remove_all(bbs.dir.path());
    bbs.f.Write();
    const FolderSnapshot before = TakeSnapshot(bbs.dir.path());
    ProgramResult result = bbs.Run({"--dry-run"});
    auto inFolder = [&](std::string text) {
      for (std::size_t at; (at = text.find("{}")) != std::string::npos;) {
        text.replace(at, 2, bbs.dir.path().string());
      }
      return text;
    };
    const std::string console = inFolder(c.console);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.output.substr(0, console.size()), console);
    EXPECT_NE(result.errors.find(inFolder(c.named)), std::string::npos)
        << result.errors;
    // The preview's own last line sums it up: no summary line of a run.
    EXPECT_EQ(SplitSummary(result.errors).summary, "") << result.errors;
    EXPECT_EQ(TakeSnapshot(bbs.dir.path()), before);
  }
}

// --since over three missed nights runs each as its nightly run would, by
// the rules of nights caught up: the same expiries on the same nights, the
// notices the real today has overtaken not sent, the others posted now.
TEST_F(VeltarProgramTest, SinceCatchesUpAsNightlyRuns) {
  NightlyUsers(f);
  f.Write();
  for (const char* night : {"@2026-12-20 08:00:00", "@2026-12-21 08:00:00",
                            "@2026-12-22 08:00:00"}) {
    ASSERT_EQ(RunVeltar(f.folder(), night).exitCode, 0);
  }
  const ByteVector nightly = ReadBytes(f.File("USER.SL2"));
  std::filesystem::remove_all(f.folder());
  f.Write();
  const ProgramResult result = RunVeltarWith(f.folder(), "@2026-12-22 08:00:00",
                                             {"--since", "2026-12-20"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(ReadBytes(f.File("USER.SL2")), nightly);
  // One summary line per night; ANN's 1-day notice (the 21st has passed)
  // and CY's (the 22nd is today) are not sent.
  const std::string data = "data " + f.folder() + "/: ";
  EXPECT_EQ(result.errors,
            "veltar: notice to ANN of the night of 2026-12-20 not sent: the "
            "expiration date 2026-12-21 has passed\n"
            "veltar: 2026-12-20, " +
                data +
                "1 notice, 0 expiries, report mailed to SYSOP NAME; exit 0\n"
                "veltar: notice to CY of the night of 2026-12-21 not sent: "
                "the expiration date 2026-12-22 is today\n"
                "veltar: 2026-12-21, " +
                data +
                "0 notices, 1 expiry, report mailed to SYSOP NAME; exit 0\n"
                "veltar: 2026-12-22, " +
                data +
                "1 notice, 1 expiry, report mailed to SYSOP NAME; exit 0\n");
  MessageBaseReader reader(f.AreaBase(f.areas.front()));
  std::vector<std::string> to;
  for (const ReadHeader& h : reader.headers) {
    to.push_back(h.toName);
    // Everything carries the day it was posted.
    EXPECT_EQ(h.date.day, 22);
  }
  EXPECT_EQ(to, (std::vector<std::string>{"BOB", "SYSOP NAME", "SYSOP NAME",
                                          "DAN", "SYSOP NAME"}));
}

// A night that fails stops the catch-up there, and says which.
TEST_F(VeltarProgramTest, SinceStopsAtTheFirstFailingNight) {
  Bbs bbs;
  bbs.f.users = {{"ANN", {126, 12, 24}},   // 3 days on the 21st
                 {"BOB", {126, 12, 22}}};  // due on the 22nd
  bbs.f.settingsLines = {"Sysop Name", "NOTICE.TXT", "", "7", "3"};
  bbs.f.Write();
  std::filesystem::remove(bbs.f.File("NOTICE.TXT"));
  ProgramResult result = bbs.Run({"--since", "2026-12-20"});
  // The missing notice text stops the first night before it starts.
  EXPECT_EQ(result.exitCode, 78);
  EXPECT_NE(result.errors.find("NOTICE.TXT: the notice text cannot be read"),
            std::string::npos)
      << result.errors;
  const std::string tail =
      ": 0 notices, 0 expiries, no report; exit 78\n"
      "veltar: Catching up stopped at the run for 2026-12-20 (exit code 78)\n";
  EXPECT_TRUE(result.errors.ends_with(tail)) << result.errors;
  // The 22nd never ran: BOB was not expired.
  EXPECT_EQ(ReadBytes(bbs.f.File("USER.SL2")), bbs.f.UserImage());
}

// --verbose names the user after each decision's console line.
TEST_F(VeltarProgramTest, VerboseNamesTheUsers) {
  Bbs bbs;
  bbs.f.users = {{"ANN", {126, 12, 23}}, {"BOB", {126, 12, 22}}};
  bbs.f.Write();
  ProgramResult result = bbs.Run({"--verbose"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output,
            "Saving.\n"
            "Notice posted to ANN: account expires 2026-12-23 (1 day left)\n"
            "01 is month\n21is day\n"
            "Experation date is 01/21/2027 or 1-21-127\n"
            "Account of BOB expired: 2026-12-22, new expiration date "
            "2027-01-21\n"
            "Saving.\n");
}

// Every file and folder under `folder`, and it, given to one user.
void ChownTree(const std::filesystem::path& folder, uid_t user) {
  ASSERT_EQ(chown(folder.c_str(), user, user), 0);
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(folder)) {
    ASSERT_EQ(chown(entry.path().c_str(), user, user), 0) << entry.path();
  }
}

// Root on a BBS that belongs to another user is refused and leaves every
// file as it was (no VELTAR.RPT of root's); once root owns it, the run goes
// on.
TEST_F(VeltarProgramTest, RootIsRefusedOnABbsOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give files away";
  constexpr uid_t kNobody = 65534;
  const passwd* entry = getpwuid(kNobody);
  const std::string name = entry != nullptr ? entry->pw_name : "";
  Bbs bbs;
  ChownTree(bbs.dir.path(), kNobody);
  const FolderSnapshot before = TakeSnapshot(bbs.dir.path());
  ProgramResult refused = bbs.Run({});
  EXPECT_EQ(refused.exitCode, 77);
  EXPECT_EQ(refused.output, "");
  const std::string who = name.empty() ? "the user with id 65534" : name;
  EXPECT_NE(refused.errors.find("CONFIG.SL2) belongs to " + who + ","),
            std::string::npos)
      << refused.errors;
  if (!name.empty()) {
    EXPECT_NE(refused.errors.find("(runuser -u " + name + " -- veltar)"),
              std::string::npos)
        << refused.errors;
  }
  EXPECT_EQ(TakeSnapshot(bbs.dir.path()), before);

  ChownTree(bbs.dir.path(), 0);
  ProgramResult run = bbs.Run({});
  EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
  EXPECT_TRUE(std::filesystem::exists(bbs.f.File("VELTAR.RPT")));
}

}  // namespace
}  // namespace veltar::testing
