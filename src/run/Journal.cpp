#include "run/Journal.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "dos/Assert.h"
#include "run/Calendar.h"
#include "text/CodePage437.h"

namespace veltar::run {

namespace member = journal::member;

using text::JsonValue;
using text::NumberMember;
using text::ParseFlatObject;
using text::StringMember;

namespace {

// The journal is read in pieces of this size, either way.
constexpr std::uint32_t kChunk = 64 * 1024;
// Nights whose first lines were all lost, read back before giving up on
// what the nights before settled.
constexpr std::size_t kMostNightsWithoutFirstLine = 32;

// One line of the file as read: its bytes without the line end (empty when
// it is longer than kLongestJournalLine, which are not held), where it
// starts and how long it is.
struct RawLine {
  std::string_view text;
  std::uint64_t position = 0;
  std::uint64_t length = 0;
};
using LineSink = std::function<bool(const RawLine&)>;

// The line as an entry; why not, otherwise.
struct ReadResult {
  enum Kind { Read, Garbled, LaterFormat, TooLong } kind = Garbled;
  std::optional<JsonObject> line;
  std::int64_t format = 0;
};

ReadResult ParseLine(const RawLine& raw) {
  ReadResult result;
  if (raw.length > kLongestJournalLine) {
    result.kind = ReadResult::TooLong;
    return result;
  }
  std::string_view text = raw.text;
  // A DOS line end's return.
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  // Host texts come back as their bytes (ParseJournalLine).
  std::optional<JsonObject> line = ParseJournalLine(text);
  // A later format may have other members; its version is all this one
  // can rely on.
  if (line && NumberMember(*line, member::kFormat) &&
      *NumberMember(*line, member::kFormat) > kJournalFormat) {
    result.kind = ReadResult::LaterFormat;
    result.format = *NumberMember(*line, member::kFormat);
    return result;
  }
  if (!line || !NumberMember(*line, member::kFormat) ||
      !StringMember(*line, member::kType) ||
      !DateMember(*line, member::kNight)) {
    return result;
  }
  result.kind = ReadResult::Read;
  result.line = std::move(line);
  return result;
}

void WarnIgnored(dos::Dos& dos, std::string_view path, const RawLine& raw,
                 const ReadResult& result) {
  std::string why = "is cut or garbled";
  if (result.kind == ReadResult::LaterFormat) {
    why = "is of a later format (" + std::to_string(result.format) +
          ", written by a newer version)";
  } else if (result.kind == ReadResult::TooLong) {
    why = "is " + std::to_string(raw.length) + " bytes long, no line of " +
          "this program's";
  }
  dos::Diagnostic(dos, dos::Severity::Warning,
                  std::string(path) + ": the line at byte " +
                      std::to_string(raw.position) + " " + why +
                      "; it is ignored");
}

// The last '\n' in [bytes, bytes + count), or nullptr.
const char* LastLineEnd(const char* bytes, std::size_t count) {
  for (std::size_t i = count; i > 0; --i)
    if (bytes[i - 1] == '\n') return bytes + i - 1;
  return nullptr;
}

// A line that runs over several pieces read, gathered until its other end
// is found; a line longer than any journal line is only measured.
class LinePieces {
 public:
  // Adds bytes that come before (backwards) or after (forwards) those held.
  void Add(std::string_view bytes, std::uint64_t length) {
    if (length > kLongestJournalLine) {
      pieces_.clear();
      return;
    }
    pieces_.emplace_back(bytes);
  }
  bool empty() const { return pieces_.empty(); }
  void Clear() { pieces_.clear(); }
  // The whole line: `edge` and the pieces, in the file's order.
  std::string_view Join(std::string_view edge, bool backwards) {
    if (pieces_.empty()) return edge;
    joined_.clear();
    if (backwards) {
      joined_ = edge;
      for (auto it = pieces_.rbegin(); it != pieces_.rend(); ++it)
        joined_ += *it;
    } else {
      for (const std::string& piece : pieces_) joined_ += piece;
      joined_ += edge;
    }
    return joined_;
  }

 private:
  std::vector<std::string> pieces_;
  std::string joined_;
};

// Hands the lines before `end` to `take` from the last to the first, until
// it returns false. Each byte is read once and copied at most twice, so the
// cost is linear in what is read, a long line included.
dos::DosError ReadBackwards(dos::Dos& dos, dos::Handle handle,
                            std::uint64_t end, const LineSink& take) {
  std::vector<char> chunk(kChunk);
  LinePieces pieces;
  // The line being read ends here (its '\n' or the end of the file).
  std::uint64_t lineEnd = end;
  std::uint64_t position = end;
  auto give = [&](std::uint64_t start, std::string_view edge) {
    const std::uint64_t length = lineEnd - start;
    if (length == 0) return true;  // an empty line says nothing
    RawLine raw;
    raw.position = start;
    raw.length = length;
    if (length <= kLongestJournalLine) raw.text = pieces.Join(edge, true);
    const bool more = take(raw);
    pieces.Clear();
    return more;
  };
  while (position > 0) {
    const auto count =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(position, kChunk));
    std::uint32_t got = 0;
    if (dos::DosError e =
            dos.Read64(handle, position - count, chunk.data(), count, &got);
        e != dos::kOk) {
      return e;
    }
    if (got != count) return dos::kReadFault;
    position -= count;
    std::size_t unread = count;
    while (const char* newline = LastLineEnd(chunk.data(), unread)) {
      const auto at = static_cast<std::size_t>(newline - chunk.data());
      if (!give(position + at + 1,
                std::string_view(chunk.data() + at + 1, unread - at - 1))) {
        return dos::kOk;
      }
      lineEnd = position + at;
      unread = at;
    }
    pieces.Add(std::string_view(chunk.data(), unread), lineEnd - position);
  }
  (void)give(0, {});
  return dos::kOk;
}

// Hands the lines from `from` on to `take` in order, until it returns
// false; linear in what is read.
dos::DosError ReadForwards(dos::Dos& dos, dos::Handle handle,
                           std::uint64_t from, std::uint64_t end,
                           const LineSink& take) {
  std::vector<char> chunk(kChunk);
  LinePieces pieces;
  std::uint64_t lineStart = from;
  std::uint64_t position = from;
  auto give = [&](std::uint64_t lineEnd, std::string_view edge) {
    const std::uint64_t length = lineEnd - lineStart;
    if (length == 0) return true;
    RawLine raw;
    raw.position = lineStart;
    raw.length = length;
    if (length <= kLongestJournalLine) raw.text = pieces.Join(edge, false);
    const bool more = take(raw);
    pieces.Clear();
    return more;
  };
  while (position < end) {
    const auto count = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(end - position, kChunk));
    std::uint32_t got = 0;
    if (dos::DosError e =
            dos.Read64(handle, position, chunk.data(), count, &got);
        e != dos::kOk) {
      return e;
    }
    if (got != count) return dos::kReadFault;
    std::size_t looked = 0;
    while (looked < count) {
      const void* found =
          std::memchr(chunk.data() + looked, '\n', count - looked);
      if (found == nullptr) break;
      const auto at = static_cast<std::size_t>(static_cast<const char*>(found) -
                                               chunk.data());
      if (!give(position + at,
                std::string_view(chunk.data() + looked, at - looked))) {
        return dos::kOk;
      }
      lineStart = position + at + 1;
      looked = at + 1;
    }
    if (looked < count) {
      pieces.Add(std::string_view(chunk.data() + looked, count - looked),
                 position + count - lineStart);
    }
    position += count;
  }
  (void)give(end, {});
  return dos::kOk;
}

bool IsNightStart(const std::string& type) {
  return type == journal::kNight || type == journal::kSkipped;
}

// A missing date loses to a present one, and nullopt comes back only when both are missing.
// DaysFrom is positive when its second date is the later one, which the other comparisons here
// rest on too.
std::optional<dos::DosDate> Later(const std::optional<dos::DosDate>& a,
                                  const std::optional<dos::DosDate>& b) {
  if (!a) return b;
  if (!b) return a;
  return DaysFrom(*a, *b) > 0 ? b : a;
}

// What the nights up to one settled.
struct Settled {
  std::optional<dos::DosDate> lastDone;
  std::optional<dos::DosDate> firstNight;
  std::vector<dos::DosDate> doneAhead;
};

Settled CarriedBy(const JsonObject& first) {
  Settled settled;
  settled.lastDone = DateMember(first, member::kLastDone);
  settled.firstNight = DateMember(first, member::kFirstNight);
  settled.doneAhead =
      ParseDateList(StringMember(first, member::kDoneAhead).value_or(""));
  return settled;
}

// How a night's lines say it ended: the exit code of its end line, and
// whether it was done whole (a skipped night is).
struct Ending {
  std::optional<int> exitCode;
  bool whole = false;
};

Ending EndingOf(const std::vector<JsonObject>& lines) {
  Ending ending;
  for (const JsonObject& line : lines) {
    const std::string type = TypeOf(line);
    if (type == journal::kEnd) {
      ending.exitCode =
          static_cast<int>(NumberMember(line, member::kExit)
                               .value_or(std::numeric_limits<int>::max()));
      ending.whole = FlagMember(line, member::kDone);
    }
    if (type == journal::kSkipped) {
      ending.exitCode = 0;
      ending.whole = true;
    }
  }
  return ending;
}

bool IsSettledDone(const Settled& settled, const dos::DosDate& night) {
  for (const dos::DosDate& done : settled.doneAhead)
    if (DaysFrom(done, night) == 0) return true;
  return settled.lastDone && settled.firstNight &&
         DaysFrom(night, *settled.lastDone) >= 0 &&
         DaysFrom(*settled.firstNight, night) >= 0;
}

// What a night adds to what the nights before it settled, once it ended.
void Settle(Settled& settled, const dos::DosDate& night, bool doneWhole) {
  if (!settled.firstNight) settled.firstNight = night;
  if (doneWhole && !IsSettledDone(settled, night)) {
    if (!settled.lastDone || DaysFrom(*settled.lastDone, night) <= 1) {
      settled.lastDone = Later(settled.lastDone, night);
    } else {
      settled.doneAhead.push_back(night);
      std::sort(settled.doneAhead.begin(), settled.doneAhead.end(),
                [](const dos::DosDate& a, const dos::DosDate& b) {
                  return DaysFrom(a, b) > 0;
                });
    }
  }
  // Nights done ahead that now follow on from the last done join it.
  while (settled.lastDone && !settled.doneAhead.empty() &&
         DaysFrom(*settled.lastDone, settled.doneAhead.front()) <= 1) {
    settled.lastDone = Later(settled.lastDone, settled.doneAhead.front());
    settled.doneAhead.erase(settled.doneAhead.begin());
  }
}

// One night's lines as read backwards.
struct NightRead {
  dos::DosDate night{};
  std::vector<JsonObject> newestFirst;
  bool hasFirstLine = false;
  bool damaged = false;
  std::vector<JsonObject> InOrder() const {
    return {newestFirst.rbegin(), newestFirst.rend()};
  }
};

dos::DosError OpenToRead(dos::Dos& dos, std::string_view path,
                         dos::Handle* handle, std::uint64_t* size) {
  dos::DosError e = dos.Open(path, dos::OpenMode::ReadOnly, handle);
  if (e != dos::kOk) return e;
  e = dos.FileSize64(*handle, size);
  if (e != dos::kOk) {
    (void)dos.Close(*handle);  // only read: its close tells nothing
    *handle = dos::kNoHandle;
  }
  return e;
}

// Where --since starts reading: the last night line of a night before
// `since`, begun before `since` by the clock too; 0 when there is none.
// Nights are appended as runs start, so every night before that line was
// begun before `since` and, but for one run ahead by hand with --date,
// is of a night before it.
dos::DosError FindSince(dos::Dos& dos, dos::Handle handle, std::uint64_t end,
                        const dos::DosDate& since, std::uint64_t* from) {
  *from = 0;
  return ReadBackwards(dos, handle, end, [&](const RawLine& raw) {
    const ReadResult result = ParseLine(raw);
    if (result.kind != ReadResult::Read ||
        TypeOf(*result.line) != journal::kNight) {
      return true;
    }
    const std::optional<dos::DosDate> night =
        DateMember(*result.line, member::kNight);
    const std::optional<std::string> started =
        StringMember(*result.line, member::kStarted);
    std::string ignored;
    const std::optional<dos::DosDate> startedOn =
        started ? ParseRunDate(started->substr(0, 10), &ignored) : std::nullopt;
    if (DaysFrom(*night, since) > 0 && startedOn &&
        DaysFrom(*startedOn, since) > 0) {
      *from = raw.position;
      return false;
    }
    return true;
  });
}

}  // namespace

bool IsHostMember(std::string_view name) {
  if (name.starts_with(kPendingPrefix))
    name.remove_prefix(kPendingPrefix.size());
  for (const journal::Member& host : journal::kHostMembers)
    if (host.name() == name) return true;
  return false;
}

bool FlagMember(const JsonObject& line, std::string_view name) {
  const auto found = line.find(name);
  return found != line.end() && found->second == JsonValue{true};
}

std::optional<JsonObject> ParseJournalLine(std::string_view text) {
  std::optional<JsonObject> line = ParseFlatObject(text);
  if (!line) return line;
  const std::optional<std::int64_t> format =
      NumberMember(*line, member::kFormat);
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

JournalLine::JournalLine(std::string_view type, const dos::DosDate& night)
    : kind_(journal::FindLineKind(type)), fits_(kind_ != nullptr) {
  json_.BeginObject();
  json_.Member(journal::member::kFormat, kJournalFormat);
  json_.Member(journal::member::kType, type);
  json_.Member(journal::member::kNight, IsoDate(night));
}

void JournalLine::Take(journal::Member name) {
  fits_ = fits_ && journal::Carries(*kind_, name);
}

JournalLine& JournalLine::Add(journal::Member name, std::string_view text) {
  VELTAR_ASSERT(name.value() != journal::Value::kNumber &&
                name.value() != journal::Value::kFlag);
  Take(name);
  json_.Key(name);
  if (name.value() == journal::Value::kHostText) {
    json_.Utf8String(text::Cp437ToUtf8(text));
  } else {
    json_.TextString(text);
  }
  return *this;
}

JournalLine& JournalLine::Add(journal::Member name, std::int64_t value) {
  VELTAR_ASSERT(name.value() == journal::Value::kNumber);
  Take(name);
  json_.Member(name, value);
  return *this;
}

JournalLine& JournalLine::Add(journal::Member name, bool value) {
  VELTAR_ASSERT(name.value() == journal::Value::kFlag);
  Take(name);
  json_.Member(name, value);
  return *this;
}

JournalLine& JournalLine::AddPending(std::string_view name,
                                     const JsonValue& value) {
  // What a begun post's line held is carried as it was read, an earlier
  // version's members too: only the kind is the program's to keep.
  fits_ = fits_ && kind_->carriesPending;
  const std::string carried = std::string(kPendingPrefix) + std::string(name);
  json_.Key(carried);
  if (const auto* text = std::get_if<std::string>(&value)) {
    // As the reader takes it: a name that bore the prefix already is none
    // of the host texts under it.
    if (IsHostMember(carried)) {
      json_.Utf8String(text::Cp437ToUtf8(*text));
    } else {
      json_.TextString(*text);
    }
  } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
    json_.Number(*number);
  } else {
    json_.Bool(std::get<bool>(value));
  }
  return *this;
}

std::string JournalLine::Text() const {
  // The closing brace goes on a copy, so the line itself stays open: Text can be called again and
  // Add still works afterwards.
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
  return IsSettledDone({lastDone, firstNight, doneAhead}, night);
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
void SettleSkipped(JournalTail& tail, const JsonObject* first) {
  if (first != nullptr) {
    tail.skipped = ParseSkippedList(
        StringMember(*first, member::kSkippedNights).value_or(""));
    tail.latestNight = DateMember(*first, member::kLatestNight);
  }
  for (const std::optional<dos::DosDate>& night :
       {tail.lastNight, tail.lastDone}) {
    tail.latestNight = Later(tail.latestNight, night);
  }
  for (const dos::DosDate& night : tail.doneAhead) {
    tail.latestNight = Later(tail.latestNight, night);
  }
  // A skipped night run since (--since, --date) and done is skipped no more.
  if (tail.lastNightFinished() && !tail.firstLineLost &&
      TypeOf(tail.lastNightLines.front()) == journal::kNight) {
    tail.skipped = WithoutNight(std::move(tail.skipped), *tail.lastNight);
  }
}

}  // namespace

std::string TypeOf(const JsonObject& line) {
  return StringMember(line, member::kType).value_or("");
}

bool BeginsNight(const JsonObject& line,
                 const std::optional<dos::DosDate>& current) {
  if (IsNightStart(TypeOf(line)) || !current) return true;
  const std::optional<dos::DosDate> night = DateMember(line, member::kNight);
  return !night || DaysFrom(*current, *night) != 0;
}

namespace {

// The nights read back from the end of the file, newest first, as far as
// the first night whose first line is read; each but the oldest lost its
// first line. A line of a later format stops the read, noted in `tail` with
// the count of lines ignored.
dos::DosError ReadNightsBack(dos::Dos& dos, std::string_view path,
                             dos::Handle handle, std::uint64_t size, bool warn,
                             JournalTail& tail,
                             std::vector<NightRead>* nights) {
  bool damageAhead = false;  // a line after every night read so far
  return ReadBackwards(dos, handle, size, [&](const RawLine& raw) {
    ReadResult result = ParseLine(raw);
    if (result.kind == ReadResult::LaterFormat) {
      tail.laterFormat = result.format;
      tail.laterFormatAt = raw.position;
      return false;
    }
    if (result.kind != ReadResult::Read) {
      if (warn) WarnIgnored(dos, path, raw, result);
      ++tail.ignoredLines;
      // It lies among the lines of the night read last (it may be its
      // first line).
      if (nights->empty()) {
        damageAhead = true;
      } else {
        nights->back().damaged = true;
      }
      return true;
    }
    JsonObject& line = *result.line;
    const dos::DosDate night = *DateMember(line, member::kNight);
    if (nights->empty() || DaysFrom(nights->back().night, night) != 0) {
      // The night after this one (if any) had no first line.
      if (nights->size() == kMostNightsWithoutFirstLine) return false;
      nights->push_back({night, {}, false, damageAhead});
      damageAhead = false;
    }
    const bool start = IsNightStart(TypeOf(line));
    nights->back().newestFirst.push_back(std::move(line));
    if (start) nights->back().hasFirstLine = true;
    return !start;
  });
}

// The last night's lines, whether its first line was read, and the night
// before it when that was lost.
void TakeLastNight(JournalTail& tail, const std::vector<NightRead>& nights) {
  const NightRead& last = nights.front();
  tail.lastNight = last.night;
  tail.lastNightLines = last.InOrder();
  tail.firstLineLost = !last.hasFirstLine;
  tail.damaged = last.damaged;
  if (tail.firstLineLost && nights.size() > 1) {
    tail.nightBeforeLines = nights[1].InOrder();
  }
}

// What the nights before the last settled: carried by its first line, or,
// when that was lost, by the oldest first line read and each night since.
// A night read without any first line before it (rotated) knows nothing
// of earlier nights. Then what the last night itself settled.
void SettleNights(JournalTail& tail, const std::vector<NightRead>& nights) {
  const NightRead& last = nights.front();
  const NightRead& oldest = nights.back();
  Settled settled;
  if (oldest.hasFirstLine) {
    const JsonObject& first = oldest.newestFirst.back();
    settled = CarriedBy(first);
    tail.data = StringMember(first, member::kData);
    tail.dataPath = StringMember(first, member::kDataPath);
  }
  for (std::size_t i = nights.size(); i-- > 1;) {
    Settle(settled, nights[i].night, EndingOf(nights[i].InOrder()).whole);
  }
  if (last.hasFirstLine) settled = CarriedBy(last.newestFirst.back());
  const Ending ending = EndingOf(tail.lastNightLines);
  tail.lastExitCode = ending.exitCode;
  tail.lastDoneWhole = ending.whole;
  Settle(settled, last.night, ending.whole);
  tail.lastDone = settled.lastDone;
  tail.firstNight = settled.firstNight;
  tail.doneAhead = settled.doneAhead;
}

// The newest first line read: none when every first line was lost.
const JsonObject* NewestFirstLine(const std::vector<NightRead>& nights) {
  const NightRead& last = nights.front();
  const NightRead& oldest = nights.back();
  return last.hasFirstLine     ? &last.newestFirst.back()
         : oldest.hasFirstLine ? &oldest.newestFirst.back()
                               : nullptr;
}

}  // namespace

JournalTail ReadJournalTail(dos::Dos& dos, std::string_view path,
                            dos::DosError* error, bool warn) {
  *error = dos::kOk;
  JournalTail tail;
  dos::Handle handle = dos::kNoHandle;
  std::uint64_t size = 0;
  const dos::DosError opened = OpenToRead(dos, path, &handle, &size);
  if (opened == dos::kFileNotFound) return tail;
  if (opened != dos::kOk) {
    *error = opened;
    return tail;
  }
  tail.exists = true;
  std::vector<NightRead> nights;
  *error = ReadNightsBack(dos, path, handle, size, warn, tail, &nights);
  (void)dos.Close(handle);  // only read: its close tells nothing
  if (nights.empty()) return tail;
  // Each night read holds a line, and only the oldest its first line (the
  // read stops there).
  VELTAR_ASSERT(std::none_of(
      nights.begin(), nights.end(),
      [](const NightRead& read) { return read.newestFirst.empty(); }));
  VELTAR_ASSERT(
      std::none_of(nights.begin(), nights.end() - 1,
                   [](const NightRead& read) { return read.hasFirstLine; }));
  TakeLastNight(tail, nights);
  SettleNights(tail, nights);
  SettleSkipped(tail, NewestFirstLine(nights));
  return tail;
}

JournalWriter::JournalWriter(dos::Dos& dos, std::string path)
    : dos_(dos), path_(std::move(path)) {}

JournalWriter::~JournalWriter() {
  // A stop on the way: what was written stays as the system has it.
  if (isOpen()) (void)dos_.Close(handle_);
}

dos::DosError JournalWriter::Open() {
  if (isOpen()) return dos::kOk;
  dos::Handle handle = dos::kNoHandle;
  dos::DosError e = dos_.Open(path_, dos::OpenMode::ReadWriteDenyNone, &handle);
  // A journal missing is made new: never through a link of its name, never
  // over one made meanwhile.
  if (e == dos::kFileNotFound) e = dos_.CreateNew(path_, &handle);
  if (e != dos::kOk) return e;
  std::uint64_t size = 0;
  e = dos_.FileSize64(handle, &size);
  char last = '\n';
  if (e == dos::kOk && size > 0) {
    std::uint32_t got = 0;
    e = dos_.Read64(handle, size - 1, &last, 1, &got);
    if (e == dos::kOk && got != 1) e = dos::kReadFault;
  }
  if (e != dos::kOk) {
    (void)dos_.Close(handle);  // nothing written: the error says it all
    return e;
  }
  handle_ = handle;
  end_ = size;
  cutLine_ = last != '\n';
  unsynced_ = false;
  failed_ = false;
  return dos::kOk;
}

dos::DosError JournalWriter::Append(const JournalLine& line, JournalSync sync) {
  VELTAR_ASSERT(line.fitsItsKind());
  if (!isOpen()) return dos::kInvalidHandle;
  std::string text = line.Text();
  if (cutLine_) text.insert(0, "\n");
  std::uint32_t written = 0;
  dos::DosError e =
      dos_.Write64(handle_, end_, text.data(),
                   static_cast<std::uint32_t>(text.size()), &written);
  end_ += written;
  if (written > 0) {
    unsynced_ = true;
    cutLine_ = text[written - 1] != '\n';
  }
  if (e == dos::kOk && written != text.size()) e = dos::kDiskFull;
  if (e == dos::kOk && sync == JournalSync::Now) {
    e = dos_.Commit(handle_);
    if (e == dos::kOk) unsynced_ = false;
  }
  if (e != dos::kOk) failed_ = true;
  return e;
}

dos::DosError JournalWriter::Close() {
  if (!isOpen()) return dos::kOk;
  const dos::DosError committed =
      unsynced_ && !failed_ ? dos_.Commit(handle_) : dos::kOk;
  const dos::DosError closed = dos_.Close(handle_);
  handle_ = dos::kNoHandle;
  unsynced_ = false;
  return committed != dos::kOk ? committed : closed;
}

dos::DosError AppendJournalLine(dos::Dos& dos, std::string_view path,
                                const JournalLine& line) {
  JournalWriter writer(dos, std::string(path));
  dos::DosError e = writer.Open();
  if (e == dos::kOk) e = writer.Append(line, JournalSync::Now);
  const dos::DosError closed = writer.Close();
  return e != dos::kOk ? e : closed;
}

dos::DosError StreamJournal(dos::Dos& dos, std::string_view path,
                            std::optional<dos::DosDate> since,
                            const std::function<void(JsonObject&&)>& take,
                            int* ignored) {
  dos::Handle handle = dos::kNoHandle;
  std::uint64_t size = 0;
  dos::DosError e = OpenToRead(dos, path, &handle, &size);
  if (e != dos::kOk) return e;
  std::uint64_t from = 0;
  if (since) e = FindSince(dos, handle, size, *since, &from);
  if (e == dos::kOk) {
    e = ReadForwards(dos, handle, from, size, [&](const RawLine& raw) {
      ReadResult result = ParseLine(raw);
      if (result.kind == ReadResult::Read) {
        take(std::move(*result.line));
      } else {
        WarnIgnored(dos, path, raw, result);
        ++*ignored;
      }
      return true;
    });
  }
  (void)dos.Close(handle);  // only read: its close tells nothing
  return e;
}

}  // namespace veltar::run
