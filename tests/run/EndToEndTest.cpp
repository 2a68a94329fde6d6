// Whole runs of the program on folders written by the builder, under a faked
// clock: console text, exit code and the resulting files, byte for byte
// where the run determines them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "support/BbsFixture.h"
#include "support/DiagnosticLines.h"
#include "support/MessageBaseReader.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace veltar::testing {
namespace {

constexpr char kDec22[] = "@2026-12-22 08:00:00";
constexpr char kDec26[] = "@2026-12-26 08:00:00";
const std::string kNotFound = "Could not open CONFIG File\n";
const std::string kNoSettings =
    "    **** VELTAR.CFG NOT FOUND! **** \n"
    "Please check VELTAR.DOC for further information.\n"
    "\n"
    "Program HALTED!  Veltar has not run!\n";
const std::string kSysop = "SYSOP NAME";
const std::string kLongName =
    "ZACHARIAS-MAXIMILIAN WOLFGANG VON OBERHAUSEN-SCHMIDT";  // 52 characters
// What a run says, before its summary, of an account left past its date.
const std::string kOneOverdue =
    "1 account is overdue: the expiration date passed on a night no run "
    "acted on";

struct Bbs {
  TempDir dir;
  BbsFixture f{dir.path().string()};
  // What each run says on standard error, line by line; nothing by default.
  std::vector<std::string> diagnostics;

  Bbs() {
    f.settingsLines = {"  Sysop Name  ", "NOTICE.TXT", "ignored", "7", "1"};
  }
  ProgramResult Run(const std::string& when) {
    f.Write();
    return Again(when);
  }
  // Every run ends with its summary line on standard error, after the
  // diagnostics it is expected to print (none unless set).
  ProgramResult Again(const std::string& when) {
    return Said(RunVeltar(dir.path().string(), when));
  }
  // The night of one day alone, the nights before it left as they are.
  ProgramResult Night(const std::string& when, const std::string& day) {
    return Said(RunVeltarWith(dir.path().string(), when, {"--date", day}));
  }
  ProgramResult Said(ProgramResult result) {
    const RunDiagnostics said = SplitSummary(result.errors);
    if (expectDiagnostics.empty()) {
      ExpectDiagnosticLines(said.lines, diagnostics);
    } else {
      EXPECT_EQ(said.lines, expectDiagnostics);
    }
    EXPECT_NE(said.summary, "") << result.errors;
    summary = said.summary;
    return result;
  }
  std::string expectDiagnostics;
  std::string summary;  // the last run's
  MessageBaseReader Mail() const {
    return MessageBaseReader(f.AreaBase(f.areas.front()));
  }
  ByteVector Bytes(const std::string& name) const {
    return ReadBytes(f.File(name));
  }
  bool Exists(const std::string& name) const {
    return std::filesystem::exists(f.File(name));
  }
};

std::string Report(const std::vector<std::string>& entries) {
  std::string text =
      "\\LB\r\n"
      "The Following users have been notified of pending Experation!\r\n"
      "\\wh\r\n"
      "User name" +
      std::string(31, ' ') +
      "Experation date\r\n"
      "\\LG\r\n";
  for (const std::string& entry : entries) text += entry + "\r\n";
  return text;
}

std::vector<std::string> ReportLines(const std::vector<std::string>& entries) {
  std::vector<std::string> lines = {
      "\\LB", "The Following users have been notified of pending Experation!",
      "\\wh", "User name" + std::string(31, ' ') + "Experation date", "\\LG"};
  lines.insert(lines.end(), entries.begin(), entries.end());
  lines.push_back(" ");
  return lines;
}

std::string AsText(const ByteVector& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// USER.SL2 as the builder wrote it, with the expired users' profiles
// replaced by the expiry profile carrying the new date.
ByteVector ExpectedUsers(
    const BbsFixture& f,
    const std::vector<std::pair<std::string, FixtureDate>>& expired) {
  ByteVector file = f.UserImage();
  for (const auto& [name, date] : expired) {
    std::size_t at = BbsFixture::kUserDataStart +
                     static_cast<std::size_t>(f.UserRecord(name) - 1) *
                         BbsFixture::kUserRecordSize +
                     BbsFixture::kProfileOffset;
    std::copy(f.expiryProfile.begin(), f.expiryProfile.end(),
              file.begin() + static_cast<std::ptrdiff_t>(at));
    file[at + 13] = date.year;
    file[at + 14] = date.month;
    file[at + 15] = date.day;
  }
  return file;
}

struct NewMessage {
  std::int32_t record;
  std::int32_t number;
  std::string from, to, subject;
  FixtureDate date;
  std::int32_t prevNumber;
  std::int32_t prevToNumber;  // in the recipient's chain
  std::int32_t firstBlock;
  std::vector<std::string> lines;
};

// Compares a posted header with the one the run must have written. msgId
// is checked against the date and time it was posted with, up to its seven
// random bits; the thread fields that copy it and the id chain link that
// follows from it are taken from the stored header (Check() covers the id
// chains).
void ExpectMessage(const MessageBaseReader& reader, const NewMessage& m) {
  SCOPED_TRACE("message " + std::to_string(m.number));
  const ReadHeader* h = reader.ByNumber(m.number);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->record, m.record);
  EXPECT_EQ(h->lines, m.lines);
  EXPECT_EQ(h->hour, 8);
  EXPECT_LE(h->minute, 1);  // posted in the run's first minute or two
  std::uint32_t packed = ((m.date.year - 87u) & 31u) << 27 |
                         m.date.month << 23 | m.date.day << 18 |
                         std::uint32_t{h->hour} << 13 |
                         std::uint32_t{h->minute} << 7;
  // The random part lies in 0..127; a clash within the run may have
  // lowered the identifier by a few.
  const std::int32_t id = h->msgId;
  EXPECT_GE(id, static_cast<std::int32_t>(packed) - 8);
  EXPECT_LE(id, static_cast<std::int32_t>(packed) + 127);

  ByteVector expected(256, 0);
  StoreU32(expected, 1, static_cast<std::uint32_t>(m.number));
  StoreU32(expected, 5, static_cast<std::uint32_t>(id));
  StoreU32(expected, 9, static_cast<std::uint32_t>(h->numberChainNext));
  StoreU32(expected, 13, static_cast<std::uint32_t>(h->idChainNext));
  StoreU32(expected, 17, static_cast<std::uint32_t>(m.firstBlock));
  StoreCounted(expected, 21, m.from, 25);
  StoreCounted(expected, 51, m.to, 25);
  StoreCounted(expected, 81, m.subject, 40);
  expected[122] = h->hour;
  expected[123] = h->minute;
  expected[124] = m.date.year;
  expected[125] = m.date.month;
  expected[126] = m.date.day;
  StoreU32(expected, 198, static_cast<std::uint32_t>(m.prevNumber));
  StoreU32(expected, 214, static_cast<std::uint32_t>(id));
  StoreU32(expected, 218, static_cast<std::uint32_t>(id));
  StoreU32(expected, 226, static_cast<std::uint32_t>(m.prevToNumber));
  // Only the last message of the area chain has no successor yet.
  if (h->nextNumber != 0) {
    StoreU32(expected, 202, static_cast<std::uint32_t>(h->nextNumber));
    StoreU32(expected, 236, static_cast<std::uint32_t>(h->nextRecord));
  }
  if (h->nextToNumber != 0) {
    StoreU32(expected, 230, static_cast<std::uint32_t>(h->nextToNumber));
    StoreU32(expected, 240, static_cast<std::uint32_t>(h->nextToRecord));
  }
  EXPECT_EQ(h->raw, expected);
}

void ExpectConsistent(const MessageBaseReader& reader) {
  EXPECT_EQ(reader.Check(), std::vector<std::string>{});
}

TEST(EndToEndTest, FolderWithoutConfigurationOrSettings) {
  struct Case {
    const char* what;
    bool config, users, settings, viaSlbbs;
    std::string console;
    std::string file;  // named in the line after
  };
  const std::vector<Case> cases = {
      {"empty folder", false, false, false, false, kNotFound, "CONFIG.SL2"},
      {"no USER.SL2", true, false, true, false, kNotFound, "USER.SL2"},
      {"no VELTAR.CFG", true, true, false, false, kNoSettings, "VELTAR.CFG"},
      // CONFIG.SL2 through SLBBS (no trailing separator), VELTAR.CFG not in
      // the working folder.
      {"config through SLBBS", true, true, true, true, kNoSettings,
       "VELTAR.CFG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bbs bbs;
    TempDir elsewhere;
    bbs.f.writeConfig = c.config;
    bbs.f.writeUsers = c.users;
    bbs.f.writeSettings = c.settings;
    bbs.f.users = {{"DUE TODAY", {126, 12, 22}}, {"IN A WEEK", {126, 12, 29}}};
    bbs.f.Write();
    ByteVector users = bbs.f.UserImage();
    ProgramResult result = c.viaSlbbs
                               ? RunVeltar(elsewhere.path().string(), kDec22,
                                           {{"SLBBS", bbs.dir.path().string()}})
                               : RunVeltar(bbs.dir.path().string(), kDec22);
    // The file as written (USER.SL2 by the data folder's full name), then
    // where it leads.
    const std::string folder =
        (c.viaSlbbs ? elsewhere : bbs.dir).path().string() + "/";
    const std::string written = c.file == "USER.SL2" ? folder + c.file : c.file;
    EXPECT_EQ(result.output, c.console);
    const RunDiagnostics said = SplitSummary(result.errors);
    EXPECT_EQ(said.lines, "veltar: " + written + ": file not found (" + folder +
                              c.file + ")\n");
    EXPECT_TRUE(
        said.summary.ends_with(": 0 notices, 0 expiries, no report; "
                               "exit 78\n"))
        << result.errors;
    EXPECT_EQ(result.exitCode, 78);
    if (c.users) {
      EXPECT_EQ(bbs.Bytes("USER.SL2"), users);
    }
    EXPECT_FALSE(bbs.Exists("VELTAR.RPT"));
    EXPECT_EQ(bbs.Mail().headers.size(), 0u);
  }
}

// A run that cannot start names the file, where it leads and why, and ends
// with 78 so that cron sees it.
TEST(EndToEndTest, StartUpFailuresNameTheFile) {
  {
    // USER.SL2 that cannot be opened (a folder of that name).
    Bbs bbs;
    bbs.f.writeUsers = false;
    bbs.f.Write();
    std::filesystem::create_directory(bbs.f.File("USER.SL2"));
    bbs.expectDiagnostics = "veltar: " + bbs.f.File("USER.SL2") +
                            ": access denied: is a directory (" +
                            bbs.f.File("USER.SL2") + ")\n";
    ProgramResult result = bbs.Again(kDec22);
    EXPECT_EQ(result.output, kNotFound);
    EXPECT_EQ(result.exitCode, 78);
  }
  {
    // Data files on a DOS drive that is not mapped; NODES.SL2 is not beside
    // CONFIG.SL2 either.
    Bbs bbs;
    bbs.f.dataDirectory = "C:\\BBS\\";
    bbs.f.Write();
    std::filesystem::remove(bbs.f.File("NODES.SL2"));
    bbs.expectDiagnostics =
        "veltar: C:\\BBS\\NODES.SL2: path not found (drive C: is not mapped "
        "(set VELTAR_DRIVE_C))\n";
    ProgramResult result = bbs.Again(kDec22);
    EXPECT_EQ(result.output, kNotFound);
    EXPECT_EQ(result.exitCode, 78);
  }
}

TEST(EndToEndTest, ExpiryActionOnTheDay) {
  struct Case {
    const char* when;
    std::uint16_t extension;
    FixtureDate stored;
    std::string console;
    FixtureDate renewed;
  };
  const std::vector<Case> cases = {
      {"@1991-07-04 08:00:00",
       30,
       {91, 7, 4},
       "08 is month\n03is day\nExperation date is 08/03/1991 or 8-3-91\n",
       {91, 8, 3}},
      {"@1992-01-31 08:00:00",
       29,
       {92, 1, 31},
       "02 is month\n29is day\nExperation date is 02/29/1992 or 2-29-92\n",
       {92, 2, 29}},
      {kDec22,
       30,
       {126, 12, 22},
       "01 is month\n21is day\nExperation date is 01/21/2027 or 1-21-127\n",
       {127, 1, 21}},
      {kDec22,
       30,
       {26, 12, 22},
       "01 is month\n21is day\nExperation date is 01/21/2027 or 1-21-127\n",
       {127, 1, 21}},
      {kDec22,
       0,
       {126, 12, 22},
       "12 is month\n22is day\nExperation date is 12/22/2026 or 12-22-126\n",
       {126, 12, 22}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    Bbs bbs;
    bbs.f.expiryExtensionDays = c.extension;
    // Only MIDDLE is due; nobody is 7 days or 1 day from expiry. ZULU's
    // day has passed: left alone, and said so.
    bbs.f.users = {{"MIDDLE", c.stored},
                   {"ALPHA", {0, 0, 0}},
                   {"ZULU", {c.stored.year, c.stored.month, 1}}};
    bbs.diagnostics = {kOneOverdue};
    ProgramResult result = bbs.Run(c.when);
    EXPECT_EQ(result.output, c.console);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(bbs.Bytes("USER.SL2"),
              ExpectedUsers(bbs.f, {{"MIDDLE", c.renewed}}));
    EXPECT_FALSE(bbs.Exists("VELTAR.RPT"));
    EXPECT_EQ(bbs.Mail().headers.size(), 0u);
  }
}

// A run on 26 December 2026, warning counts 7 and 1, into an area that
// already holds two messages, one of them to a member who is warned.
TEST(EndToEndTest, NoticesReportAndExpiryInOneRun) {
  Bbs bbs;
  FixtureArea& mail = bbs.f.areas.front();
  mail.directory = "MSGS";  // the area's own folder, not the data folder
  mail.members = {"OTHER", "BOB BROWN", "ALICE ANDERS", kSysop};
  FixtureMessage toAlice;
  toAlice.to = "ALICE ANDERS";
  toAlice.lines = {"Welcome."};
  FixtureMessage toOther;
  toOther.to = "OTHER";
  toOther.lines = {std::string(300, 'o')};  // two blocks
  mail.messages = {toAlice, toOther};
  bbs.f.users = {{"CAROL", {126, 12, 29}},       // 3 days: nothing
                 {"BOB BROWN", {126, 12, 27}},   // 1 day
                 {"DAVE", {126, 12, 26}},        // today: expiry
                 {"ALICE ANDERS", {127, 1, 2}},  // 7 days, over the new year
                 {"EVE", {126, 12, 20}},         // passed
                 {kLongName, {27, 1, 2}},        // 7 days, year stored as 27
                 {"FRANK", {0, 0, 0}}};
  bbs.diagnostics = {kOneOverdue};  // EVE
  ByteVector mbrBefore, hdrBefore, msgBefore;
  bbs.f.Write();
  mbrBefore = ReadBytes(bbs.f.AreaBase(mail) + ".MBR");
  hdrBefore = ReadBytes(bbs.f.AreaBase(mail) + ".HDR");
  msgBefore = ReadBytes(bbs.f.AreaBase(mail) + ".MSG");
  ProgramResult result = bbs.Again(kDec26);

  EXPECT_EQ(result.output,
            "Saving.Saving.01 is month\n25is day\n"
            "Experation date is 01/25/2027 or 1-25-127\nSaving.Saving.\n");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(bbs.summary, "veltar: 2026-12-26, data " + bbs.dir.path().string() +
                             "/: 3 notices, 1 expiry, report mailed to " +
                             kSysop + "; exit 0\n");
  EXPECT_EQ(bbs.Bytes("USER.SL2"),
            ExpectedUsers(bbs.f, {{"DAVE", {127, 1, 25}}}));
  const std::vector<std::string> entries = {
      "ALICE ANDERS  1-02-27", "BOB BROWN 12-27-26",
      kLongName.substr(0, 45) + "  1-02-27"};
  EXPECT_EQ(AsText(bbs.Bytes("VELTAR.RPT")), Report(entries));

  MessageBaseReader reader = bbs.Mail();
  ExpectConsistent(reader);
  const std::vector<std::string> body = {"Your account is about to expire.",
                                         "Please call the sysop.", " "};
  const FixtureDate today{126, 12, 26};
  // Old texts take blocks 1 to 3; each new text takes one block.
  ExpectMessage(
      reader, {3, 3, kSysop, "ALICE ANDERS", "Your account expires on  1-02-27",
               today, 2, 1, 4, body});
  ExpectMessage(reader,
                {4, 4, kSysop, "BOB BROWN", "Your account expires on 12-27-26",
                 today, 3, 0, 5, body});
  ExpectMessage(reader,
                {5, 5, kSysop, kLongName.substr(0, 25),
                 "Your account expires on  1-02-27", today, 4, 0, 6, body});
  ExpectMessage(reader, {6, 6, kSysop, kSysop, "Your expired user report ",
                         today, 5, 0, 7, ReportLines(entries)});

  // The information block: only the counters move.
  ByteVector info(hdrBefore.begin() + 12, hdrBefore.begin() + 140);
  StoreU32(info, 83, 6);
  StoreU32(info, 87, 6);
  StoreU32(info, 95, 6);
  EXPECT_EQ(reader.info.raw, info);
  EXPECT_EQ(ByteVector(reader.hdr.begin(), reader.hdr.begin() + 2),
            ByteVector(hdrBefore.begin(), hdrBefore.begin() + 2));

  // Earlier headers change only in their forward links.
  ByteVector first = RecordBytes(hdrBefore, 1),
             second = RecordBytes(hdrBefore, 2);
  StoreU32(first, 230, 3);  // Alice's chain goes on to message 3
  StoreU32(first, 240, 3);
  StoreU32(second, 202, 3);  // the area chain goes on to message 3
  StoreU32(second, 236, 3);
  EXPECT_EQ(RecordBytes(reader.hdr, 1), first);
  EXPECT_EQ(RecordBytes(reader.hdr, 2), second);
  for (std::int32_t block = 1; block <= 3; ++block)
    EXPECT_EQ(RecordBytes(reader.msg, block), RecordBytes(msgBefore, block));

  // Members: Alice's chain now ends at 3, Bob's and the sysop's begin.
  ByteVector mbr = mbrBefore;
  auto setChain = [&](std::int32_t record, std::uint32_t firstTo,
                      std::uint32_t lastTo) {
    std::size_t at = 24 + static_cast<std::size_t>(record - 1) * 128;
    StoreU32(mbr, at + 53, firstTo);
    StoreU32(mbr, at + 57, lastTo);
  };
  setChain(3, 1, 3);
  setChain(2, 4, 4);
  setChain(4, 6, 6);
  EXPECT_EQ(reader.mbr, mbr);
}

TEST(EndToEndTest, WarningCounts) {
  struct Case {
    const char* first;
    const char* second;
    std::vector<std::string> notified;
    std::string console;
    const char* lineEnd;
    std::vector<std::string> warnings = {};
  };
  const std::string expiry =
      "01 is month\n21is day\nExperation date is 01/21/2027 or 1-21-127\n";
  const std::vector<Case> cases = {
      {"7",
       "1",
       {"ONE 12-23-26", "SEVEN 12-29-26"},
       "Saving.Saving." + expiry + "Saving.\n",
       "\r\n"},
      {"7", "7", {"SEVEN 12-29-26"}, "Saving." + expiry + "Saving.\n", "\n"},
      // A notice carrying today's date, then the expiry action.
      {"0", "0", {"TODAY 12-22-26"}, "Saving." + expiry + "Saving.\n", "\r\n"},
      {" 3",
       "$1E",
       {"THIRTY  1-21-27", "THREE 12-25-26"},
       "Saving.Saving." + expiry + "Saving.\n",
       "\r\n"},
      // Neither line is a number: both counts are 0, as the host reads
      // them, and the sysop is told.
      {"7 ",
       "x",
       {"TODAY 12-22-26"},
       "Saving." + expiry + "Saving.\n",
       "\r",
       {"VELTAR.CFG line 4: \"7 \" is not a number; taken as 0 days",
        "VELTAR.CFG line 5: \"x\" is not a number; taken as 0 days"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + "/" + c.second);
    Bbs bbs;
    bbs.f.settingsLines = {"Sysop Name", "NOTICE.TXT", "", c.first, c.second};
    bbs.f.settingsLineEnd = c.lineEnd;
    bbs.diagnostics = c.warnings;
    bbs.diagnostics.push_back(kOneOverdue);  // PAST
    bbs.f.areas.front().members = {"SEVEN", "ONE", "TODAY"};
    bbs.f.users = {{"SEVEN", {126, 12, 29}}, {"ONE", {126, 12, 23}},
                   {"THREE", {126, 12, 25}}, {"TODAY", {126, 12, 22}},
                   {"PAST", {126, 12, 15}},  {"THIRTY", {127, 1, 21}}};
    ProgramResult result = bbs.Run(kDec22);
    const std::vector<std::string>& notified = c.notified;
    EXPECT_EQ(result.output, c.console);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(AsText(bbs.Bytes("VELTAR.RPT")), Report(notified));
    MessageBaseReader reader = bbs.Mail();
    ExpectConsistent(reader);
    EXPECT_EQ(reader.headers.size(), notified.size() + 1);
    EXPECT_EQ(bbs.Bytes("USER.SL2"),
              ExpectedUsers(bbs.f, {{"TODAY", {127, 1, 21}}}));
  }
}

TEST(EndToEndTest, CompressedArea) {
  Bbs bbs;
  FixtureArea& mail = bbs.f.areas.front();
  mail.compress = true;
  mail.members = {"ANN"};
  FixtureMessage earlier;
  earlier.to = "ANN";
  mail.messages = {earlier};
  bbs.f.users = {{"Ann", {126, 12, 23}}};  // the member is in capitals
  bbs.f.noticeLines = {
      "the end", "abc",    "aaaab", "xaaaaa",
      "a  b",    "trail ", " lead", std::string(32, '-') + " x",
      ""};
  ProgramResult result = bbs.Run(kDec22);
  EXPECT_EQ(result.output, "Saving.Saving.\n");
  EXPECT_EQ(result.exitCode, 0);
  MessageBaseReader reader = bbs.Mail();
  ExpectConsistent(reader);
  const ReadHeader* notice = reader.ByNumber(2);
  ASSERT_NE(notice, nullptr);
  const ByteVector stored = {
      6,  28, 150, 100, 13,  'a', 'b', 'c', 13,  1,   4,   97,  98,  13, 120,
      1,  5,  97,  13,  2,   97,  160, 98,  13,  4,   116, 114, 97,  21, 32,
      13, 6,  142, 97,  100, 13,  2,   1,   173, 248, 13,  13,  ' ', 13};
  EXPECT_EQ(notice->stream, stored);
  std::vector<std::string> body = bbs.f.noticeLines;
  body.push_back(" ");
  ExpectMessage(reader, {2,
                         2,
                         "SYSOP NAME",
                         "Ann",
                         "Your account expires on 12-23-26",
                         {126, 12, 22},
                         1,
                         1,
                         2,
                         body});
  ExpectMessage(reader, {3,
                         3,
                         "SYSOP NAME",
                         "SYSOP NAME",
                         "Your expired user report ",
                         {126, 12, 22},
                         2,
                         0,
                         3,
                         ReportLines({"Ann 12-23-26"})});
}

// Texts of 250, 251 and 500 bytes: a text that fills its last block leaves
// the record named next free, and the next message takes it.
TEST(EndToEndTest, TextsEndingOnBlockBoundaries) {
  struct Case {
    std::size_t fullLines;
    std::size_t lastLine;
    std::int32_t blocks;
    std::string console;  // a dot for blocks 1, 4, 7... and a partial last
  };
  const std::vector<Case> cases = {{3, 16, 1, "Saving.Saving.\n"},
                                   {3, 17, 2, "Saving..Saving.\n"},
                                   {6, 35, 2, "Saving.Saving.\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fullLines * 77 + c.lastLine + 3);
    Bbs bbs;
    bbs.f.users = {{"ANN", {126, 12, 23}}};
    bbs.f.noticeLines.assign(c.fullLines, std::string(76, 'n'));
    bbs.f.noticeLines.push_back(std::string(c.lastLine, 'e'));
    ProgramResult result = bbs.Run(kDec22);
    EXPECT_EQ(result.output, c.console);
    MessageBaseReader reader = bbs.Mail();
    ExpectConsistent(reader);
    ASSERT_EQ(reader.headers.size(), 2u);
    EXPECT_EQ(reader.headers[0].blocks.size(),
              static_cast<std::size_t>(c.blocks));
    EXPECT_EQ(reader.headers[1].firstBlock, c.blocks + 1);
    std::vector<std::string> body = bbs.f.noticeLines;
    body.push_back(" ");
    EXPECT_EQ(reader.headers[0].lines, body);
  }
}

TEST(EndToEndTest, NoticeTextLengths) {
  struct Case {
    const char* what;
    std::vector<std::string> text;
    std::string lineEnd;
    std::vector<std::string> body;
  };
  std::vector<std::string> longText, longBody;
  for (int i = 0; i < 420; ++i) {
    std::string line = "line " + std::to_string(i) + " ";
    line += std::string(100 - line.size(), 'q');
    longText.push_back(line);
    if (i < 399) longBody.push_back(line.substr(0, 76));
  }
  longBody.push_back(" ");
  const std::vector<Case> cases = {
      {"empty", {}, "\r\n", {" "}},
      {"long", longText, "\r\n", longBody},
      {"line feeds only", {"one", "two"}, "\n", {"one", "two", " "}},
      {"ended by Ctrl-Z", {"one", "\x1a", "never"}, "\r\n", {"one", " "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bbs bbs;
    bbs.f.users = {{"ANN", {126, 12, 23}}};
    bbs.f.noticeLines = c.text;
    bbs.f.noticeLineEnd = c.lineEnd;
    ProgramResult result = bbs.Run(kDec22);
    EXPECT_EQ(result.exitCode, 0);
    MessageBaseReader reader = bbs.Mail();
    ExpectConsistent(reader);
    ASSERT_EQ(reader.headers.size(), 2u);
    EXPECT_EQ(reader.headers[0].lines, c.body);
  }
}

// Whatever the night would need and cannot have stops it before its first
// change: the file and the reason on standard error, exit 78, USER.SL2 and
// the area as they were, no report.
TEST(EndToEndTest, WhatTheNightNeedsIsCheckedBeforeAnyChange) {
  struct Case {
    const char* what;
    FixtureArea area;
    std::function<void(const BbsFixture&)> damage;
    std::string named;  // in the line on standard error
  };
  auto hdr = [](const BbsFixture& f) {
    return f.AreaBase(f.areas.front()) + ".HDR";
  };
  std::vector<Case> cases;
  cases.push_back({"no MAIL entry", NamedArea("POST"), {}, "no area MAIL"});
  cases.push_back({"entry without files", NamedArea("MAIL"), {}, "MAIL.HDR"});
  cases.back().area.writeFiles = false;
  cases.push_back(
      {"files under another name", NamedArea("MAIL"), {}, "MAIL.HDR"});
  cases.back().area.fileName = "MAILS";
  cases.push_back({"no member file", NamedArea("MAIL"), {}, "MAIL.MBR"});
  cases.back().area.writeMbr = false;
  cases.push_back({"no notice text", NamedArea("MAIL"),
                   [](const BbsFixture& f) {
                     std::filesystem::remove(f.File("NOTICE.TXT"));
                   },
                   "NOTICE.TXT: the notice text cannot be read"});
  cases.push_back({"data start flipped past the end", NamedArea("MAIL"),
                   [&](const BbsFixture& f) {
                     ByteVector bytes = ReadBytes(hdr(f));
                     StoreU32(bytes, 4, 67117196);
                     WriteBytes(hdr(f), bytes);
                   },
                   "data start 67117196 lies past the end"});
  cases.push_back({"header file cut short", NamedArea("MAIL"),
                   [&](const BbsFixture& f) {
                     ByteVector bytes = ReadBytes(hdr(f));
                     bytes.resize(8000);
                     WriteBytes(hdr(f), bytes);
                   },
                   "MAIL.HDR: does not fit the host's layout"});
  cases.push_back({"area on a drive that is not mapped", NamedArea("MAIL"),
                   [](const BbsFixture& f) {
                     ByteVector bytes = ReadBytes(f.File("SUBBOARD.SL2"));
                     StoreCounted(bytes, 24 + 26, "D:\\MSGS\\", 40);
                     WriteBytes(f.File("SUBBOARD.SL2"), bytes);
                   },
                   "set VELTAR_DRIVE_D"});
  cases.push_back({"report in the way", NamedArea("MAIL"),
                   [](const BbsFixture& f) {
                     std::filesystem::create_directory(f.File("VELTAR.RPT"));
                   },
                   "VELTAR.RPT: cannot be written"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bbs bbs;
    bbs.f.areas = {c.area};
    bbs.f.areas.front().members = {"ANN", "CY"};
    bbs.f.users = {
        {"ANN", {126, 12, 23}}, {"BOB", {126, 12, 22}}, {"CY", {126, 12, 29}}};
    bbs.f.Write();
    if (c.damage) c.damage(bbs.f);
    const ByteVector hdrBefore =
        c.area.writeFiles ? ReadBytes(hdr(bbs.f)) : ByteVector{};
    ProgramResult result = RunVeltar(bbs.dir.path().string(), kDec22);
    EXPECT_EQ(result.output, "");
    EXPECT_NE(result.errors.find(c.named), std::string::npos) << result.errors;
    EXPECT_NE(result.errors.find("nothing was changed"), std::string::npos)
        << result.errors;
    EXPECT_EQ(result.exitCode, 78);
    EXPECT_EQ(bbs.Bytes("USER.SL2"), bbs.f.UserImage());  // BOB not expired
    EXPECT_FALSE(std::filesystem::is_regular_file(bbs.f.File("VELTAR.RPT")));
    if (c.area.writeFiles) {
      EXPECT_EQ(ReadBytes(hdr(bbs.f)), hdrBefore);
    }
  }
}

TEST(EndToEndTest, RunsInARow) {
  Bbs bbs;
  bbs.f.areas.front().members = {"ANN", "BOB"};
  bbs.f.users = {{"ANN", {127, 1, 2}}, {"BOB", {127, 1, 8}}};
  ProgramResult first = bbs.Run(kDec26);  // ANN 7 days, BOB 13
  EXPECT_EQ(first.output, "Saving.Saving.\n");
  EXPECT_EQ(AsText(bbs.Bytes("VELTAR.RPT")), Report({"ANN  1-02-27"}));

  ProgramResult second =
      bbs.Night("@2027-01-01 08:00:00", "2027-01-01");  // 1 and 7
  EXPECT_EQ(second.output, "Saving.Saving.Saving.\n");
  const std::string report = Report({"ANN  1-02-27", "BOB  1-08-27"});
  EXPECT_EQ(AsText(bbs.Bytes("VELTAR.RPT")), report);
  MessageBaseReader reader = bbs.Mail();
  ExpectConsistent(reader);
  const FixtureDate newYear{127, 1, 1};
  ExpectMessage(reader, {3,
                         3,
                         kSysop,
                         "ANN",
                         "Your account expires on  1-02-27",
                         newYear,
                         2,
                         1,
                         3,
                         {"Your account is about to expire.",
                          "Please call the sysop.", " "}});
  ExpectMessage(
      reader, {5, 5, kSysop, kSysop, "Your expired user report ", newYear, 4, 0,
               5, ReportLines({"ANN  1-02-27", "BOB  1-08-27"})});
  EXPECT_EQ(reader.Member("ANN")->firstToNumber, 1);
  EXPECT_EQ(reader.Member("ANN")->lastToNumber, 3);

  // A run without notices leaves the report alone and posts nothing.
  ByteVector hdr = reader.hdr;
  // The night of 01-02, ANN's day, was not run: ANN is left overdue.
  bbs.diagnostics = {kOneOverdue};
  ProgramResult third = bbs.Night("@2027-01-03 08:00:00", "2027-01-03");
  EXPECT_EQ(third.output, "");
  EXPECT_EQ(third.exitCode, 0);
  // Only its summary line tells the log that this night ran, after the
  // account it left overdue.
  EXPECT_TRUE(third.errors.ends_with("\n" + bbs.summary)) << third.errors;
  EXPECT_EQ(bbs.summary, "veltar: 2027-01-03, data " + bbs.dir.path().string() +
                             "/: 0 notices, 0 expiries, no report; exit 0\n");
  EXPECT_EQ(AsText(bbs.Bytes("VELTAR.RPT")), report);
  EXPECT_EQ(bbs.Mail().hdr, hdr);
}

TEST(EndToEndTest, ConfigurationIsChecked) {
  const std::string mismatch =
      "Version mismatch -- Please run CONFIG program\n";
  struct Case {
    const char* what;
    std::size_t size;
    std::int16_t version;
    std::string console;
    int exitCode;
  };
  const std::vector<Case> cases = {
      {"one byte short", 6857, 210, mismatch, 1},
      {"one byte long", 6859, 210, mismatch, 1},
      {"version 199", 6858, 199, mismatch, 1},
      {"version 200", 6858, 200, "Saving.Saving.\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bbs bbs;
    bbs.f.configSize = c.size;
    bbs.f.configVersion = c.version;
    bbs.f.users = {{"ANN", {126, 12, 23}}};
    ProgramResult result = bbs.Run(kDec22);
    EXPECT_EQ(result.output, c.console);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(bbs.Bytes("USER.SL2"), bbs.f.UserImage());
    EXPECT_EQ(bbs.Bytes("CONFIG.SL2"), bbs.f.ConfigImage());
  }
}

// Four nodes: locks are taken around every change, and the node file gets
// a zero record for each node it lacks.
TEST(EndToEndTest, MultinodeRun) {
  Bbs bbs;
  bbs.f.nodeCount = 4;
  bbs.f.nodeNumber = 3;
  bbs.f.nodeRecords = 2;
  bbs.f.areas.front().members = {"ANN"};
  bbs.f.users = {{"ANN", {126, 12, 23}}, {"BOB", {126, 12, 22}}};
  bbs.f.Write();
  ByteVector nodesBefore = bbs.Bytes("NODES.SL2");
  ProgramResult result = bbs.Again(kDec22);
  EXPECT_EQ(result.output,
            "Saving.01 is month\n21is day\n"
            "Experation date is 01/21/2027 or 1-21-127\nSaving.\n");
  EXPECT_EQ(result.exitCode, 0);
  ByteVector nodes = nodesBefore;
  nodes.resize(5 * 128, 0);
  EXPECT_EQ(bbs.Bytes("NODES.SL2"), nodes);
  EXPECT_EQ(bbs.Bytes("USER.SL2"),
            ExpectedUsers(bbs.f, {{"BOB", {127, 1, 21}}}));
  MessageBaseReader reader = bbs.Mail();
  ExpectConsistent(reader);
  EXPECT_EQ(reader.headers.size(), 2u);

  // This node's record lies beyond the filled file: the read fails for good.
  Bbs beyond;
  beyond.f.nodeCount = 4;
  beyond.f.nodeNumber = 9;
  beyond.diagnostics = {
      "NODES.SL2: the read failed: read past the end of "
      "the file"};
  ProgramResult failed = beyond.Run(kDec22);
  EXPECT_EQ(failed.output,
            "READ Error 100 on file " + beyond.f.File("NODES.SL2") + "\n");
  EXPECT_EQ(failed.exitCode, 2);
}

// Free records are taken from the head of each free list before the files
// grow; growth appends 16 records.
TEST(EndToEndTest, FreeRecordsAreReused) {
  Bbs bbs;
  FixtureArea& mail = bbs.f.areas.front();
  mail.messages = {FixtureMessage{}};
  mail.spareHdrRecords = 3;  // records 2, 3, 4, listed 4, 3, 2
  mail.spareHdrReversed = true;
  mail.spareMsgRecords = 2;  // blocks 2 and 3
  bbs.f.users = {
      {"AMY", {126, 12, 23}}, {"BEN", {126, 12, 29}}, {"CAT", {126, 12, 23}}};
  ProgramResult result = bbs.Run(kDec22);
  EXPECT_EQ(result.output, "Saving.Saving.Saving.Saving.\n");
  MessageBaseReader reader = bbs.Mail();
  ExpectConsistent(reader);
  const std::vector<std::string> body = {"Your account is about to expire.",
                                         "Please call the sysop.", " "};
  const FixtureDate today{126, 12, 22};
  ExpectMessage(reader,
                {4, 2, kSysop, "AMY", "Your account expires on 12-23-26", today,
                 1, 0, 2, body});
  ExpectMessage(reader,
                {3, 3, kSysop, "BEN", "Your account expires on 12-29-26", today,
                 2, 0, 3, body});
  ExpectMessage(reader,
                {2, 4, kSysop, "CAT", "Your account expires on 12-23-26", today,
                 3, 0, 4, body});
  ExpectMessage(
      reader,
      {5, 5, kSysop, kSysop, "Your expired user report ", today, 4, 0, 5,
       ReportLines({"AMY 12-23-26", "BEN 12-29-26", "CAT 12-23-26"})});
  EXPECT_EQ(reader.hdr.size(), 8332u + 20 * 256);  // 4 records, 16 grown
  EXPECT_EQ(reader.msg.size(), 12u + 19 * 256);    // 3 blocks, 16 grown
}

// From 2003 on the five year bits of msgId reach 16 and set bit 31; the
// stored identifier is then the negation of the packed value.
TEST(EndToEndTest, MessageIdsAcrossYears) {
  struct Case {
    const char* when;
    FixtureDate expires;  // one day ahead
    bool highBit;
  };
  const std::vector<Case> cases = {
      {"@1995-01-15 13:45:00", {95, 1, 16}, false},
      {"@2003-06-30 23:58:00", {103, 7, 1}, true},
      {"@2010-06-30 23:58:00", {110, 7, 1}, true},
      {"@2019-03-01 00:00:00", {119, 3, 2}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    Bbs bbs;
    bbs.f.users = {{"ANN", c.expires}};
    ProgramResult result = bbs.Run(c.when);
    EXPECT_EQ(result.output, "Saving.Saving.\n");
    MessageBaseReader reader = bbs.Mail();
    ExpectConsistent(reader);
    ASSERT_EQ(reader.headers.size(), 2u);
    for (const ReadHeader& h : reader.headers) {
      std::uint32_t packed =
          ((h.date.year - 87u) & 31u) << 27 |
          std::uint32_t{h.date.month} << 23 | std::uint32_t{h.date.day} << 18 |
          std::uint32_t{h.hour} << 13 | std::uint32_t{h.minute} << 7;
      EXPECT_EQ((packed >> 31) != 0, c.highBit);
      bool matches = false;
      for (std::uint32_t random = 0; random < 128; ++random) {
        std::int64_t value = static_cast<std::int32_t>(packed | random);
        std::int64_t stored = value < 0 ? -value : value;
        // A clash within the run lowers the identifier by one per step.
        matches = matches || (h.msgId <= stored && h.msgId >= stored - 4);
      }
      EXPECT_TRUE(matches) << h.msgId;
      EXPECT_EQ(h.threadRootId, h.msgId);
      EXPECT_EQ(h.lastReplyId, h.msgId);
    }
  }
}

// A node holds the area's lock when the run wants to post: the run waits
// for it and then posts as usual.
TEST(EndToEndTest, WaitsForANodeHoldingTheAreaLock) {
  Bbs bbs;
  bbs.f.nodeCount = 2;
  bbs.f.areas.front().members = {"ANN"};
  bbs.f.users = {{"ANN", {126, 12, 23}}};
  bbs.f.Write();
  std::string command = std::string(VELTAR_PEER_BINARY) + " ofd-lock '" +
                        bbs.f.AreaBase(bbs.f.areas.front()) + ".HDR' 0 12 1.5";
  std::FILE* peer = popen(command.c_str(), "r");
  ASSERT_NE(peer, nullptr);
  char line[64] = {};
  ASSERT_NE(std::fgets(line, sizeof line, peer), nullptr);
  EXPECT_EQ(std::string(line), "locked\n");
  ProgramResult result = bbs.Again(kDec22);
  EXPECT_EQ(pclose(peer), 0);
  EXPECT_EQ(result.output, "Saving.Saving.\n");
  EXPECT_EQ(result.exitCode, 0);
  MessageBaseReader reader = bbs.Mail();
  ExpectConsistent(reader);
  EXPECT_EQ(reader.headers.size(), 2u);
}

}  // namespace
}  // namespace veltar::testing
