// veltar-bbs as a sysop uses it: samples that the run and the checker
// accept, user listings that agree with what a real run then does, area
// listings that agree with the independent reader, and its command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "simdos/SimDos.h"
#include "support/BbsFixture.h"
#include "support/BbsFolder.h"
#include "support/FolderSnapshot.h"
#include "support/MessageBaseReader.h"
#include "support/Peer.h"
#include "support/TempDir.h"
#include "tool/BbsTool.h"
#include "tool/ToolRun.h"

namespace veltar::testing {
namespace {

constexpr char kMar10[] = "@2026-03-10 08:00:00";
const std::string kSysop = "SYSOP NAME";

// name -> "tonight" of a users --json listing, in listing order.
std::vector<std::pair<std::string, std::string>> Tonight(
    const std::string& json) {
  std::vector<std::pair<std::string, std::string>> users;
  const std::regex entry(
      "\"name\": \"([^\"]*)\",[^}]*\"tonight\": \"([^\"]*)\"");
  for (std::sregex_iterator it(json.begin(), json.end(), entry), end; it != end;
       ++it) {
    users.emplace_back((*it)[1], (*it)[2]);
  }
  return users;
}

// The lines naming the folders read, for a BBS whose files lie in its own
// folder.
std::string Places(const BbsFixture& f) {
  return "Data folder " + f.DataDirectory() + "\nMAIL area in " +
         f.AreaPath(f.areas.front()) + "\n";
}

// Each test's own folder; a test that wants a BBS a case makes its own.
class BbsToolTest : public BbsFolderTest {};

TEST_F(BbsToolTest, UsersAgreeWithTheRun) {
  struct Case {
    std::vector<std::string> counts;
  };
  for (const Case& c :
       std::vector<Case>{{{"7", "1"}}, {{"0", "3"}}, {{"-2", "30"}}}) {
    SCOPED_TRACE(c.counts[0] + " and " + c.counts[1]);
    BbsFolder each;
    each.f.settingsLines = {"Sysop Name", "NOTICE.TXT", "", c.counts[0],
                            c.counts[1]};
    each.f.users = {{"TODAY", {126, 3, 10}},    {"ONE DAY", {126, 3, 11}},
                    {"THREE", {126, 3, 13}},    {"SEVEN", {126, 3, 17}},
                    {"THIRTY", {126, 4, 9}},    {"PASSED", {126, 3, 8}},
                    {"NO DATE", {0, 0, 0}},     {"OLD YEAR", {26, 3, 17}},
                    {"BAD MONTH", {126, 13, 1}}};
    each.f.Write();
    ProgramResult listing = RunTool(each.folder, {"users", "--json"}, kMar10);
    ASSERT_EQ(listing.exitCode, 0) << listing.errors;
    const auto tonight = Tonight(listing.output);
    ASSERT_EQ(tonight.size(), each.f.users.size()) << listing.output;
    std::vector<std::string> names;
    for (const auto& [name, what] : tonight) names.push_back(name);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));

    const ByteVector before = ReadBytes(each.f.File("USER.SL2"));
    ProgramResult run = RunVeltar(each.folder, kMar10);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const ByteVector after = ReadBytes(each.f.File("USER.SL2"));
    std::set<std::string> warned, expired;
    for (const ReadHeader& h : MessageBaseReader(each.f.File("MAIL")).headers) {
      if (h.toName != kSysop) warned.insert(h.toName);
    }
    for (const FixtureUser& u : each.f.users) {
      const std::size_t at = 24 + 256 * (each.f.UserRecord(u.name) - 1);
      if (!std::equal(before.begin() + at, before.begin() + at + 256,
                      after.begin() + at)) {
        expired.insert(u.name);
      }
    }
    for (const auto& [name, what] : tonight) {
      SCOPED_TRACE(name);
      EXPECT_EQ(warned.contains(name), what.starts_with("notice")) << what;
      EXPECT_EQ(expired.contains(name), what.ends_with("expire")) << what;
    }
    EXPECT_FALSE(warned.empty());
    EXPECT_FALSE(expired.empty());
  }
}

TEST_F(BbsToolTest, UsersDueWithin) {
  f.users = {{"TODAY", {126, 3, 10}},
             {"THREE", {126, 3, 13}},
             {"SEVEN", {126, 3, 17}},
             {"PASSED", {126, 3, 8}},
             {"NO DATE", {0, 0, 0}}};
  f.Write();
  ProgramResult result = RunTool(folder, {"users", "--due", "3"}, kMar10);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output,
            "Today is 2026-03-10; notices 7 and 1 days ahead.\n" + Places(f) +
                "Record  Name                      Expires     Days  Tonight\n"
                "     2  THREE                     2026-03-13     3  nothing\n"
                "     1  TODAY                     2026-03-10     0  expire\n"
                "2 users; tonight 0 notices and 1 expiry.\n");
}

// Without VELTAR.CFG the run stops before its walk: the listing still counts
// the days but has nobody due, even on the expiration day itself.
// users --date D is the listing of night D, whatever the clock says, and
// -C DIR the listing of DIR from anywhere.
TEST_F(BbsToolTest, UsersOfAnotherNightAndFolder) {
  TempDir elsewhere;
  f.users = {{"TODAY", {126, 3, 10}},
             {"THREE", {126, 3, 13}},
             {"SEVEN", {126, 3, 17}},
             {"NO DATE", {0, 0, 0}}};
  f.Write();
  for (const std::vector<std::string>& tail :
       {std::vector<std::string>{}, {"--json"}, {"--due", "3"}}) {
    std::vector<std::string> plain = {"users"};
    plain.insert(plain.end(), tail.begin(), tail.end());
    std::vector<std::string> dated = plain;
    dated.insert(dated.end(), {"--date", "2026-03-16"});
    ProgramResult onTheNight = RunTool(folder, plain, "@2026-03-16 08:00:00");
    ProgramResult named = RunTool(folder, dated, kMar10);
    EXPECT_EQ(onTheNight.exitCode, 0);
    EXPECT_EQ(named.exitCode, 0);
    EXPECT_EQ(named.output, onTheNight.output);
    // SEVEN is a day from expiry that night: a notice, not what March 10th
    // would show.
    EXPECT_NE(named.output, RunTool(folder, plain, kMar10).output);

    std::vector<std::string> there = {"-C", folder};
    there.insert(there.end(), plain.begin(), plain.end());
    EXPECT_EQ(RunTool(elsewhere.path().string(), there, kMar10).output,
              RunTool(folder, plain, kMar10).output);
  }
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
}

TEST_F(BbsToolTest, UsersWithoutSettingsHaveNothingDue) {
  f.writeSettings = false;
  f.users = {{"TODAY", {126, 3, 10}}, {"SEVEN", {126, 3, 17}}};
  f.Write();
  ProgramResult result = RunTool(folder, {"users"}, kMar10);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output,
            "Today is 2026-03-10.\n" + Places(f) +
                "Record  Name                      Expires     Days  Tonight\n"
                "     2  SEVEN                     2026-03-17     7  nothing\n"
                "     1  TODAY                     2026-03-10     0  nothing\n"
                "2 users; tonight 0 notices and 0 expiries.\n");
  EXPECT_TRUE(HasLine(result.errors, "no VELTAR.CFG"));
  EXPECT_NE(RunTool(folder, {"users", "--json"}, kMar10)
                .output.find("\"warningDays\": null"),
            std::string::npos);
}

TEST_F(BbsToolTest, UsersUnderAClockOutsideTheRunYears) {
  // The year byte of such a clock wraps onto a stored date; the run then
  // warns and expires nobody, and the listing must say the same.
  struct Case {
    const char* clock;
    const char* today;
    sample::SampleDate wrapped;
  };
  for (const Case& c :
       {Case{"@1980-03-10 08:00:00", "Today is 1980-03-10", {80, 3, 10}},
        Case{"@2182-03-10 08:00:00", "Today is 2182-03-10", {26, 3, 10}}}) {
    SCOPED_TRACE(c.clock);
    BbsFolder each;
    each.f.users = {{"WRAPPED", c.wrapped}, {"NEXT DAY", {26, 3, 11}}};
    each.f.Write();
    ProgramResult listing = RunTool(each.folder, {"users", "--json"}, c.clock);
    EXPECT_EQ(listing.exitCode, 0);
    const auto tonight = Tonight(listing.output);
    ASSERT_EQ(tonight.size(), 2u) << listing.output;
    for (const auto& [name, what] : tonight) EXPECT_EQ(what, "nothing") << name;
    EXPECT_TRUE(HasLine(listing.errors, "lies outside 1987 to 2155"));
    EXPECT_TRUE(
        RunTool(each.folder, {"users"}, c.clock).output.starts_with(c.today));
    EXPECT_EQ(RunTool(each.folder, {"users", "--due", "5"}, c.clock)
                  .output.find("WRAPPED"),
              std::string::npos);

    const ByteVector before = ReadBytes(each.f.File("USER.SL2"));
    ASSERT_EQ(RunVeltar(each.folder, c.clock).exitCode, 0);
    EXPECT_EQ(ReadBytes(each.f.File("USER.SL2")), before);
  }
}

TEST_F(BbsToolTest, AreaListsWhatTheReaderSees) {
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "compressed" : "plain");
    BbsFolder each;
    FixtureArea& mail = each.f.areas.front();
    mail.compress = compress;
    mail.members = {"ALICE", kSysop};
    FixtureMessage earlier;
    earlier.to = "ALICE";
    earlier.subject = "Before the run";
    earlier.lines = {"First line.", "", std::string(200, 'x'),
                     std::string(200, 'y')};  // two blocks
    mail.messages = {earlier};
    each.f.users = {{"ALICE", {126, 3, 17}}, {"BOB", {126, 3, 11}}};
    each.f.noticeLines = {"the end is near", "   spaced    out  ", "aaaaaaab"};
    each.f.Write();
    ASSERT_EQ(RunVeltar(each.folder, kMar10).exitCode, 0);

    ProgramResult result = RunTool(each.folder, {"area", "MAIL", "--body"});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    MessageBaseReader reader(each.f.File("MAIL"));
    ASSERT_EQ(reader.error(), "");
    std::vector<ReadHeader> headers = reader.headers;
    std::sort(headers.begin(), headers.end(),
              [](const ReadHeader& a, const ReadHeader& b) {
                return a.msgNumber < b.msgNumber;
              });
    ASSERT_EQ(headers.size(), 4u);  // the earlier one, two notices, report
    // Each message's row, then its body, in number order.
    std::size_t at = 0;
    for (const ReadHeader& h : headers) {
      SCOPED_TRACE(h.subject);
      char date[32];
      std::snprintf(date, sizeof date, "%04d-%02d-%02d  %02d:%02d",
                    2000 + h.date.year - 100, h.date.month, h.date.day, h.hour,
                    h.minute);
      const std::regex row(
          "\n +" + std::to_string(h.msgNumber) + "  " + date + "  " +
          h.fromName + " +" + h.toName + " +" +
          std::regex_replace(h.subject, std::regex(R"([.()\[\]])"), R"(\$&)") +
          "\n");
      std::smatch found;
      const std::string rest = result.output.substr(at);
      ASSERT_TRUE(std::regex_search(rest, found, row)) << result.output;
      at += static_cast<std::size_t>(found.position(0) + found.length(0));
      for (const std::string& line : h.lines) {
        const std::string expected = "        | " + line + "\n";
        ASSERT_EQ(result.output.compare(at, expected.size(), expected), 0)
            << "line " << line << " in\n"
            << result.output.substr(at);
        at += expected.size();
      }
    }

    ProgramResult json = RunTool(each.folder, {"area", "MAIL", "--json"});
    EXPECT_EQ(json.exitCode, 0);
    for (const ReadHeader& h : headers) {
      EXPECT_TRUE(HasLine(json.output,
                          "\"number\": " + std::to_string(h.msgNumber) + ","));
      EXPECT_TRUE(
          HasLine(json.output, "\"id\": " + std::to_string(h.msgId) + ","));
    }
  }
}

// Names, subjects and bodies are code page 437: JSON has their characters,
// a terminal their characters in the locale's encoding with every control
// in caret form, and --raw the bytes.
TEST_F(BbsToolTest, HostTextIsShownAsItsCharacters) {
  FixtureArea& mail = f.areas.front();
  FixtureMessage m;
  m.from = "\x8e\x81STE";  // ÄüSTE
  m.to = "ALICE";
  m.subject = "\x1b[31mred\x07";
  // Every byte of the upper half, in two lines.
  std::string upper[2];
  for (int byte = 0x80; byte <= 0xff; ++byte) {
    upper[(byte - 0x80) / 64] += static_cast<char>(byte);
  }
  m.lines = {"\xb0\xb1\xb2 \x1b]0;title\x07", upper[0], upper[1]};
  mail.messages = {m};
  f.users = {{"\x8eRIK", {126, 3, 17}}};
  f.Write();
  const auto locale = [](const char* name) {
    return std::vector<std::pair<std::string, std::string>>{{"LC_ALL", name}};
  };

  ProgramResult json =
      RunTool(folder, {"area", "MAIL", "--body", "--json"}, kMar10);
  ASSERT_EQ(json.exitCode, 0) << json.errors;
  for (const char* part :
       {"\"version\": 1,", "\"from\": \"\xc3\x84\xc3\xbcSTE\",",
        "\"subject\": \"\\u001b[31mred\\u0007\"",
        "\"\xe2\x96\x91\xe2\x96\x92\xe2\x96\x93 \\u001b]0;title\\u0007\""}) {
    EXPECT_TRUE(HasLine(json.output, part)) << part << " in\n" << json.output;
  }
  // No byte of the upper half is written as the control or Latin-1 letter
  // of its value: each is one character of two or three UTF-8 bytes.
  EXPECT_EQ(json.output.find("\\u00"), json.output.find("\\u001b"));
  for (int half = 0; half < 2; ++half) {
    const std::size_t quote = json.output.find(
        "\"" + std::string(half == 0 ? "\xc3\x87" : "\xe2\x94\x94"));  // Ç └
    ASSERT_NE(quote, std::string::npos) << json.output;
    const std::size_t end = json.output.find('"', quote + 1);
    std::size_t characters = 0;
    for (std::size_t at = quote + 1; at < end; ++at) {
      const auto byte = static_cast<unsigned char>(json.output[at]);
      EXPECT_GE(byte, 0x80u);
      characters += (byte & 0xc0) != 0x80 ? 1 : 0;
    }
    EXPECT_EQ(characters, 64u);
  }
  EXPECT_TRUE(HasLine(RunTool(folder, {"users", "--json"}, kMar10).output,
                      "\"name\": \"\xc3\x84RIK\","));

  struct Case {
    std::vector<std::string> args;
    const char* locale;
    std::vector<std::string> parts;  // each in some line of the output
  };
  const std::vector<Case> cases = {
      {{"area", "MAIL", "--body"},
       "C.UTF-8",
       {"\xc3\x84\xc3\xbcSTE" + std::string(20, ' ') + " ALICE", "^[[31mred^G",
        "| \xe2\x96\x91\xe2\x96\x92\xe2\x96\x93 ^[]0;title^G"}},
      {{"area", "MAIL", "--body"}, "C", {"??STE ", "| ??? ^[]0;title^G"}},
      {{"area", "MAIL", "--body", "--raw"},
       "C.UTF-8",
       {"\x8e\x81STE ", "\x1b[31mred\x07", "| \xb0\xb1\xb2 \x1b]0;title\x07"}},
      // Padded by characters, so the columns stay.
      {{"users"},
       "en_GB.utf8",
       {"\xc3\x84RIK" + std::string(22, ' ') + "2026-03-17"}},
      {{"users", "--raw"}, "C", {"\x8eRIK" + std::string(22, ' ') + "2026"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back() + " " + c.locale);
    ProgramResult shown = RunTool(folder, c.args, kMar10, locale(c.locale));
    ASSERT_EQ(shown.exitCode, 0) << shown.errors;
    for (const std::string& part : c.parts) {
      EXPECT_TRUE(HasLine(shown.output, part)) << part << " in\n"
                                               << shown.output;
    }
    const bool raw = c.args.back() == "--raw";
    const bool control =
        std::any_of(shown.output.begin(), shown.output.end(), [](char ch) {
          return (static_cast<unsigned char>(ch) < 0x20 && ch != '\n') ||
                 ch == '\x7f';
        });
    EXPECT_EQ(control, raw && c.args[0] == "area");
  }
  // The journal keeps the name's bytes; history shows their characters.
  ASSERT_EQ(RunVeltar(folder, kMar10).exitCode, 0);
  ProgramResult history = RunTool(folder, {"history", "--json"}, kMar10);
  EXPECT_TRUE(HasLine(history.output, "\"version\": 1,")) << history.output;
  EXPECT_TRUE(HasLine(history.output, "\"user\": \"\xc3\x84RIK\""))
      << history.output;
  EXPECT_TRUE(
      HasLine(RunTool(folder, {"history"}, kMar10, locale("C.UTF-8")).output,
              "\xc3\x84RIK"));
}

// A BBS folder copied with cp -a still names the original's folders in its
// host files: every command that reads them says so, and a copy that names
// its own folders is quiet.
TEST_F(BbsToolTest, ACopiedFolderNamesTheOriginal) {
  const std::string original = dir.File("orig");
  const std::string copy = dir.File("copy");
  ASSERT_EQ(RunTool(dir.path().string(), {"sample", original}).exitCode, 0);
  ASSERT_EQ(std::system(("cp -a '" + original + "' '" + copy + "'").c_str()),
            0);
  const std::string warning = "Warning: the data folder " + original +
                              " lies outside " + copy +
                              ", the folder of CONFIG.SL2";
  for (const char* command : {"users", "check"}) {
    SCOPED_TRACE(command);
    ProgramResult inCopy = RunTool(copy, {command});
    EXPECT_TRUE(HasLine(inCopy.output, "Data folder " + original + "/"))
        << inCopy.output;
    EXPECT_TRUE(HasLine(inCopy.output, warning)) << inCopy.output;
    ProgramResult json = RunTool(copy, {command, "--json"});
    EXPECT_TRUE(HasLine(json.output, "\"configFolder\": \"" + copy + "\","))
        << json.output;
    EXPECT_TRUE(HasLine(json.output, "\"outside\": true")) << json.output;
    ProgramResult inOriginal = RunTool(original, {command});
    EXPECT_TRUE(HasLine(inOriginal.output, "Data folder " + original + "/"));
    EXPECT_FALSE(HasLine(inOriginal.output, "Warning:")) << inOriginal.output;
    EXPECT_FALSE(HasLine(RunTool(original, {command, "--json"}).output,
                         "\"outside\": true"));
  }
  // The preview's own lines stay as they are; the warning goes to standard
  // error.
  ProgramResult preview =
      RunProgram(ProgramRun{VELTAR_BINARY, copy, "", {}, 120}, {"--dry-run"});
  EXPECT_EQ(preview.exitCode, 0) << preview.errors;
  EXPECT_TRUE(HasLine(preview.errors, warning.substr(9))) << preview.errors;
  EXPECT_FALSE(HasLine(preview.output, "lies outside"));
  EXPECT_FALSE(
      HasLine(RunProgram(ProgramRun{VELTAR_BINARY, original, "", {}, 120},
                         {"--dry-run"})
                  .errors,
              "lies outside"));
}

TEST_F(BbsToolTest, SampleIsAValidBbs) {
  struct Case {
    std::vector<std::string> options;
    std::size_t users;
    std::size_t notices;
    int nodes = 1;
    std::string more;  // printed after the folder
  };
  for (const Case& c : std::vector<Case>{
           {{}, 7, 2, 1, ""},
           {{"--users", "1000"}, 1000, 0, 1, ""},
           {{"--users", "999", "--chain", "--due-users", "10"}, 999, 10, 1, ""},
           {{"--nodes", "4"},
            7,
            2,
            4,
            "4 nodes: runs on it lock the files as a node does\n"}}) {
    SCOPED_TRACE(c.users);
    SCOPED_TRACE(c.nodes);
    TempDir caseDir;
    const std::string sampled = caseDir.File("bbs");
    std::vector<std::string> args = {"sample", sampled};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ProgramResult written = RunTool(caseDir.path().string(), args);
    ASSERT_EQ(written.exitCode, 0) << written.errors;
    EXPECT_EQ(written.output,
              "Sample BBS written to " + sampled + "\n" + c.more);
    // Node records 0 to the node count, so a run has none to add.
    const ByteVector config = ReadBytes(sampled + "/CONFIG.SL2");
    EXPECT_EQ(LoadU16(config, 59), c.nodes);
    const ByteVector nodes = ReadBytes(sampled + "/NODES.SL2");
    EXPECT_EQ(nodes.size(), 128u * static_cast<std::size_t>(c.nodes + 1));

    ProgramResult check = RunTool(sampled, {"check"});
    EXPECT_EQ(check.exitCode, 0) << check.output;
    const auto tonight = Tonight(RunTool(sampled, {"users", "--json"}).output);
    EXPECT_EQ(tonight.size(), c.users);
    EXPECT_EQ(std::count_if(tonight.begin(), tonight.end(),
                            [](const auto& u) { return u.second == "notice"; }),
              static_cast<std::ptrdiff_t>(c.notices));
    ProgramResult run = RunVeltar(sampled, "");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(RunTool(sampled, {"check"}).exitCode, 0);
    EXPECT_EQ(ReadBytes(sampled + "/NODES.SL2"), nodes);
    // The welcome, every notice and, after a notice, the report.
    EXPECT_EQ(MessageBaseReader(sampled + "/MAIL").headers.size(),
              1 + c.notices + (c.notices > 0 ? 1 : 0));

    // A folder that is not empty is never written over.
    const ByteVector users = ReadBytes(sampled + "/USER.SL2");
    ProgramResult again = RunTool(caseDir.path().string(), {"sample", sampled});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_TRUE(HasLine(again.errors, "is not empty")) << again.errors;
    EXPECT_EQ(ReadBytes(sampled + "/USER.SL2"), users);
  }
}

// A node holds MAIL.HDR's lock past every retry: a run on a sample of
// several nodes waits for it and gives the notices up, one on a sample of
// one node locks nothing and posts regardless.
TEST_F(BbsToolTest, SampleOfSeveralNodesIsLocked) {
  struct Case {
    const char* nodes;
    int exitCode;
    std::size_t mail;  // messages in MAIL after the run
  };
  for (const Case& c : {Case{"1", 0, 4}, Case{"4", 75, 1}}) {
    SCOPED_TRACE(c.nodes);
    TempDir caseDir;
    const std::string sampled = caseDir.File("bbs");
    ASSERT_EQ(RunTool(caseDir.path().string(),
                      {"sample", sampled, "--nodes", c.nodes})
                  .exitCode,
              0);
    {
      Peer holder({"ofd-lock", sampled + "/MAIL.HDR", "0", "12", "40"});
      ASSERT_TRUE(holder.WaitUntilLocked());
      // Today (the sample's dates are around it), twenty times as fast, so
      // the retries give up within seconds.
      ProgramResult run = RunVeltar(sampled, "+0 x20");
      EXPECT_EQ(run.exitCode, c.exitCode) << run.output << run.errors;
    }
    const MessageBaseReader reader(sampled + "/MAIL");
    EXPECT_EQ(reader.headers.size(), c.mail);
    EXPECT_EQ(reader.Check(), std::vector<std::string>{});
    ProgramResult check = RunTool(sampled, {"check"});
    EXPECT_EQ(check.exitCode, 0) << check.output;
  }
}

TEST_F(BbsToolTest, SampleOnADriveIsCopiedAsASandbox) {
  const std::string original = dir.File("orig");
  const std::string copy = dir.File("copy");
  ProgramResult written =
      RunTool(dir.path().string(), {"sample", original, "--drive", "c"});
  ASSERT_EQ(written.exitCode, 0) << written.errors;
  // The BBS in C:\BBS\, its data and each area in folders of their own;
  // the folder to run in and, last for a script to take, the setting.
  EXPECT_EQ(written.output,
            "Sample BBS written to " + original + "/BBS\n" + "Drive C: is " +
                original + "; the BBS is C:\\BBS\\\n" +
                "Data files in C:\\BBS\\DATA\\; areas in "
                "C:\\BBS\\MSGS\\MAIL\\, C:\\BBS\\MSGS\\GENERAL\\\n" +
                "Run in " + original + "/BBS (where VELTAR.CFG is) with\n" +
                "VELTAR_DRIVE_C=" + original + "\n");
  EXPECT_EQ(LoadCounted(ReadBytes(original + "/BBS/CONFIG.SL2"), 155, 79),
            "C:\\BBS\\DATA\\");
  for (const char* file :
       {"BBS/VELTAR.CFG", "BBS/NOTICE.TXT", "BBS/DATA/USER.SL2",
        "BBS/DATA/SUBBOARD.SL2", "BBS/DATA/NODES.SL2", "BBS/MSGS/MAIL/MAIL.HDR",
        "BBS/MSGS/GENERAL/GENERAL.MBR"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(original + "/" + file))
        << file;
  }
  std::filesystem::copy(original, copy,
                        std::filesystem::copy_options::recursive);

  const FolderSnapshot before = TakeSnapshot(original);
  const std::string users = copy + "/BBS/DATA/USER.SL2";
  const ByteVector usersBefore = ReadBytes(users);
  ProgramResult run = RunProgram(ProgramRun{
      VELTAR_BINARY, copy + "/BBS", "", {{"VELTAR_DRIVE_C", copy}}, 120});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(TakeSnapshot(original), before);
  EXPECT_NE(ReadBytes(users), usersBefore);  // one account expired
  EXPECT_EQ(MessageBaseReader(copy + "/BBS/MSGS/MAIL/MAIL").headers.size(), 4u);
  EXPECT_TRUE(std::filesystem::is_regular_file(copy + "/BBS/VELTAR.RPT"));
  ProgramResult check =
      RunTool(copy + "/BBS", {"check"}, "", {{"VELTAR_DRIVE_C", copy}});
  EXPECT_EQ(check.exitCode, 0) << check.output;
  // The drive setting points at the copy: its own folders, no warning.
  EXPECT_TRUE(HasLine(check.output,
                      "Data folder C:\\BBS\\DATA\\ (" + copy + "/BBS/DATA)"))
      << check.output;
  EXPECT_FALSE(HasLine(check.output, "Warning:")) << check.output;
  // Pointed at the original from the copy, the data and the MAIL area lie
  // outside.
  const std::string crossed =
      RunTool(copy + "/BBS", {"check"}, "", {{"VELTAR_DRIVE_C", original}})
          .output;
  EXPECT_TRUE(HasLine(crossed, "Warning: the data folder " + original +
                                   "/BBS/DATA lies outside " + copy + "/BBS"))
      << crossed;
  EXPECT_TRUE(HasLine(crossed, "Warning: the MAIL area's folder " + original +
                                   "/BBS/MSGS/MAIL lies outside " + copy +
                                   "/BBS"))
      << crossed;
  // Without the setting the drive leads nowhere.
  EXPECT_EQ(RunTool(copy + "/BBS", {"check"}).exitCode, 2);
}

TEST_F(BbsToolTest, FindsTheBbsLikeTheRun) {
  // Below the test's folder: a path too long for the area's field, so the
  // area is named relative to the current folder.
  BbsFixture bbs(dir.File("bbs"));
  bbs.users = {{"ALICE", {126, 3, 17}}};
  bbs.Write();
  TempDir elsewhere;
  for (const char* command : {"users", "check"}) {
    SCOPED_TRACE(command);
    ProgramResult found = RunTool(elsewhere.path().string(), {command}, kMar10,
                                  {{"SLBBS", bbs.folder()}});
    // The area's folder is the current one, as for the run, and MAIL is
    // not there: the check names that.
    const bool check = std::string(command) == "check";
    EXPECT_EQ(found.exitCode, check ? 1 : 0) << found.output << found.errors;
    EXPECT_EQ(HasLine(found.output,
                      "MAIL.HDR: area MAIL of SUBBOARD.SL2 "
                      "cannot be opened: file not found"),
              check)
        << found.output;
    ProgramResult lost = RunTool(elsewhere.path().string(), {command});
    EXPECT_EQ(lost.exitCode, 2);
    EXPECT_TRUE(HasLine(lost.errors, "CONFIG.SL2 was not found"))
        << lost.errors;
  }
  ProgramResult none = RunTool(bbs.folder(), {"area", "NOWHERE"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_TRUE(HasLine(none.errors, "no area NOWHERE")) << none.errors;
  std::filesystem::remove(bbs.File("USER.SL2"));
  ProgramResult noUsers = RunTool(bbs.folder(), {"users"});
  EXPECT_EQ(noUsers.exitCode, 2);
  EXPECT_TRUE(HasLine(noUsers.errors, "USER.SL2: file not found (" +
                                          bbs.File("USER.SL2") + ")"))
      << noUsers.errors;
}

// With --json standard output is JSON alone: what the shared layers find
// wrong on the way (a damaged tree) goes to standard error, as diagnostics
// of this tool.
TEST_F(BbsToolTest, JsonOutputHoldsOnlyJson) {
  f.users = {{"ANN", {126, 3, 11}}, {"BOB", {126, 3, 17}}, {"CY", {126, 4, 9}}};
  f.Write();
  // The first record's left link leads back to itself.
  ByteVector users = ReadBytes(f.File("USER.SL2"));
  StoreU32(users, 24 + 1, 1);
  WriteBytes(f.File("USER.SL2"), users);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"users", "--json"},
        std::vector<std::string>{"users"}}) {
    SCOPED_TRACE(args.size());
    ProgramResult listing = RunTool(folder, args, kMar10);
    EXPECT_EQ(listing.exitCode, 0) << listing.errors;
    EXPECT_EQ(listing.output.find("Damaged"), std::string::npos)
        << listing.output;
    EXPECT_TRUE(HasLine(listing.errors, "veltar-bbs: Damaged user tree in " +
                                            f.File("USER.SL2") +
                                            ": record 1 reached twice"))
        << listing.errors;
    if (args.size() == 2) {
      EXPECT_TRUE(listing.output.starts_with("{")) << listing.output;
      EXPECT_TRUE(listing.output.ends_with("}\n")) << listing.output;
    }
  }

  // The host's own lines, a version mismatch here, go the same way.
  f.configVersion = 199;
  f.Write();
  ProgramResult mismatch = RunTool(folder, {"users", "--json"}, kMar10);
  EXPECT_EQ(mismatch.exitCode, 2);
  EXPECT_EQ(mismatch.output, "");
  EXPECT_TRUE(HasLine(mismatch.errors,
                      "veltar-bbs: Version mismatch -- Please run CONFIG "
                      "program"))
      << mismatch.errors;
}

// The tool's own error lines are diagnostics of its Dos (with the journal's
// priority where it is the journal); the usage after them stays as it is.
TEST_F(BbsToolTest, ErrorLinesAreDiagnostics) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string diagnostics;
    std::string errorsStart;  // what reached the error stream directly
  };
  const std::vector<Case> cases = {
      {{"frobnicate"},
       64,
       "veltar-bbs: unknown command frobnicate; try veltar-bbs --help\n",
       ""},
      {{"-C", "NOWHERE", "users"},
       64,
       "veltar-bbs: -C NOWHERE: no such folder; try veltar-bbs --help\n",
       ""},
      {{"users"},
       2,
       "veltar-bbs: CONFIG.SL2 was not found in the current folder (SLBBS is "
       "not set)\n",
       ""},
      // One line, whatever the words it names hold.
      {{"-C", "NO\nWHERE", "users"},
       64,
       "veltar-bbs: -C NO^JWHERE: no such folder; try veltar-bbs --help\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    dos::SimDos dos;
    std::ostringstream errors;
    EXPECT_EQ(tool::RunBbsTool(dos, c.args, errors), c.exitCode);
    EXPECT_EQ(dos.diagnostics(), c.diagnostics);
    EXPECT_TRUE(errors.str().starts_with(c.errorsStart)) << errors.str();
    if (c.errorsStart.empty()) {
      EXPECT_EQ(errors.str(), "");
    }
    EXPECT_EQ(dos.console(), "");
  }
}

// A command line with more than one problem: the one said is the first in
// the order the tool looks (the options as they stand, then the command's
// words, then each value in the command's order), and a value is the last
// one given.
TEST_F(BbsToolTest, TheFirstProblemIsSaid) {
  struct Case {
    std::vector<std::string> args;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {{"users", "--bogus", "--help"}, "unknown option --bogus"},
      {{"users", "--due", "x", "--bogus"}, "unknown option --bogus"},
      {{"users", "--date", "bad", "stray"}, "stray argument stray"},
      {{"users", "--due", "x", "--date", "bad"},
       "--date: \"bad\" is not a date written YYYY-MM-DD"},
      {{"users", "--due", "x", "--overdue"},
       "--due needs a day count from 0 to 32767"},
      {{"users", "--overdue", "--due", "3"},
       "--due and --overdue exclude each other"},
      {{"users", "--due", "3", "--due", "x"},
       "--due needs a day count from 0 to 32767"},
      {{"users", "-h=x"}, "-h takes no value"},
      {{"users", "-x=y"}, "unknown option -x"},
      {{"users", "--", "--json"}, "stray argument --json"},
      {{"repair", "MAIL", "--all"},
       "--all repairs every area; give no AREA with it"},
      {{"sample", "x", "--nodes", "0", "--users", "x"},
       "--users needs a count from 0 to 16000000"},
      {{"sample", "x", "--drive", "CD", "--chain"}, "--chain needs --users"},
      {{"sample", "x", "--due-user", "3"},
       "unknown option --due-user (did you mean --due-users?)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.problem);
    dos::SimDos dos;
    std::ostringstream errors;
    EXPECT_EQ(tool::RunBbsTool(dos, c.args, errors), 64);
    EXPECT_EQ(dos.diagnostics(), "veltar-bbs: " + c.problem +
                                     "; try veltar-bbs " + c.args[0] +
                                     " --help\n");
  }
  // Before the command: -C, however written, once and not empty.
  for (const auto& [args, problem] :
       std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"-C", ".", "--directory", ".", "users"}, "-C is given twice"},
           {{"--directory=", "users"}, "-C needs a folder"},
           {{"--directory"}, "--directory needs a folder"},
           {{"-C=x"}, "no command given"},
           {{"--", "users"}, "unknown command --"},
           {{"-x=y", "users"}, "unknown command -x=y"}}) {
    SCOPED_TRACE(problem);
    dos::SimDos dos;
    std::ostringstream errors;
    EXPECT_EQ(tool::RunBbsTool(dos, args, errors), 64);
    EXPECT_EQ(dos.diagnostics(),
              "veltar-bbs: " + problem + "; try veltar-bbs --help\n");
  }
}

TEST_F(BbsToolTest, CommandLine) {
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"frobnicate"},
      {"users", "stray"},
      {"users", "--due"},
      {"users", "--due", "soon"},
      {"users", "--json=yes"},
      {"area"},
      {"area", "MAIL", "GENERAL"},
      {"check", "--body"},
      {"sample"},
      {"sample", "x", "--chain"},
      {"sample", "x", "--users", "-5"},
      {"sample", "x", "--drive", "CD"},
      {"sample", "x", "--users", "10", "--due", "3"},
      {"sample", "x", "--due-users", "3"},
      {"sample", "x", "--users", "10", "--due-users", "11"},
      {"sample", "x", "--nodes", "0"},
      {"sample", "x", "--nodes", "251"},
      {"users", "--date", "2026-02-30"},
      {"users", "--date"},
      {"-C"},
      {"-C", "nowhere", "users"},
      {"-C", ".", "-C", ".", "users"},
      {"-C", "."},
      {"area", "--", "MAIL", "--body"},
  };
  for (const auto& args : bad) {
    SCOPED_TRACE(args.empty() ? "(none)" : args.back());
    ProgramResult result = RunTool(dir.path().string(), args);
    EXPECT_EQ(result.exitCode, 64);
    EXPECT_EQ(result.output, "");
    // One line, pointing at the help.
    EXPECT_TRUE(std::regex_match(
        result.errors,
        std::regex("veltar-bbs: [^\n]+; try veltar-bbs( [a-z]+)? --help\n")))
        << result.errors;
  }
  // The option or command meant, when one is near.
  for (const auto& [args, hint] :
       std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"users", "--jsno"},
            "unknown option --jsno (did you mean --json?)"},
           {{"users", "--dat", "2026-12-22"},
            "unknown option --dat (did you mean --date?)"},
           {{"area", "MAIL", "--bdy"},
            "unknown option --bdy (did you mean --body?)"},
           {{"chekc"}, "unknown command chekc (did you mean check?)"},
           {{"sample", "x", "--frobnicate"}, "unknown option --frobnicate;"}}) {
    EXPECT_TRUE(HasLine(RunTool(dir.path().string(), args).errors,
                        "veltar-bbs: " + hint))
        << hint;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  // In users --due is days; sample's count of due users is named apart.
  EXPECT_TRUE(HasLine(
      RunTool(dir.path().string(), {"sample", "x", "--due", "3"}).errors,
      "sample has no --due; the count of users due tonight is --due-users"));
  for (const char* command : {"users", "area", "check", "sample"}) {
    ProgramResult help = RunTool(dir.path().string(), {command, "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(
        help.output.starts_with(std::string("usage: veltar-bbs ") + command))
        << help.output;
  }
  ProgramResult version = RunTool(dir.path().string(), {"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_TRUE(std::regex_match(
      version.output, std::regex("veltar-bbs [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << version.output;
}

}  // namespace
}  // namespace veltar::testing
