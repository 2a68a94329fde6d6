// veltar-bbs history and status: the journal VELTAR.JNL read back.
#include <algorithm>
#include <unordered_set>
#include <vector>

#include "dos/Assert.h"
#include "dos/Halt.h"
#include "run/Calendar.h"
#include "run/Journal.h"
#include "run/PostLine.h"
#include "text/CodePage437.h"
#include "text/Json.h"
#include "tool/Commands.h"

namespace veltar::tool {

namespace member = run::journal::member;

using text::HostJsonString;

namespace {

using text::JsonObject;
using text::NumberMember;
using text::StringMember;

// One run's part of a night: from its first line (the night's, or the
// "resumed" line of a run that went on with it) to the line before the
// next part.
struct NightPart {
  std::size_t begin = 0;  // into NightRecord::lines
  std::size_t end = 0;
};

// One night as the journal holds it, every run of it together: its lines
// in the journal's order, and the part each run wrote.
struct NightRecord {
  dos::DosDate night{};
  std::vector<JsonObject> lines;
  std::vector<NightPart> parts;
};

bool IsFirstLine(const std::string& type) {
  return type == run::journal::kNight || type == run::journal::kSkipped;
}

// A member of a line as the listing shows it: a host text's bytes as their
// characters, the run's own text (and whatever raw byte an older journal
// holds in it) as a terminal takes it.
std::string Text(const JsonObject& line, std::string_view name) {
  const std::string text = StringMember(line, name).value_or("");
  return run::IsHostMember(name) ? text::ShowHostText(text)
                                 : text::ForTerminal(text, true);
}

// What became of one run's part: its last end line says.
std::string Outcome(const NightRecord& record, const NightPart& part,
                    bool* done = nullptr) {
  if (done != nullptr) *done = false;
  const JsonObject& first = record.lines[part.begin];
  if (run::TypeOf(first) == run::journal::kSkipped) {
    if (done != nullptr) *done = true;
    return "skipped (" + Text(first, member::kReason) + ")";
  }
  for (std::size_t i = part.end; i-- > part.begin;) {
    const JsonObject& line = record.lines[i];
    if (run::TypeOf(line) != run::journal::kEnd) continue;
    const std::int64_t code = NumberMember(line, member::kExit).value_or(-1);
    const bool whole = run::FlagMember(line, member::kDone);
    if (done != nullptr) *done = whole;
    return (whole                  ? "done"
            : code == kPartialExit ? "done in part"
                                   : "failed") +
           std::string(" (exit ") + std::to_string(code) + ")";
  }
  return "cut short (no end recorded)";
}

// The night's outcome: done once a run of it was (a later run again, or
// of its overdue accounts alone, leaves it done), else the last run's.
std::string Outcome(const NightRecord& record) {
  std::string last;
  std::string whole;
  for (const NightPart& part : record.parts) {
    bool done = false;
    last = Outcome(record, part, &done);
    if (done) whole = last;
  }
  return whole.empty() ? last : whole;
}

std::string Number(const JsonObject& line, std::string_view name) {
  return std::to_string(NumberMember(line, name).value_or(0));
}

// One line of what a night did, for the text listing; empty for lines that
// only mark progress.
std::string Deed(const JsonObject& line) {
  const std::string type = run::TypeOf(line);
  const std::string who = Text(line, member::kUser) + " (record " +
                          Number(line, member::kRecord) + ")";
  if (type == run::journal::kNotice) {
    const std::string days = Number(line, member::kDaysAhead);
    return "notice to " + who + ": expires " + Text(line, member::kExpires) +
           ", " + days + (days == "1" ? " day" : " days") + " ahead, message " +
           Number(line, member::kNumber) + " id " + Number(line, member::kId);
  }
  if (type == run::journal::kNotPosted) {
    return Text(line, member::kKind) + " to " + Text(line, member::kUser) +
           " not posted: " + Text(line, member::kReason);
  }
  if (type == run::journal::kStale) {
    return "notice to " + who + " not sent: " +
           (StringMember(line, member::kCause)
                ? Text(line, member::kReason)
                : "expired " + Text(line, member::kExpires) +
                      " before the night was caught up");
  }
  if (type == run::journal::kExpiry) {
    return "expiry of " + who + ": " + Text(line, member::kOld) + " -> " +
           Text(line, member::kNew) +
           (line.contains(member::kOverdue.name())
                ? " (overdue, without notice)"
                : "");
  }
  if (type == run::journal::kReport) {
    return "report mailed to " + Text(line, member::kUser) + ": message " +
           Number(line, member::kNumber);
  }
  if (type == run::journal::kDamaged) {
    const bool stop = run::FlagMember(line, member::kStopped);
    return "MAIL damaged: " + Number(line, member::kProblems) +
           " problems a post would build on (first: " +
           Text(line, member::kFirst) + "); " +
           (stop ? "the night stopped before its first change"
                 : "the night went on despite it (--despite-damage)");
  }
  if (type == run::journal::kHealed) {
    std::string deed = "post cut short (" + Text(line, member::kKind) + " to " +
                       Text(line, member::kUser) + ", message " +
                       Number(line, member::kNumber) +
                       "): " + Text(line, member::kOutcome);
    if (const auto undone = StringMember(line, member::kUndone))
      deed += " (" + Text(line, member::kUndone) + ")";
    return deed;
  }
  return "";
}

// Names match as the member tree matches them: in ASCII upper case.
std::string Upper(std::string text) {
  // Bytes outside a to z stay as they are, so accented letters of code page 437 match only in the
  // same case.
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

bool IsUser(const JsonObject& line, const std::string& user) {
  const std::optional<std::string> name = StringMember(line, member::kUser);
  return name && Upper(*name) == Upper(user);
}

bool Touches(const NightRecord& record, const std::string& user) {
  for (const JsonObject& line : record.lines)
    if (IsUser(line, user)) return true;
  return false;
}

void WriteValue(text::JsonWriter& json, std::string_view name,
                const text::JsonValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    if (run::IsHostMember(name)) {
      HostJsonString(json, *text);
    } else {
      // An older journal's raw bytes come out as their characters too.
      ShownString(json, *text);
    }
  } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
    json.Number(*number);
  } else {
    json.Bool(std::get<bool>(value));
  }
}

// The listing, one night at a time: a night's heading needs its last lines.
class HistoryListing {
 public:
  HistoryListing(dos::Dos& dos, Output& out, const HistoryOptions& options)
      : shown_(dos, false), out_(out), options_(options) {}

  void Begin();
  void Show(const NightRecord& record);
  void End();

 private:
  bool Listed(const NightRecord& record) const;
  void ShowJson(const NightRecord& record);
  // The night's lines, each as read; how many of them each part lists.
  std::vector<int> JsonLines(const NightRecord& record);
  void JsonParts(const NightRecord& record, const std::vector<int>& listedOf);
  void ShowText(const NightRecord& record);
  std::string Heading(const NightRecord& record) const;
  std::string PartLine(const NightRecord& record, const NightPart& part) const;

  const HostText shown_;
  Output& out_;
  const HistoryOptions& options_;
  text::JsonWriter json_;
};

void HistoryListing::Begin() {
  if (!options_.json) return;
  json_.BeginObject();
  json_.Member("version", kJsonVersion);
  json_.Key("nights");
  json_.BeginArray();
}

void HistoryListing::End() {
  if (!options_.json) return;
  json_.EndArray();
  json_.EndObject();
  out_.Write(json_.Take());
}

bool HistoryListing::Listed(const NightRecord& record) const {
  return !(options_.since &&
           run::DaysFrom(*options_.since, record.night) < 0) &&
         !(options_.user && !Touches(record, *options_.user));
}

void HistoryListing::Show(const NightRecord& record) {
  VELTAR_ASSERT(!record.parts.empty());
  if (!Listed(record)) return;
  if (options_.json) {
    ShowJson(record);
  } else {
    ShowText(record);
  }
}

void HistoryListing::ShowJson(const NightRecord& record) {
  json_.BeginObject();
  json_.Member("night", run::IsoDate(record.night));
  json_.Member("outcome", Outcome(record));
  json_.Key("lines");
  json_.BeginArray();
  const std::vector<int> listedOf = JsonLines(record);
  json_.EndArray();
  // Each run of the night: its start, options and outcome, and how many of
  // the lines above are its own.
  json_.Key("parts");
  json_.BeginArray();
  JsonParts(record, listedOf);
  json_.EndArray();
  json_.EndObject();
  out_.Write(json_.Take());
}

std::vector<int> HistoryListing::JsonLines(const NightRecord& record) {
  std::vector<int> listedOf(record.parts.size(), 0);
  for (std::size_t i = 0; i < record.lines.size(); ++i) {
    const JsonObject& line = record.lines[i];
    if (options_.user && StringMember(line, member::kUser) &&
        !IsUser(line, *options_.user))
      continue;
    for (std::size_t p = 0; p < record.parts.size(); ++p)
      if (i >= record.parts[p].begin && i < record.parts[p].end) {
        ++listedOf[p];
      }
    json_.BeginObject();
    for (const auto& [name, value] : line) {
      json_.Key(name);
      WriteValue(json_, name, value);
    }
    json_.EndObject();
  }
  return listedOf;
}

void HistoryListing::JsonParts(const NightRecord& record,
                               const std::vector<int>& listedOf) {
  for (std::size_t p = 0; p < record.parts.size(); ++p) {
    const NightPart& part = record.parts[p];
    const JsonObject& first = record.lines[part.begin];
    json_.BeginObject();
    if (const auto started = StringMember(first, member::kStarted))
      json_.Member("started", *started);
    if (const auto given = StringMember(first, member::kOptions))
      ShownMember(json_, "options", *given);
    json_.Member("outcome", Outcome(record, part));
    json_.Member("lines", std::int64_t{listedOf[p]});
    json_.EndObject();
  }
}

std::string HistoryListing::Heading(const NightRecord& record) const {
  const NightPart& firstPart = record.parts.front();
  std::string heading = run::IsoDate(record.night) + "  " + Outcome(record);
  if (record.parts.size() > 1) {
    heading += ", in " + std::to_string(record.parts.size()) + " runs";
  } else if (const auto given =
                 StringMember(record.lines[firstPart.begin], member::kOptions);
             given && !given->empty()) {
    heading +=
        ", options " + Text(record.lines[firstPart.begin], member::kOptions);
  }
  return heading;
}

std::string HistoryListing::PartLine(const NightRecord& record,
                                     const NightPart& part) const {
  const JsonObject& first = record.lines[part.begin];
  std::string run = "  run";
  if (const auto started = StringMember(first, member::kStarted))
    run += " at " + started->substr(started->find('T') + 1);
  if (run::TypeOf(first) == run::journal::kResumed) run += ", resumed";
  if (const auto given = StringMember(first, member::kOptions);
      given && !given->empty())
    run += ", options " + Text(first, member::kOptions);
  return run + ": " + Outcome(record, part);
}

void HistoryListing::ShowText(const NightRecord& record) {
  out_.Line(shown_.Line(Heading(record)));
  const bool inRuns = record.parts.size() > 1;
  // A line recorded twice (a crash between it and the next) is one deed.
  std::unordered_set<std::string> said;
  for (const NightPart& part : record.parts) {
    if (inRuns) out_.Line(shown_.Line(PartLine(record, part)));
    for (std::size_t i = part.begin; i < part.end; ++i) {
      const JsonObject& line = record.lines[i];
      if (options_.user && !IsUser(line, *options_.user)) continue;
      const std::string deed = Deed(line);
      if (deed.empty()) continue;
      if (!said.insert(deed).second) continue;
      out_.Line(shown_.Line((inRuns ? "    " : "  ") + deed));
    }
  }
}

// Gathers the journal's lines night by night. The runs of a night that
// follow each other are one entry, each run a part of it (a night cut short
// and resumed, run again, its overdue accounts expired later); a line of
// another night with no first line before it (a journal rotated in the
// middle of a night) begins a part of its own.
class NightGatherer {
 public:
  explicit NightGatherer(HistoryListing& listing) : listing_(listing) {}

  void Take(JsonObject&& line) {
    const std::string type = run::TypeOf(line);
    const dos::DosDate date = *run::DateMember(line, member::kNight);
    if (night_ && run::DaysFrom(night_->night, date) != 0) Finish();
    if (!night_) night_.emplace(NightRecord{date, {}, {}});
    const bool newPart =
        night_->parts.empty() || IsFirstLine(type) ||
        type == run::journal::kResumed ||
        (run::TypeOf(night_->lines.back()) == run::journal::kEnd &&
         type != run::journal::kEnd);
    if (newPart) {
      night_->parts.push_back({night_->lines.size(), night_->lines.size()});
    }
    night_->lines.push_back(std::move(line));
    night_->parts.back().end = night_->lines.size();
  }

  // The night gathered so far goes to the listing.
  void Finish() {
    if (!night_) return;
    listing_.Show(*night_);
    night_.reset();
  }

 private:
  HistoryListing& listing_;
  std::optional<NightRecord> night_;
};

}  // namespace

int ShowHistory(dos::Dos& dos, Output& out, const Reporter& reporter,
                const HistoryOptions& options) {
  HistoryListing listing(dos, out, options);
  listing.Begin();
  NightGatherer nights(listing);
  int ignored = 0;
  const dos::DosError error = run::StreamJournal(
      dos, run::kJournalFile, options.since,
      [&](JsonObject&& line) { nights.Take(std::move(line)); }, &ignored);
  if (error != dos::kOk && error != dos::kFileNotFound) {
    reporter.Say(dos::Severity::Error, std::string(run::kJournalFile) +
                                           ": cannot be read (DOS error " +
                                           std::to_string(error) + ")");
    return kUnreadableExit;
  }
  nights.Finish();
  listing.End();
  return 0;
}

namespace {

// What `veltar-bbs status` tells, as it is gathered.
struct StatusFound {
  int code = kStatusOk;
  std::string text;
  int missed = 0;
  bool tonightDone = false;
  std::string tonight;
  bool clockBehind = false;
  // The accounts the host will never act on again unless asked; none when
  // they could not be counted.
  std::optional<std::int64_t> overdue;

  void AtLeast(int level) { code = std::max(code, level); }
};

// What tonight is, from the last night recorded: "done", "failed", "cut
// short" or "not yet run".
std::string Tonight(const run::JournalTail& tail, const dos::DosDate& today,
                    bool done, bool failed) {
  if (done) return "done";
  if (run::DaysFrom(*tail.lastNight, today) == 0 && !tail.lastNightFinished())
    return failed ? "failed" : "cut short";
  return "not yet run";
}

// The nights the journal records, up to today.
void NightsStatus(const run::JournalTail& tail, const dos::DosDate& today,
                  StatusFound& found) {
  VELTAR_ASSERT(tail.lastNight.has_value());
  found.tonightDone = tail.IsDone(today) && tail.SkippedOf(today) == nullptr;
  // Nights before today not done; tonight's may still be ahead.
  const dos::DosDate from =
      tail.lastDone ? run::NextDay(*tail.lastDone) : *tail.lastNight;
  found.missed = std::max(0, run::DaysFrom(from, today));
  const bool unfinished = !tail.lastNightFinished();
  found.clockBehind =
      tail.latestNight && run::DaysFrom(today, *tail.latestNight) > 0;
  std::string& text = found.text;
  text = tail.lastDone ? "last night done " + run::IsoDate(*tail.lastDone)
                       : std::string("no night done yet");
  if (tail.lastExitCode) {
    text += ", last exit code " + std::to_string(*tail.lastExitCode);
  }
  if (unfinished) {
    text += ", the night of " + run::IsoDate(*tail.lastNight) +
            (tail.lastExitCode ? " did not finish" : " has no end recorded");
  }
  if (found.missed > 0) {
    text += ", " + std::to_string(found.missed) +
            (found.missed == 1 ? " night missed" : " nights missed");
  }
  const bool failed = unfinished && tail.lastExitCode &&
                      *tail.lastExitCode != 0 &&
                      *tail.lastExitCode != kPartialExit;
  if (found.clockBehind) {
    // Nights ahead of the clock: what tonight is cannot be told.
    text += ", the clock says " + run::IsoDate(today) +
            ", before the last night recorded (" +
            run::IsoDate(*tail.latestNight) + ")";
  } else {
    found.tonight = Tonight(tail, today, found.tonightDone, failed);
    text += ", tonight " + found.tonight;
    if (found.tonight == "failed" ||
        (found.tonight == "cut short" && tail.lastExitCode))
      text += " (exit " + std::to_string(*tail.lastExitCode) + ")";
  }
  if (failed) {
    found.AtLeast(kStatusCritical);
  } else if (unfinished || found.missed > 0 || found.clockBehind) {
    found.AtLeast(kStatusWarning);
  }
}

// The journal's part: a journal that cannot be read, of a later format or
// without a night, or the nights it records.
StatusFound JournalStatus(const run::JournalTail& tail, dos::DosError error,
                          const dos::DosDate& today) {
  StatusFound found;
  if (error != dos::kOk) {
    found.code = kStatusUnknown;
    found.text = std::string(run::kJournalFile) +
                 " cannot be read (DOS error " + std::to_string(error) + ")";
  } else if (tail.laterFormat) {
    // Every run stops at it until a newer version runs.
    found.code = kStatusCritical;
    found.text = std::string(run::kJournalFile) + ": the line at byte " +
                 std::to_string(tail.laterFormatAt) +
                 " is of a later format (" + std::to_string(*tail.laterFormat) +
                 "); this version's runs stop, nothing is done";
  } else if (!tail.lastNight) {
    found.code = kStatusUnknown;
    found.text = std::string(run::kJournalFile) +
                 (tail.exists ? " holds no night" : " is missing") +
                 ": no run is recorded";
  } else {
    NightsStatus(tail, today, found);
  }
  return found;
}

// The accounts overdue, counted in USER.SL2.
void OverdueStatus(Session& session, const dos::DosDate& today,
                   StatusFound& found) {
  std::string why;
  try {
    std::int64_t counted = 0;
    if (const dos::Status status = CountOverdue(session, today, &counted);
        status) {
      found.overdue = counted;
    } else {
      why = status.Line(session.dos);
    }
  } catch (const dos::Stop& stop) {
    // CONFIG.SL2 is read first: the stop names what it could not read.
    why = stop.runError ? dos::RunErrorLine(*stop.runError)
                        : "USER.SL2 could not be read";
  }
  if (found.overdue && *found.overdue > 0) {
    found.text +=
        ", " + std::to_string(*found.overdue) +
        (*found.overdue == 1 ? " account overdue" : " accounts overdue") +
        " (veltar-bbs users --overdue)";
    if (found.code != kStatusUnknown) found.AtLeast(kStatusWarning);
  } else if (!found.overdue) {
    found.text += ", overdue accounts not counted (" + why + ")";
  }
}

constexpr const char* kStatusNames[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};

void WriteStatusJson(Output& out, const run::JournalTail& tail,
                     const StatusFound& found) {
  text::JsonWriter writer;
  writer.BeginObject();
  writer.Member("version", kJsonVersion);
  writer.Member("status", kStatusNames[found.code]);
  writer.Member("code", found.code);
  writer.Utf8Member("text", found.text);
  if (tail.lastDone) writer.Member("lastDone", run::IsoDate(*tail.lastDone));
  if (tail.lastNight) writer.Member("lastNight", run::IsoDate(*tail.lastNight));
  if (tail.lastExitCode) writer.Member("lastExit", *tail.lastExitCode);
  writer.Member("missedNights", found.missed);
  writer.Member("tonightDone", found.tonightDone);
  if (!found.tonight.empty()) writer.Member("tonight", found.tonight);
  writer.Member("clockBehind", found.clockBehind);
  writer.Key("overdue");
  if (found.overdue) {
    writer.Number(*found.overdue);
  } else {
    writer.Null();
  }
  writer.EndObject();
  out.Write(writer.Take());
}

}  // namespace

int ShowStatus(dos::Dos& dos, Session& session, Output& out, bool json) {
  dos::DosError error = dos::kOk;
  const run::JournalTail tail =
      run::ReadJournalTail(dos, run::kJournalFile, &error);
  const dos::DosDate today = dos.GetDate();
  StatusFound found = JournalStatus(tail, error, today);
  OverdueStatus(session, today, found);
  if (json) {
    WriteStatusJson(out, tail, found);
  } else {
    out.Line(std::string("VELTAR ") + kStatusNames[found.code] + " - " +
             found.text);
  }
  return found.code;
}

}  // namespace veltar::tool
