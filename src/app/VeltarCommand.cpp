#include "app/VeltarCommand.h"

#include <optional>
#include <string>
#include <vector>

#include "app/PlanJson.h"
#include "cli/Folder.h"
#include "dos/ForwardingDos.h"
#include "dos/Locale.h"
#include "dos/ScratchDos.h"
#include "run/Calendar.h"
#include "run/Driver.h"
#include "run/Night.h"
#include "run/RunState.h"
#include "text/CodePage437.h"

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
    report = "report mailed to " + text::ShowHostText(summary.sysopName);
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

// Accounts past their date that the run left as they are: how many, and
// what to do.
void OverdueLine(dos::Dos& dos, int count) {
  dos::Diagnostic(
      dos, dos::Severity::Warning,
      std::to_string(count) + (count == 1 ? " account is" : " accounts are") +
          " overdue: the expiration date passed on a night no run acted on, "
          "and the host acts on an account only on its day; veltar-bbs "
          "users --overdue lists them, veltar --expire-overdue expires "
          "them, each with a new date counted from tonight");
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
  if (options.expireOverdue) add("--expire-overdue");
  if (options.despiteDamage) add("--despite-damage");
  return text;
}

// One command's nights: each a whole run of its own, in date order, over the
// files or (a preview) over one view of them that all its nights share.
class Nights {
 public:
  Nights(dos::Dos& dos, const VeltarOptions& options)
      : disk_(dos), options_(options) {
    if (options.json) console_.emplace(dos);
    if (options.dryRun) view_.emplace(console_ ? *console_ : dos);
  }

  // The run of one night and its summary line; the night's console ends
  // with a line end, as a run of its own would, so that the summary
  // follows it and precedes the next night. A preview's own last console
  // line sums it up already. The command's last night says, before its
  // summary, how many accounts it left overdue.
  int Run(run::RunRequest request, bool lastNight = true) {
    request.dryRun = options_.dryRun;
    if (view_) request.view = &*view_;
    request.nameDataPlaces = nights_ == 0;
    if (options_.json) {
      request.plan = [&](const run::PreviewPlan& plan) {
        plans_.push_back(plan);
      };
    }
    ++nights_;
    dos::Dos& dos = Dos();
    last_ = run::RunSummary{};
    const int code = run::RunExpiry(dos, {}, request, &last_);
    if (lastNight && last_.overdue && *last_.overdue > 0) {
      dos.EndConsole();
      OverdueLine(dos, *last_.overdue);
    }
    if (!options_.quiet && !options_.dryRun) SummaryLine(dos, last_);
    dos.EndConsole();
    return code;
  }

  // The end of the command: the JSON document of a preview.
  int End(int code) {
    if (options_.json) {
      Dos().EndConsole();
      disk_.ConsoleWrite(PlanJson(plans_));
    }
    return code;
  }

  // Where a night's lines go: the view of a preview, else the files.
  dos::Dos& Dos() {
    if (view_) return *view_;
    return console_ ? static_cast<dos::Dos&>(*console_) : disk_;
  }

 private:
  dos::Dos& disk_;
  const VeltarOptions& options_;
  std::optional<ConsoleToErrors> console_;
  std::optional<dos::ScratchDos> view_;
  std::vector<run::PreviewPlan> plans_;
  run::RunSummary last_;
  int nights_ = 0;
};

// A plain run: the nights missed since the last one the journal shows done,
// each as --date would run it, then tonight.
int RunWithCatchUp(Nights& nights, const VeltarOptions& options,
                   run::RunRequest request) {
  dos::Dos& dos = nights.Dos();
  const dos::DosDate today = dos.GetDate();
  request.night.clockDated = true;
  if (!run::IsRunDate(today)) return nights.Run(request);
  const run::CatchUp plan = run::PlanCatchUp(dos, today);
  if (plan.nights == 0) return nights.Run(request);
  if (options.noCatchUp) {
    request.night.skipFrom = plan.from;
    return nights.Run(request);
  }
  // The nights it planned, tonight the last of them, however long they
  // take: a catch-up that crosses midnight still runs tonight.
  request.date = today;
  request.night.catchUpOn = today;
  request.night.lastNightOfCommand = today;
  if (plan.nights > run::kMostNightsCaughtUp) {
    // Recorded by tonight's night, which changes nothing.
    dos::DosDate yesterday = plan.from;
    while (After(today, run::NextDay(yesterday))) {
      yesterday = run::NextDay(yesterday);
    }
    request.night.tooManyMissed =
        run::MissedNights{plan.from, yesterday, plan.nights};
    return nights.Run(request);
  }
  dos::Diagnostic(dos, dos::Severity::Warning,
                  "catching up " + std::to_string(plan.nights) +
                      (plan.nights == 1 ? " missed night" : " missed nights") +
                      " from " + run::IsoDate(plan.from) + " before tonight");
  for (dos::DosDate day = plan.from; After(today, day);
       day = run::NextDay(day)) {
    if (plan.IsDone(day)) continue;
    run::RunRequest missed = request;
    missed.date = day;
    missed.night.clockDated = false;
    missed.night.expireOverdue = false;  // tonight's alone
    const int code = nights.Run(missed, false);
    if (code != 0) {
      dos::Diagnostic(dos, dos::Severity::Error,
                      "catching up stopped at the run for " +
                          run::IsoDate(day) + " (exit code " +
                          std::to_string(code) + "); tonight was not run");
      return code;
    }
  }
  return nights.Run(request);
}

// --since: each day from its date up to and including today, in order.
int RunSince(Nights& nights, const VeltarOptions& options,
             run::RunRequest request, const dos::DosDate& today) {
  for (dos::DosDate day = *options.since;; day = run::NextDay(day)) {
    // Each night is a whole run of its own, started afresh; the nights
    // before today by the rules of nights caught up.
    run::RunRequest one = request;
    one.date = day;
    one.night.catchUpOn = today;
    one.night.lastNightOfCommand = today;
    one.night.expireOverdue = request.night.expireOverdue && !After(today, day);
    const int code = nights.Run(one, !After(today, day));
    if (code != 0) {
      dos::Diagnostic(nights.Dos(), dos::Severity::Error,
                      "Catching up stopped at the run for " +
                          run::IsoDate(day) + " (exit code " +
                          std::to_string(code) + ")");
      return code;
    }
    if (!After(today, day)) return 0;
  }
}

run::RunRequest RequestOf(const VeltarOptions& options) {
  run::RunRequest request;
  request.date = options.date;
  request.verbose = options.verbose;
  request.night.again = options.again;
  request.unguarded = options.noRunLock;
  request.night.expireOverdue = options.expireOverdue;
  request.despiteDamage = options.despiteDamage;
  request.night.options = OptionsText(options);
  return request;
}

// The nights the command runs: those since a date, the one named, or
// tonight after the nights missed. `today` is its last night.
int RunNights(Nights& nights, const VeltarOptions& options,
              run::RunRequest& request, const dos::DosDate& today,
              std::ostream& errors) {
  if (options.since) {
    if (!run::IsRunDate(today)) {
      return UsageError(errors, "--since: today's date " + run::IsoDate(today) +
                                    " lies outside " +
                                    std::to_string(run::kFirstRunYear) +
                                    " to " + std::to_string(run::kLastRunYear));
    }
    if (After(*options.since, today)) {
      return UsageError(errors, "--since " + run::IsoDate(*options.since) +
                                    " lies after today");
    }
    return nights.End(RunSince(nights, options, request, today));
  }
  if (options.date) {
    // A past night named is run by the rules of a night caught up.
    if (run::IsRunDate(today) && After(today, *options.date)) {
      request.night.catchUpOn = today;
      request.night.lastNightOfCommand = options.date;
    }
    return nights.End(nights.Run(request));
  }
  return nights.End(RunWithCatchUp(nights, options, request));
}

// A preview ends with what the journal makes of its night.
void SayOutlook(dos::Dos& dos, const VeltarOptions& options,
                const dos::DosDate& today) {
  if (!options.dryRun || options.json || options.since) return;
  const dos::DosDate night = options.date.value_or(today);
  if (!run::IsRunDate(night)) return;
  // A line of the program's own: it may name a user from the journal.
  dos::ConsoleLine(
      dos, text::ForTerminal(
               run::JournalOutlook(dos, night, options.again, !options.date,
                                   options.noCatchUp, options.expireOverdue),
               dos::LocaleIsUtf8(dos)));
}

int RunCommand(dos::Dos& dos, const ParsedOptions& parsed,
               std::ostream& errors) {
  if (!parsed.error.empty()) return UsageError(errors, parsed.error);
  const VeltarOptions& options = parsed.options;
  if (options.folder) {
    const std::string problem = cli::EnterFolder(dos, *options.folder);
    if (!problem.empty()) return UsageError(errors, problem);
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
  run::RunRequest request = RequestOf(options);
  Nights nights(dos, options);
  // Today as the command starts is its last night, however long it takes.
  const dos::DosDate today = dos.GetDate();
  const int code = RunNights(nights, options, request, today, errors);
  SayOutlook(dos, options, today);
  return code;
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
