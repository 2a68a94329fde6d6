// Whole runs and the journal VELTAR.JNL: a night done once, missed nights
// caught up, a journal cut or deleted.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/BbsFixture.h"
#include "support/MessageBaseReader.h"
#include "support/NightsBbs.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"
#include "text/Json.h"

namespace veltar::testing {
namespace {

const std::string kOneOverdue =
    "veltar: 1 account is overdue: the expiration date passed on a night no "
    "run acted on, and the host acts on an account only on its day; "
    "veltar-bbs users --overdue lists them, veltar --expire-overdue expires "
    "them, each with a new date counted from tonight\n";

constexpr char kDone22[] =
    "veltar: the night of 2026-12-22 is done already (VELTAR.JNL); nothing was "
    "changed (--again runs it again)\n";

// What a run said on standard error but for the summary line of each of its
// nights, which every night must have.
std::string Said(const ProgramResult& result, int nights = 1) {
  std::istringstream lines(result.errors);
  std::string said;
  int summaries = 0;
  for (std::string line; std::getline(lines, line);) {
    line += '\n';
    if (IsSummaryLine(line)) {
      ++summaries;
    } else {
      said += line;
    }
  }
  EXPECT_EQ(summaries, nights) << result.errors;
  return said;
}

// Warning counts 7 and 1; expired accounts get 30 more days.
struct Bbs : NightsBbs {
  Bbs() { f.areas.front().members = {"ANN", "BOB", "CY", "DAN"}; }
};

TEST(EndToEndJournalTest, ANightRunTwiceWarnsOnce) {
  Bbs bbs;
  bbs.f.users = {{"ANN", {126, 12, 29}},   // 7 days on the 22nd
                 {"BOB", {126, 12, 22}}};  // due on the 22nd
  bbs.f.Write();
  const ProgramResult first = bbs.Run("@2026-12-22 08:00:00");
  EXPECT_EQ(first.exitCode, 0);
  EXPECT_EQ(Said(first), "");
  EXPECT_EQ(
      bbs.Deeds({"night", "post", "notice", "expiry", "report", "end"}),
      (std::vector<std::string>{
          "night 2026-12-22", "post 2026-12-22 ANN", "notice 2026-12-22 ANN",
          "expiry 2026-12-22 BOB", "post 2026-12-22 SYSOP NAME",
          "report 2026-12-22 SYSOP NAME", "end 2026-12-22"}));
  const ByteVector hdr = bbs.Mail().hdr;
  const ByteVector users = ReadBytes(bbs.f.File("USER.SL2"));
  const std::string journal = bbs.Journal();

  // By the timer a second time, an hour later: nothing.
  const ProgramResult second = bbs.Run("@2026-12-22 09:00:00");
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_EQ(second.output, "");
  EXPECT_EQ(Said(second), kDone22);
  EXPECT_EQ(bbs.Mail().hdr, hdr);
  EXPECT_EQ(ReadBytes(bbs.f.File("USER.SL2")), users);
  EXPECT_EQ(bbs.Journal(), journal);
  EXPECT_EQ(bbs.MailTo("ANN").size(), 1u);

  // Asked for, it runs again: ANN is warned a second time.
  const ProgramResult again = bbs.Run("@2026-12-22 10:00:00", {"--again"});
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_EQ(Said(again), "");
  EXPECT_EQ(bbs.MailTo("ANN").size(), 2u);
}

// Off on the 21st, 22nd and 23rd: the run of the 24th runs them first, each
// as its own night, without announcing expirations already past.
TEST(EndToEndJournalTest, AMachineOffForThreeNightsCatchesUp) {
  Bbs bbs;
  bbs.f.users = {{"ANN", {126, 12, 22}},   // 1 day on the 21st, due 22nd
                 {"BOB", {126, 12, 23}},   // 1 day on the 22nd, due 23rd
                 {"CY", {126, 12, 30}},    // 7 days on the 23rd
                 {"DAN", {126, 12, 31}}};  // 7 days on the 24th
  bbs.f.Write();
  ASSERT_EQ(bbs.Run("@2026-12-20 08:00:00").exitCode, 0);
  const ProgramResult result = bbs.Run("@2026-12-24 08:00:00");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(
      Said(result, 4),
      "veltar: catching up 3 missed nights from 2026-12-21 before tonight\n"
      "veltar: notice to ANN of the night of 2026-12-21 not sent: the "
      "expiration date 2026-12-22 has passed\n"
      "veltar: notice to BOB of the night of 2026-12-22 not sent: the "
      "expiration date 2026-12-23 has passed\n");
  // Expiries on their night, the new dates counted from it.
  EXPECT_EQ(bbs.Expiration("ANN"), (ByteVector{127, 1, 21}));
  EXPECT_EQ(bbs.Expiration("BOB"), (ByteVector{127, 1, 22}));
  EXPECT_EQ(bbs.MailTo("BOB"), std::vector<std::string>{});
  EXPECT_EQ(bbs.MailTo("CY"),
            std::vector<std::string>{"Your account expires on 12-30-26"});
  EXPECT_EQ(bbs.MailTo("DAN"),
            std::vector<std::string>{"Your account expires on 12-31-26"});
  // The caught-up notice carries the day it was posted.
  for (const ReadHeader& h : bbs.Mail().headers) {
    if (h.toName == "CY") {
      EXPECT_EQ(h.date.day, 24);
    }
  }
  EXPECT_EQ(bbs.Deeds({"night", "notice", "stale", "expiry", "end"}),
            (std::vector<std::string>{
                "night 2026-12-20", "end 2026-12-20", "night 2026-12-21",
                "stale 2026-12-21 ANN", "end 2026-12-21", "night 2026-12-22",
                "expiry 2026-12-22 ANN", "stale 2026-12-22 BOB",
                "end 2026-12-22", "night 2026-12-23", "expiry 2026-12-23 BOB",
                "notice 2026-12-23 CY", "end 2026-12-23", "night 2026-12-24",
                "notice 2026-12-24 DAN", "end 2026-12-24"}));
  // The stale notice is in the report of its night.
  bool listed = false;
  for (const ReadHeader& h : bbs.Mail().headers)
    for (const std::string& line : h.lines)
      if (line.starts_with("BOB") && line.ends_with("not sent: past when "
                                                    "caught up"))
        listed = true;
  EXPECT_TRUE(listed);
  // Caught up, the next day's run has nothing to catch up.
  const ProgramResult next = bbs.Run("@2026-12-25 08:00:00");
  EXPECT_EQ(next.exitCode, 0);
  EXPECT_EQ(Said(next), "");
}

// Nights run by hand out of order: a missed night run with --date is not
// run again by the catch-up, and --since from before the journal's first
// night runs the nights it never saw and refuses the ones it did.
TEST(EndToEndJournalTest, NightsRunByHandAreNeitherRepeatedNorSkipped) {
  Bbs bbs;
  bbs.f.users = {{"ANN", {126, 12, 29}},  // 7 days on the 22nd
                 {"BOB", {126, 12, 28}},  // 7 days on the 21st
                 {"CY", {126, 12, 30}}};  // 7 days on the 23rd
  bbs.f.Write();
  ASSERT_EQ(bbs.Run("@2026-12-20 08:00:00").exitCode, 0);
  ASSERT_EQ(bbs.Run("@2026-12-24 07:00:00", {"--date", "2026-12-22"}).exitCode,
            0);
  EXPECT_EQ(bbs.MailTo("ANN").size(), 1u);
  const ProgramResult caughtUp = bbs.Run("@2026-12-24 08:00:00");
  EXPECT_EQ(caughtUp.exitCode, 0);
  EXPECT_EQ(
      Said(caughtUp, 3),
      "veltar: catching up 2 missed nights from 2026-12-21 before tonight\n");
  EXPECT_EQ(bbs.MailTo("ANN").size(), 1u);
  EXPECT_EQ(bbs.MailTo("BOB").size(), 1u);
  EXPECT_EQ(bbs.MailTo("CY").size(), 1u);
  EXPECT_EQ(bbs.Deeds({"night"}),
            (std::vector<std::string>{"night 2026-12-20", "night 2026-12-22",
                                      "night 2026-12-21", "night 2026-12-23",
                                      "night 2026-12-24"}));

  Bbs late;
  late.f.users = bbs.f.users;
  late.f.Write();
  ASSERT_EQ(late.Run("@2026-12-22 08:00:00").exitCode, 0);
  const ProgramResult since =
      late.Run("@2026-12-22 09:00:00", {"--since", "2026-12-21"});
  EXPECT_EQ(since.exitCode, 0);
  EXPECT_EQ(Said(since, 2), kDone22);
  EXPECT_EQ(late.MailTo("BOB").size(), 1u);  // the 21st, never run before
  EXPECT_EQ(late.MailTo("ANN").size(), 1u);  // the 22nd, not again
}

TEST(EndToEndJournalTest, FortyNightsOffStopWith78UntilAskedHow) {
  Bbs bbs;
  bbs.f.users = {{"ANN", {126, 12, 1}}};  // due on a missed night
  bbs.f.Write();
  ASSERT_EQ(bbs.Run("@2026-11-13 08:00:00").exitCode, 0);
  const std::string journal = bbs.Journal();
  const ByteVector users = ReadBytes(bbs.f.File("USER.SL2"));
  const ProgramResult stopped = bbs.Run("@2026-12-24 08:00:00");
  EXPECT_EQ(stopped.exitCode, 78);
  EXPECT_EQ(stopped.output, "");
  EXPECT_EQ(Said(stopped),
            "veltar: 40 nights were missed, 2026-11-14 to 2026-12-23: more "
            "than 31 are not caught up by themselves, and nothing was "
            "changed. Run them and tonight with veltar --since 2026-11-14 "
            "(notices already due or past are not sent, each expiry is made "
            "on its night), or tonight alone with veltar --no-catch-up (the "
            "missed nights are recorded as skipped: nobody is warned or "
            "expired on them, and veltar-bbs users --overdue lists the "
            "accounts they leave overdue)\n");
  // The stop is on record as tonight's, and nothing else changed.
  EXPECT_TRUE(bbs.Journal().starts_with(journal));
  EXPECT_EQ(bbs.Deeds({"night", "end"}),
            (std::vector<std::string>{"night 2026-11-13", "end 2026-11-13",
                                      "night 2026-12-24", "end 2026-12-24"}));
  EXPECT_EQ(text::NumberMember(bbs.Lines().back(), "exit"), 78);
  EXPECT_EQ(ReadBytes(bbs.f.File("USER.SL2")), users);

  const ProgramResult alone =
      bbs.Run("@2026-12-24 08:00:00", {"--no-catch-up"});
  EXPECT_EQ(alone.exitCode, 0);
  EXPECT_EQ(Said(alone),
            "veltar: 40 missed nights from 2026-11-14 recorded as skipped "
            "(VELTAR.JNL): nobody was warned or expired on them\n" +
                kOneOverdue);
  EXPECT_EQ(bbs.Expiration("ANN"), (ByteVector{126, 12, 1}));
  EXPECT_EQ(bbs.Deeds({"skipped"}).size(), 40u);
  EXPECT_EQ(bbs.Deeds({"skipped"}).back(), "skipped 2026-12-23");
  // The skipped nights count as settled; ANN stays overdue, and says so.
  const ProgramResult next = bbs.Run("@2026-12-25 08:00:00");
  EXPECT_EQ(next.exitCode, 0);
  EXPECT_EQ(Said(next), kOneOverdue);
}

// A crash while the end line was appended: the line is ignored with a
// warning, the night counts as cut short, and nothing is posted twice.
TEST(EndToEndJournalTest, ACutLastLineIsIgnoredWithAWarning) {
  Bbs bbs;
  bbs.f.users = {{"ANN", {126, 12, 29}}};
  bbs.f.Write();
  ASSERT_EQ(bbs.Run("@2026-12-22 08:00:00").exitCode, 0);
  std::string journal = bbs.Journal();
  const std::size_t lastLine = journal.rfind('\n', journal.size() - 2) + 1;
  journal.resize(journal.size() - 12);
  std::ofstream(bbs.f.File("VELTAR.JNL"), std::ios::binary) << journal;
  const ByteVector hdr = bbs.Mail().hdr;

  const ProgramResult result = bbs.Run("@2026-12-22 09:00:00");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(
      Said(result),
      "veltar: VELTAR.JNL: the line at byte " + std::to_string(lastLine) +
          " is cut or garbled; it is ignored\n"
          "veltar: the night of 2026-12-22 was cut short; it is resumed (1 "
          "notice and 0 expiries already recorded in VELTAR.JNL)\n");
  EXPECT_EQ(bbs.Mail().hdr, hdr);
  // The cut line was closed before the next one: every later line reads.
  const std::string after = bbs.Journal();
  EXPECT_EQ(after.substr(0, journal.size() + 1), journal + "\n");
  // Each later reading of that night passes the cut line again.
  EXPECT_EQ(Said(bbs.Run("@2026-12-22 10:00:00")),
            "veltar: VELTAR.JNL: the line at byte " + std::to_string(lastLine) +
                " is cut or garbled; it is ignored\n" + kDone22);
}

// A journal deleted (or rotated away) after the night: the next run of the
// same night says so, and finds tonight's notice and report in MAIL.
TEST(EndToEndJournalTest, ADeletedJournalNeitherRepeatsNorStaysQuiet) {
  Bbs bbs;
  bbs.f.users = {{"ANN", {126, 12, 29}}};
  bbs.f.Write();
  ASSERT_EQ(bbs.Run("@2026-12-22 08:00:00").exitCode, 0);
  const ByteVector hdr = bbs.Mail().hdr;
  for (const bool emptied : {false, true}) {
    SCOPED_TRACE(emptied ? "emptied" : "deleted");
    std::filesystem::remove(bbs.f.File("VELTAR.JNL"));
    if (emptied) std::ofstream(bbs.f.File("VELTAR.JNL"));
    const ProgramResult result = bbs.Run("@2026-12-22 09:00:00");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(Said(result),
              std::string("veltar: VELTAR.JNL ") +
                  (emptied ? "holds no night" : "is missing") +
                  " (rotated or deleted?): tonight starts it anew, no missed "
                  "night is caught up, and a notice MAIL shows as posted "
                  "tonight is not posted again\n");
    EXPECT_EQ(bbs.Mail().hdr, hdr);
    EXPECT_EQ(bbs.Deeds({"notice", "report"}),
              (std::vector<std::string>{"notice 2026-12-22 ANN",
                                        "report 2026-12-22 SYSOP NAME"}));
  }
}

// What a preview makes of tonight by the journal, in each state it can be
// in; the preview itself writes nothing, the journal included.
TEST(EndToEndJournalTest, APreviewSaysWhatTheJournalMakesOfTonight) {
  struct Case {
    const char* what;
    std::vector<const char*> nights;  // runs before the preview
    bool cut;                         // the last line cut afterwards
    const char* when;
    std::vector<std::string> arguments;
    std::string line;
    // A night the run would not run: the preview stops as the run does,
    // and the line is all it prints.
    bool alone = false;
    int exitCode = 0;
  };
  const std::vector<Case> cases = {
      {"no journal",
       {},
       false,
       "@2026-12-22 12:00:00",
       {},
       "VELTAR.JNL: no night recorded; a run would start the journal with "
       "2026-12-22"},
      {"done",
       {"@2026-12-22 08:00:00"},
       false,
       "@2026-12-22 12:00:00",
       {},
       "VELTAR.JNL: the night of 2026-12-22 is done already; a run would do "
       "nothing (--again runs it again)",
       true},
      {"again",
       {"@2026-12-22 08:00:00"},
       false,
       "@2026-12-22 12:00:00",
       {"--again"},
       "VELTAR.JNL: a run would run the night of 2026-12-22 (last night "
       "done: 2026-12-22)"},
      {"cut short",
       {"@2026-12-22 08:00:00"},
       true,
       "@2026-12-22 12:00:00",
       {},
       "VELTAR.JNL: the night of 2026-12-22 was cut short; a run would "
       "resume it (1 notice recorded not posted again)"},
      {"next night",
       {"@2026-12-22 08:00:00"},
       false,
       "@2026-12-23 08:00:00",
       {},
       "VELTAR.JNL: a run would run the night of 2026-12-23 (last night "
       "done: 2026-12-22)"},
      {"missed",
       {"@2026-12-20 08:00:00"},
       false,
       "@2026-12-24 08:00:00",
       {},
       "VELTAR.JNL: 3 missed nights from 2026-12-21 caught up first, then a "
       "run would run the night of 2026-12-24 (last night done: "
       "2026-12-20)"},
      {"missed, skipped",
       {"@2026-12-20 08:00:00"},
       false,
       "@2026-12-24 08:00:00",
       {"--no-catch-up"},
       "VELTAR.JNL: 3 missed nights from 2026-12-21 recorded as skipped, "
       "then a run would run the night of 2026-12-24 (last night done: "
       "2026-12-20)"},
      {"too many missed",
       {"@2026-11-01 08:00:00"},
       false,
       "@2026-12-24 08:00:00",
       {},
       "VELTAR.JNL: 52 missed nights from 2026-11-02; a run would stop (exit "
       "78) and ask for --since 2026-11-02 or --no-catch-up",
       true,
       78},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bbs bbs;
    bbs.f.users = {{"ANN", {126, 12, 29}}};
    bbs.f.Write();
    for (const char* night : c.nights) ASSERT_EQ(bbs.Run(night).exitCode, 0);
    if (c.cut) {
      std::filesystem::resize_file(
          bbs.f.File("VELTAR.JNL"),
          std::filesystem::file_size(bbs.f.File("VELTAR.JNL")) - 5);
    }
    const std::string journal = bbs.Journal();
    std::vector<std::string> arguments = c.arguments;
    arguments.push_back("--dry-run");
    const ProgramResult preview = bbs.Run(c.when, arguments);
    EXPECT_EQ(preview.exitCode, c.exitCode);
    if (!c.alone) {
      EXPECT_TRUE(preview.output.ends_with("\n" + c.line + "\n"))
          << preview.output;
    } else {
      EXPECT_EQ(preview.output, c.line + "\n");
    }
    EXPECT_EQ(bbs.Journal(), journal);
  }
}

// One damaged line of the last night never makes it run again, nor lets a
// notice out twice: its first line with a NUL in it (the night's other
// lines begin it all the same), or the lines of a notice lost (a resumed
// night with a line gone looks each notice up in MAIL first).
TEST(EndToEndJournalTest, ADamagedLineOfTheLastNightRepeatsNothing) {
  struct Case {
    const char* what;
    // Damages the journal after the night of the 24th.
    std::function<void(std::string&)> damage;
    const char* when;  // the run after
  };
  auto nightLine = [](const std::string& j) {
    return j.find("\"type\":\"night\",\"night\":\"2026-12-24\"");
  };
  const std::vector<Case> cases = {
      {"a NUL in its first line, the next night",
       [&](std::string& j) { j[nightLine(j) + 9] = '\0'; },
       "@2026-12-25 08:00:00"},
      {"a NUL in its first line, its end cut, the same night",
       [&](std::string& j) {
         j[nightLine(j) + 9] = '\0';
         j.resize(j.rfind('{'));
       },
       "@2026-12-24 09:00:00"},
      {"a notice's post line and its notice line garbled, the end cut",
       [&](std::string& j) {
         for (const char* type : {"post", "notice"}) {
           const std::size_t at = j.find(std::string("\"type\":\"") + type +
                                         "\",\"night\":\"2026-12-24\"");
           j[at + 3] = '\0';
         }
         j.resize(j.rfind('{'));
       },
       "@2026-12-24 09:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bbs bbs;
    bbs.f.users = {{"ANN", {126, 12, 31}},  // 7 days on the 24th
                   {"BOB", {127, 1, 1}}};   // 7 days on the 25th
    bbs.f.Write();
    ASSERT_EQ(bbs.Run("@2026-12-23 08:00:00").exitCode, 0);
    ASSERT_EQ(bbs.Run("@2026-12-24 08:00:00").exitCode, 0);
    ASSERT_EQ(bbs.MailTo("ANN").size(), 1u);
    std::string journal = bbs.Journal();
    c.damage(journal);
    bbs.PutJournal(journal);
    const ProgramResult next = bbs.Run(c.when);
    EXPECT_EQ(next.exitCode, 0) << next.errors;
    EXPECT_EQ(next.errors.find("catching up"), std::string::npos)
        << next.errors;
    EXPECT_EQ(bbs.MailTo("ANN").size(), 1u);
    EXPECT_EQ(bbs.MailTo("BOB").size(),
              std::string(c.when).starts_with("@2026-12-25") ? 1u : 0u);
  }
}

// A newer version ran the last night, then this one runs again (a
// downgrade): it cannot tell what the night did, so it does nothing and
// says which format it met.
TEST(EndToEndJournalTest, ALaterFormatInTheLastNightStopsWith78) {
  Bbs bbs;
  bbs.f.users = {{"ANN", {126, 12, 31}}};  // 7 days on the 24th
  bbs.f.Write();
  ASSERT_EQ(bbs.Run("@2026-12-23 08:00:00").exitCode, 0);
  ASSERT_EQ(bbs.Run("@2026-12-24 08:00:00").exitCode, 0);
  std::string journal = bbs.Journal();
  const std::size_t from = journal.find("\"night\":\"2026-12-24\"");
  const std::size_t first = journal.rfind('{', from);
  // Named: the last, which the run reads first.
  const std::size_t last = journal.rfind('{');
  for (std::size_t at = journal.find("{\"v\":2,", first);
       at != std::string::npos; at = journal.find("{\"v\":2,", at + 1)) {
    journal[at + 5] = '3';
  }
  bbs.PutJournal(journal);
  const ByteVector hdr = bbs.Mail().hdr;
  const ByteVector users = ReadBytes(bbs.f.File("USER.SL2"));
  for (const char* when : {"@2026-12-24 09:00:00", "@2026-12-25 08:00:00"}) {
    SCOPED_TRACE(when);
    const ProgramResult result = bbs.Run(when);
    EXPECT_EQ(result.exitCode, 78);
    EXPECT_EQ(Said(result),
              "veltar: VELTAR.JNL: the line at byte " + std::to_string(last) +
                  " is of format 3, written by a newer version of veltar; "
                  "this one (format 2) cannot tell what that night did, so "
                  "the run did not start and nothing was changed: run the "
                  "newer version\n");
    EXPECT_EQ(bbs.Journal(), journal);
    EXPECT_EQ(bbs.Mail().hdr, hdr);
    EXPECT_EQ(ReadBytes(bbs.f.File("USER.SL2")), users);
  }
  const ProgramResult status = RunProgram(ProgramRun{VELTAR_BBS_BINARY,
                                                     bbs.f.folder(),
                                                     "@2026-12-25 09:00:00",
                                                     {},
                                                     30,
                                                     {"status"}});
  EXPECT_EQ(status.exitCode, 2);
  EXPECT_NE(status.output.find("is of a later format (3)"), std::string::npos)
      << status.output;
}

// A journal kept for another BBS (copied with a folder, restored from
// another machine's backup) is not read as this one's: its nights would
// pass for this BBS's. Moved away, the next run starts anew and finds
// tonight's notices in MAIL. The same BBS reached by another path (its
// drive mapped through a link) is still itself.
TEST(EndToEndJournalTest, AJournalOfAnotherBbsStopsWith78) {
  Bbs bbs;
  bbs.f.users = {{"ANN", {126, 12, 29}}};  // 7 days on the 22nd
  bbs.f.Write();
  Bbs other;
  other.f.users = bbs.f.users;
  other.f.Write();
  ASSERT_EQ(other.Run("@2026-12-22 08:00:00").exitCode, 0);
  ASSERT_EQ(bbs.Run("@2026-12-21 08:00:00").exitCode, 0);
  // This BBS's night of the 22nd has not run; the other's journal says it
  // did, and that ANN was warned.
  std::filesystem::copy_file(other.f.File("VELTAR.JNL"),
                             bbs.f.File("VELTAR.JNL"),
                             std::filesystem::copy_options::overwrite_existing);
  const std::string journal = bbs.Journal();
  const ByteVector users = ReadBytes(bbs.f.File("USER.SL2"));
  const ProgramResult stopped = bbs.Run("@2026-12-22 08:00:00");
  EXPECT_EQ(stopped.exitCode, 78);
  EXPECT_EQ(Said(stopped),
            "veltar: VELTAR.JNL is the journal of the BBS whose data folder "
            "is " +
                other.f.DataDirectory() + ", not of this one (" +
                bbs.f.DataDirectory() +
                "): its nights are not this BBS's, so the run did not start "
                "and nothing was changed. If it came from another BBS (a "
                "copied folder, a restore), move it away: the next run starts "
                "the journal anew and looks tonight's notices up in MAIL "
                "first\n");
  EXPECT_EQ(bbs.Journal(), journal);
  EXPECT_EQ(ReadBytes(bbs.f.File("USER.SL2")), users);
  EXPECT_EQ(bbs.MailTo("ANN").size(), 0u);

  std::filesystem::rename(bbs.f.File("VELTAR.JNL"),
                          bbs.f.File("VELTAR.JNL.other"));
  const ProgramResult anew = bbs.Run("@2026-12-22 08:30:00");
  EXPECT_EQ(anew.exitCode, 0) << anew.errors;
  EXPECT_EQ(bbs.MailTo("ANN").size(), 1u);
  // And once more after its journal was lost: found in MAIL, not again.
  std::filesystem::remove(bbs.f.File("VELTAR.JNL"));
  EXPECT_EQ(bbs.Run("@2026-12-22 09:00:00").exitCode, 0);
  EXPECT_EQ(bbs.MailTo("ANN").size(), 1u);
}

TEST(EndToEndJournalTest, ABbsReachedByAnotherPathIsStillItself) {
  TempDir root;
  const std::filesystem::path folder = root.path() / "bbs";
  std::filesystem::create_directory(folder);
  BbsFixture f(folder.string());
  f.drive = 'C';
  f.settingsLines = {"Sysop Name", "NOTICE.TXT", "", "7", "1"};
  f.users = {{"ANN", {126, 12, 29}},   // 7 days on the 22nd
             {"BOB", {126, 12, 30}}};  // 7 days on the 23rd
  f.areas.front().members = {"ANN", "BOB"};
  f.Write();
  std::filesystem::create_directory_symlink(folder, root.path() / "link");
  auto run = [&](const std::filesystem::path& drive, const char* when) {
    return RunVeltarWith(folder.string(), when, {},
                         {{"VELTAR_DRIVE_C", drive.string()}});
  };
  ASSERT_EQ(run(folder, "@2026-12-22 08:00:00").exitCode, 0);
  const ProgramResult linked =
      run(root.path() / "link", "@2026-12-23 08:00:00");
  EXPECT_EQ(linked.exitCode, 0) << linked.errors;
  EXPECT_EQ(Said(linked), "");
  const ProgramResult again = run(root.path() / "link", "@2026-12-23 09:00:00");
  EXPECT_EQ(again.exitCode, 0) << again.errors;
  EXPECT_NE(again.errors.find("is done already"), std::string::npos)
      << again.errors;

  // A copy of the folder is another BBS, its journal that of the first
  // (reached last through the link).
  const std::filesystem::path copy = root.path() / "copy";
  std::filesystem::copy(folder, copy, std::filesystem::copy_options::recursive);
  const ProgramResult copied =
      RunVeltarWith(copy.string(), "@2026-12-24 08:00:00", {},
                    {{"VELTAR_DRIVE_C", copy.string()}});
  EXPECT_EQ(copied.exitCode, 78);
  EXPECT_NE(copied.errors.find("is the journal of the BBS whose data folder "
                               "is " +
                               (root.path() / "link").string() +
                               ", not of this one (" + copy.string() + ")"),
            std::string::npos)
      << copied.errors;
}

// A journal past 4 GiB (a busy BBS after some years; here a sparse file):
// its end is read where it is, and each line goes after the last.
TEST(EndToEndJournalTest, AJournalPastFourGiBIsReadAndWrittenAtItsEnd) {
  Bbs bbs;
  bbs.f.users = {{"ANN", {126, 12, 29}},   // 7 days on the 22nd
                 {"BOB", {126, 12, 30}}};  // 7 days on the 23rd
  bbs.f.Write();
  ASSERT_EQ(bbs.Run("@2026-12-21 08:00:00").exitCode, 0);
  // The 21st's lines straddle the 4 GiB mark, after years of zeros.
  const std::string lines = "\n" + bbs.Journal();
  const std::uint64_t hole = (std::uint64_t{1} << 32) - lines.size() / 2;
  const std::string path = bbs.f.File("VELTAR.JNL");
  std::filesystem::resize_file(path, 0);
  std::filesystem::resize_file(path, hole);
  std::ofstream(path, std::ios::binary | std::ios::app) << lines;
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  if (info.st_blocks * 512 > (std::int64_t{1} << 30))
    GTEST_SKIP() << "no sparse files in " << bbs.f.folder();

  const ProgramResult first = bbs.Run("@2026-12-22 08:00:00");
  EXPECT_EQ(first.exitCode, 0);
  EXPECT_EQ(Said(first), "");
  EXPECT_EQ(bbs.MailTo("ANN").size(), 1u);
  const ProgramResult again = bbs.Run("@2026-12-22 09:00:00");
  EXPECT_EQ(Said(again), kDone22);
  const ProgramResult next = bbs.Run("@2026-12-23 08:00:00");
  EXPECT_EQ(next.exitCode, 0);
  EXPECT_EQ(Said(next), "");
  EXPECT_EQ(bbs.MailTo("ANN").size(), 1u);
  EXPECT_EQ(bbs.MailTo("BOB").size(), 1u);
  // What follows the zeros: the 21st's lines as they were, then each
  // night's after them.
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(hole));
  std::string end((std::istreambuf_iterator<char>(in)),
                  std::istreambuf_iterator<char>());
  ASSERT_TRUE(end.starts_with(lines)) << end.substr(0, 200);
  std::istringstream after(end.substr(lines.size()));
  std::vector<std::string> deeds;
  for (std::string line; std::getline(after, line);) {
    const std::optional<text::JsonObject> object = text::ParseFlatObject(line);
    ASSERT_TRUE(object) << line;
    deeds.push_back(*text::StringMember(*object, "type") + " " +
                    *text::StringMember(*object, "night"));
  }
  EXPECT_EQ(deeds,
            (std::vector<std::string>{
                "night 2026-12-22", "post 2026-12-22", "notice 2026-12-22",
                "post 2026-12-22", "report 2026-12-22", "end 2026-12-22",
                "night 2026-12-23", "post 2026-12-23", "notice 2026-12-23",
                "post 2026-12-23", "report 2026-12-23", "end 2026-12-23"}));
  // The history from a night on reads from there, past 4 GiB.
  const ProgramResult history =
      RunProgram(ProgramRun{VELTAR_BBS_BINARY,
                            bbs.f.folder(),
                            "",
                            {},
                            30,
                            {"history", "--since", "2026-12-22"}});
  EXPECT_EQ(history.exitCode, 0);
  EXPECT_TRUE(history.output.starts_with("2026-12-22  done (exit 0)\n"))
      << history.output;
  EXPECT_NE(history.output.find("\n2026-12-23  done (exit 0)\n"),
            std::string::npos)
      << history.output;
  EXPECT_EQ(history.errors, "");
}

// A journal rotated away, and the night run again: the notices it finds in
// MAIL are recorded by lines that ride on the next commit. Lost with it (a
// power loss), the night resumed still looks them up.
TEST(EndToEndJournalTest, AFoundNoticeWhoseLineWasLostIsNotPostedAgain) {
  Bbs bbs;
  bbs.f.users = {{"ANN", {126, 12, 29}}};  // 7 days on the 22nd
  bbs.f.Write();
  ASSERT_EQ(bbs.Run("@2026-12-22 08:00:00").exitCode, 0);
  std::filesystem::remove(bbs.f.File("VELTAR.JNL"));
  ASSERT_EQ(bbs.Run("@2026-12-22 09:00:00").exitCode, 0);
  ASSERT_EQ(bbs.MailTo("ANN").size(), 1u);
  // All but the night's first line gone.
  std::string journal = bbs.Journal();
  journal.resize(journal.find('\n') + 1);
  bbs.PutJournal(journal);
  const ProgramResult resumed = bbs.Run("@2026-12-22 10:00:00");
  EXPECT_EQ(resumed.exitCode, 0) << resumed.errors;
  EXPECT_EQ(bbs.MailTo("ANN").size(), 1u);
  EXPECT_EQ(bbs.Deeds({"notice"}),
            std::vector<std::string>{"notice 2026-12-22 ANN"});
}

}  // namespace
}  // namespace veltar::testing
