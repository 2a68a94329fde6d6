#include "run/RunSettings.h"

#include <limits>
#include <vector>

#include "dos/ErrorText.h"
#include "msgbase/Upcase.h"
#include "text/CodePage437.h"

namespace veltar::run {

using text::ShowHostText;

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

constexpr const char* kSettingsFile = "VELTAR.CFG";

std::string ReadSettingsLine(dos::TextReader& reader) {
  std::string line;
  const dos::DosError error = reader.ReadLine(kSettingsLineLength, &line);
  if (error != dos::kOk) {
    dos::RunErrorStopOnFile(error, kSettingsFile, reader.reason());
  }
  return line;
}

}  // namespace

void TrimSpaces(std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) {
    text.clear();
    return;
  }
  text.erase(0, first);
  text.erase(text.find_last_not_of(' ') + 1);
}

std::optional<std::int32_t> ReadNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  }
  if (i == text.size()) return std::nullopt;  // no digits
  // The magnitude may reach 2^31 only for a negative value.
  const std::uint32_t limit =
      negative ? std::uint32_t{1} << 31
               : static_cast<std::uint32_t>(
                     std::numeric_limits<std::int32_t>::max());
  std::uint32_t value = 0;
  for (; i < text.size(); ++i) {
    const int digit = HexDigit(text[i]);
    if (digit < 0 || digit >= base) return std::nullopt;
    const auto d = static_cast<std::uint32_t>(digit);
    if (value > (limit - d) / static_cast<std::uint32_t>(base)) {
      return std::nullopt;
    }
    value = value * static_cast<std::uint32_t>(base) + d;
  }
  if (negative) {
    // Two's complement negation in unsigned arithmetic, so -2^31 is exact.
    return static_cast<std::int32_t>(~value + 1);
  }
  return static_cast<std::int32_t>(value);
}

std::int32_t ParseNumber(std::string_view text) {
  return ReadNumber(text).value_or(0);
}

std::string SettingsLine(int number) {
  return std::string(kSettingsFile) + " line " + std::to_string(number);
}

namespace {

// A line of VELTAR.CFG (a DOS text, code page 437) as a diagnostic shows
// it: quoted, with a tab and every other control character spelled out in
// caret form, since they are what misleads.
std::string Shown(std::string_view line) {
  return '"' + ShowHostText(line) + '"';
}

// One line of the file, and whether the file had ended before it.
struct SettingsLineRead {
  std::string text;
  bool missing = false;
};

SettingsLineRead ReadOneLine(dos::TextReader& reader) {
  SettingsLineRead line;
  const dos::DosError error = reader.AtEnd(&line.missing);
  if (error != dos::kOk) {
    dos::RunErrorStopOnFile(error, kSettingsFile, reader.reason());
  }
  line.text = ReadSettingsLine(reader);
  return line;
}

// A day count as read, and a warning when the line does not say what the
// sysop likely meant: not a number (taken as 0, which warns users on their
// expiration day) or negative.
std::int32_t ReadDayCount(dos::TextReader& reader, int number,
                          std::vector<std::string>& warnings) {
  const SettingsLineRead line = ReadOneLine(reader);
  const std::optional<std::int32_t> value = ReadNumber(line.text);
  const std::string where = SettingsLine(number) + ": ";
  if (!value) {
    const std::string what = line.missing ? "the file ends before it"
                             : line.text.empty()
                                 ? "the line is empty"
                                 : Shown(line.text) + " is not a number";
    warnings.push_back(where + what +
                       "; taken as 0 days (a notice on the expiration day)");
    return 0;
  }
  if (*value < 0) {
    warnings.push_back(where + Shown(line.text) + " is negative; taken as " +
                       std::to_string(*value) + " days");
  }
  return *value;
}

// The five lines of an open VELTAR.CFG, then the close; a failing read or
// close is the run-error stop. The values are as the host reads them; what
// is likely a mistake is said in `warnings`.
void ReadSettingsLines(dos::TextReader& reader, RunSettings& settings,
                       std::vector<std::string>& warnings) {
  settings.sysopName = ReadSettingsLine(reader);
  TrimSpaces(settings.sysopName);
  msgbase::UpcaseAscii(settings.sysopName);
  if (settings.sysopName.empty()) {
    warnings.push_back(SettingsLine(1) +
                       ": the sysop's name is empty; taken as an empty name, "
                       "which signs the mails and receives the report");
  }
  settings.noticeTextFile = ReadSettingsLine(reader);
  TrimSpaces(settings.noticeTextFile);
  if (settings.noticeTextFile.empty()) {
    warnings.push_back(SettingsLine(kNoticeFileLine) +
                       ": no notice text file is named; taken as an empty "
                       "name, from which no notice can be read");
  }
  settings.ignoredLine = ReadSettingsLine(reader);
  settings.warningDays1 = ReadDayCount(reader, 4, warnings);
  settings.warningDays2 = ReadDayCount(reader, 5, warnings);
  const dos::DosError error = reader.Close();
  if (error != dos::kOk) {
    dos::RunErrorStopOnFile(error, kSettingsFile, reader.reason());
  }
}

// Opens VELTAR.CFG; a byte-order mark (some Windows editors write one) is no
// part of the sysop's name.
dos::DosError OpenSettings(dos::TextReader& reader) {
  const dos::DosError opened = reader.Open(kSettingsFile);
  if (opened == dos::kOk) reader.DropByteOrderMark();
  return opened;
}

}  // namespace

void ReadRunSettings(Run& run) {
  dos::TextReader reader(run.dos);
  const dos::DosError opened = OpenSettings(reader);
  if (opened != dos::kOk) {
    dos::ConsoleLine(run.dos, "    **** VELTAR.CFG NOT FOUND! **** ");
    dos::ConsoleLine(run.dos,
                     "Please check VELTAR.DOC for further information.");
    dos::ConsoleLine(run.dos, "");
    dos::ConsoleLine(run.dos, "Program HALTED!  Veltar has not run!");
    FileProblemLine(run.dos, kSettingsFile,
                    dos::FailureText(opened, reader.reason()));
    run.bbs.CloseBbsFiles();
    dos::Halt(kNotStartedExit);
  }
  bool empty = false;
  const dos::DosError error = reader.AtEnd(&empty);
  if (error != dos::kOk) {
    dos::RunErrorStopOnFile(error, kSettingsFile, reader.reason());
  }
  if (empty) {
    // Read by the host's rule it names no notice file, and the first notice
    // would stop the run with a bare run error; nothing is changed yet.
    dos::Diagnostic(run.dos, dos::Severity::Error,
                    std::string(kSettingsFile) + " (" +
                        run.dos.DescribePath(kSettingsFile) +
                        ") is empty: it must hold the sysop's name, the "
                        "notice text file, a line not used and the two "
                        "warning day counts; nothing was changed");
    (void)reader.Close();  // only read; the halt follows
    run.bbs.CloseBbsFiles();
    dos::Halt(kNotStartedExit);
  }
  std::vector<std::string> warnings;
  ReadSettingsLines(reader, run.state.settings, warnings);
  for (const std::string& warning : warnings) {
    dos::Diagnostic(run.dos, dos::Severity::Warning, warning);
  }
}

// The same reading as ReadRunSettings for a reader that is not a run (the
// tool): false when VELTAR.CFG does not open, nothing printed.
bool LoadRunSettings(dos::Dos& dos, RunSettings& settings) {
  dos::TextReader reader(dos);
  if (OpenSettings(reader) != dos::kOk) return false;
  std::vector<std::string> warnings;
  ReadSettingsLines(reader, settings, warnings);
  return true;
}

}  // namespace veltar::run
