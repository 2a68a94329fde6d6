// A post's plan on its journal line, read back as the next run reads it to
// mend the post, and which post a night's lines leave without an outcome.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/Journal.h"
#include "run/PostLine.h"

namespace veltar::run {
namespace {

namespace member = journal::member;

using text::NumberMember;
using text::StringMember;

dos::DosDate Day(int day) { return {2026, 12, static_cast<std::uint8_t>(day)}; }

JsonObject Read(const JournalLine& line) {
  const std::string text = line.Text();
  std::optional<JsonObject> read =
      ParseJournalLine(std::string_view(text).substr(0, text.size() - 1));
  EXPECT_TRUE(read) << text;
  return read.value_or(JsonObject{});
}

msgbase::PostPlan APlan() {
  msgbase::PostPlan plan;
  plan.number = 12;
  plan.to = "ANN \x82";  // a host text, byte for byte
  plan.from = "SYSOP NAME";
  plan.subject = "Your account expires on 12/29/26";
  plan.headerRecord = 9;
  plan.textRecords = {17, 4, 18};
  plan.hdrFreeHead = 9;
  plan.hdrRecords = 11;
  plan.msgFreeHead = 4;
  plan.msgRecords = 17;
  plan.messageCount = 10;
  plan.highestNumber = 11;
  plan.firstNumber = 2;
  plan.lastNumber = 11;
  return plan;
}

JournalLine PostLine(int day, const msgbase::PostPlan& plan) {
  JournalLine line(journal::kPost, Day(day));
  line.Add(member::kArea, "MAIL")
      .Add(member::kUser, "ANN")
      .Add(member::kRecord, std::int64_t{4})
      .Add(member::kKind, "notice")
      .Add(member::kNumber, std::int64_t{plan.number});
  AddPlan(line, plan);
  return line;
}

TEST(PostLineTest, ThePlanReadsBackAsItWasWritten) {
  const msgbase::PostPlan plan = APlan();
  const JsonObject line = Read(PostLine(22, plan));
  const std::optional<msgbase::PostPlan> read = PlanOf(line);
  ASSERT_TRUE(read);
  EXPECT_TRUE(*read == plan);
  EXPECT_EQ(StringMember(line, "textRecords"), "17,4,18");
  // The fields the readers of earlier lines know stay as they were.
  EXPECT_EQ(StringMember(line, "user"), "ANN");
  EXPECT_EQ(NumberMember(line, "record"), 4);
  EXPECT_EQ(StringMember(line, "kind"), "notice");
  EXPECT_EQ(NumberMember(line, "number"), 12);
}

TEST(PostLineTest, ALineWithoutAWholePlanHasNone) {
  // An earlier version's post line: no plan at all.
  JournalLine old(journal::kPost, Day(22));
  old.Add(member::kUser, "ANN")
      .Add(member::kKind, "notice")
      .Add(member::kNumber, std::int64_t{5});
  EXPECT_FALSE(PlanOf(Read(old)));
  // One member missing, or of the wrong type, or a garbled record list.
  JsonObject line = Read(PostLine(22, APlan()));
  for (const char* name : {"headerRecord", "msgFreeHead", "lastNumber", "to"}) {
    JsonObject cut = line;
    cut.erase(cut.find(name));
    EXPECT_FALSE(PlanOf(cut)) << name;
  }
  JsonObject wrong = line;
  wrong.insert_or_assign("hdrRecords", std::string("11"));
  EXPECT_FALSE(PlanOf(wrong));
  wrong = line;
  wrong.insert_or_assign("number", std::int64_t{1} << 40);
  EXPECT_FALSE(PlanOf(wrong));
  for (const char* list : {"17,,18", "17,", ",17", "17;18", "x"}) {
    JsonObject garbled = line;
    garbled.insert_or_assign("textRecords", std::string(list));
    EXPECT_FALSE(PlanOf(garbled)) << list;
  }
}

TEST(PostLineTest, NumberListsRoundTrip) {
  for (const std::vector<std::int32_t>& numbers :
       {std::vector<std::int32_t>{}, {7}, {17, 4, 18}, {-1, 2147483647}}) {
    EXPECT_EQ(ParseNumberList(NumberList(numbers)), numbers);
  }
}

TEST(PostLineTest, ThePendingPostIsTheLastOneWithoutAnOutcome) {
  const JsonObject night = Read(JournalLine(journal::kNight, Day(22)));
  const JsonObject post = Read(PostLine(22, APlan()));
  auto line = [](std::string_view type) {
    return Read(JournalLine(type, Day(22)).Add(member::kUser, "ANN"));
  };
  struct Case {
    const char* what;
    std::vector<JsonObject> lines;
    bool pending;
  };
  const std::vector<Case> cases = {
      {"no post", {night, line(journal::kExpiry)}, false},
      {"posted", {night, post, line(journal::kNotice)}, false},
      {"refused inside", {night, post, line(journal::kNotPosted)}, false},
      {"report mailed", {night, post, line(journal::kReport)}, false},
      {"healed", {night, post, line(journal::kHealed)}, false},
      {"cut short", {night, post}, true},
      {"cut short after an expiry",
       {night, post, line(journal::kExpiry)},
       true},
      {"cut short after a notice",
       {night, post, line(journal::kNotice), post},
       true},
  };
  for (const Case& c : cases) {
    const std::optional<JsonObject> pending = PendingPost(c.lines);
    EXPECT_EQ(pending.has_value(), c.pending) << c.what;
    if (pending) {
      EXPECT_TRUE(PlanOf(*pending).value_or(msgbase::PostPlan{}) == APlan())
          << c.what;
    }
  }
  EXPECT_FALSE(PendingPost({}));
}

TEST(PostLineTest, ANewNightsFirstLineCarriesAPendingPost) {
  const JsonObject post = Read(PostLine(21, APlan()));
  JournalLine night(journal::kNight, Day(23));
  night.Add(member::kLastDone, "2026-12-20");
  CarryPost(night, post);
  const JsonObject first = Read(night);
  // The night's own members are untouched.
  EXPECT_EQ(StringMember(first, "night"), "2026-12-23");
  EXPECT_EQ(StringMember(first, "type"), "night");
  EXPECT_EQ(StringMember(first, "pending.night"), "2026-12-21");

  const std::optional<JsonObject> carried = PendingPost({first});
  ASSERT_TRUE(carried);
  EXPECT_EQ(TypeOf(*carried), "post");
  EXPECT_EQ(StringMember(*carried, "night"), "2026-12-21");
  EXPECT_EQ(DescribePost(*carried), "notice to ANN, message 12");
  EXPECT_TRUE(PlanOf(*carried).value_or(msgbase::PostPlan{}) == APlan());
  // Healed in the new night, it is pending no more.
  const JsonObject healed = Read(JournalLine(journal::kHealed, Day(23)));
  EXPECT_FALSE(PendingPost({first, healed}));
}

// A member carried goes back as it was read, whatever its name: one that
// already bears the prefix (a line of an earlier version, or a damaged one)
// is no host text under it, and its bytes come back as they were.
TEST(PostLineTest, ACarriedMemberReadsBackAsItWasWhateverItsName) {
  JsonObject post = Read(PostLine(21, APlan()));
  post.emplace("pending.subject", std::string("expires \x88\x91"));
  post.emplace("odd\x91name", std::string("\x82"));
  JournalLine night(journal::kNight, Day(23));
  CarryPost(night, post);
  const std::optional<JsonObject> carried = PendingPost({Read(night)});
  ASSERT_TRUE(carried);
  JsonObject expected = post;
  expected.erase("v");
  EXPECT_EQ(*carried, expected);
}

}  // namespace
}  // namespace veltar::run
