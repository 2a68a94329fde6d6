// What every subcommand of veltar-bbs starts with: the modules of a run,
// started in the run's order over one Dos, and the BBS found the way the run
// finds it. The tool reads through these, so it sees the files exactly as
// the run does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bbsdata/RecordImage.h"
#include "dos/Dos.h"
#include "dos/ForwardingDos.h"
#include "dos/Locale.h"
#include "dos/Status.h"
#include "run/DataPlaces.h"
#include "run/Startup.h"
#include "text/CodePage437.h"
#include "text/Json.h"

namespace veltar::tool {

// Standard output through the Dos, gathered into pieces so that a long
// listing is not one system call per line. Flushed when full and at the end.
class Output {
 public:
  explicit Output(dos::Dos& dos) : dos_(dos) {}
  ~Output() { Flush(); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void Write(std::string_view text);
  void Line(std::string_view text);
  void Flush();

 private:
  dos::Dos& dos_;
  std::string buffer_;
};

// The Dos the tool's reading goes through: the console lines of the shared
// layers (a lock given up, a version mismatch) are no part of the tool's
// output, which stays its listing alone (JSON with --json); each goes to
// standard error as a diagnostic of the tool.
class HostLinesAsDiagnostics : public dos::ForwardingDos {
 public:
  explicit HostLinesAsDiagnostics(dos::Dos& inner) : ForwardingDos(inner) {}
  ~HostLinesAsDiagnostics() override;
  HostLinesAsDiagnostics(const HostLinesAsDiagnostics&) = delete;
  HostLinesAsDiagnostics& operator=(const HostLinesAsDiagnostics&) = delete;

  void ConsoleWrite(std::string_view text) override;

 private:
  std::string line_;  // the text of a line not yet ended
};

// Holds the wrapper, so that it exists before the start-up built over it.
struct HostLinesHolder {
  explicit HostLinesHolder(dos::Dos& inner) : hostLines(inner) {}
  HostLinesAsDiagnostics hostLines;
};

class Session : private HostLinesHolder, public run::Startup {
 public:
  // A reader's session: every file opens read-only, the header locks are
  // shared ones. `writes` opens them for writing, with a node's locks (only
  // repair asks for it).
  explicit Session(dos::Dos& dos, bool writes = false);
  // Closes whatever is still open, in the order a run closes it.
  ~Session();

  // Finds and loads CONFIG.SL2 as the run does: in the current folder, then
  // in the folder SLBBS names. Nothing else is opened and nothing written.
  // Ok, or why it is not found or does not open (its Line(dos) is the
  // tool's line); a wrong size or version prints the run's mismatch line
  // and halts.
  dos::Status LoadConfig();
  // LoadConfig, then SUBBOARD.SL2: ok, or why either does not load.
  dos::Status LoadAreas();

  // The host file `name` in the BBS's data directory (as the run names it).
  std::string DataFile(std::string_view name) const;

  // Why a file did not open, as the run's error line says it after the
  // name: the reason and where the name leads ("access denied
  // (/srv/bbs/USER.SL2)").
  std::string WhyNotOpen(const dos::Status& opened);
};

// How texts from the host's files (names, subjects, bodies: code page 437)
// are shown in text output: as their characters, in UTF-8 when the locale
// is UTF-8 and else ASCII with '?', with controls and ESC in caret form
// whether or not the output is a terminal (a log read later with less is
// one too); raw, the bytes as they stand.
class HostText {
 public:
  HostText(dos::Dos& dos, bool raw)
      : raw_(raw), utf8_(dos::LocaleIsUtf8(dos)) {}
  // A line the tool made, with host texts shown (text::ShowHostText), for
  // this terminal: as a diagnostic goes out (text::ForTerminal).
  std::string Line(std::string_view text) const;
  std::string operator()(std::string_view bytes) const;

 private:
  bool raw_;
  bool utf8_;
};

// A text of the tool's own (a finding, a path of this system) in JSON: as a
// UTF-8 terminal shows it (text::ForTerminal), so that a host byte in it
// comes out as its character, not as U+FFFD.
void ShownMember(text::JsonWriter& json, std::string_view name,
                 std::string_view text);
// The same as a value (in an array, after a key).
void ShownString(text::JsonWriter& json, std::string_view text);

// The lines naming the data folder and the MAIL area's folder, then a
// "Warning:" line for each that lies outside CONFIG.SL2's folder.
void PrintDataPlaces(Output& out, const HostText& shown,
                     const run::DataPlaces& places);
// The same as members of the object being written: "configFolder",
// "dataFolder", "mailFolder" (null without a MAIL area) and "warnings".
void DataPlacesJson(text::JsonWriter& json, const run::DataPlaces& places);

// A stored date as a calendar date ("2026-12-24"), "" when it is no date.
std::string CalendarDate(bbsdata::PackedDate date);
// "10:20".
std::string ClockTime(bbsdata::PackedTime time);
// Text padded with spaces to at least `width` characters.
std::string Padded(std::string_view text, std::size_t width);
// A number right-aligned in `width` characters.
std::string RightAligned(std::int64_t value, std::size_t width);

}  // namespace veltar::tool
