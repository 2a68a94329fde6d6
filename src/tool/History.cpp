// veltar-bbs history and status: the journal VELTAR.JNL read back.
#include <algorithm>
#include <vector>

#include "run/Calendar.h"
#include "run/CodePage437.h"
#include "run/Journal.h"
#include "run/Json.h"
#include "run/PostLine.h"
#include "tool/Commands.h"

namespace veltar::tool {

using run::HostJsonString;

namespace {

using run::JsonObject;
using run::NumberMember;
using run::StringMember;

// One night as the journal holds it: its first line and the lines after.
struct NightRecord {
  dos::DosDate night{};
  JsonObject first;
  std::vector<JsonObject> lines;
};

std::vector<NightRecord> Nights(const std::vector<JsonObject>& lines) {
  std::vector<NightRecord> nights;
  for (const JsonObject& line : lines) {
    const std::string type = run::TypeOf(line);
    const dos::DosDate night = *run::DateMember(line, "night");
    if (type == run::journal::kNight || type == run::journal::kSkipped ||
        nights.empty() || run::DaysFrom(nights.back().night, night) != 0) {
      nights.push_back({night, line, {}});
    }
    nights.back().lines.push_back(line);
  }
  return nights;
}

// A member of a line as the listing shows it: a host text's bytes as their
// characters, the run's own text (and whatever raw byte an older journal
// holds in it) as a terminal takes it.
std::string Text(const JsonObject& line, std::string_view name) {
  const std::string text = StringMember(line, name).value_or("");
  return run::IsHostMember(name) ? run::ShowHostText(text)
                                 : dos::ForTerminal(text, true);
}

std::string Outcome(const NightRecord& record) {
  if (run::TypeOf(record.first) == run::journal::kSkipped) {
    return "skipped (" + Text(record.first, "reason") + ")";
  }
  for (const JsonObject& line : record.lines) {
    if (run::TypeOf(line) != run::journal::kEnd) continue;
    const std::int64_t code = NumberMember(line, "exit").value_or(-1);
    const auto done = line.find("done");
    const bool whole =
        done != line.end() && done->second == run::JsonValue{true};
    return (whole        ? "done"
            : code == 75 ? "done in part"
                         : "failed") +
           std::string(" (exit ") + std::to_string(code) + ")";
  }
  return "cut short (no end recorded)";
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
    return "notice to " + who + " not sent: expired " + Text(line, "expires") +
           " before the night was caught up";
  }
  if (type == run::journal::kExpiry) {
    return "expiry of " + who + ": " + Text(line, "old") + " -> " +
           Text(line, "new");
  }
  if (type == run::journal::kReport) {
    return "report mailed to " + Text(line, "user") + ": message " +
           Number(line, "number");
  }
  if (type == run::journal::kDamaged) {
    const auto stopped = line.find("stopped");
    const bool stop =
        stopped != line.end() && stopped->second == run::JsonValue{true};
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

void WriteValue(run::JsonWriter& json, std::string_view name,
                const run::JsonValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    if (run::IsHostMember(name)) {
      HostJsonString(json, *text);
    } else {
      // An older journal's raw bytes come out as their characters too.
      json.Utf8String(dos::ForTerminal(*text, true));
    }
  } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
    json.Number(*number);
  } else {
    json.Bool(std::get<bool>(value));
  }
}

}  // namespace

int ShowHistory(dos::Dos& dos, Output& out, std::ostream& err,
                const HistoryOptions& options) {
  std::vector<JsonObject> lines;
  int ignored = 0;
  const dos::DosError error =
      run::ReadWholeJournal(dos, run::kJournalFile, &lines, &ignored);
  if (error != dos::kOk && error != dos::kFileNotFound) {
    err << "veltar-bbs: " << run::kJournalFile << ": cannot be read (DOS error "
        << error << ")\n";
    return kUnreadableExit;
  }
  std::vector<NightRecord> nights = Nights(lines);
  const HostText shown(dos, false);
  std::erase_if(nights, [&](const NightRecord& record) {
    return (options.since && run::DaysFrom(*options.since, record.night) < 0) ||
           (options.user && !Touches(record, *options.user));
  });
  run::JsonWriter json;
  if (options.json) {
    json.BeginObject();
    json.Member("version", kJsonVersion);
    json.Key("nights");
    json.BeginArray();
  }
  for (const NightRecord& record : nights) {
    if (options.json) {
      json.BeginObject();
      json.Member("night", run::IsoDate(record.night));
      json.Member("outcome", Outcome(record));
      json.Key("lines");
      json.BeginArray();
      for (const JsonObject& line : record.lines) {
        if (options.user && StringMember(line, "user") &&
            !IsUser(line, *options.user))
          continue;
        json.BeginObject();
        for (const auto& [name, value] : line) {
          json.Key(name);
          WriteValue(json, name, value);
        }
        json.EndObject();
      }
      json.EndArray();
      json.EndObject();
      out.Write(json.Take());
      continue;
    }
    std::string heading = run::IsoDate(record.night) + "  " + Outcome(record);
    if (const auto given = StringMember(record.first, "options");
        given && !given->empty()) {
      heading += ", options " + Text(record.first, "options");
    }
    out.Line(shown.Line(heading));
    for (const JsonObject& line : record.lines) {
      if (options.user && !IsUser(line, *options.user)) continue;
      const std::string deed = Deed(line);
      if (!deed.empty()) out.Line(shown.Line("  " + deed));
    }
  }
  if (options.json) {
    json.EndArray();
    json.EndObject();
    out.Write(json.Take());
  }
  return 0;
}

int ShowStatus(dos::Dos& dos, Output& out, bool json) {
  dos::DosError error = dos::kOk;
  const run::JournalTail tail =
      run::ReadJournalTail(dos, run::kJournalFile, &error);
  const dos::DosDate today = dos.GetDate();
  int code = kStatusOk;
  std::string text;
  int missed = 0;
  bool tonightDone = false;
  if (error != dos::kOk) {
    code = kStatusUnknown;
    text = std::string(run::kJournalFile) + " cannot be read (DOS error " +
           std::to_string(error) + ")";
  } else if (!tail.lastNight) {
    code = kStatusUnknown;
    text = std::string(run::kJournalFile) +
           (tail.exists ? " holds no night" : " is missing") +
           ": no run is recorded";
  } else {
    tonightDone = tail.lastDone && run::DaysFrom(*tail.lastDone, today) <= 0;
    // Nights before today not done; tonight's may still be ahead.
    const dos::DosDate from =
        tail.lastDone ? run::NextDay(*tail.lastDone) : *tail.lastNight;
    missed = std::max(0, run::DaysFrom(from, today));
    const bool unfinished = !tail.lastNightFinished();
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
    text += tonightDone ? ", tonight done" : ", tonight not yet run";
    const bool failed = unfinished && tail.lastExitCode &&
                        *tail.lastExitCode != 0 && *tail.lastExitCode != 75;
    if (failed) {
      code = kStatusCritical;
    } else if (unfinished || missed > 0) {
      code = kStatusWarning;
    }
  }
  static const char* const kNames[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};
  if (!json) {
    out.Line(std::string("VELTAR ") + kNames[code] + " - " + text);
    return code;
  }
  run::JsonWriter writer;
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
  writer.EndObject();
  out.Write(writer.Take());
  return code;
}

}  // namespace veltar::tool
