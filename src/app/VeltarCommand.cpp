#include "app/VeltarCommand.h"

#include <string>

#include "app/PlanJson.h"
#include "dos/CodePage437.h"
#include "dos/ErrorText.h"
#include "dos/ForwardingDos.h"
#include "run/Calendar.h"
#include "run/Driver.h"
#include "run/Night.h"
#include "run/RunState.h"

namespace veltar::app {

namespace {

bool After(const dos::DosDate& a, const dos::DosDate& b) {
  if (a.year != b.year) return a.year > b.year;
  if (a.month != b.month) return a.month > b.month;
  return a.day > b.day;
}

// One line, as the neighbouring commands give it; the usage is a --help away.
int UsageError(std::ostream& errors, const std::string& problem) {
  errors << "veltar: " << problem << "; try veltar --help\n";
  errors.flush();
  return kUsageExit;
}

std::string Count(int count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The one line that tells a log what a night did, also a night with nothing
// due: "2026-12-24, data /srv/bbs/DATA/: 2 notices, 1 expiry, report mailed
// to SYSOP NAME; exit 0".
void SummaryLine(dos::Dos& dos, const run::RunSummary& summary) {
  std::string report = "no report";
  if (summary.reportMailed) {
    report = "report mailed to " + dos::ShowHostText(summary.sysopName);
  } else if (summary.reportMade) {
    report = "report not mailed";
  }
  dos::Diagnostic(
      dos, summary.exitCode == 0 ? dos::Severity::Info : dos::Severity::Error,
      run::IsoDate(summary.date) + ", data " + summary.data + ": " +
          Count(summary.notices, "notice", "notices") + ", " +
          Count(summary.expiries, "expiry", "expiries") + ", " + report +
          "; exit " + std::to_string(summary.exitCode));
}

// One night's run and its summary line; the night's console ends with a
// line end, as a run of its own would, so that the summary follows it and
// precedes the next night. A preview's own last console line sums it up
// already.
int RunNight(dos::Dos& dos, const VeltarOptions& options,
             const run::RunRequest& request) {
  run::RunSummary summary;
  const int code = run::RunExpiry(dos, {}, request, &summary);
  if (!options.quiet && !options.dryRun) SummaryLine(dos, summary);
  dos.EndConsole();
  return code;
}

// The options as the journal records them.
std::string OptionsText(const VeltarOptions& options) {
  std::string text;
  auto add = [&](std::string_view part) {
    if (!text.empty()) text += ' ';
    text += part;
  };
  if (options.dryRun) add("--dry-run");
  if (options.date) add("--date " + run::IsoDate(*options.date));
  if (options.since) add("--since " + run::IsoDate(*options.since));
  if (options.verbose) add("--verbose");
  if (options.quiet) add("--quiet");
  if (options.again) add("--again");
  if (options.noCatchUp) add("--no-catch-up");
  if (options.noRunLock) add("--no-run-lock");
  if (options.despiteDamage) add("--despite-damage");
  return text;
}

// A plain run: the nights missed since the last one the journal shows done,
// each as --date would run it, then tonight.
int RunWithCatchUp(dos::Dos& dos, const VeltarOptions& options,
                   run::RunRequest request) {
  const dos::DosDate today = dos.GetDate();
  if (!run::IsRunDate(today)) return RunNight(dos, options, request);
  const run::CatchUp plan = run::PlanCatchUp(dos, today);
  if (plan.nights == 0) return RunNight(dos, options, request);
  if (options.noCatchUp) {
    request.skipFrom = plan.from;
    return RunNight(dos, options, request);
  }
  if (plan.nights > run::kMostNightsCaughtUp) {
    dos::Diagnostic(
        dos, dos::Severity::Error,
        std::to_string(plan.nights) + " nights were missed since " +
            run::IsoDate(plan.from) + ", more than " +
            std::to_string(run::kMostNightsCaughtUp) +
            " are not caught up by themselves: run them with --since " +
            run::IsoDate(plan.from) +
            ", or tonight alone with --no-catch-up; nothing was changed");
    // Stopped before the configuration was read: no data folder to name.
    if (!options.quiet) {
      run::RunSummary summary;
      summary.date = today;
      summary.data = "not read";
      summary.exitCode = kNotStartedExit;
      SummaryLine(dos, summary);
    }
    return kNotStartedExit;
  }
  dos::Diagnostic(dos, dos::Severity::Warning,
                  "catching up " + std::to_string(plan.nights) +
                      (plan.nights == 1 ? " missed night" : " missed nights") +
                      " from " + run::IsoDate(plan.from) + " before tonight");
  for (dos::DosDate day = plan.from; After(today, day);
       day = run::NextDay(day)) {
    if (plan.IsDone(day)) continue;
    run::RunRequest night = request;
    night.date = day;
    night.catchUpOn = today;
    const int code = RunNight(dos, options, night);
    if (code != 0) {
      dos::Diagnostic(dos, dos::Severity::Error,
                      "catching up stopped at the run for " +
                          run::IsoDate(day) + " (exit code " +
                          std::to_string(code) + "); tonight was not run");
      return code;
    }
  }
  return RunNight(dos, options, request);
}

// The console of a preview whose plan goes out as JSON: every line the run
// would print (a configuration problem, a damaged record) goes to standard
// error, so that standard output holds the document alone.
class ConsoleToErrors : public dos::ForwardingDos {
 public:
  using ForwardingDos::ForwardingDos;
  void ConsoleWrite(std::string_view text) override {
    pending_ += text;
    for (std::size_t end = pending_.find('\n'); end != std::string::npos;
         end = pending_.find('\n')) {
      Pass(pending_.substr(0, end));
      pending_.erase(0, end + 1);
    }
  }
  void EndConsole() override {
    if (!pending_.empty()) Pass(pending_);
    pending_.clear();
    ForwardingDos::EndConsole();
  }

 private:
  void Pass(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ForwardingDos::DiagnosticWrite(dos::Severity::Warning, line);
  }

  std::string pending_;
};

// --dry-run --json: the document, also when the preview stopped early (its
// "complete" then false; the lines on standard error say why).
int PreviewAsJson(dos::Dos& dos, const VeltarOptions& options,
                  run::RunRequest request) {
  std::string document;
  request.plan = [&](const run::PreviewPlan& plan) {
    document = PlanJson(plan);
  };
  ConsoleToErrors console(dos);
  const int code = RunNight(console, options, request);
  dos.ConsoleWrite(document);
  return code;
}

int RunCommand(dos::Dos& dos, const ParsedOptions& parsed,
               std::ostream& errors) {
  if (!parsed.error.empty()) return UsageError(errors, parsed.error);
  const VeltarOptions& options = parsed.options;
  if (options.folder) {
    if (dos::DosError error = dos.ChangeFolder(*options.folder)) {
      return UsageError(
          errors, "-C " + *options.folder + ": " +
                      (error == dos::kPathNotFound
                           ? std::string("no such folder")
                           : dos::FailureText(error, dos.SystemReason())));
    }
  }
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
  request.again = options.again;
  request.unguarded = options.noRunLock;
  request.despiteDamage = options.despiteDamage;
  request.options = OptionsText(options);
  if (options.json) return PreviewAsJson(dos, options, request);
  if (!options.since && options.dryRun) {
    const int code = RunNight(dos, options, request);
    const dos::DosDate night = options.date.value_or(dos.GetDate());
    if (run::IsRunDate(night)) {
      // A line of the program's own: it may name a user from the journal.
      dos::ConsoleLine(
          dos, dos::ForTerminal(
                   run::JournalOutlook(dos, night, options.again, !options.date,
                                       options.noCatchUp),
                   dos::LocaleIsUtf8(dos)));
    }
    return code;
  }
  if (!options.since && options.date) return RunNight(dos, options, request);
  if (!options.since) return RunWithCatchUp(dos, options, request);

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
    const int code = RunNight(dos, options, request);
    if (code != 0) {
      dos::Diagnostic(dos, dos::Severity::Error,
                      "Catching up stopped at the run for " +
                          run::IsoDate(day) + " (exit code " +
                          std::to_string(code) + ")");
      return code;
    }
    if (!After(today, day)) return 0;
  }
}

}  // namespace

int RunVeltar(dos::Dos& dos, const ParsedOptions& parsed,
              std::ostream& errors) {
  dos.SetProgramName("veltar");
  const int code = RunCommand(dos, parsed, errors);
  dos.EndConsole();
  return code;
}

}  // namespace veltar::app
