// A post cut short by a kill, mended by the runs after it (real processes
// on real files): the journal's post line carries what the post took, the
// mending is recorded and said, a new night started after the cut one
// mends it all the same, a mending cut short in turn is finished by the
// next run, and a preview only tells.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "run/Journal.h"
#include "run/PostLine.h"
#include "support/BbsFixture.h"
#include "support/CrashPoints.h"
#include "support/MessageBaseReader.h"
#include "support/Peer.h"
#include "support/RunProgram.h"
#include "support/StopFixtures.h"
#include "support/TempDir.h"
#include "text/Json.h"
#include "tool/ToolRun.h"

namespace veltar::testing {
namespace {

namespace member = run::journal::member;

constexpr char kTime[] = "2026-12-22 08:00:00";
constexpr char kFakeTime[] = "@2026-12-22 08:00:00";
constexpr char kNextDay[] = "@2026-12-23 08:00:00";

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<text::JsonObject> JournalLines(const BbsFixture& f) {
  std::vector<text::JsonObject> lines;
  std::istringstream text(ReadText(f.File("VELTAR.JNL")));
  for (std::string line; std::getline(text, line);)
    if (auto object = text::ParseFlatObject(line)) lines.push_back(*object);
  return lines;
}

std::vector<text::JsonObject> OfType(const std::vector<text::JsonObject>& lines,
                                     std::string_view type) {
  std::vector<text::JsonObject> found;
  for (const text::JsonObject& line : lines)
    if (run::TypeOf(line) == type) found.push_back(line);
  return found;
}

// A BBS with earlier mail in its own folder, as the kill test has it.
struct Bbs {
  TempDir dir;
  BbsFixture f{dir.path().string()};
  // nodes > 1: a multi-node BBS, whose area files are locked.
  explicit Bbs(int nodes = 1) {
    EarlierMail(f);
    f.nodeCount = static_cast<std::int16_t>(nodes);
    f.Write();
  }
  std::string area() const { return f.AreaBase(f.areas.front()); }
  MessageBaseReader Mail() const { return MessageBaseReader(area()); }
  // The run killed just before its stopAt-th write (0: never).
  ProgramResult Crash(long stopAt, const char* time = kTime) const {
    return CrashRun(f.folder(), stopAt, time);
  }
};

// The kill points inside the night's first post that leave MAIL to be
// mended: the journal ends with that post's line and the area is not clean.
std::vector<long> CutFirstPost(int nodes = 1) {
  std::vector<long> points;
  for (long stopAt = 1; stopAt < 200; ++stopAt) {
    Bbs bbs(nodes);
    if (bbs.Crash(stopAt).exitCode != -1) break;  // the run ended first
    const std::vector<text::JsonObject> lines = JournalLines(bbs.f);
    const std::size_t posts = OfType(lines, "post").size();
    if (posts > 1) break;
    if (posts == 1 && run::TypeOf(lines.back()) == "post" &&
        !bbs.Mail().Check().empty())
      points.push_back(stopAt);
  }
  return points;
}

TEST(EndToEndHealTest, ThePostLineCarriesWhatThePostTook) {
  Bbs bbs;
  const MessageBaseReader before = bbs.Mail();
  const ProgramResult run = RunVeltar(bbs.f.folder(), kFakeTime);
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  const MessageBaseReader after = bbs.Mail();
  const std::vector<text::JsonObject> posts =
      OfType(JournalLines(bbs.f), "post");
  ASSERT_EQ(posts.size(), after.headers.size() - before.headers.size());

  std::int32_t highest = before.info.highestNumber;
  std::int32_t count = before.info.messageCount;
  for (const text::JsonObject& post : posts) {
    const std::optional<msgbase::PostPlan> plan = run::PlanOf(post);
    ASSERT_TRUE(plan);
    SCOPED_TRACE("message " + std::to_string(plan->number));
    EXPECT_EQ(plan->number, highest + 1);
    EXPECT_EQ(plan->highestNumber, highest);
    EXPECT_EQ(plan->messageCount, count);
    const ReadHeader* posted = after.ByNumber(plan->number);
    ASSERT_NE(posted, nullptr);
    EXPECT_EQ(posted->record, plan->headerRecord);
    EXPECT_EQ(posted->blocks, plan->textRecords);
    EXPECT_EQ(posted->toName, plan->to);
    EXPECT_EQ(posted->fromName, plan->from);
    EXPECT_EQ(posted->subject, plan->subject);
    highest = plan->number;
    ++count;
  }
  // The first post saw the files as they were before the night.
  const msgbase::PostPlan first = *run::PlanOf(posts.front());
  EXPECT_EQ(first.hdrFreeHead, FrameOf(before.hdr).freeHead);
  EXPECT_EQ(first.hdrRecords, FrameOf(before.hdr).count);
  EXPECT_EQ(first.msgFreeHead, FrameOf(before.msg).freeHead);
  EXPECT_EQ(first.msgRecords, FrameOf(before.msg).count);
  EXPECT_EQ(first.firstNumber, before.info.firstNumber);
  EXPECT_EQ(first.lastNumber, before.info.lastNumber);
  // A whole night mends nothing.
  EXPECT_TRUE(OfType(JournalLines(bbs.f), "healed").empty());
}

// Killed inside a post on the 22nd, the BBS is next run on the 23rd with
// --no-catch-up: the 22nd is skipped, and the post cut short is mended all
// the same. The preview before says so and changes nothing.
TEST(EndToEndHealTest, ANewNightMendsThePostTheCutOneLeft) {
  const std::vector<long> cuts = CutFirstPost();
  ASSERT_FALSE(cuts.empty());
  // The most of the post on the disk.
  const long stopAt = cuts.back();
  Bbs bbs;
  ASSERT_EQ(bbs.Crash(stopAt).exitCode, -1);
  const text::JsonObject cut = JournalLines(bbs.f).back();
  const std::string described = run::DescribePost(cut);

  const ByteVector hdr = ReadBytes(bbs.area() + ".HDR");
  const std::string journal = ReadText(bbs.f.File("VELTAR.JNL"));
  const ProgramResult preview =
      RunVeltarWith(bbs.f.folder(), kNextDay, {"--dry-run", "--no-catch-up"});
  EXPECT_EQ(preview.exitCode, 0) << preview.errors;
  EXPECT_TRUE(HasLine(preview.output, "first the post cut short (" + described +
                                          ") would be completed or taken "
                                          "back in MAIL"))
      << preview.output;
  // The same night previewed again: a resume, the mending first.
  const ProgramResult resume =
      RunVeltarWith(bbs.f.folder(), "@2026-12-22 09:00:00", {"--dry-run"});
  EXPECT_EQ(resume.exitCode, 0) << resume.errors;
  EXPECT_TRUE(HasLine(resume.output,
                      "was cut short; a run would resume it (0 notices "
                      "recorded not posted again); first the post cut short (" +
                          described + ")"))
      << resume.output;
  EXPECT_EQ(ReadBytes(bbs.area() + ".HDR"), hdr);
  EXPECT_EQ(ReadText(bbs.f.File("VELTAR.JNL")), journal);

  const ProgramResult next =
      RunVeltarWith(bbs.f.folder(), kNextDay, {"--no-catch-up"});
  EXPECT_EQ(next.exitCode, 0) << next.errors;
  EXPECT_TRUE(HasLine(next.errors,
                      "veltar: a post cut short by an earlier "
                      "run (" +
                          described + ")"))
      << next.errors;
  EXPECT_EQ(bbs.Mail().Check(), std::vector<std::string>{});

  const std::vector<text::JsonObject> lines = JournalLines(bbs.f);
  // The skipped night and the new night each carried the post until it
  // was mended.
  const std::vector<text::JsonObject> skipped = OfType(lines, "skipped");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(text::StringMember(skipped.front(), "pending.night"), "2026-12-22");
  const std::vector<text::JsonObject> nights = OfType(lines, "night");
  ASSERT_EQ(nights.size(), 2u);
  EXPECT_EQ(text::NumberMember(nights.back(), "pending.headerRecord"),
            text::NumberMember(cut, "headerRecord"));
  const std::vector<text::JsonObject> healed = OfType(lines, "healed");
  ASSERT_EQ(healed.size(), 1u);
  EXPECT_EQ(text::StringMember(healed.front(), "night"), "2026-12-23");
  EXPECT_EQ(text::StringMember(healed.front(), "postNight"), "2026-12-22");
  EXPECT_EQ(text::StringMember(healed.front(), "user"),
            text::StringMember(cut, "user"));
  const std::string outcome =
      text::StringMember(healed.front(), "outcome").value_or("");
  EXPECT_TRUE(outcome == "completed" || outcome == "taken back") << outcome;

  // The history shows it.
  const ProgramResult history = RunTool(bbs.f.folder(), {"history"});
  EXPECT_EQ(history.exitCode, 0) << history.errors;
  EXPECT_TRUE(HasLine(
      history.output,
      "post cut short (" + run::DescribePost(healed.front()) + "): " + outcome))
      << history.output;
  // Mended once: the run after has nothing more to mend.
  const ProgramResult again =
      RunVeltarWith(bbs.f.folder(), "@2026-12-23 09:00:00", {"--again"});
  EXPECT_EQ(again.exitCode, 0) << again.errors;
  EXPECT_EQ(OfType(JournalLines(bbs.f), "healed").size(), 1u);
}

// Killed inside a post on the 22nd and next run on the 24th: the catch-up
// resumes the 22nd first and mends the post there, before any later night
// posts.
TEST(EndToEndHealTest, ACatchUpMendsTheCutNightFirst) {
  const std::vector<long> cuts = CutFirstPost();
  ASSERT_FALSE(cuts.empty());
  Bbs bbs;
  ASSERT_EQ(bbs.Crash(cuts[cuts.size() / 2]).exitCode, -1);
  const text::JsonObject cut = JournalLines(bbs.f).back();

  const ProgramResult next = RunVeltar(bbs.f.folder(), "@2026-12-24 08:00:00");
  EXPECT_EQ(next.exitCode, 0) << next.errors;
  EXPECT_EQ(bbs.Mail().Check(), std::vector<std::string>{});
  const std::vector<text::JsonObject> lines = JournalLines(bbs.f);
  const std::vector<text::JsonObject> healed = OfType(lines, "healed");
  ASSERT_EQ(healed.size(), 1u);
  EXPECT_EQ(text::StringMember(healed.front(), "night"), "2026-12-22");
  EXPECT_FALSE(text::StringMember(healed.front(), "postNight"));
  // Before any later night's first line.
  const auto at = std::find(lines.begin(), lines.end(), healed.front());
  EXPECT_TRUE(std::none_of(lines.begin(), at, [](const text::JsonObject& l) {
    return run::TypeOf(l) == "night" &&
           text::StringMember(l, "night") != "2026-12-22";
  }));
  // The notice cut short went out once.
  const std::string notice = *text::StringMember(cut, "to") + ": " +
                             *text::StringMember(cut, "subject");
  const std::vector<std::string> mail = AddressedSubjects(bbs.Mail());
  EXPECT_EQ(std::count(mail.begin(), mail.end(), notice), 1) << notice;
}

// Killed inside a post (early, half-way and late in it), then killed again
// at each write of the run that mends it: the run after that still leaves
// the area clean with the night's messages once each.
TEST(EndToEndHealTest, AMendingCutShortIsFinishedByTheNextRun) {
  const std::vector<long> cuts = CutFirstPost();
  ASSERT_FALSE(cuts.empty());
  Bbs whole;
  ASSERT_EQ(whole.Crash(0).exitCode, 0);
  const std::vector<std::string> expected = AddressedSubjects(whole.Mail());

  // Each pair of kill points in its own folder, side by side; what broke,
  // one text each.
  std::vector<std::pair<long, long>> pairs;
  for (const long stopAt : {cuts.front(), cuts[cuts.size() / 2], cuts.back()}) {
    // The writes of the run after the first kill, mending included.
    Bbs bbs;
    ASSERT_EQ(bbs.Crash(stopAt).exitCode, -1);
    const ProgramResult next = bbs.Crash(0);
    ASSERT_EQ(next.exitCode, 0) << next.errors;
    const std::size_t at = next.errors.rfind("writes ");
    ASSERT_NE(at, std::string::npos) << next.errors;
    const long writes = std::stol(next.errors.substr(at + 7));
    ASSERT_GT(writes, 0);
    for (long second = 1; second <= writes; ++second)
      pairs.emplace_back(stopAt, second);
  }
  auto check = [&](std::size_t i) {
    const auto [stopAt, second] = pairs[i];
    const std::string when = "killed before write " + std::to_string(stopAt) +
                             ", then before write " + std::to_string(second) +
                             ": ";
    Bbs bbs;
    if (bbs.Crash(stopAt).exitCode != -1 || bbs.Crash(second).exitCode != -1) {
      return when + "a run was not killed";
    }
    const ProgramResult last = RunVeltar(bbs.f.folder(), kFakeTime);
    const std::vector<std::string> problems = bbs.Mail().Check();
    if (last.exitCode != 0)
      return when + "the last run ended with " + std::to_string(last.exitCode) +
             ": " + last.errors;
    if (!problems.empty()) return when + problems.front();
    if (AddressedSubjects(bbs.Mail()) != expected)
      return when + "the messages differ from the whole run's";
    return std::string();
  };
  EXPECT_EQ(BrokenSideBySide(pairs.size(), check), std::vector<std::string>{});
}

// A post line an earlier version wrote carries no plan: the run says it
// cannot mend that post, records so (not to try again) and goes on.
TEST(EndToEndHealTest, APostLineWithoutAPlanIsNamedNotMended) {
  const std::vector<long> cuts = CutFirstPost();
  ASSERT_FALSE(cuts.empty());
  Bbs bbs;
  ASSERT_EQ(bbs.Crash(cuts.front()).exitCode, -1);
  // The last line as the earlier version wrote it.
  std::string journal = ReadText(bbs.f.File("VELTAR.JNL"));
  const std::size_t last = journal.rfind('\n', journal.size() - 2) + 1;
  const text::JsonObject post = *text::ParseFlatObject(
      std::string_view(journal).substr(last, journal.size() - last - 1));
  run::JournalLine old(run::journal::kPost, *run::DateMember(post, "night"));
  old.Add(member::kArea, *text::StringMember(post, "area"))
      .Add(member::kUser, *text::StringMember(post, "user"))
      .Add(member::kRecord, *text::NumberMember(post, "record"))
      .Add(member::kKind, *text::StringMember(post, "kind"))
      .Add(member::kNumber, *text::NumberMember(post, "number"));
  journal.replace(last, std::string::npos, old.Text());
  std::ofstream(bbs.f.File("VELTAR.JNL"), std::ios::binary) << journal;

  const ProgramResult next = RunVeltar(bbs.f.folder(), kFakeTime);
  EXPECT_EQ(next.exitCode, 0) << next.errors;
  EXPECT_TRUE(HasLine(next.errors, "(" + run::DescribePost(post) +
                                       ") was recorded without its plan, so "
                                       "it is not mended"))
      << next.errors;
  const std::vector<text::JsonObject> healed =
      OfType(JournalLines(bbs.f), "healed");
  ASSERT_EQ(healed.size(), 1u);
  EXPECT_EQ(text::StringMember(healed.front(), "outcome"), "not mended");
}

// A node holds one of MAIL's locks past every retry when the run would
// mend a post cut short: the night stops (75) before it posts anything,
// MAIL as the kill left it, and the next run mends the post and finishes
// the night.
TEST(EndToEndHealTest, ALockHeldForGoodStopsTheNightBeforeItPosts) {
  const std::vector<long> cuts = CutFirstPost(4);
  ASSERT_FALSE(cuts.empty());
  Bbs whole(4);
  ASSERT_EQ(whole.Crash(0).exitCode, 0);
  for (const char* file : {".HDR", ".MBR"}) {
    SCOPED_TRACE(file);
    Bbs bbs(4);
    ASSERT_EQ(bbs.Crash(cuts.back()).exitCode, -1);
    const ByteVector hdr = ReadBytes(bbs.area() + ".HDR");
    const ByteVector mbr = ReadBytes(bbs.area() + ".MBR");
    const std::size_t posts = OfType(JournalLines(bbs.f), "post").size();
    {
      Peer holder({"ofd-lock", bbs.area() + file, "0", "12", "40"});
      ASSERT_TRUE(holder.WaitUntilLocked());
      // The clock runs twenty times as fast, so the retries give up soon.
      const ProgramResult held =
          RunVeltar(bbs.f.folder(), "@2026-12-22 09:00:00 x20");
      EXPECT_EQ(held.exitCode, 75) << held.errors;
      EXPECT_TRUE(HasLine(held.errors,
                          "a post cut short by an earlier run (notice to ANN, "
                          "message 5): "))
          << held.errors;
      EXPECT_TRUE(HasLine(held.errors,
                          "; the run stops before it posts anything, and the "
                          "next run mends it"))
          << held.errors;
    }
    EXPECT_EQ(ReadBytes(bbs.area() + ".HDR"), hdr);
    EXPECT_EQ(ReadBytes(bbs.area() + ".MBR"), mbr);
    const std::vector<text::JsonObject> lines = JournalLines(bbs.f);
    EXPECT_TRUE(OfType(lines, "healed").empty());
    EXPECT_EQ(OfType(lines, "post").size(), posts);

    const ProgramResult next =
        RunVeltar(bbs.f.folder(), "@2026-12-22 10:00:00");
    EXPECT_EQ(next.exitCode, 0) << next.errors;
    EXPECT_EQ(OfType(JournalLines(bbs.f), "healed").size(), 1u);
    EXPECT_EQ(bbs.Mail().Check(), std::vector<std::string>{});
    EXPECT_EQ(AddressedSubjects(bbs.Mail()), AddressedSubjects(whole.Mail()));
  }
}

// A node posts into MAIL between the kill and the next run, taking the
// number the post cut short would have had, or the records it left: the
// next run mends the cut post around the node's messages, which stay as
// they were, and the area ends clean with the night's messages once each.
TEST(EndToEndHealTest, ANodesPostsBetweenTheKillAndTheMendingStayWhole) {
  const std::vector<long> cuts = CutFirstPost(4);
  ASSERT_FALSE(cuts.empty());
  Bbs whole(4);
  ASSERT_EQ(whole.Crash(0).exitCode, 0);
  std::vector<std::string> expected = AddressedSubjects(whole.Mail());
  expected.push_back("ANN: NODE2 1");
  expected.push_back("BOB: NODE2 2");
  std::sort(expected.begin(), expected.end());

  for (const long stopAt : cuts) {
    SCOPED_TRACE("killed before write " + std::to_string(stopAt));
    Bbs bbs(4);
    ASSERT_EQ(bbs.Crash(stopAt).exitCode, -1);
    const ProgramResult node = RunProgram(ProgramRun{
        VELTAR_POSTER_BINARY, bbs.f.folder(), "", {}, 60, {"2", "NODE2"}});
    ASSERT_EQ(node.exitCode, 0) << node.errors;
    // "posted RECORD NUMBER ID SUBJECT" per message.
    std::vector<std::pair<std::int32_t, std::int32_t>> posted;
    std::istringstream said(node.errors);
    for (std::string word; said >> word;) {
      if (word != "posted") continue;
      std::int32_t record = 0, number = 0, id = 0;
      said >> record >> number >> id;
      posted.emplace_back(record, number);
    }
    ASSERT_EQ(posted.size(), 2u) << node.errors;
    const MessageBaseReader before = bbs.Mail();

    const ProgramResult next =
        RunVeltar(bbs.f.folder(), "@2026-12-22 09:00:00");
    EXPECT_EQ(next.exitCode, 0) << next.errors;
    const MessageBaseReader mail = bbs.Mail();
    EXPECT_EQ(mail.Check(), std::vector<std::string>{});
    EXPECT_EQ(AddressedSubjects(mail), expected);
    for (const auto& [record, number] : posted) {
      const ReadHeader* message = mail.ByNumber(number);
      ASSERT_NE(message, nullptr) << number;
      EXPECT_EQ(message->record, record);
      EXPECT_EQ(message->fromName, "NODE2");
      // As the node left it (found by record: a header cut short may
      // still carry the same number there).
      const auto was =
          std::find_if(before.headers.begin(), before.headers.end(),
                       [&](const ReadHeader& h) { return h.record == record; });
      ASSERT_NE(was, before.headers.end());
      // Its links may change (later posts link on from it, and a post cut
      // short before it is unlinked); what it holds stays.
      EXPECT_EQ(message->msgId, was->msgId);
      EXPECT_EQ(message->toName, was->toName);
      EXPECT_EQ(message->subject, was->subject);
      EXPECT_EQ(message->blocks, was->blocks);
      EXPECT_EQ(message->lines, was->lines);
      EXPECT_EQ(message->lines.front(), "A message from node NODE2.");
    }
  }
}

// The text bytes of every message of an area, by number.
std::map<std::int32_t, ByteVector> TextBytes(const MessageBaseReader& area) {
  std::map<std::int32_t, ByteVector> texts;
  for (const ReadHeader& h : area.headers) {
    ByteVector& bytes = texts[h.msgNumber];
    for (std::int32_t block : h.blocks) {
      const ByteVector record = RecordBytes(area.msg, block);
      bytes.insert(bytes.end(), record.begin(), record.end());
    }
  }
  return texts;
}

// Killed at the first write of its first post (its post line the last of
// the journal), the run leaves MAIL as it was; MAIL is then put back from
// the nightly backup, made before the sysop's report (message 5) was
// deleted: the records the post was to take hold that report again. The
// next run mends nothing of it (the report keeps every byte of its text),
// says why, and posts the night's notices once each.
TEST(EndToEndHealTest, AHealAfterABackupPutBackLeavesWhatWasThere) {
  auto describe = [](BbsFixture& f, bool withReport) {
    EarlierMail(f);
    FixtureArea& mail = f.areas.front();
    if (withReport) {
      FixtureMessage report;
      report.to = "SYSOP NAME";
      report.from = "SYSOP NAME";
      report.subject = "Your expired user report";
      report.lines = {"The users of the night before."};
      mail.messages.push_back(report);
      mail.spareHdrRecords = 1;
      mail.spareMsgRecords = 1;
    }
  };
  TempDir backupDir;
  BbsFixture backup(backupDir.path().string());
  describe(backup, true);
  backup.Write();

  // The kill point: the first write after the first post line.
  long stopAt = 0;
  for (long at = 1; at < 100 && stopAt == 0; ++at) {
    TempDir dir;
    BbsFixture f(dir.path().string());
    describe(f, false);
    f.Write();
    ByteVector hdr = ReadBytes(f.AreaBase(f.areas.front()) + ".HDR");
    StoreU32(hdr, 12 + 87, 5);  // the report's number stays handed out
    WriteBytes(f.AreaBase(f.areas.front()) + ".HDR", hdr);
    if (CrashRun(f.folder(), at, kTime).exitCode != -1) break;
    const std::vector<text::JsonObject> lines = JournalLines(f);
    if (!lines.empty() && run::TypeOf(lines.back()) == "post") stopAt = at;
  }
  ASSERT_NE(stopAt, 0);

  TempDir dir;
  BbsFixture f(dir.path().string());
  describe(f, false);
  f.Write();
  const std::string area = f.AreaBase(f.areas.front());
  ByteVector hdr = ReadBytes(area + ".HDR");
  StoreU32(hdr, 12 + 87, 5);
  WriteBytes(area + ".HDR", hdr);
  ASSERT_EQ(CrashRun(f.folder(), stopAt, kTime).exitCode, -1);
  const std::optional<msgbase::PostPlan> plan =
      run::PlanOf(JournalLines(f).back());
  ASSERT_TRUE(plan);
  const MessageBaseReader saved(backup.AreaBase(backup.areas.front()));
  const ReadHeader* report = saved.ByNumber(5);
  ASSERT_NE(report, nullptr);
  // The post was to take the report's records.
  ASSERT_EQ(plan->headerRecord, report->record);
  ASSERT_EQ(plan->textRecords.front(), report->blocks.front());
  for (const char* extension : {".HDR", ".MSG", ".MBR"}) {
    WriteBytes(area + extension,
               ReadBytes(backup.AreaBase(backup.areas.front()) + extension));
  }
  const auto texts = TextBytes(MessageBaseReader(area));

  const ProgramResult next = RunVeltar(f.folder(), "@2026-12-22 09:00:00");
  EXPECT_EQ(next.exitCode, 0) << next.errors;
  EXPECT_TRUE(next.errors.find("was not mended: record " +
                               std::to_string(report->record) +
                               " of MAIL.HDR holds message 5, numbered "
                               "before the post; nothing of MAIL was "
                               "changed") != std::string::npos)
      << next.errors;
  const MessageBaseReader mail(area);
  EXPECT_EQ(mail.Check(), std::vector<std::string>{});
  auto now = TextBytes(mail);
  for (const auto& [number, bytes] : texts) {
    EXPECT_TRUE(now[number] == bytes) << "message " << number << " changed";
  }
  const std::vector<text::JsonObject> healed =
      OfType(JournalLines(f), "healed");
  ASSERT_EQ(healed.size(), 1u);
  EXPECT_EQ(text::StringMember(healed.front(), "outcome"), "not mended");
  const std::string notice = plan->to + ": " + plan->subject;
  const std::vector<std::string> subjects = AddressedSubjects(mail);
  EXPECT_EQ(std::count(subjects.begin(), subjects.end(), notice), 1) << notice;
}

// The post line cut short names the data folder of the BBS it was made for:
// one of another BBS (a journal copied with its folder, put back from
// another's backup) is not this BBS's to mend. Nothing of MAIL changes, and
// the check before the night finds the post's remains.
TEST(EndToEndHealTest, APostOfAnotherBbsIsNotMended) {
  const std::vector<long> cuts = CutFirstPost();
  ASSERT_FALSE(cuts.empty());
  Bbs bbs;
  ASSERT_EQ(bbs.Crash(cuts.back()).exitCode, -1);
  const std::string path = bbs.f.File("VELTAR.JNL");
  std::string journal = ReadText(path);
  const std::size_t last = journal.rfind("\"type\":\"post\"");
  ASSERT_NE(last, std::string::npos);
  const std::size_t data = journal.find("\"data\":\"", last);
  ASSERT_NE(data, std::string::npos);
  const std::size_t end = journal.find('"', data + 8);
  journal.replace(data + 8, end - data - 8, "C:\\\\OTHER\\\\DATA\\\\");
  WriteBytes(path, ByteVector(journal.begin(), journal.end()));
  const auto before = std::vector<ByteVector>{ReadBytes(bbs.area() + ".HDR"),
                                              ReadBytes(bbs.area() + ".MSG"),
                                              ReadBytes(bbs.area() + ".MBR")};

  const ProgramResult next = RunVeltar(bbs.f.folder(), "@2026-12-22 09:00:00");
  EXPECT_TRUE(next.errors.find("was not mended: the journal records it for "
                               "the BBS of the data folder C:\\OTHER\\DATA\\, "
                               "not this one's (") != std::string::npos)
      << next.errors;
  const auto after = std::vector<ByteVector>{ReadBytes(bbs.area() + ".HDR"),
                                             ReadBytes(bbs.area() + ".MSG"),
                                             ReadBytes(bbs.area() + ".MBR")};
  EXPECT_TRUE(after == before) << "MAIL changed";
  // Only the information block was behind: the check stops the night.
  EXPECT_EQ(next.exitCode, 78) << next.errors;
  const std::vector<text::JsonObject> healed =
      OfType(JournalLines(bbs.f), "healed");
  ASSERT_EQ(healed.size(), 1u);
  EXPECT_EQ(text::StringMember(healed.front(), "outcome"), "not mended");
}

}  // namespace
}  // namespace veltar::testing
