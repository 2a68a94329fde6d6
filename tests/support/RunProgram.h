// Runs a program in a folder under a faked clock and captures what it says.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace veltar::testing {

struct ProgramResult {
  int exitCode = -1;   // -1 when it did not exit normally (signal, timeout)
  std::string output;  // standard output
  std::string errors;  // standard error (sanitizer reports and the like)
};

struct ProgramRun {
  std::string binary;
  std::string workDir;
  // A faked clock in libfaketime's form, e.g. "@2026-12-22 08:00:00" (starts
  // there and runs); empty: the real clock.
  std::string fakeTime;
  // Set for the program; SLBBS is removed from the inherited environment
  // unless given here.
  std::vector<std::pair<std::string, std::string>> environment;
  int timeoutSeconds = 120;
  std::vector<std::string> arguments = {};  // after the program's name
};

ProgramResult RunProgram(const ProgramRun& run);

// What veltar said on standard error, split: the lines before its summary,
// and the summary line itself (with its line end), which ends every run.
// The summary is empty when the last line is not one.
struct RunDiagnostics {
  std::string lines;
  std::string summary;
};
RunDiagnostics SplitSummary(const std::string& errors);
// Whether a line has the summary's form: "veltar: DATE, data DIR: N
// notices, N expiries, REPORT; exit N\n".
bool IsSummaryLine(const std::string& line);
// The same with command-line arguments after the program's name.
ProgramResult RunProgram(const ProgramRun& run,
                         const std::vector<std::string>& arguments);

#ifdef VELTAR_BINARY
// The program under test in a folder at a given time.
inline ProgramResult RunVeltar(
    const std::string& workDir, const std::string& fakeTime,
    std::vector<std::pair<std::string, std::string>> environment = {}) {
  return RunProgram(ProgramRun{VELTAR_BINARY, workDir, fakeTime,
                               std::move(environment), 120});
}

// The same with arguments.
inline ProgramResult RunVeltarWith(
    const std::string& workDir, const std::string& fakeTime,
    std::vector<std::string> arguments,
    std::vector<std::pair<std::string, std::string>> environment = {}) {
  return RunProgram(
      ProgramRun{VELTAR_BINARY, workDir, fakeTime, std::move(environment), 120},
      arguments);
}
#endif

}  // namespace veltar::testing
