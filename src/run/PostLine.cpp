/*
 * Turns the plan of a post into members of a journal line and back, and works out from a night's
 * lines which post was begun without an outcome. Writing and reading share one table of number
 * members, so the two stay in step. A pending post travels between nights: CarryPost puts its
 * members, prefixed, on a line, and PendingPost strips the prefix from a night's first line and
 * rebuilds a "post" object that PlanOf can read. PendingAtEnd chooses where that search starts.
 */
#include "run/PostLine.h"

#include <charconv>
#include <limits>
#include <utility>

#include "text/CodePage437.h"

namespace veltar::run {

using text::NumberMember;
using text::StringMember;

namespace {

namespace member = journal::member;

// The plan's whole-number members, in the order the line carries them.
struct NumberField {
  journal::Member name;
  std::int32_t msgbase::PostPlan::*field;
};
// Read by both AddPlan and PlanOf: a row added here is written to new lines and also required on
// reading, so a line without that member yields no plan at all.
constexpr NumberField kNumberFields[] = {
    {member::kHdrFreeHead, &msgbase::PostPlan::hdrFreeHead},
    {member::kHdrRecords, &msgbase::PostPlan::hdrRecords},
    {member::kMsgFreeHead, &msgbase::PostPlan::msgFreeHead},
    {member::kMsgRecords, &msgbase::PostPlan::msgRecords},
    {member::kMessageCount, &msgbase::PostPlan::messageCount},
    {member::kHighestNumber, &msgbase::PostPlan::highestNumber},
    {member::kFirstNumber, &msgbase::PostPlan::firstNumber},
    {member::kLastNumber, &msgbase::PostPlan::lastNumber},
};

// A value outside 32 bits counts as missing, since a cast would turn 2147483648 into another
// number and the plan would name a wrong record.
std::optional<std::int32_t> Int32Member(const JsonObject& line,
                                        std::string_view name) {
  const std::optional<std::int64_t> value = NumberMember(line, name);
  if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
      *value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*value);
}

// These types end a begun post in PendingAfter; a type not listed leaves the post pending.
bool IsOutcome(const std::string& type) {
  return type == journal::kNotice || type == journal::kNotPosted ||
         type == journal::kReport || type == journal::kHealed;
}

}  // namespace

// An empty list gives an empty text, which ParseNumberList reads back as an empty list, not as a
// garbled one.
std::string NumberList(const std::vector<std::int32_t>& numbers) {
  std::string text;
  for (std::int32_t number : numbers) {
    if (!text.empty()) text += ',';
    text += std::to_string(number);
  }
  return text;
}

// For "12,13" the first pass takes "12" and leaves "13"; the second finds no comma, takes the rest
// and stops.
std::optional<std::vector<std::int32_t>> ParseNumberList(
    std::string_view text) {
  std::vector<std::int32_t> numbers;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    std::int32_t number = 0;
    const auto [end, error] =
        std::from_chars(item.data(), item.data() + item.size(), number);
    // from_chars succeeds on "12x" and stops at the x, so the end must be checked too; a number
    // too large for 32 bits comes back as an error.
    if (error != std::errc() || end != item.data() + item.size() ||
        item.empty()) {
      return std::nullopt;
    }
    numbers.push_back(number);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
    // Without this, "12," would leave an empty text, and the loop would end as if the list were
    // whole.
    if (text.empty()) return std::nullopt;  // a comma at the end
  }
  return numbers;
}

// The message number is not added here, but PlanOf refuses a line without member::kNumber, so the
// caller has to put it on the line.
void AddPlan(JournalLine& line, const msgbase::PostPlan& plan) {
  line.Add(member::kHeaderRecord, std::int64_t{plan.headerRecord})
      .Add(member::kTextRecords, NumberList(plan.textRecords));
  for (const NumberField& number : kNumberFields)
    line.Add(number.name, std::int64_t{plan.*number.field});
  line.Add(member::kHdrBytes, std::int64_t{plan.hdrBytes})
      .Add(member::kMsgBytes, std::int64_t{plan.msgBytes});
  line.Add(member::kTo, plan.to)
      .Add(member::kFrom, plan.from)
      .Add(member::kSubject, plan.subject);
}

std::optional<msgbase::PostPlan> PlanOf(const JsonObject& line) {
  msgbase::PostPlan plan;
  const std::optional<std::int32_t> number = Int32Member(line, member::kNumber);
  const std::optional<std::int32_t> header =
      Int32Member(line, member::kHeaderRecord);
  const std::optional<std::string> text =
      StringMember(line, member::kTextRecords);
  const std::optional<std::string> to = StringMember(line, member::kTo);
  const std::optional<std::string> from = StringMember(line, member::kFrom);
  const std::optional<std::string> subject =
      StringMember(line, member::kSubject);
  if (!number || !header || !text || !to || !from || !subject)
    return std::nullopt;
  std::optional<std::vector<std::int32_t>> blocks = ParseNumberList(*text);
  if (!blocks) return std::nullopt;
  plan.number = *number;
  plan.headerRecord = *header;
  plan.textRecords = std::move(*blocks);
  plan.to = *to;
  plan.from = *from;
  plan.subject = *subject;
  for (const NumberField& field : kNumberFields) {
    const std::optional<std::int32_t> value = Int32Member(line, field.name);
    if (!value) return std::nullopt;
    plan.*field.field = *value;
  }
  // Unlike the members above, the byte sizes may be missing: an absent, negative or too large
  // value, such as 4294967296, becomes 0 and the plan still stands.
  for (const auto& [name, bytes] :
       {std::pair{member::kHdrBytes, &msgbase::PostPlan::hdrBytes},
        std::pair{member::kMsgBytes, &msgbase::PostPlan::msgBytes}}) {
    const std::int64_t value = NumberMember(line, name).value_or(0);
    plan.*bytes =
        value > 0 && value <= std::numeric_limits<std::uint32_t>::max()
            ? static_cast<std::uint32_t>(value)
            : 0;
  }
  return plan;
}

// Format and type belong to the line that carries the post, so they are left out; PendingPost sets
// the type again when it rebuilds the post.
void CarryPost(JournalLine& line, const JsonObject& post) {
  for (const auto& [name, value] : post) {
    if (name == member::kFormat.name() || name == member::kType.name())
      continue;
    line.AddPending(name, value);
  }
}

namespace {

// Order alone pairs a post with its outcome: an outcome clears whatever is open, and a later post
// replaces an earlier one. Post, notice, post leaves the second post open.
std::optional<JsonObject> PendingAfter(std::optional<JsonObject> open,
                                       const std::vector<JsonObject>& lines) {
  for (const JsonObject& line : lines) {
    const std::string type = TypeOf(line);
    if (type == journal::kPost) {
      open = line;
    } else if (IsOutcome(type)) {
      open.reset();
    }
  }
  return open;
}

}  // namespace

std::optional<JsonObject> PendingAtEnd(const JournalTail& tail) {
  if (!tail.firstLineLost) return PendingPost(tail.lastNightLines);
  // The lost first line may have carried a post, so the night before supplies the starting value,
  // which an outcome in the last night's lines can still clear.
  return PendingAfter(PendingPost(tail.nightBeforeLines), tail.lastNightLines);
}

std::optional<JsonObject> PendingPost(const std::vector<JsonObject>& lines) {
  std::optional<JsonObject> open;
  if (!lines.empty()) {
    JsonObject carried;
    for (const auto& [name, value] : lines.front())
      if (name.starts_with(kPendingPrefix))
        carried.emplace(name.substr(kPendingPrefix.size()), value);
    if (!carried.empty()) {
      // CarryPost dropped the type, so it is put back here to make the result look like an
      // ordinary "post" line.
      carried.insert_or_assign(std::string(member::kType.name()),
                               std::string(journal::kPost));
      open = std::move(carried);
    }
  }
  return PendingAfter(std::move(open), lines);
}

std::string DescribePost(const JsonObject& post) {
  return StringMember(post, member::kKind).value_or("post") + " to " +
         text::ShowHostText(StringMember(post, member::kUser).value_or("?")) +
         ", message " +
         std::to_string(NumberMember(post, member::kNumber).value_or(0));
}

std::string_view HealOutcomeName(msgbase::HealOutcome outcome) {
  switch (outcome) {
    case msgbase::HealOutcome::Completed:
      return "completed";
    case msgbase::HealOutcome::TakenBack:
      return "taken back";
    case msgbase::HealOutcome::NotMended:
      return "not mended";
    case msgbase::HealOutcome::NothingToDo:
      break;
  }
  return "nothing to do";
}

}  // namespace veltar::run
