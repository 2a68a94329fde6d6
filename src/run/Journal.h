// The run journal VELTAR.JNL beside VELTAR.CFG: one JSON object per line,
// appended as the run goes, so that a night cut short by a kill or a power
// loss can be resumed without repeating what it did, and a sysop can show
// what went out. A line that something is about to be done on the strength
// of is committed to the disk before it is done (JournalSync::Now); a line
// that only records what is already on the disk elsewhere rides on the
// next committed one (JournalSync::Later). HACKING.md says which is which
// and why; docs/journal.md describes the file.
//
// What a run reads of it is the end only: the lines of the last night, read
// backwards from the end of the file up to that night's first line. Each
// night's first line carries what the nights before it settled (the last
// night done, the first night the journal knows), so the cost stays that of
// one night whatever the journal's length, and the journal can be rotated
// between nights. Sizes and positions are 64-bit: the journal of a busy BBS
// passes 4 GiB in a few years.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/Dos.h"
#include "run/JournalFormat.h"
#include "text/Json.h"

namespace veltar::run {

// A journal line is a flat JSON object (text/Json.h).
using text::JsonObject;
using text::JsonWriter;

inline constexpr std::string_view kJournalFile = "VELTAR.JNL";
// The "v" member of every line. The history skips a line of a later format
// with a warning; a run that meets one at the end of the journal stops, as
// it cannot tell what that night did.
// Format 2 writes a host text (IsHostMember) as the characters its code page
// 437 bytes stand for, in UTF-8, so that the journal read as text shows the
// names as the programs do; since every byte has a character of its own and
// no two share one, the reader gets the very bytes back. Format 1 wrote
// each byte of 128 and above as \u0080 to \u00ff, read back as that byte;
// such lines are still read.
inline constexpr std::int64_t kJournalFormat = 2;
// Far beyond any line this program writes (a post's plan is a few KB): a
// longer line is garbage, passed over without being held in memory.
inline constexpr std::uint64_t kLongestJournalLine = 1u << 20;

// A begun post's members under this prefix (journal::kPendingPrefix).
using journal::kPendingPrefix;

// Whether a member holds a host text (a user's name, a post's addressees
// and subject, the data folder CONFIG.SL2 names: journal::kHostMembers),
// also when a night's first line carries it for a post begun earlier
// ("pending.user"). Every other text is the run's own: its words, dates and
// paths, written as UTF-8 (a byte that is no UTF-8 as \u0080 to \u00ff, as
// format 1 wrote it).
bool IsHostMember(std::string_view name);

// Whether a line's member `name` is there and true.
bool FlagMember(const JsonObject& line, std::string_view name);

// One line being written: its format, kind and night come first. Every
// text reads back as it was written: a host text as its characters, any
// other as UTF-8 (JsonWriter::TextString). Each member is one of
// run/JournalFormat.h's, and holds the kind of value it lists.
class JournalLine {
 public:
  JournalLine(std::string_view type, const dos::DosDate& night);
  JournalLine& Add(journal::Member name, std::string_view text);
  JournalLine& Add(journal::Member name, const char* text) {
    return Add(name, std::string_view(text));
  }
  JournalLine& Add(journal::Member name, std::int64_t value);
  JournalLine& Add(journal::Member name, bool value);
  // A member of a begun post's line, as it was read, under kPendingPrefix.
  JournalLine& AddPending(std::string_view name, const text::JsonValue& value);
  // Every member added is one the line's kind carries
  // (journal::kLineKinds): what JournalWriter::Append asserts.
  bool fitsItsKind() const { return fits_; }
  // The whole line with its line end.
  std::string Text() const;

 private:
  void Take(journal::Member name);

  JsonWriter json_{true};
  const journal::LineKind* kind_ = nullptr;
  bool fits_ = false;
};

// Nights recorded as skipped together (--no-catch-up): from, to (both
// included) and the day the run that skipped them ran.
struct SkippedNights {
  dos::DosDate from{};
  dos::DosDate to{};
  dos::DosDate on{};
  std::string reason;
};

// Whether a line is committed before the run goes on.
enum class JournalSync {
  Now,    // the run acts on it next: on the disk first
  Later,  // on the disk with the next line committed (or the close)
};

// The journal open for appending, for a whole night: one open, the end
// found once, each line written where the last one ended.
class JournalWriter {
 public:
  JournalWriter(dos::Dos& dos, std::string path);
  ~JournalWriter();  // closes a journal still open, saying nothing
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;

  // Opens the journal (made new when missing) and finds its end; a line
  // cut by an earlier crash is closed with a line end before the next, so
  // each line stands on its own. A DOS error, the journal then closed.
  [[nodiscard]] dos::DosError Open();
  bool isOpen() const { return handle_ != dos::kNoHandle; }
  // Writes the line at the end; with Now, commits it and every line before
  // it. A DOS error: a write that stored fewer bytes is 39 (disk full), and
  // the next line starts on a line of its own.
  [[nodiscard]] dos::DosError Append(const JournalLine& line, JournalSync sync);
  // Commits what is not yet committed (unless a write or commit failed:
  // a failed commit is not tried again) and closes the journal.
  [[nodiscard]] dos::DosError Close();

 private:
  dos::Dos& dos_;
  std::string path_;
  dos::Handle handle_ = dos::kNoHandle;
  std::uint64_t end_ = 0;
  bool cutLine_ = false;   // the journal ends inside a line
  bool unsynced_ = false;  // lines written since the last commit
  bool failed_ = false;    // a write or commit failed
};

// What the end of the journal says.
struct JournalTail {
  // The file exists (it may still hold no night: new or rotated).
  bool exists = false;
  // The last night begun (or skipped) and its lines in order, from its
  // first line on; empty when the journal holds no night.
  std::optional<dos::DosDate> lastNight;
  std::vector<JsonObject> lastNightLines;
  // The last night's first line is not among them: it did not read, or
  // the journal was rotated in the middle of the night. Lines that carry a
  // later night than the lines before them begin that night all the same;
  // what the nights before settled is then what the night before left.
  bool firstLineLost = false;
  // A line of the last night did not read (its first line, perhaps): a
  // run resuming it looks each notice not recorded up in MAIL first.
  bool damaged = false;
  // The lines of the night before, when the last night's first line (which
  // would have carried a post it left pending) was lost.
  std::vector<JsonObject> nightBeforeLines;
  // A line of a later format was met reading the end: its format and the
  // byte it starts at. Nothing before it was read.
  std::optional<std::int64_t> laterFormat;
  std::uint64_t laterFormatAt = 0;
  // The data folder named by the last first line read: as CONFIG.SL2 gave
  // it ("data") and the folder it led to then ("dataPath").
  std::optional<std::string> data;
  std::optional<std::string> dataPath;
  // The last night's "end" line was written, and with which exit code;
  // whether it ended with everything done (exit 0, no notice left unposted).
  std::optional<int> lastExitCode;
  bool lastDoneWhole = false;
  // The last night done (ended with 0, or skipped) and the first night the
  // journal knows of.
  std::optional<dos::DosDate> lastDone;
  std::optional<dos::DosDate> firstNight;
  // Nights done after lastDone with a night not done between (a --date
  // run by hand), in date order.
  std::vector<dos::DosDate> doneAhead;
  // The nights among those settled that were skipped rather than run
  // (each first line carries them as "skippedNights"), less any run since.
  std::vector<SkippedNights> skipped;
  // The latest night the journal records, run or not: a clock that says
  // an earlier day has gone back.
  std::optional<dos::DosDate> latestNight;
  // Lines ignored on the way (cut or garbled), each with a warning.
  int ignoredLines = 0;

  bool lastNightFinished() const { return lastDoneWhole; }
  // The night is done by what the journal settled.
  bool IsDone(const dos::DosDate& night) const;
  // The skipped nights that hold `night`, or nullptr.
  const SkippedNights* SkippedOf(const dos::DosDate& night) const;
};

// Reads the end of the journal at `path`; each line it ignores gets a
// warning on standard error (unless !warn). *error: a DOS error other than
// a missing file.
JournalTail ReadJournalTail(dos::Dos& dos, std::string_view path,
                            dos::DosError* error, bool warn = true);

// One line of the journal as the run reads it: a flat object of this format
// or an earlier one, its host texts (IsHostMember) as the bytes they were;
// nullopt for a line cut or garbled (or whose host text holds a character
// code page 437 lacks). Lines of a later format are given as they are.
std::optional<JsonObject> ParseJournalLine(std::string_view text);

// Appends one line to the journal at `path` (created when missing) and
// commits it: a JournalWriter for one line.
dos::DosError AppendJournalLine(dos::Dos& dos, std::string_view path,
                                const JournalLine& line);

// Every line of the journal in order, one at a time, for `veltar-bbs
// history`: memory for one line, whatever the journal's length. With
// `since`, reading starts at the last night begun before that date by a run
// started before it too (found by reading backwards from the end), so the
// nights from `since` on are all among the lines given, and few others.
// Lines it cannot read are counted in *ignored, with a warning each. A DOS
// error (2 when there is no journal).
dos::DosError StreamJournal(dos::Dos& dos, std::string_view path,
                            std::optional<dos::DosDate> since,
                            const std::function<void(JsonObject&&)>& take,
                            int* ignored);

// Whether `line` begins a night of its own after lines of `current`: a
// night's (or skipped night's) first line, or a line of another night,
// whose first line was then lost.
bool BeginsNight(const JsonObject& line,
                 const std::optional<dos::DosDate>& current);

// A night's date member ("night", "lastDone", ...) as a date.
std::optional<dos::DosDate> DateMember(const JsonObject& line,
                                       std::string_view name);
std::string TypeOf(const JsonObject& line);
// Dates written "YYYY-MM-DD,YYYY-MM-DD"; the text, and back.
std::string DateList(const std::vector<dos::DosDate>& dates);
std::vector<dos::DosDate> ParseDateList(std::string_view text);
// Skipped nights written "FROM..TO@ON REASON;..." ("2026-11-14..2026-12-23@
// 2026-12-24 --no-catch-up"); the text, and back.
std::string SkippedList(const std::vector<SkippedNights>& skipped);
std::vector<SkippedNights> ParseSkippedList(std::string_view text);
// The list with `night` taken out (it was run since).
std::vector<SkippedNights> WithoutNight(std::vector<SkippedNights> skipped,
                                        const dos::DosDate& night);

}  // namespace veltar::run
