// The journal's lines: written on one line each, read back from the end only,
// cut and garbled lines ignored with a warning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/Calendar.h"
#include "run/Journal.h"
#include "run/PostLine.h"
#include "simdos/SimDos.h"

namespace veltar::run {
namespace {

namespace member = journal::member;

using text::JsonValue;
using text::NumberMember;
using text::ParseFlatObject;
using text::StringMember;

constexpr char kPath[] = "VELTAR.JNL";

// Keeps these dates within December 2026, so that a night is told by its day alone.
dos::DosDate Day(int day) { return {2026, 12, static_cast<std::uint8_t>(day)}; }

std::string NightLines(int day, std::optional<int> lastDone, bool ended) {
  JournalLine night(journal::kNight, Day(day));
  if (lastDone) night.Add(member::kLastDone, IsoDate(Day(*lastDone)));
  night.Add(member::kFirstNight, IsoDate(Day(1)));
  std::string text = night.Text();
  text += JournalLine(journal::kNotice, Day(day))
              .Add(member::kUser, "ANN \"A\" \x82")
              .Add(member::kRecord, std::int64_t{4})
              .Text();
  if (ended) {
    text += JournalLine(journal::kEnd, Day(day))
                .Add(member::kExit, std::int64_t{0})
                .Add(member::kDone, true)
                .Text();
  }
  return text;
}

// A host text is written as its code page 437 characters (a user's é is
// byte 0x82) and read back as its bytes; the run's own texts are UTF-8, a
// byte that is none escaped, and read back as they were.
TEST(JournalTest, ALineIsOneFlatObjectThatReadsBack) {
  const std::string text =
      JournalLine(journal::kNotice, Day(22))
          .Add(member::kUser, "ANN \"A\" \x82\x1b\\")
          .Add(member::kReason, "C:\\X\x1b/b\xc3\xbcro\xe9")
          .Add(member::kNumber, std::int64_t{-7})
          .Add(member::kCatchUp, true)
          .Text();
  EXPECT_EQ(text,
            "{\"v\":2,\"type\":\"notice\",\"night\":\"2026-12-22\",\"user\":"
            "\"ANN \\\"A\\\" \xc3\xa9\\u001b\\\\\",\"reason\":"
            "\"C:\\\\X\\u001b/b\xc3\xbcro\\u00e9\","
            "\"number\":-7,\"catchUp\":true}\n");
  const std::optional<JsonObject> read =
      ParseJournalLine(std::string_view(text).substr(0, text.size() - 1));
  ASSERT_TRUE(read);
  EXPECT_EQ(StringMember(*read, "user"), "ANN \"A\" \x82\x1b\\");
  EXPECT_EQ(StringMember(*read, "reason"), "C:\\X\x1b/b\xc3\xbcro\xe9");
  EXPECT_EQ(NumberMember(*read, "number"), -7);
  EXPECT_EQ(read->at("catchUp"), JsonValue{true});
  EXPECT_EQ(NumberMember(*read, "user"), std::nullopt);  // not a number
  ASSERT_TRUE(DateMember(*read, "night"));
  EXPECT_EQ(IsoDate(*DateMember(*read, "night")), "2026-12-22");
}

// Every byte of a name comes back, from this format's characters and from
// the earlier format's escapes; a host text that spells a character code
// page 437 lacks is no line this program wrote.
TEST(JournalTest, AHostTextReadsBackAsItsBytesInEitherFormat) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  const std::string written =
      JournalLine(journal::kNotice, Day(22)).Add(member::kUser, all).Text();
  const std::optional<JsonObject> read =
      ParseJournalLine(std::string_view(written).substr(0, written.size() - 1));
  ASSERT_TRUE(read);
  EXPECT_EQ(StringMember(*read, "user"), all);
  const std::optional<JsonObject> older = ParseJournalLine(
      "{\"v\":1,\"type\":\"notice\",\"night\":\"2026-12-22\",\"user\":"
      "\"ANN \\u0082\"}");
  ASSERT_TRUE(older);
  EXPECT_EQ(StringMember(*older, "user"), "ANN \x82");
  EXPECT_EQ(ParseJournalLine("{\"v\":2,\"type\":\"notice\",\"night\":"
                             "\"2026-12-22\",\"user\":\"\xe2\x82\xac\"}"),
            std::nullopt);
}

TEST(JournalTest, GarbledObjectsAreRefused) {
  // Each entry breaks one rule of the flat format. The number of twenty nines is well formed but
  // exceeds the largest signed 64-bit value, 9223372036854775807, so it is refused and not cut
  // down.
  const std::vector<std::string> garbled = {
      "",
      "{\"v\":1,\"type\":\"no",       // cut inside a string
      "{\"v\":1,\"type\":\"night\"",  // cut before the end
      "{\"v\":1,\"v\":2}",            // a member twice
      "{\"a\":{\"b\":1}}",            // nesting
      "{\"a\":[1]}",
      "{\"a\":1} x",          // text behind the object
      "{\"a\":\"\\u0100\"}",  // more than a byte
      "{\"a\":\"\\q\"}",
      "{\"a\":1,}",
      "{\"a\":-}",
      "{\"a\":99999999999999999999}",
      "{\"a\":\"x\ty\"}",  // a raw control character in a string
  };
  for (const std::string& text : garbled) {
    EXPECT_EQ(ParseFlatObject(text), std::nullopt) << text;
  }
  // The counterpart to the list above: spaces around the tokens, an object without members and an
  // escaped slash are all accepted.
  EXPECT_TRUE(ParseFlatObject(" { } "));
  EXPECT_TRUE(ParseFlatObject("{ \"a\" : false , \"b\" : \"\\/\" }"));
}

TEST(JournalTest, TheTailIsTheLastNightAndWhatItsFirstLineCarries) {
  dos::SimDos dos;
  // The 20th is finished, the 21st has a night line and a notice but no end line.
  dos.PutFile(kPath, NightLines(20, 19, true) + NightLines(21, 20, false));
  dos::DosError error = 0;
  const JournalTail tail = ReadJournalTail(dos, kPath, &error);
  EXPECT_EQ(error, dos::kOk);
  ASSERT_TRUE(tail.lastNight);
  EXPECT_EQ(IsoDate(*tail.lastNight), "2026-12-21");
  // An ASSERT, because the next line indexes the second element.
  ASSERT_EQ(tail.lastNightLines.size(), 2u);
  EXPECT_EQ(TypeOf(tail.lastNightLines[1]), journal::kNotice);
  EXPECT_FALSE(tail.lastExitCode);
  ASSERT_TRUE(tail.lastDone);
  // The 21st is not finished, so the last finished night is the 20th, as the first line of the
  // 21st says.
  EXPECT_EQ(IsoDate(*tail.lastDone), "2026-12-20");
  EXPECT_EQ(IsoDate(*tail.firstNight), "2026-12-01");
  EXPECT_EQ(dos.diagnostics(), "");

  // The same journal with the end line of the 21st: the last finished night moves from the carried
  // 20th to the 21st itself.
  dos.PutFile(kPath, NightLines(20, 19, true) + NightLines(21, 20, true));
  const JournalTail finished = ReadJournalTail(dos, kPath, &error);
  EXPECT_TRUE(finished.lastNightFinished());
  EXPECT_EQ(IsoDate(*finished.lastDone), "2026-12-21");
}

TEST(JournalTest, ReadingTheTailNeverReachesEarlierNights) {
  // Earlier nights made of garbage: reading them would warn of each.
  std::string garbage;
  for (int i = 0; i < 20000; ++i) garbage += "{not a line}\n";
  dos::SimDos dos;
  dos.PutFile(kPath,
              garbage + NightLines(20, 19, true) + NightLines(21, 20, true));
  dos::DosError error = 0;
  const JournalTail tail = ReadJournalTail(dos, kPath, &error);
  EXPECT_EQ(IsoDate(*tail.lastNight), "2026-12-21");
  EXPECT_EQ(tail.ignoredLines, 0);
  EXPECT_EQ(dos.diagnostics(), "");

  // The whole journal, read for the history, meets every one of them.
  std::vector<JsonObject> lines;
  int ignored = 0;
  EXPECT_EQ(StreamJournal(
                dos, kPath, std::nullopt,
                [&](JsonObject&& line) { lines.push_back(std::move(line)); },
                &ignored),
            dos::kOk);
  EXPECT_EQ(ignored, 20000);
  EXPECT_EQ(lines.size(), 6u);
}

TEST(JournalTest, ACutLastLineIsIgnoredWithAWarningAndClosedBeforeTheNext) {
  dos::SimDos dos;
  const std::string whole = NightLines(20, 19, true) + NightLines(21, 20, true);
  // A crash while appending the end line of the 21st.
  const std::string cut = whole.substr(0, whole.size() - 9);
  dos.PutFile(kPath, cut);
  dos::DosError error = 0;
  const JournalTail tail = ReadJournalTail(dos, kPath, &error);
  EXPECT_EQ(tail.ignoredLines, 1);
  EXPECT_FALSE(tail.lastNightFinished());
  EXPECT_EQ(IsoDate(*tail.lastNight), "2026-12-21");
  const std::string position = std::to_string(cut.rfind('\n') + 1);
  EXPECT_EQ(dos.diagnostics(), "veltar: " + std::string(kPath) +
                                   ": the line at byte " + position +
                                   " is cut or garbled; it is ignored\n");

  ASSERT_EQ(AppendJournalLine(dos, kPath,
                              JournalLine(journal::kEnd, Day(21))
                                  .Add(member::kExit, std::int64_t{0})
                                  .Add(member::kDone, true)),
            dos::kOk);
  const std::vector<std::uint8_t> bytes = dos.FileBytes(kPath);
  const std::string after(bytes.begin(), bytes.end());
  EXPECT_EQ(after.substr(0, cut.size() + 1), cut + "\n");
  const JournalTail mended = ReadJournalTail(dos, kPath, &error);
  EXPECT_TRUE(mended.lastNightFinished());
  EXPECT_EQ(mended.ignoredLines, 1);  // the cut line stays, still ignored
}

// A newer version ran the last night: its lines are not guessed at. The end
// says where the first such line is and of which format; the history passes
// over it with a warning.
TEST(JournalTest, ALaterFormatAtTheEndIsNamedAndTheHistorySkipsIt) {
  dos::SimDos dos;
  const std::string before = NightLines(20, 19, true);
  const std::string later =
      "{\"v\":3,\"type\":\"night\",\"night\":\"2026-12-21\"}\n"
      "{\"v\":3,\"type\":\"notice\",\"night\":\"2026-12-21\"}\n";
  dos.PutFile(kPath, before + later);
  dos::DosError error = 0;
  const JournalTail tail = ReadJournalTail(dos, kPath, &error);
  EXPECT_EQ(error, dos::kOk);
  EXPECT_EQ(tail.laterFormat, 3);
  EXPECT_EQ(tail.laterFormatAt, before.size() + later.find('\n') + 1);
  EXPECT_EQ(dos.diagnostics(), "");

  std::vector<JsonObject> lines;
  int ignored = 0;
  ASSERT_EQ(StreamJournal(
                dos, kPath, std::nullopt,
                [&](JsonObject&& line) { lines.push_back(std::move(line)); },
                &ignored),
            dos::kOk);
  EXPECT_EQ(lines.size(), 3u);
  EXPECT_EQ(ignored, 2);
  EXPECT_NE(dos.diagnostics().find(
                "the line at byte " + std::to_string(before.size()) +
                " is of a later format (3, written by a newer version); it "
                "is ignored"),
            std::string::npos)
      << dos.diagnostics();
}

// A night's first line damaged (a NUL in it): the night's other lines still
// begin that night, never the night before's. What the nights before settled
// comes from the night before; the post it left pending (which the lost
// line carried) is still pending.
TEST(JournalTest, ANightWhoseFirstLineIsLostIsStillItself) {
  const std::string night23 = NightLines(23, 22, true);
  const std::string post23 = JournalLine(journal::kPost, Day(23))
                                 .Add(member::kUser, "BOB")
                                 .Add(member::kKind, "notice")
                                 .Add(member::kNumber, std::int64_t{9})
                                 .Text();
  std::string night24 = NightLines(24, 23, true);
  night24[night24.find("night\",\"night")] = '\0';
  struct Case {
    const char* what;
    std::string text;
    bool done24;
  };
  const std::vector<Case> cases = {
      {"ended", night23 + night24, true},
      {"cut short", night23 + night24.substr(0, night24.rfind('{')), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dos::SimDos dos;
    dos.PutFile(kPath, c.text);
    dos::DosError error = 0;
    const JournalTail tail = ReadJournalTail(dos, kPath, &error);
    ASSERT_TRUE(tail.lastNight);
    EXPECT_EQ(IsoDate(*tail.lastNight), "2026-12-24");
    EXPECT_TRUE(tail.firstLineLost);
    EXPECT_TRUE(tail.damaged);
    EXPECT_EQ(tail.ignoredLines, 1);
    ASSERT_EQ(tail.lastNightLines.size(), c.done24 ? 2u : 1u);
    EXPECT_EQ(TypeOf(tail.lastNightLines[0]), journal::kNotice);
    EXPECT_EQ(tail.lastNightFinished(), c.done24);
    ASSERT_TRUE(tail.lastDone);
    EXPECT_EQ(IsoDate(*tail.lastDone), c.done24 ? "2026-12-24" : "2026-12-23");
    EXPECT_EQ(IsoDate(*tail.firstNight), "2026-12-01");
    EXPECT_TRUE(tail.IsDone(Day(23)));
    EXPECT_EQ(tail.IsDone(Day(24)), c.done24);
    EXPECT_NE(dos.diagnostics().find("the line at byte " +
                                     std::to_string(night23.size()) +
                                     " is cut or garbled"),
              std::string::npos)
        << dos.diagnostics();
  }

  // The night before left a post without an outcome, and the lost line
  // carried it; nothing of the night after mended it yet.
  dos::SimDos dos;
  std::string ended23 = night23;
  ended23.insert(ended23.rfind('{'), post23);
  dos.PutFile(kPath, ended23 + JournalLine(journal::kExpiry, Day(24))
                                   .Add(member::kUser, "CY")
                                   .Text());
  dos::DosError error = 0;
  const JournalTail tail = ReadJournalTail(dos, kPath, &error);
  ASSERT_TRUE(tail.firstLineLost);
  const std::optional<JsonObject> pending = PendingAtEnd(tail);
  ASSERT_TRUE(pending);
  EXPECT_EQ(StringMember(*pending, "user"), "BOB");
}

// A line far longer than any the program writes, without a line end (a
// file of garbage appended): passed over with a warning, without holding it,
// and every byte read once whichever way the journal is read.
TEST(JournalTest, AnOverlongLineIsPassedOverReadingOnce) {
  const std::string nights =
      NightLines(20, 19, true) + NightLines(21, 20, true);
  const std::size_t longest = kLongestJournalLine;
  for (const std::size_t length : {longest / 2, 3 * longest}) {
    SCOPED_TRACE(length);
    dos::SimDos dos;
    dos.PutFile(kPath, nights + std::string(length, 'x'));
    const std::size_t size = nights.size() + length;
    const std::string warning =
        "veltar: VELTAR.JNL: the line at byte " +
        std::to_string(nights.size()) +
        (length > longest ? " is " + std::to_string(length) +
                                " bytes long, no line of this program's"
                          : std::string(" is cut or garbled")) +
        "; it is ignored\n";
    dos::DosError error = 0;
    const int reads = dos.readCalls();
    const JournalTail tail = ReadJournalTail(dos, kPath, &error);
    EXPECT_EQ(error, dos::kOk);
    EXPECT_EQ(IsoDate(*tail.lastNight), "2026-12-21");
    EXPECT_EQ(tail.ignoredLines, 1);
    EXPECT_EQ(dos.diagnostics(), warning);
    // Back to the last night's first line, in pieces of 64 KB.
    EXPECT_LE(dos.readCalls() - reads, static_cast<int>(length / 65536 + 2));

    dos.ClearConsole();
    std::vector<JsonObject> lines;
    int ignored = 0;
    const int before = dos.readCalls();
    EXPECT_EQ(StreamJournal(
                  dos, kPath, std::nullopt,
                  [&](JsonObject&& line) { lines.push_back(std::move(line)); },
                  &ignored),
              dos::kOk);
    EXPECT_EQ(lines.size(), 6u);
    EXPECT_EQ(ignored, 1);
    EXPECT_EQ(dos.diagnostics(), warning);
    EXPECT_EQ(dos.readCalls() - before, static_cast<int>(size / 65536 + 1));
  }
}

// The journal stays open for the night: one open, its end found once, and a
// commit only for the lines asked to be on the disk (and what lies before
// them).
TEST(JournalTest, AWriterFindsTheEndOnceAndCommitsWhenAsked) {
  dos::SimDos dos;
  const std::string cut = NightLines(20, 19, true) + "{\"v\":1,\"ty";
  dos.PutFile(kPath, cut);
  JournalWriter writer(dos, kPath);
  ASSERT_EQ(writer.Open(), dos::kOk);
  const int opens = dos.openCalls();
  const int reads = dos.readCalls();
  const JournalLine line = JournalLine(journal::kNotice, Day(21));
  ASSERT_EQ(writer.Append(line, JournalSync::Later), dos::kOk);
  ASSERT_EQ(writer.Append(line, JournalSync::Later), dos::kOk);
  EXPECT_EQ(dos.commitCalls(), 0);
  ASSERT_EQ(writer.Append(line, JournalSync::Now), dos::kOk);
  EXPECT_EQ(dos.commitCalls(), 1);
  ASSERT_EQ(writer.Append(line, JournalSync::Later), dos::kOk);
  ASSERT_EQ(writer.Close(), dos::kOk);  // the last line committed with it
  EXPECT_EQ(dos.commitCalls(), 2);
  EXPECT_EQ(dos.openCalls(), opens);
  EXPECT_EQ(dos.readCalls(), reads);
  const std::vector<std::uint8_t> bytes = dos.FileBytes(kPath);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            cut + "\n" + line.Text() + line.Text() + line.Text() + line.Text());

  // Nothing left to commit: the close commits nothing.
  JournalWriter again(dos, kPath);
  ASSERT_EQ(again.Open(), dos::kOk);
  ASSERT_EQ(again.Append(line, JournalSync::Now), dos::kOk);
  ASSERT_EQ(again.Close(), dos::kOk);
  EXPECT_EQ(dos.commitCalls(), 3);
}

// Neither journal has a last night, and `exists` is what tells a missing file from an empty one.
TEST(JournalTest, NoJournalAndAnEmptyOneHoldNoNight) {
  dos::SimDos dos;
  dos::DosError error = 0;
  const JournalTail none = ReadJournalTail(dos, kPath, &error);
  EXPECT_FALSE(none.exists);
  EXPECT_FALSE(none.lastNight);
  dos.PutFile(kPath, std::string_view{});
  const JournalTail empty = ReadJournalTail(dos, kPath, &error);
  EXPECT_TRUE(empty.exists);
  EXPECT_FALSE(empty.lastNight);
  EXPECT_EQ(error, dos::kOk);
}

// The nights skipped, as each first line carries them: read back as
// written, damaged items left out, and a night run since taken out of its
// range, which splits around it.
TEST(JournalTest, SkippedNightsReadBackAndLoseANightRunSince) {
  const std::vector<SkippedNights> skipped = {
      {{2026, 11, 14}, {2026, 12, 23}, {2026, 12, 24}, "--no-catch-up"},
      {{2027, 1, 5}, {2027, 1, 5}, {2027, 1, 9}, "--no-catch-up"}};
  const std::string text = SkippedList(skipped);
  EXPECT_EQ(text,
            "2026-11-14..2026-12-23@2026-12-24 --no-catch-up;"
            "2027-01-05..2027-01-05@2027-01-09 --no-catch-up");
  const std::vector<SkippedNights> back =
      ParseSkippedList(text + ";garbled;2026-02-30..2026-03-01@2026-03-02 x");
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(SkippedList(back), text);

  JournalTail tail;
  tail.skipped = back;
  EXPECT_NE(tail.SkippedOf({2026, 12, 1}), nullptr);
  EXPECT_EQ(tail.SkippedOf({2026, 12, 24}), nullptr);
  EXPECT_EQ(tail.SkippedOf({2027, 1, 5})->on.day, 9);

  EXPECT_EQ(SkippedList(WithoutNight(back, {2026, 12, 1})),
            "2026-11-14..2026-11-30@2026-12-24 --no-catch-up;"
            "2026-12-02..2026-12-23@2026-12-24 --no-catch-up;"
            "2027-01-05..2027-01-05@2027-01-09 --no-catch-up");
  EXPECT_EQ(SkippedList(WithoutNight(back, {2026, 11, 14})),
            "2026-11-15..2026-12-23@2026-12-24 --no-catch-up;"
            "2027-01-05..2027-01-05@2027-01-09 --no-catch-up");
  EXPECT_EQ(SkippedList(WithoutNight(back, {2027, 1, 5})),
            "2026-11-14..2026-12-23@2026-12-24 --no-catch-up");
  EXPECT_EQ(SkippedList(WithoutNight(back, {2026, 12, 24})), text);
}

}  // namespace
}  // namespace veltar::run
