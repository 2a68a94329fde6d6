#include "app/VeltarCommand.h"

#include "run/Calendar.h"
#include "run/Driver.h"

namespace veltar::app {

namespace {

bool After(const dos::DosDate& a, const dos::DosDate& b) {
  if (a.year != b.year) return a.year > b.year;
  if (a.month != b.month) return a.month > b.month;
  return a.day > b.day;
}

int UsageError(std::ostream& errors, const std::string& problem) {
  errors << "veltar: " << problem << "\n\n" << VeltarUsage();
  errors.flush();
  return kUsageExit;
}

}  // namespace

int RunVeltar(dos::Dos& dos, const ParsedOptions& parsed,
              std::ostream& errors) {
  if (!parsed.error.empty()) return UsageError(errors, parsed.error);
  const VeltarOptions& options = parsed.options;
  if (options.help) {
    dos.ConsoleWrite(VeltarUsage());
    return 0;
  }
  if (options.version) {
    dos::ConsoleLine(dos, VeltarVersionLine());
    return 0;
  }
  if (options.since && After(*options.since, dos.GetDate())) {
    return UsageError(
        errors, "--since " + IsoDate(*options.since) + " lies after today");
  }
  if (options.since) {
    return UsageError(errors, "this option is not available yet");
  }
  run::RunOptions runOptions;
  runOptions.date = options.date;
  runOptions.dryRun = options.dryRun;
  runOptions.verbose = options.verbose;
  return run::RunExpiry(dos, runOptions);
}

}  // namespace veltar::app
