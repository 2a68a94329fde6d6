// veltar-bbs history and status: the journal VELTAR.JNL read back.
#include <algorithm>
#include <vector>

#include "dos/Halt.h"
#include "run/Calendar.h"
#include "run/Journal.h"
#include "run/PostLine.h"
#include "text/CodePage437.h"
#include "text/Json.h"
#include "tool/Commands.h"

namespace veltar::tool {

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
    return "skipped (" + Text(first, "reason") + ")";
  }
  for (std::size_t i = part.end; i-- > part.begin;) {
    const JsonObject& line = record.lines[i];
    if (run::TypeOf(line) != run::journal::kEnd) continue;
    const std::int64_t code = NumberMember(line, "exit").value_or(-1);
    const auto found = line.find("done");
    const bool whole =
        found != line.end() && found->second == text::JsonValue{true};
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
  const std::string who =
      Text(line, "user") + " (record " + Number(line, "record") + ")";
  if (type == run::journal::kNotice) {
    const std::string days = Number(line, "daysAhead");
    return "notice to " + who + ": expires " + Text(line, "expires") + ", " +
           days + (days == "1" ? " day" : " days") + " ahead, message " +
           Number(line, "number") + " id " + Number(line, "id");
  }
  if (type == run::journal::kNotPosted) {
    return Text(line, "kind") + " to " + Text(line, "user") +
           " not posted: " + Text(line, "reason");
  }
  if (type == run::journal::kStale) {
    return "notice to " + who + " not sent: " +
           (StringMember(line, "cause")
                ? Text(line, "reason")
                : "expired " + Text(line, "expires") +
                      " before the night was caught up");
  }
  if (type == run::journal::kExpiry) {
    return "expiry of " + who + ": " + Text(line, "old") + " -> " +
           Text(line, "new") +
           (line.contains("overdue") ? " (overdue, without notice)" : "");
  }
  if (type == run::journal::kReport) {
    return "report mailed to " + Text(line, "user") + ": message " +
           Number(line, "number");
  }
  if (type == run::journal::kDamaged) {
    const auto stopped = line.find("stopped");
    const bool stop =
        stopped != line.end() && stopped->second == text::JsonValue{true};
    return "MAIL damaged: " + Number(line, "problems") +
           " problems a post would build on (first: " + Text(line, "first") +
           "); " +
           (stop ? "the night stopped before its first change"
                 : "the night went on despite it (--despite-damage)");
  }
  if (type == run::journal::kHealed) {
    std::string deed = "post cut short (" + Text(line, "kind") + " to " +
                       Text(line, "user") + ", message " +
                       Number(line, "number") + "): " + Text(line, "outcome");
    if (const auto undone = StringMember(line, "undone"))
      deed += " (" + Text(line, "undone") + ")";
    return deed;
  }
  return "";
}

// Names match as the member tree matches them: in ASCII upper case.
std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

bool IsUser(const JsonObject& line, const std::string& user) {
  const std::optional<std::string> name = StringMember(line, "user");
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
      json.Utf8String(text::ForTerminal(*text, true));
    }
  } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
    json.Number(*number);
  } else {
    json.Bool(std::get<bool>(value));
  }
}

}  // namespace

int ShowHistory(dos::Dos& dos, Output& out, const Reporter& reporter,
                const HistoryOptions& options) {
  const HostText shown(dos, false);
  text::JsonWriter json;
  if (options.json) {
    json.BeginObject();
    json.Member("version", kJsonVersion);
    json.Key("nights");
    json.BeginArray();
  }
  // One night at a time: its heading needs its last lines.
  auto show = [&](const NightRecord& record) {
    if ((options.since && run::DaysFrom(*options.since, record.night) < 0) ||
        (options.user && !Touches(record, *options.user))) {
      return;
    }
    if (options.json) {
      json.BeginObject();
      json.Member("night", run::IsoDate(record.night));
      json.Member("outcome", Outcome(record));
      json.Key("lines");
      json.BeginArray();
      std::vector<int> listedOf(record.parts.size(), 0);
      for (std::size_t i = 0; i < record.lines.size(); ++i) {
        const JsonObject& line = record.lines[i];
        if (options.user && StringMember(line, "user") &&
            !IsUser(line, *options.user))
          continue;
        for (std::size_t p = 0; p < record.parts.size(); ++p)
          if (i >= record.parts[p].begin && i < record.parts[p].end) {
            ++listedOf[p];
          }
        json.BeginObject();
        for (const auto& [name, value] : line) {
          json.Key(name);
          WriteValue(json, name, value);
        }
        json.EndObject();
      }
      json.EndArray();
      // Each run of the night: its start, options and outcome, and how
      // many of the lines above are its own.
      json.Key("parts");
      json.BeginArray();
      for (std::size_t p = 0; p < record.parts.size(); ++p) {
        const NightPart& part = record.parts[p];
        const JsonObject& first = record.lines[part.begin];
        json.BeginObject();
        if (const auto started = StringMember(first, "started"))
          json.Member("started", *started);
        if (const auto given = StringMember(first, "options"))
          json.Utf8Member("options", *given);
        json.Member("outcome", Outcome(record, part));
        json.Member("lines", std::int64_t{listedOf[p]});
        json.EndObject();
      }
      json.EndArray();
      json.EndObject();
      out.Write(json.Take());
      return;
    }
    const NightPart& firstPart = record.parts.front();
    std::string heading = run::IsoDate(record.night) + "  " + Outcome(record);
    if (record.parts.size() > 1) {
      heading += ", in " + std::to_string(record.parts.size()) + " runs";
    } else if (const auto given =
                   StringMember(record.lines[firstPart.begin], "options");
               given && !given->empty()) {
      heading += ", options " + Text(record.lines[firstPart.begin], "options");
    }
    out.Line(shown.Line(heading));
    // A line recorded twice (a crash between it and the next) is one deed.
    std::vector<std::string> said;
    for (const NightPart& part : record.parts) {
      if (record.parts.size() > 1) {
        const JsonObject& first = record.lines[part.begin];
        std::string run = "  run";
        if (const auto started = StringMember(first, "started"))
          run += " at " + started->substr(started->find('T') + 1);
        if (run::TypeOf(first) == run::journal::kResumed) run += ", resumed";
        if (const auto given = StringMember(first, "options");
            given && !given->empty())
          run += ", options " + Text(first, "options");
        out.Line(shown.Line(run + ": " + Outcome(record, part)));
      }
      for (std::size_t i = part.begin; i < part.end; ++i) {
        const JsonObject& line = record.lines[i];
        if (options.user && !IsUser(line, *options.user)) continue;
        const std::string deed = Deed(line);
        if (deed.empty()) continue;
        if (std::find(said.begin(), said.end(), deed) != said.end()) continue;
        said.push_back(deed);
        out.Line(shown.Line((record.parts.size() > 1 ? "    " : "  ") + deed));
      }
    }
  };
  std::optional<NightRecord> night;
  int ignored = 0;
  const dos::DosError error = run::StreamJournal(
      dos, run::kJournalFile, options.since,
      [&](JsonObject&& line) {
        const std::string type = run::TypeOf(line);
        const dos::DosDate date = *run::DateMember(line, "night");
        // The runs of a night that follow each other are one entry, each
        // run a part of it (a night cut short and resumed, run again, its
        // overdue accounts expired later); a line of another night with no
        // first line before it (a journal rotated in the middle of a night)
        // begins a part of its own.
        if (night && run::DaysFrom(night->night, date) != 0) {
          show(*night);
          night.reset();
        }
        if (!night) night.emplace(NightRecord{date, {}, {}});
        const bool newPart =
            night->parts.empty() || IsFirstLine(type) ||
            type == run::journal::kResumed ||
            (run::TypeOf(night->lines.back()) == run::journal::kEnd &&
             type != run::journal::kEnd);
        if (newPart) {
          night->parts.push_back({night->lines.size(), night->lines.size()});
        }
        night->lines.push_back(std::move(line));
        night->parts.back().end = night->lines.size();
      },
      &ignored);
  if (error != dos::kOk && error != dos::kFileNotFound) {
    reporter.Say(dos::Severity::Error, std::string(run::kJournalFile) +
                                           ": cannot be read (DOS error " +
                                           std::to_string(error) + ")");
    return kUnreadableExit;
  }
  if (night) show(*night);
  if (options.json) {
    json.EndArray();
    json.EndObject();
    out.Write(json.Take());
  }
  return 0;
}

int ShowStatus(dos::Dos& dos, Session& session, Output& out, bool json) {
  dos::DosError error = dos::kOk;
  const run::JournalTail tail =
      run::ReadJournalTail(dos, run::kJournalFile, &error);
  const dos::DosDate today = dos.GetDate();
  int code = kStatusOk;
  std::string text;
  int missed = 0;
  bool tonightDone = false;
  std::string tonight;
  bool clockBehind = false;
  auto atLeast = [&](int level) { code = std::max(code, level); };
  if (error != dos::kOk) {
    code = kStatusUnknown;
    text = std::string(run::kJournalFile) + " cannot be read (DOS error " +
           std::to_string(error) + ")";
  } else if (tail.laterFormat) {
    // Every run stops at it until a newer version runs.
    code = kStatusCritical;
    text = std::string(run::kJournalFile) + ": the line at byte " +
           std::to_string(tail.laterFormatAt) + " is of a later format (" +
           std::to_string(*tail.laterFormat) +
           "); this version's runs stop, nothing is done";
  } else if (!tail.lastNight) {
    code = kStatusUnknown;
    text = std::string(run::kJournalFile) +
           (tail.exists ? " holds no night" : " is missing") +
           ": no run is recorded";
  } else {
    tonightDone = tail.IsDone(today) && tail.SkippedOf(today) == nullptr;
    // Nights before today not done; tonight's may still be ahead.
    const dos::DosDate from =
        tail.lastDone ? run::NextDay(*tail.lastDone) : *tail.lastNight;
    missed = std::max(0, run::DaysFrom(from, today));
    const bool unfinished = !tail.lastNightFinished();
    clockBehind =
        tail.latestNight && run::DaysFrom(today, *tail.latestNight) > 0;
    text = tail.lastDone ? "last night done " + run::IsoDate(*tail.lastDone)
                         : std::string("no night done yet");
    if (tail.lastExitCode) {
      text += ", last exit code " + std::to_string(*tail.lastExitCode);
    }
    if (unfinished) {
      text += ", the night of " + run::IsoDate(*tail.lastNight) +
              (tail.lastExitCode ? " did not finish" : " has no end recorded");
    }
    if (missed > 0) {
      text += ", " + std::to_string(missed) +
              (missed == 1 ? " night missed" : " nights missed");
    }
    const bool failed = unfinished && tail.lastExitCode &&
                        *tail.lastExitCode != 0 &&
                        *tail.lastExitCode != kPartialExit;
    if (clockBehind) {
      // Nights ahead of the clock: what tonight is cannot be told.
      text += ", the clock says " + run::IsoDate(today) +
              ", before the last night recorded (" +
              run::IsoDate(*tail.latestNight) + ")";
    } else if (tonightDone) {
      tonight = "done";
    } else if (run::DaysFrom(*tail.lastNight, today) == 0 && unfinished) {
      tonight = failed ? "failed" : "cut short";
    } else {
      tonight = "not yet run";
    }
    if (!tonight.empty()) {
      text += ", tonight " + tonight;
      if (tonight == "failed" || (tonight == "cut short" && tail.lastExitCode))
        text += " (exit " + std::to_string(*tail.lastExitCode) + ")";
    }
    if (failed) {
      atLeast(kStatusCritical);
    } else if (unfinished || missed > 0 || clockBehind) {
      atLeast(kStatusWarning);
    }
  }
  // The accounts the host will never act on again unless asked.
  std::optional<std::int64_t> overdue;
  std::string why;
  try {
    std::int64_t counted = 0;
    if (const dos::Status status = CountOverdue(session, today, &counted);
        status) {
      overdue = counted;
    } else {
      why = status.Line(session.dos);
    }
  } catch (const dos::Stop&) {
    why = "USER.SL2 could not be read";
  }
  if (overdue && *overdue > 0) {
    text += ", " + std::to_string(*overdue) +
            (*overdue == 1 ? " account overdue" : " accounts overdue") +
            " (veltar-bbs users --overdue)";
    if (code != kStatusUnknown) atLeast(kStatusWarning);
  } else if (!overdue) {
    text += ", overdue accounts not counted (" + why + ")";
  }
  static const char* const kNames[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};
  if (!json) {
    out.Line(std::string("VELTAR ") + kNames[code] + " - " + text);
    return code;
  }
  text::JsonWriter writer;
  writer.BeginObject();
  writer.Member("version", kJsonVersion);
  writer.Member("status", kNames[code]);
  writer.Member("code", code);
  writer.Utf8Member("text", text);
  if (tail.lastDone) writer.Member("lastDone", run::IsoDate(*tail.lastDone));
  if (tail.lastNight) writer.Member("lastNight", run::IsoDate(*tail.lastNight));
  if (tail.lastExitCode) writer.Member("lastExit", *tail.lastExitCode);
  writer.Member("missedNights", missed);
  writer.Member("tonightDone", tonightDone);
  if (!tonight.empty()) writer.Member("tonight", tonight);
  writer.Member("clockBehind", clockBehind);
  writer.Key("overdue");
  if (overdue) {
    writer.Number(*overdue);
  } else {
    writer.Null();
  }
  writer.EndObject();
  out.Write(writer.Take());
  return code;
}

}  // namespace veltar::tool
