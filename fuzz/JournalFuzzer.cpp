// The journal's readers over any bytes a crash or a hand could leave in
// VELTAR.JNL, on the simulated DOS.
//
// Input: the journal file as it stands. What must hold, else the target
// aborts:
// - Reading the end and reading the whole journal agree: the last night's
//   lines are the whole journal's last night's lines (from its first line
//   on, or from the first line of its night after another night's), unless
//   the end holds a line of a later format, which the whole journal skips.
// - Every line read back writes out again as one line that reads back the
//   same.
// - A line appended after whatever is there is the last line read back, and
//   the lines before it are still read as before.
// - A post's plan read from a line writes out again as a line that gives
//   the same plan; the post the last night leaves pending, carried into a
//   new night's first line, is read back from there as it was.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "run/Journal.h"
#include "run/PostLine.h"
#include "simdos/SimDos.h"
#include "text/Json.h"

namespace {

namespace member = veltar::run::journal::member;

using veltar::text::JsonObject;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "journal fuzzer: %s\n", what.c_str());
  std::abort();
}

constexpr std::string_view kPath = "VELTAR.JNL";

std::vector<JsonObject> Whole(veltar::dos::SimDos& dos) {
  std::vector<JsonObject> lines;
  int ignored = 0;
  if (veltar::run::StreamJournal(
          dos, kPath, std::nullopt,
          [&](JsonObject&& line) { lines.push_back(std::move(line)); },
          &ignored) != veltar::dos::kOk)
    Fail("the whole journal did not read");
  return lines;
}

std::vector<JsonObject> LastNight(const std::vector<JsonObject>& lines) {
  std::size_t from = 0;
  std::optional<veltar::dos::DosDate> night;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (veltar::run::BeginsNight(lines[i], night)) from = i;
    night = veltar::run::DateMember(lines[i], "night");
  }
  return std::vector<JsonObject>(lines.begin() + static_cast<long>(from),
                                 lines.end());
}

void RoundTrip(const JsonObject& line) {
  veltar::text::JsonWriter json(true);
  json.BeginObject();
  for (const auto& [name, value] : line) {
    json.Key(name);
    if (const auto* text = std::get_if<std::string>(&value)) {
      json.String(*text);
    } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
      json.Number(*number);
    } else {
      json.Bool(std::get<bool>(value));
    }
  }
  json.EndObject();
  const std::optional<JsonObject> again =
      veltar::text::ParseFlatObject(json.text());
  if (!again || *again != line) Fail("a line does not read back as written");
}

bool SamePlan(const veltar::msgbase::PostPlan& a,
              const veltar::msgbase::PostPlan& b) {
  return a.number == b.number && a.to == b.to && a.from == b.from &&
         a.subject == b.subject && a.headerRecord == b.headerRecord &&
         a.textRecords == b.textRecords && a.hdrFreeHead == b.hdrFreeHead &&
         a.hdrRecords == b.hdrRecords && a.msgFreeHead == b.msgFreeHead &&
         a.msgRecords == b.msgRecords && a.messageCount == b.messageCount &&
         a.highestNumber == b.highestNumber && a.firstNumber == b.firstNumber &&
         a.lastNumber == b.lastNumber;
}

JsonObject Read(const veltar::run::JournalLine& line) {
  const std::string text = line.Text();
  const std::optional<JsonObject> read = veltar::run::ParseJournalLine(
      std::string_view(text).substr(0, text.size() - 1));
  if (!read) Fail("a line written does not read");
  return *read;
}

void PlanRoundTrip(const JsonObject& line) {
  const std::optional<veltar::msgbase::PostPlan> plan =
      veltar::run::PlanOf(line);
  if (!plan) return;
  veltar::run::JournalLine again(veltar::run::journal::kPost, {2026, 12, 24});
  again.Add(member::kNumber, std::int64_t{plan->number});
  veltar::run::AddPlan(again, *plan);
  const std::optional<veltar::msgbase::PostPlan> read =
      veltar::run::PlanOf(Read(again));
  if (!read || !SamePlan(*read, *plan))
    Fail("a plan does not read back as written");
}

void CarryRoundTrip(const std::vector<JsonObject>& lastNight) {
  const std::optional<JsonObject> pending = veltar::run::PendingPost(lastNight);
  if (!pending) return;
  veltar::run::JournalLine night(veltar::run::journal::kNight, {2026, 12, 24});
  veltar::run::CarryPost(night, *pending);
  std::optional<JsonObject> carried = veltar::run::PendingPost({Read(night)});
  if (!carried) Fail("a carried post is not pending in the new night");
  JsonObject expected = *pending;
  expected.erase("v");
  carried->erase("v");
  if (*carried != expected) Fail("a carried post does not read back as it was");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  veltar::dos::SimDos dos;
  dos.PutFile(kPath, std::vector<std::uint8_t>(data, data + size));
  const std::vector<JsonObject> whole = Whole(dos);
  veltar::dos::DosError error = 0;
  const veltar::run::JournalTail tail =
      veltar::run::ReadJournalTail(dos, kPath, &error);
  if (error != veltar::dos::kOk) Fail("the end did not read");
  if (!tail.laterFormat && tail.lastNightLines != LastNight(whole))
    Fail("the end and the whole journal disagree on the last night");
  for (const JsonObject& line : whole) {
    RoundTrip(line);
    PlanRoundTrip(line);
  }
  CarryRoundTrip(tail.lastNightLines);

  const veltar::run::JournalLine added =
      veltar::run::JournalLine(veltar::run::journal::kEnd, {2026, 12, 24})
          .Add(member::kExit, std::int64_t{0});
  if (veltar::run::AppendJournalLine(dos, kPath, added) != veltar::dos::kOk)
    Fail("the append failed");
  std::vector<JsonObject> after = Whole(dos);
  if (after.empty()) Fail("the appended line is not read back");
  const std::string text = added.Text();
  if (after.back() != *veltar::run::ParseJournalLine(
                          std::string_view(text).substr(0, text.size() - 1)))
    Fail("the last line read back is not the one appended");
  after.pop_back();
  if (after != whole) Fail("the append changed the lines before it");
  return 0;
}
