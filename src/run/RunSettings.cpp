#include "run/RunSettings.h"

#include <limits>

#include "dos/ErrorText.h"
#include "msgbase/Upcase.h"

namespace veltar::run {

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
  if (error != dos::kOk) dos::RunErrorStopOnFile(error, kSettingsFile);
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

std::int32_t ParseNumber(std::string_view text) {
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
  if (i == text.size()) return 0;  // no digits
  // The magnitude may reach 2^31 only for a negative value.
  const std::uint32_t limit =
      negative ? std::uint32_t{1} << 31
               : static_cast<std::uint32_t>(
                     std::numeric_limits<std::int32_t>::max());
  std::uint32_t value = 0;
  for (; i < text.size(); ++i) {
    const int digit = HexDigit(text[i]);
    if (digit < 0 || digit >= base) return 0;
    const auto d = static_cast<std::uint32_t>(digit);
    if (value > (limit - d) / static_cast<std::uint32_t>(base)) return 0;
    value = value * static_cast<std::uint32_t>(base) + d;
  }
  if (negative) {
    // Two's complement negation in unsigned arithmetic, so -2^31 is exact.
    return static_cast<std::int32_t>(~value + 1);
  }
  return static_cast<std::int32_t>(value);
}

namespace {

// The five lines of an open VELTAR.CFG, then the close; a failing read or
// close is the run-error stop.
void ReadSettingsLines(dos::TextReader& reader, RunSettings& settings) {
  settings.sysopName = ReadSettingsLine(reader);
  TrimSpaces(settings.sysopName);
  msgbase::UpcaseAscii(settings.sysopName);
  settings.noticeTextFile = ReadSettingsLine(reader);
  TrimSpaces(settings.noticeTextFile);
  settings.ignoredLine = ReadSettingsLine(reader);
  settings.warningDays1 = ParseNumber(ReadSettingsLine(reader));
  settings.warningDays2 = ParseNumber(ReadSettingsLine(reader));
  const dos::DosError error = reader.Close();
  if (error != dos::kOk) dos::RunErrorStopOnFile(error, kSettingsFile);
}

}  // namespace

void ReadRunSettings(Run& run) {
  dos::TextReader reader(run.dos);
  const dos::DosError opened = reader.Open(kSettingsFile);
  if (opened != dos::kOk) {
    dos::ConsoleLine(run.dos, "    **** VELTAR.CFG NOT FOUND! **** ");
    dos::ConsoleLine(run.dos,
                     "Please check VELTAR.DOC for further information.");
    dos::ConsoleLine(run.dos, "");
    dos::ConsoleLine(run.dos, "Program HALTED!  Veltar has not run!");
    FileProblemLine(run.dos, kSettingsFile, dos::DosErrorText(opened));
    run.bbs.CloseBbsFiles();
    throw dos::Halt{kNotStartedExit};
  }
  ReadSettingsLines(reader, run.state.settings);
}

// The same reading as ReadRunSettings for a reader that is not a run (the
// tool): false when VELTAR.CFG does not open, nothing printed.
bool LoadRunSettings(dos::Dos& dos, RunSettings& settings) {
  dos::TextReader reader(dos);
  if (reader.Open(kSettingsFile) != dos::kOk) return false;
  ReadSettingsLines(reader, settings);
  return true;
}

}  // namespace veltar::run
