// The run journal VELTAR.JNL beside VELTAR.CFG: one JSON object per line,
// each appended and committed to the disk before the run acts on what it
// records, so that a night cut short by a kill or a power loss can be
// resumed without repeating what it did, and a sysop can show what went out.
//
// What a run reads of it is the end only: the lines of the last night, read
// backwards from the end of the file up to that night's first line. Each
// night's first line carries what the nights before it settled (the last
// night done, the first night the journal knows), so the cost stays that of
// one night whatever the journal's length, and the journal can be rotated
// between nights.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/Dos.h"
#include "run/Json.h"

namespace veltar::run {

inline constexpr std::string_view kJournalFile = "VELTAR.JNL";
// The "v" member of every line; a reader ignores lines of a later format.
// Format 2 writes a host text (IsHostMember) as the characters its code page
// 437 bytes stand for, in UTF-8, so that the journal read as text shows the
// names as the programs do; since every byte has a character of its own and
// no two share one, the reader gets the very bytes back. Format 1 wrote
// each byte of 128 and above as \u0080 to \u00ff, read back as that byte;
// such lines are still read.
inline constexpr std::int64_t kJournalFormat = 2;

// A begun post's members as a later night's first line carries them
// (run/PostLine.h).
inline constexpr std::string_view kPendingPrefix = "pending.";

// Whether a member holds a host text (a user's name, a post's addressees
// and subject, the data folder CONFIG.SL2 names), also when a night's first
// line carries it for a post begun earlier ("pending.user"). Every other
// text is the run's own: its words, dates and paths, written as UTF-8 (a
// byte that is no UTF-8 as \u0080 to \u00ff, as format 1 wrote it).
bool IsHostMember(std::string_view name);

// The kinds of line ("type").
namespace journal {
inline constexpr std::string_view kNight = "night";    // a night starts
inline constexpr std::string_view kPost = "post";      // a post begins
inline constexpr std::string_view kNotice = "notice";  // a notice posted
inline constexpr std::string_view kNotPosted = "not-posted";
inline constexpr std::string_view kStale = "stale";      // not sent: past
inline constexpr std::string_view kExpiry = "expiry";    // an expiry applied
inline constexpr std::string_view kReport = "report";    // the report mailed
inline constexpr std::string_view kEnd = "end";          // the night's end
inline constexpr std::string_view kSkipped = "skipped";  // a night not run
// A post cut short, completed or taken back by a later run.
inline constexpr std::string_view kHealed = "healed";
// MAIL found with damage a post would build on, before the first change.
inline constexpr std::string_view kDamaged = "damaged";
}  // namespace journal

// One line being written: its format, kind and night come first. Every
// text reads back as it was written: a host text as its characters, any
// other as UTF-8 (JsonWriter::TextString).
class JournalLine {
 public:
  JournalLine(std::string_view type, const dos::DosDate& night);
  JournalLine& Add(std::string_view name, std::string_view text);
  JournalLine& Add(std::string_view name, const char* text) {
    return Add(name, std::string_view(text));
  }
  JournalLine& Add(std::string_view name, std::int64_t value);
  JournalLine& Add(std::string_view name, bool value);
  // The whole line with its line end.
  std::string Text() const;

 private:
  JsonWriter json_{true};
};

// What the end of the journal says.
struct JournalTail {
  // The file exists (it may still hold no night: new or rotated).
  bool exists = false;
  // The last night begun (or skipped) and its lines in order, from its
  // first line on; empty when the journal holds no night.
  std::optional<dos::DosDate> lastNight;
  std::vector<JsonObject> lastNightLines;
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
  // Lines ignored on the way (cut or garbled), each with a warning.
  int ignoredLines = 0;

  bool lastNightFinished() const { return lastDoneWhole; }
  // The night is done by what the journal settled.
  bool IsDone(const dos::DosDate& night) const;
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
// commits it. A line cut by an earlier crash is first closed with a line
// end, so the new line stands on its own.
dos::DosError AppendJournalLine(dos::Dos& dos, std::string_view path,
                                const JournalLine& line);

// Every line of the journal from the first, for `veltar-bbs history`
// (the one reader that reads it whole); lines it cannot read are counted
// in *ignored, with a warning each.
dos::DosError ReadWholeJournal(dos::Dos& dos, std::string_view path,
                               std::vector<JsonObject>* lines, int* ignored);

// A night's date member ("night", "lastDone", ...) as a date.
std::optional<dos::DosDate> DateMember(const JsonObject& line,
                                       std::string_view name);
std::string TypeOf(const JsonObject& line);
// Dates written "YYYY-MM-DD,YYYY-MM-DD"; the text, and back.
std::string DateList(const std::vector<dos::DosDate>& dates);
std::vector<dos::DosDate> ParseDateList(std::string_view text);

}  // namespace veltar::run
