// Whole runs of nights run after their date, with faked clocks: the stop
// beyond 31 nights and its ways out, notices the real today has overtaken,
// accounts left past their day, clocks that go back, catch-ups that cross
// midnight, and one account of each night.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/BbsFixture.h"
#include "support/FolderSnapshot.h"
#include "support/MessageBaseReader.h"
#include "support/NightsBbs.h"
#include "support/Peer.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"
#include "text/Json.h"
#include "tool/ToolRun.h"

namespace veltar::testing {
namespace {

struct Bbs : NightsBbs {
  using NightsBbs::NightsBbs;
  ProgramResult Tool(const std::string& when,
                     const std::vector<std::string>& arguments) {
    return RunTool(f.folder(), arguments, when);
  }
};

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Forty nights off: the stop names the nights and both ways on; the way it
// recommends (--since) runs every night by the rules of nights caught up:
// nothing announces an expiration that is due or past, a notice a later
// night repeats is left to it, and all that is posted carries today's date.
TEST(EndToEndNightsTest, TheWayOutOfTheStopSendsNothingStale) {
  Bbs bbs(60);
  bbs.f.areas.front().members = {"AMY", "BEN", "CAL", "DOT"};
  bbs.f.users = {{"AMY", {126, 11, 30}},  // warned 11-23, 11-29; due 11-30
                 {"BEN", {126, 12, 24}},  // due tonight: warned on 12-17, 12-23
                 {"CAL", {126, 12, 25}},  // 7 days on 12-18, 1 day tonight
                 {"DOT", {126, 12, 31}}};  // 7 days tonight
  bbs.f.Write();
  ASSERT_EQ(bbs.Run("@2026-11-13 08:00:00").exitCode, 0);
  const ProgramResult stopped = bbs.Run("@2026-12-24 08:00:00");
  EXPECT_EQ(stopped.exitCode, 78);
  EXPECT_TRUE(Contains(stopped.errors,
                       "veltar: 40 nights were missed, 2026-11-14 to "
                       "2026-12-23: more than 31 are not caught up by "
                       "themselves, and nothing was changed. Run them and "
                       "tonight with veltar --since 2026-11-14 "))
      << stopped.errors;
  EXPECT_TRUE(Contains(stopped.errors,
                       "or tonight alone with veltar "
                       "--no-catch-up (the missed nights are "
                       "recorded as skipped"))
      << stopped.errors;

  const ProgramResult since =
      bbs.Run("@2026-12-24 09:00:00", {"--since", "2026-11-14"});
  EXPECT_EQ(since.exitCode, 0) << since.errors;
  EXPECT_EQ(bbs.MailTo("AMY"), std::vector<std::string>{});
  EXPECT_EQ(bbs.MailTo("BEN"), std::vector<std::string>{});
  EXPECT_EQ(bbs.MailTo("CAL"),
            std::vector<std::string>{"Your account expires on 12-25-26"});
  EXPECT_EQ(bbs.MailTo("DOT"),
            std::vector<std::string>{"Your account expires on 12-31-26"});
  for (const ReadHeader& h : bbs.Mail().headers) {
    EXPECT_EQ(h.date.month, 12) << h.subject;
    EXPECT_EQ(h.date.day, 24) << h.subject;
  }
  EXPECT_EQ(
      bbs.Deeds({"stale"}),
      (std::vector<std::string>{"stale 2026-11-23 AMY", "stale 2026-11-29 AMY",
                                "stale 2026-12-17 BEN", "stale 2026-12-18 CAL",
                                "stale 2026-12-23 BEN"}));
  // Expiries on their night, the new dates counted from it.
  EXPECT_EQ(bbs.Deeds({"expiry"}),
            (std::vector<std::string>{"expiry 2026-11-30 AMY",
                                      "expiry 2026-12-24 BEN"}));
  EXPECT_EQ(bbs.Expiration("AMY"), (ByteVector{127, 1, 29}));
  // Each stale notice is in its night's report, saying why.
  const std::vector<std::string> report = bbs.ReportLines();
  for (const char* line : {"AMY 11-30-26 not sent: past when caught up",
                           "BEN 12-24-26 not sent: due when caught up",
                           "CAL 12-25-26 not sent: warned on a later night",
                           "CAL 12-25-26", "DOT 12-31-26"}) {
    EXPECT_NE(std::find(report.begin(), report.end(), line), report.end())
        << line;
  }
  EXPECT_TRUE(Contains(since.errors,
                       "veltar: notice to CAL of the night of 2026-12-18 not "
                       "sent: the night of 2026-12-24 warns of the same "
                       "expiration date 2026-12-25\n"))
      << since.errors;
}

// A catch-up at five past midnight: the night before's notice of tonight's
// expiration is not sent (the account expires in the same run), a notice
// of a later date goes out, dated tonight.
TEST(EndToEndNightsTest, ACatchUpNeverWarnsOnTheDayItself) {
  Bbs bbs;
  bbs.f.areas.front().members = {"EVE", "FAY", "GUS"};
  bbs.f.users = {{"EVE", {127, 1, 14}},   // 1 day on 01-13, due tonight
                 {"FAY", {127, 1, 15}},   // 1 day tonight
                 {"GUS", {127, 1, 20}}};  // 7 days on 01-13
  bbs.f.Write();
  ASSERT_EQ(bbs.Run("@2027-01-12 00:05:00").exitCode, 0);
  const ProgramResult result = bbs.Run("@2027-01-14 00:05:00");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(bbs.MailTo("EVE"), std::vector<std::string>{});
  EXPECT_EQ(bbs.Expiration("EVE"), (ByteVector{127, 2, 13}));
  EXPECT_EQ(bbs.MailTo("FAY"),
            std::vector<std::string>{"Your account expires on  1-15-27"});
  EXPECT_EQ(bbs.MailTo("GUS"),
            std::vector<std::string>{"Your account expires on  1-20-27"});
  EXPECT_EQ(bbs.Deeds({"stale"}),
            std::vector<std::string>{"stale 2027-01-13 EVE"});
  EXPECT_TRUE(Contains(result.errors,
                       "veltar: notice to EVE of the night of 2027-01-13 not "
                       "sent: the expiration date 2027-01-14 is today\n"))
      << result.errors;
}

// Off for three nights: accounts whose day fell on them are overdue. Every
// run says how many; veltar-bbs lists and counts them; a plain run leaves
// them; --expire-overdue (previewed first) expires them as if tonight were
// their day, without a notice and with report lines, on a night done
// already too, and sends no notice of that night a second time.
TEST(EndToEndNightsTest, OverdueAccountsAreNamedAndExpiredWhenAsked) {
  Bbs bbs;
  bbs.f.areas.front().members = {"PAM", "QUIN", "TED"};
  bbs.f.users = {{"PAM", {126, 12, 22}},   // due on a skipped night
                 {"QUIN", {126, 12, 23}},  // due on a skipped night
                 {"RAY", {127, 3, 1}},
                 {"TED", {127, 1, 1}}};  // 7 days on 12-25
  bbs.f.Write();
  ASSERT_EQ(bbs.Run("@2026-12-20 08:00:00").exitCode, 0);
  const std::string overdueLine =
      "veltar: 2 accounts are overdue: the expiration date passed on a night "
      "no run acted on";
  const ProgramResult skipped =
      bbs.Run("@2026-12-24 08:00:00", {"--no-catch-up"});
  EXPECT_EQ(skipped.exitCode, 0);
  EXPECT_TRUE(Contains(skipped.errors, overdueLine)) << skipped.errors;

  const ProgramResult listed =
      bbs.Tool("@2026-12-24 10:00:00", {"users", "--overdue"});
  EXPECT_EQ(listed.exitCode, 0) << listed.errors;
  EXPECT_TRUE(HasLine(listed.output, "PAM")) << listed.output;
  EXPECT_TRUE(HasLine(listed.output, "QUIN")) << listed.output;
  EXPECT_FALSE(HasLine(listed.output, "RAY")) << listed.output;
  EXPECT_FALSE(HasLine(listed.output, "TED")) << listed.output;
  const ProgramResult json =
      bbs.Tool("@2026-12-24 10:00:00", {"users", "--overdue", "--json"});
  EXPECT_TRUE(HasLine(json.output, "\"name\": \"PAM\"")) << json.output;
  EXPECT_TRUE(HasLine(json.output, "\"overdue\": true")) << json.output;
  EXPECT_FALSE(HasLine(json.output, "\"name\": \"RAY\"")) << json.output;
  const ProgramResult status = bbs.Tool("@2026-12-24 10:00:00", {"status"});
  EXPECT_EQ(status.exitCode, 1);
  EXPECT_TRUE(Contains(status.output, ", 2 accounts overdue")) << status.output;

  // A plain run changes only what the host's rule changes.
  const ProgramResult plain = bbs.Run("@2026-12-25 08:00:00");
  EXPECT_EQ(plain.exitCode, 0);
  EXPECT_TRUE(Contains(plain.errors, overdueLine)) << plain.errors;
  EXPECT_EQ(bbs.Expiration("PAM"), (ByteVector{126, 12, 22}));
  EXPECT_EQ(bbs.MailTo("TED").size(), 1u);

  // The preview shows it and changes nothing.
  const FolderSnapshot before = TakeSnapshot(bbs.dir.path());
  const ProgramResult preview =
      bbs.Run("@2026-12-25 09:00:00", {"--dry-run", "--expire-overdue"});
  EXPECT_EQ(preview.exitCode, 0) << preview.errors;
  EXPECT_TRUE(Contains(preview.output,
                       "Expiry: PAM, 2026-12-22 -> 2027-01-24 (overdue)\n"
                       "Expiry: QUIN, 2026-12-23 -> 2027-01-24 (overdue)\n"))
      << preview.output;
  EXPECT_FALSE(Contains(preview.output, "Notice:")) << preview.output;
  EXPECT_EQ(TakeSnapshot(bbs.dir.path()), before);

  const ProgramResult expired =
      bbs.Run("@2026-12-25 09:00:00", {"--expire-overdue"});
  EXPECT_EQ(expired.exitCode, 0) << expired.errors;
  EXPECT_TRUE(Contains(expired.errors,
                       "only its overdue accounts are "
                       "expired now"))
      << expired.errors;
  EXPECT_FALSE(Contains(expired.errors, "overdue: the expiration date"))
      << expired.errors;
  // Its summary counts the night: TED's notice of the first run as well.
  EXPECT_TRUE(Contains(SplitSummary(expired.errors).summary,
                       ": 1 notice, 2 expiries, report mailed"))
      << expired.errors;
  EXPECT_EQ(bbs.Expiration("PAM"), (ByteVector{127, 1, 24}));
  EXPECT_EQ(bbs.Expiration("QUIN"), (ByteVector{127, 1, 24}));
  EXPECT_EQ(bbs.MailTo("PAM"), std::vector<std::string>{});
  EXPECT_EQ(bbs.MailTo("TED").size(), 1u);  // not warned a second time
  std::vector<std::string> overdue;
  for (const text::JsonObject& line : bbs.Lines()) {
    if (text::StringMember(line, "type") == "expiry" &&
        line.contains("overdue"))
      overdue.push_back(*text::StringMember(line, "user"));
  }
  EXPECT_EQ(overdue, (std::vector<std::string>{"PAM", "QUIN"}));
  const std::vector<std::string> report = bbs.ReportLines();
  EXPECT_NE(std::find(report.begin(), report.end(),
                      "PAM 12-22-26 expired overdue, without notice"),
            report.end());
  const ProgramResult after = bbs.Tool("@2026-12-25 10:00:00", {"status"});
  EXPECT_EQ(after.exitCode, 0) << after.output;
  // Done: the same again does nothing more.
  const ByteVector users = ReadBytes(bbs.f.File("USER.SL2"));
  EXPECT_EQ(bbs.Run("@2026-12-25 11:00:00", {"--expire-overdue"}).exitCode, 0);
  EXPECT_EQ(ReadBytes(bbs.f.File("USER.SL2")), users);
}

// A clock gone back (or a journal written while it was ahead): a plain run
// dated before the last night recorded changes nothing and says why, and
// status warns; a night named with --date runs all the same.
TEST(EndToEndNightsTest, AClockGoneBackChangesNothingUnlessANightIsNamed) {
  Bbs bbs;
  bbs.f.areas.front().members = {"ANN", "BOB"};
  bbs.f.users = {{"ANN", {126, 12, 27}},   // 7 days on 12-20
                 {"BOB", {126, 12, 26}}};  // due on 12-26
  bbs.f.Write();
  ASSERT_EQ(bbs.Run("@2026-12-24 08:00:00").exitCode, 0);
  const FolderSnapshot before = TakeSnapshot(bbs.dir.path());
  const ProgramResult back = bbs.Run("@2026-12-20 08:00:00");
  EXPECT_EQ(back.exitCode, 0);
  EXPECT_EQ(back.output, "");
  EXPECT_TRUE(Contains(back.errors,
                       "veltar: the clock says 2026-12-20, before the first "
                       "night VELTAR.JNL records (2026-12-24): is the clock "
                       "wrong? Nothing was changed"))
      << back.errors;
  EXPECT_EQ(TakeSnapshot(bbs.dir.path()), before);
  const ProgramResult status = bbs.Tool("@2026-12-20 09:00:00", {"status"});
  EXPECT_EQ(status.exitCode, 1);
  EXPECT_TRUE(Contains(status.output, "VELTAR WARNING - "));
  EXPECT_TRUE(Contains(status.output,
                       "the clock says 2026-12-20, before the last night "
                       "recorded (2026-12-24)"))
      << status.output;

  const ProgramResult named =
      bbs.Run("@2026-12-20 10:00:00", {"--date", "2026-12-20"});
  EXPECT_EQ(named.exitCode, 0) << named.errors;
  EXPECT_EQ(bbs.MailTo("ANN").size(), 1u);
}

// Nights skipped with --no-catch-up while the clock was weeks ahead: once
// it is right again, a plain run does nothing, and a night named runs as
// the skipped night it is (never "done already"), once.
TEST(EndToEndNightsTest, SkippedNightsAreCalledSoAndRunWhenNamed) {
  Bbs bbs;
  bbs.f.areas.front().members = {"CAROL", "BOB"};
  bbs.f.users = {{"CAROL", {126, 12, 22}},  // due on a skipped night
                 {"BOB", {126, 12, 26}}};   // due on a skipped night
  bbs.f.Write();
  ASSERT_EQ(bbs.Run("@2026-12-20 08:00:00").exitCode, 0);
  ASSERT_EQ(bbs.Run("@2027-02-01 08:00:00", {"--no-catch-up"}).exitCode, 0);
  // The clock put right: nothing runs by itself.
  const ProgramResult plain = bbs.Run("@2026-12-26 08:00:00");
  EXPECT_EQ(plain.exitCode, 0);
  EXPECT_TRUE(Contains(plain.errors,
                       "veltar: the clock says 2026-12-26, "
                       "before the last night VELTAR.JNL "
                       "records (2027-02-01)"))
      << plain.errors;
  EXPECT_EQ(bbs.Expiration("BOB"), (ByteVector{126, 12, 26}));

  const ProgramResult named =
      bbs.Run("@2026-12-26 09:00:00", {"--date", "2026-12-26"});
  EXPECT_EQ(named.exitCode, 0) << named.errors;
  EXPECT_TRUE(Contains(named.errors,
                       "veltar: the night of 2026-12-26 was skipped on "
                       "2027-02-01 with --no-catch-up (VELTAR.JNL); it is "
                       "run now\n"))
      << named.errors;
  EXPECT_EQ(bbs.Expiration("BOB"), (ByteVector{127, 1, 25}));
  const ProgramResult again =
      bbs.Run("@2026-12-26 10:00:00", {"--date", "2026-12-26"});
  EXPECT_TRUE(Contains(again.errors, "the night of 2026-12-26 is done already"))
      << again.errors;

  // --since runs the skipped nights and leaves the one done alone.
  const ProgramResult since =
      bbs.Run("@2026-12-26 11:00:00", {"--since", "2026-12-21"});
  EXPECT_EQ(since.exitCode, 0) << since.errors;
  EXPECT_TRUE(Contains(since.errors,
                       "the night of 2026-12-22 was skipped on "
                       "2027-02-01 with --no-catch-up"))
      << since.errors;
  EXPECT_EQ(bbs.Expiration("CAROL"), (ByteVector{127, 1, 21}));
  const std::vector<std::string> nights = bbs.Deeds({"night"});
  EXPECT_EQ(std::count(nights.begin(), nights.end(), "night 2026-12-26"), 1);
}

// The stop beyond 31 nights is on record: status is critical with its exit
// code and says tonight failed.
TEST(EndToEndNightsTest, StatusTellsTheStopBeyondThirtyOneNights) {
  Bbs bbs;
  bbs.f.users = {{"ANN", {127, 6, 1}}};
  bbs.f.Write();
  ASSERT_EQ(bbs.Run("@2026-11-13 08:00:00").exitCode, 0);
  ASSERT_EQ(bbs.Run("@2026-12-24 08:00:00").exitCode, 78);
  const ProgramResult status = bbs.Tool("@2026-12-24 09:00:00", {"status"});
  EXPECT_EQ(status.exitCode, 2);
  EXPECT_EQ(status.output,
            "VELTAR CRITICAL - last night done 2026-11-13, last exit code 78, "
            "the night of 2026-12-24 did not finish, 40 nights missed, "
            "tonight failed (exit 78)\n");
}

// A catch-up that crosses midnight runs the nights it planned: tonight is
// the day it started on, not the one the clock reached.
TEST(EndToEndNightsTest, ACatchUpThatCrossesMidnightRunsTonightAsPlanned) {
  Bbs bbs;
  bbs.f.nodeCount = 2;
  bbs.f.areas.front().members = {"ANN", "DAN"};
  bbs.f.users = {{"ANN", {126, 12, 30}},   // 7 days on 12-23
                 {"DAN", {126, 12, 31}}};  // 7 days on 12-24
  bbs.f.Write();
  ASSERT_EQ(bbs.Run("@2026-12-22 08:00:00").exitCode, 0);
  // A node holds MAIL's lock while the catch-up posts 12-23's notice, past
  // midnight.
  Peer holder({"ofd-lock", bbs.f.AreaBase(bbs.f.areas.front()) + ".HDR", "0",
               "12", "3"});
  ASSERT_TRUE(holder.WaitUntilLocked());
  const ProgramResult result = bbs.Run("@2026-12-24 23:59:59");
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(bbs.Deeds({"night"}),
            (std::vector<std::string>{"night 2026-12-22", "night 2026-12-23",
                                      "night 2026-12-24"}));
  EXPECT_EQ(bbs.MailTo("DAN"),
            std::vector<std::string>{"Your account expires on 12-31-26"});
  // Posted after midnight, and dated so.
  for (const ReadHeader& h : bbs.Mail().headers) {
    if (h.toName == "DAN") {
      EXPECT_EQ(h.date.day, 25);
    }
  }
}

// What the preview of a catch-up lists, night by night, is what the run
// then does: the same notices, the same notices not sent, the same
// expiries with the same new dates, the same report lines. An account the
// run expires on a caught-up night with a new date of tonight is expired
// again tonight, in the preview as in the run.
TEST(EndToEndNightsTest, APreviewOfACatchUpIsTheRunNightByNight) {
  Bbs bbs(2);
  bbs.f.areas.front().members = {"ANN", "CY", "DAN"};
  bbs.f.users = {{"ANN", {126, 12, 22}},   // 1 day on 12-21, due 12-22, 12-24
                 {"CY", {126, 12, 30}},    // 7 days on 12-23
                 {"DAN", {126, 12, 31}}};  // 7 days tonight
  bbs.f.Write();
  ASSERT_EQ(bbs.Run("@2026-12-20 08:00:00").exitCode, 0);
  const FolderSnapshot before = TakeSnapshot(bbs.dir.path());
  const ProgramResult preview = bbs.Run("@2026-12-24 08:00:00", {"--dry-run"});
  EXPECT_EQ(preview.exitCode, 0) << preview.errors;
  const ProgramResult json =
      bbs.Run("@2026-12-24 08:00:00", {"--dry-run", "--json"});
  EXPECT_EQ(json.exitCode, 0) << json.errors;
  EXPECT_EQ(TakeSnapshot(bbs.dir.path()), before);
  // The data folder is named once, however many nights.
  EXPECT_EQ(std::count(preview.errors.begin(), preview.errors.end(), '\n'),
            std::count(json.errors.begin(), json.errors.end(), '\n'));
  EXPECT_EQ(preview.errors.find("Data folder"),
            preview.errors.rfind("Data folder"));
  // --since over the same nights previews the same, by the same rules
  // (no journal line at its end: it names its nights itself).
  const ProgramResult since =
      bbs.Run("@2026-12-24 08:00:00", {"--dry-run", "--since", "2026-12-21"});
  EXPECT_EQ(since.exitCode, 0) << since.errors;
  EXPECT_EQ(since.output,
            preview.output.substr(0, preview.output.rfind("VELTAR.JNL: ")));
  EXPECT_EQ(since.errors.find("Data folder"),
            since.errors.rfind("Data folder"));

  // The preview's lines, by night: "Notice: X", "Not sent: X", "Expiry:
  // X, OLD -> NEW" and the report's lines.
  std::vector<std::vector<std::string>> previewed(1);
  std::vector<std::string> nights;
  {
    std::istringstream lines(preview.output);
    bool inReport = false;
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("Dry run for ")) {
        nights.push_back(line.substr(12, 10));
        previewed.emplace_back();
        inReport = false;
      } else if (line.starts_with("Report mail to ")) {
        inReport = true;
      } else if (inReport) {
        previewed.back().push_back("report " + line);
      } else if (line.starts_with("Notice: ") ||
                 line.starts_with("Not sent: ")) {
        previewed.back().push_back(line.substr(0, line.find(',')));
      } else if (line.starts_with("Expiry: ")) {
        previewed.back().push_back(line);
      }
    }
    previewed.pop_back();
  }
  ASSERT_EQ(nights, (std::vector<std::string>{"2026-12-21", "2026-12-22",
                                              "2026-12-23", "2026-12-24"}))
      << preview.output;
  for (const std::string& night : nights) {
    EXPECT_TRUE(Contains(json.output, "\"date\": \"" + night + "\""))
        << json.output;
  }

  const ProgramResult run = bbs.Run("@2026-12-24 08:00:00");
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  // The run's deeds, by night, from the journal and the report mails.
  std::vector<std::vector<std::string>> done(nights.size());
  const MessageBaseReader mail = bbs.Mail();
  std::size_t report = 0;
  for (const text::JsonObject& line : bbs.Lines()) {
    const std::string night = *text::StringMember(line, "night");
    const auto at = std::find(nights.begin(), nights.end(), night);
    if (at == nights.end()) continue;
    std::vector<std::string>& deeds = done[at - nights.begin()];
    const std::string type = *text::StringMember(line, "type");
    const std::string user = text::StringMember(line, "user").value_or("");
    if (type == "notice") deeds.push_back("Notice: " + user);
    if (type == "stale") deeds.push_back("Not sent: " + user);
    if (type == "expiry") {
      deeds.push_back("Expiry: " + user + ", " +
                      *text::StringMember(line, "old") + " -> " +
                      *text::StringMember(line, "new"));
    }
    if (type == "report") {
      while (mail.headers[report].subject != "Your expired user report ")
        ++report;
      const std::vector<std::string>& lines = mail.headers[report++].lines;
      for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        deeds.push_back("report " + lines[i]);
    }
  }
  for (std::size_t i = 0; i < nights.size(); ++i) {
    SCOPED_TRACE(nights[i]);
    EXPECT_EQ(previewed[i], done[i]);
  }
  // And USER.SL2 holds the dates the preview's last expiries gave.
  std::map<std::string, std::string> renewed;
  for (const std::vector<std::string>& night : previewed) {
    for (const std::string& line : night) {
      if (!line.starts_with("Expiry: ")) continue;
      renewed[line.substr(8, line.find(',') - 8)] =
          line.substr(line.size() - 10);
    }
  }
  ASSERT_EQ(renewed.size(), 1u);
  for (const auto& [name, date] : renewed) {
    const ByteVector stored = bbs.Expiration(name);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", 1900 + stored[0],
                  stored[1], stored[2]);
    EXPECT_EQ(text, date) << name;
  }
  EXPECT_EQ(
      previewed[3],
      (std::vector<std::string>{
          "Expiry: ANN, 2026-12-24 -> 2026-12-26", "Notice: DAN", "report \\LB",
          "report The Following users have been notified of pending "
          "Experation!",
          "report \\wh",
          "report User name                               Experation "
          "date",
          "report \\LG", "report DAN 12-31-26"}));
}

// One account of each night: a night done in part (a node held MAIL past
// every retry) and finished by the next run is told whole by that run's
// summary line and by history, as one night of two runs; a notice recorded
// twice is one notice in the report and the count.
TEST(EndToEndNightsTest, EachNightIsToldWhole) {
  Bbs bbs;
  bbs.f.nodeCount = 4;
  bbs.f.areas.front().members = {"BOB", "DAN"};
  bbs.f.users = {{"BOB", {126, 12, 23}},   // 1 day
                 {"DAN", {126, 12, 22}}};  // due
  bbs.f.Write();
  {
    Peer holder({"ofd-lock", bbs.f.AreaBase(bbs.f.areas.front()) + ".HDR", "0",
                 "12", "40"});
    ASSERT_TRUE(holder.WaitUntilLocked());
    // Twenty times as fast: the run's retries give up within seconds.
    ASSERT_EQ(bbs.Run("@2026-12-22 08:00:00 x20").exitCode, 75);
  }
  const ProgramResult resumed = bbs.Run("@2026-12-22 09:00:00");
  EXPECT_EQ(resumed.exitCode, 0) << resumed.errors;
  EXPECT_EQ(SplitSummary(resumed.errors).summary,
            "veltar: 2026-12-22, data " + bbs.f.folder() +
                "/: 1 notice, 1 expiry, report mailed to SYSOP NAME; exit 0\n");
  const ProgramResult history = bbs.Tool("", {"history"});
  // The fast clock runs on while the program starts: on a loaded machine
  // the first run is stamped a few seconds past 08:00.
  EXPECT_TRUE(std::regex_search(
      history.output,
      std::regex(
          "^2026-12-22  done \\(exit 0\\), in 2 runs\n"
          "  run at 08:0[0-9]:[0-5][0-9]: done in part \\(exit 75\\)\n")))
      << history.output;
  EXPECT_TRUE(Contains(history.output,
                       "  run at 09:00:00, resumed: done "
                       "(exit 0)\n"))
      << history.output;
  const ProgramResult json = bbs.Tool("", {"history", "--json"});
  EXPECT_EQ(std::count(json.output.begin(), json.output.end(), '{') -
                std::count(json.output.begin(), json.output.end(), '}'),
            0);
  EXPECT_TRUE(HasLine(json.output, "\"outcome\": \"done (exit 0)\""))
      << json.output;
  EXPECT_TRUE(HasLine(json.output, "\"outcome\": \"done in part (exit 75)\""))
      << json.output;
  EXPECT_TRUE(HasLine(json.output, "\"parts\": [")) << json.output;

  // The notice line twice, and the night's end lost: the resumed night
  // reports BOB once and counts one notice.
  Bbs twice;
  twice.f.areas.front().members = {"BOB"};
  twice.f.users = {{"BOB", {126, 12, 23}}};
  twice.f.Write();
  ASSERT_EQ(twice.Run("@2026-12-22 08:00:00").exitCode, 0);
  std::string journal;
  {
    std::istringstream lines(twice.Journal());
    for (std::string line; std::getline(lines, line);) {
      if (Contains(line, "\"type\":\"end\"")) continue;
      journal += line + "\n";
      if (Contains(line, "\"type\":\"notice\"")) journal += line + "\n";
    }
  }
  std::ofstream(twice.f.File("VELTAR.JNL"), std::ios::binary) << journal;
  std::filesystem::remove(twice.f.File("VELTAR.RPT"));
  const ProgramResult again = twice.Run("@2026-12-22 09:00:00");
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_TRUE(Contains(again.errors,
                       "it is resumed (1 notice and 0 "
                       "expiries already recorded"))
      << again.errors;
  EXPECT_TRUE(Contains(again.errors, ": 1 notice, 0 expiries, report mailed"))
      << again.errors;
  const ByteVector report = ReadBytes(twice.f.File("VELTAR.RPT"));
  const std::string text(report.begin(), report.end());
  EXPECT_EQ(text.find("BOB"), text.rfind("BOB")) << text;
  const ProgramResult listed = twice.Tool("", {"history"});
  EXPECT_EQ(listed.output.find("notice to BOB"),
            listed.output.rfind("notice to BOB"))
      << listed.output;
}

}  // namespace
}  // namespace veltar::testing
