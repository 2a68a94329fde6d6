#include "run/Journal.h"

#include <algorithm>
#include <functional>
#include <limits>

#include "run/Calendar.h"
#include "text/CodePage437.h"

namespace veltar::run {

using text::JsonValue;
using text::NumberMember;
using text::ParseFlatObject;
using text::StringMember;

namespace {

constexpr std::uint32_t kChunk = 4096;

// A line closed at its end, with a DOS line end's return dropped.
std::string_view LineText(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The line as an entry of this format; a warning and nullopt otherwise.
std::optional<JsonObject> ReadLine(dos::Dos& dos, std::string_view path,
                                   std::string_view text,
                                   std::uint32_t position, bool warn = true) {
  std::optional<JsonObject> line = ParseJournalLine(text);
  std::string why;
  if (!line || !NumberMember(*line, "v") || !StringMember(*line, "type") ||
      !DateMember(*line, "night")) {
    why = "is cut or garbled";
  } else if (*NumberMember(*line, "v") > kJournalFormat) {
    why = "is of a later format (" + std::to_string(*NumberMember(*line, "v")) +
          ")";
  } else {
    return line;
  }
  if (!warn) return std::nullopt;
  dos::Diagnostic(dos, dos::Severity::Warning,
                  std::string(path) + ": the line at byte " +
                      std::to_string(position) + " " + why + "; it is ignored");
  return std::nullopt;
}

// Hands the journal's lines to `take` from the last to the first, with the
// byte position each starts at, until it returns false. Reads the file
// backwards in chunks, so stopping early costs only what was read.
dos::DosError ReadBackwards(
    dos::Dos& dos, dos::Handle handle,
    const std::function<bool(std::string_view, std::uint32_t)>& take) {
  std::uint32_t size = 0;
  if (dos::DosError e = dos.FileSize(handle, &size); e != dos::kOk) return e;
  std::string pending;  // the bytes from `position` to the last line's end
  std::uint32_t position = size;
  for (;;) {
    // Every complete line in pending, from its last.
    std::size_t end = pending.size();
    for (;;) {
      std::size_t lineEnd = end;
      if (lineEnd > 0 && pending[lineEnd - 1] == '\n') --lineEnd;
      const std::size_t newline =
          lineEnd == 0 ? std::string::npos : pending.rfind('\n', lineEnd - 1);
      if (newline == std::string::npos) {
        if (position > 0) break;  // its start lies in the next chunk
        if (lineEnd > 0 &&
            !take(std::string_view(pending).substr(0, lineEnd), position)) {
          return dos::kOk;
        }
        return dos::kOk;
      }
      const std::string_view line =
          std::string_view(pending).substr(newline + 1, lineEnd - newline - 1);
      if (!line.empty() &&
          !take(line, position + static_cast<std::uint32_t>(newline + 1))) {
        return dos::kOk;
      }
      end = newline + 1;
    }
    pending.resize(end);
    const std::uint32_t count = std::min(position, kChunk);
    std::string chunk(count, '\0');
    std::uint32_t got = 0;
    if (dos::DosError e =
            dos.Read(handle, position - count, chunk.data(), count, &got);
        e != dos::kOk) {
      return e;
    }
    if (got != count) return dos::kReadFault;
    position -= count;
    pending.insert(0, chunk);
  }
}

bool IsNightStart(const std::string& type) {
  return type == journal::kNight || type == journal::kSkipped;
}

std::optional<dos::DosDate> Later(const std::optional<dos::DosDate>& a,
                                  const std::optional<dos::DosDate>& b) {
  if (!a) return b;
  if (!b) return a;
  return DaysFrom(*a, *b) > 0 ? b : a;
}

}  // namespace

bool IsHostMember(std::string_view name) {
  if (name.starts_with(kPendingPrefix))
    name.remove_prefix(kPendingPrefix.size());
  return name == "user" || name == "to" || name == "from" ||
         name == "subject" || name == "data";
}

std::optional<JsonObject> ParseJournalLine(std::string_view text) {
  std::optional<JsonObject> line = ParseFlatObject(text);
  if (!line) return line;
  const std::optional<std::int64_t> format = NumberMember(*line, "v");
  // Format 1 read its bytes back as they are; a later one is for its own
  // reader.
  if (!format || *format < 2 || *format > kJournalFormat) return line;
  for (auto& [name, value] : *line) {
    auto* chars = std::get_if<std::string>(&value);
    if (chars == nullptr || !IsHostMember(name)) continue;
    std::optional<std::string> bytes = text::Utf8ToCp437(*chars);
    if (!bytes) return std::nullopt;
    *chars = std::move(*bytes);
  }
  return line;
}

JournalLine::JournalLine(std::string_view type, const dos::DosDate& night) {
  json_.BeginObject();
  json_.Member("v", kJournalFormat);
  json_.Member("type", type);
  json_.Member("night", IsoDate(night));
}

JournalLine& JournalLine::Add(std::string_view name, std::string_view text) {
  json_.Key(name);
  if (IsHostMember(name)) {
    json_.Utf8String(text::Cp437ToUtf8(text));
  } else {
    json_.TextString(text);
  }
  return *this;
}

JournalLine& JournalLine::Add(std::string_view name, std::int64_t value) {
  json_.Member(name, value);
  return *this;
}

JournalLine& JournalLine::Add(std::string_view name, bool value) {
  json_.Member(name, value);
  return *this;
}

std::string JournalLine::Text() const {
  JsonWriter copy = json_;
  copy.EndObject();
  return copy.Take() + "\n";
}

std::optional<dos::DosDate> DateMember(const JsonObject& line,
                                       std::string_view name) {
  const std::optional<std::string> text = StringMember(line, name);
  if (!text) return std::nullopt;
  std::string ignored;
  return ParseRunDate(*text, &ignored);
}

bool JournalTail::IsDone(const dos::DosDate& night) const {
  for (const dos::DosDate& done : doneAhead)
    if (DaysFrom(done, night) == 0) return true;
  return lastDone && firstNight && DaysFrom(night, *lastDone) >= 0 &&
         DaysFrom(*firstNight, night) >= 0;
}

std::string DateList(const std::vector<dos::DosDate>& dates) {
  std::string text;
  for (const dos::DosDate& date : dates) {
    if (!text.empty()) text += ',';
    text += IsoDate(date);
  }
  return text;
}

std::vector<dos::DosDate> ParseDateList(std::string_view text) {
  std::vector<dos::DosDate> dates;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    std::string ignored;
    if (auto date = ParseRunDate(text.substr(0, comma), &ignored))
      dates.push_back(*date);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return dates;
}

const SkippedNights* JournalTail::SkippedOf(const dos::DosDate& night) const {
  for (const SkippedNights& range : skipped)
    if (DaysFrom(range.from, night) >= 0 && DaysFrom(night, range.to) >= 0)
      return &range;
  return nullptr;
}

std::string SkippedList(const std::vector<SkippedNights>& skipped) {
  std::string text;
  for (const SkippedNights& range : skipped) {
    if (!text.empty()) text += ';';
    text += IsoDate(range.from) + ".." + IsoDate(range.to) + "@" +
            IsoDate(range.on) + " " + range.reason;
  }
  return text;
}

std::vector<SkippedNights> ParseSkippedList(std::string_view text) {
  std::vector<SkippedNights> skipped;
  while (!text.empty()) {
    const std::size_t end = text.find(';');
    const std::string_view item = text.substr(0, end);
    std::string ignored;
    const auto from = ParseRunDate(item.substr(0, 10), &ignored);
    const auto to = item.size() >= 22 && item.substr(10, 2) == ".."
                        ? ParseRunDate(item.substr(12, 10), &ignored)
                        : std::nullopt;
    const auto on = item.size() >= 33 && item[22] == '@'
                        ? ParseRunDate(item.substr(23, 10), &ignored)
                        : std::nullopt;
    if (from && to && on) {
      skipped.push_back({*from, *to, *on,
                         std::string(item.size() > 34 ? item.substr(34) : "")});
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return skipped;
}

std::vector<SkippedNights> WithoutNight(std::vector<SkippedNights> skipped,
                                        const dos::DosDate& night) {
  std::vector<SkippedNights> left;
  for (SkippedNights& range : skipped) {
    if (DaysFrom(range.from, night) < 0 || DaysFrom(night, range.to) < 0) {
      left.push_back(std::move(range));
      continue;
    }
    // Split around the night.
    if (DaysFrom(range.from, night) > 0) {
      SkippedNights before = range;
      dos::DosDate last = range.from;
      while (DaysFrom(NextDay(last), night) > 0) last = NextDay(last);
      before.to = last;
      left.push_back(before);
    }
    if (DaysFrom(night, range.to) > 0) {
      range.from = NextDay(night);
      left.push_back(std::move(range));
    }
  }
  return left;
}

namespace {

// What the last night's first line carries of the skipped nights and the
// latest night, settled by what that night did.
void SettleSkipped(JournalTail& tail) {
  const JsonObject& first = tail.lastNightLines.front();
  tail.skipped =
      ParseSkippedList(StringMember(first, "skippedNights").value_or(""));
  tail.latestNight = DateMember(first, "latestNight");
  for (const std::optional<dos::DosDate>& night :
       {tail.lastNight, tail.lastDone}) {
    tail.latestNight = Later(tail.latestNight, night);
  }
  for (const dos::DosDate& night : tail.doneAhead) {
    tail.latestNight = Later(tail.latestNight, night);
  }
  // A skipped night run since (--since, --date) and done is skipped no more.
  if (tail.lastNightFinished() && TypeOf(first) == journal::kNight) {
    tail.skipped = WithoutNight(std::move(tail.skipped), *tail.lastNight);
  }
}

}  // namespace

std::string TypeOf(const JsonObject& line) {
  return StringMember(line, "type").value_or("");
}

JournalTail ReadJournalTail(dos::Dos& dos, std::string_view path,
                            dos::DosError* error, bool warn) {
  *error = dos::kOk;
  JournalTail tail;
  dos::Handle handle = dos::kNoHandle;
  const dos::DosError opened = dos.Open(path, dos::OpenMode::ReadOnly, &handle);
  if (opened == dos::kFileNotFound) return tail;
  if (opened != dos::kOk) {
    *error = opened;
    return tail;
  }
  tail.exists = true;
  std::vector<JsonObject> newestFirst;
  *error = ReadBackwards(
      dos, handle, [&](std::string_view text, std::uint32_t position) {
        std::optional<JsonObject> line =
            ReadLine(dos, path, LineText(text), position, warn);
        if (!line) {
          ++tail.ignoredLines;
          return true;
        }
        const bool start = IsNightStart(TypeOf(*line));
        newestFirst.push_back(std::move(*line));
        return !start;
      });
  (void)dos.Close(handle);  // only read: its close tells nothing
  if (newestFirst.empty()) return tail;
  // Lines with no night's first line before them (the journal rotated in
  // the middle of a night) name their night all the same.
  tail.lastNightLines.assign(newestFirst.rbegin(), newestFirst.rend());
  const JsonObject& first = tail.lastNightLines.front();
  tail.lastNight = DateMember(first, "night");
  tail.lastDone = DateMember(first, "lastDone");
  tail.firstNight = DateMember(first, "firstNight");
  if (!tail.firstNight) tail.firstNight = tail.lastNight;
  tail.doneAhead = ParseDateList(StringMember(first, "doneAhead").value_or(""));
  for (const JsonObject& line : tail.lastNightLines) {
    const std::string type = TypeOf(line);
    if (type == journal::kEnd) {
      tail.lastExitCode = static_cast<int>(
          NumberMember(line, "exit").value_or(std::numeric_limits<int>::max()));
      const auto done = line.find("done");
      tail.lastDoneWhole =
          done != line.end() && done->second == JsonValue{true};
    }
    if (type == journal::kSkipped) {
      tail.lastExitCode = 0;
      tail.lastDoneWhole = true;
    }
  }
  if (tail.lastNightFinished() && !tail.IsDone(*tail.lastNight)) {
    if (!tail.lastDone || DaysFrom(*tail.lastDone, *tail.lastNight) <= 1) {
      tail.lastDone = Later(tail.lastDone, tail.lastNight);
    } else {
      tail.doneAhead.push_back(*tail.lastNight);
      std::sort(tail.doneAhead.begin(), tail.doneAhead.end(),
                [](const dos::DosDate& a, const dos::DosDate& b) {
                  return DaysFrom(a, b) > 0;
                });
    }
  }
  // Nights done ahead that now follow on from the last done join it.
  while (tail.lastDone && !tail.doneAhead.empty() &&
         DaysFrom(*tail.lastDone, tail.doneAhead.front()) <= 1) {
    tail.lastDone = Later(tail.lastDone, tail.doneAhead.front());
    tail.doneAhead.erase(tail.doneAhead.begin());
  }
  SettleSkipped(tail);
  return tail;
}

dos::DosError AppendJournalLine(dos::Dos& dos, std::string_view path,
                                const JournalLine& line) {
  dos::Handle handle = dos::kNoHandle;
  dos::DosError e = dos.Open(path, dos::OpenMode::ReadWriteDenyNone, &handle);
  // A journal missing is made new: never through a link of its name, never
  // over one made meanwhile.
  if (e == dos::kFileNotFound) e = dos.CreateNew(path, &handle);
  if (e != dos::kOk) return e;
  std::uint32_t size = 0;
  e = dos.FileSize(handle, &size);
  std::string text = line.Text();
  if (e == dos::kOk && size > 0) {
    char last = '\n';
    std::uint32_t got = 0;
    e = dos.Read(handle, size - 1, &last, 1, &got);
    if (e == dos::kOk && last != '\n') text.insert(0, "\n");
  }
  std::uint32_t written = 0;
  if (e == dos::kOk) {
    e = dos.Write(handle, size, text.data(),
                  static_cast<std::uint32_t>(text.size()), &written);
  }
  if (e == dos::kOk && written != text.size()) e = dos::kDiskFull;
  if (e == dos::kOk) e = dos.Commit(handle);
  const dos::DosError closed = dos.Close(handle);
  return e != dos::kOk ? e : closed;
}

dos::DosError ReadWholeJournal(dos::Dos& dos, std::string_view path,
                               std::vector<JsonObject>* lines, int* ignored) {
  dos::Handle handle = dos::kNoHandle;
  const dos::DosError opened = dos.Open(path, dos::OpenMode::ReadOnly, &handle);
  if (opened != dos::kOk) return opened;
  std::vector<JsonObject> newestFirst;
  const dos::DosError e = ReadBackwards(
      dos, handle, [&](std::string_view text, std::uint32_t position) {
        std::optional<JsonObject> line =
            ReadLine(dos, path, LineText(text), position);
        if (line) {
          newestFirst.push_back(std::move(*line));
        } else {
          ++*ignored;
        }
        return true;
      });
  (void)dos.Close(handle);  // only read: its close tells nothing
  lines->assign(newestFirst.rbegin(), newestFirst.rend());
  return e;
}

}  // namespace veltar::run
