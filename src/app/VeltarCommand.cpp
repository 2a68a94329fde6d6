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
  // A run dated ahead would expire accounts before their day; only a preview
  // may look ahead.
  if (options.date && !options.dryRun && After(*options.date, dos.GetDate())) {
    return UsageError(errors, "--date " + run::IsoDate(*options.date) +
                                  " lies after today (only with --dry-run)");
  }
  run::RunRequest request;
  request.date = options.date;
  request.dryRun = options.dryRun;
  request.verbose = options.verbose;
  if (!options.since) return run::RunExpiry(dos, {}, request);

  // Today as the catch-up starts is its last night, however long it takes.
  const dos::DosDate today = dos.GetDate();
  if (!run::IsRunDate(today)) {
    return UsageError(errors, "--since: today's date " + run::IsoDate(today) +
                                  " lies outside " +
                                  std::to_string(run::kFirstRunYear) + " to " +
                                  std::to_string(run::kLastRunYear));
  }
  if (After(*options.since, today)) {
    return UsageError(errors, "--since " + run::IsoDate(*options.since) +
                                  " lies after today");
  }
  for (dos::DosDate day = *options.since;; day = run::NextDay(day)) {
    // Each night is a whole run of its own, started afresh.
    request.date = day;
    const int code = run::RunExpiry(dos, {}, request);
    if (code != 0) {
      dos::ConsoleLine(dos, "Catching up stopped at the run for " +
                                run::IsoDate(day) + " (exit code " +
                                std::to_string(code) + ")");
      return code;
    }
    if (!After(today, day)) return 0;
  }
}

}  // namespace veltar::app
