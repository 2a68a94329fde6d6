#include "run/Driver.h"

#include <new>
#include <optional>
#include <string>
#include <vector>

#include "bbsdata/BbsConfig.h"
#include "bbsdata/RecordFile.h"
#include "dos/Assert.h"
#include "dos/ErrorText.h"
#include "dos/Halt.h"
#include "dos/Locale.h"
#include "run/Actions.h"
#include "run/Calendar.h"
#include "run/DataPlaces.h"
#include "run/ExpiryScan.h"
#include "run/MailCheck.h"
#include "run/Night.h"
#include "run/Notices.h"
#include "run/Preview.h"
#include "run/Readiness.h"
#include "run/RootWrites.h"
#include "run/RunSettings.h"
#include "run/RunState.h"
#include "run/Startup.h"
#include "text/CodePage437.h"

namespace veltar::run {

using text::ShowHostText;

namespace {

// One run at a time per BBS, decided once CONFIG.SL2 has named the data
// folder and before the first change to any file (the padding of NODES.SL2).
// A preview writes nothing and takes no run lock, so it never keeps the
// night's run out. A lock the system cannot keep at all (no lock manager on
// a network share) would let a second run post beside this one: the run
// refuses to go on without it unless the sysop said it may (unguarded).
void TakeRunLock(Run& run, bool unguarded, bool dryRun) {
  if (run.records.readOnly() || dryRun) return;
  const std::string userFile = run.bbs.config().dataDirectory() + "USER.SL2";
  std::string said;
  const dos::DosError error = run.dos.TakeRunLock(userFile, &said);
  if (error == dos::kLockViolation) {
    dos::Diagnostic(run.dos, dos::Severity::Error,
                    "another run is at work on this BBS: " + said +
                        " holds the run lock of " +
                        run.dos.DescribePath(userFile) +
                        "; this run stops, having changed nothing");
    run.bbs.CloseBbsFiles();  // no exit hook closes CONFIG.SL2
    dos::Halt(kPartialExit);
  }
  if (error == dos::kOk) {
    if (unguarded) {
      dos::Diagnostic(run.dos, dos::Severity::Warning,
                      "--no-run-lock was not needed: the run lock of this "
                      "BBS was taken");
    }
    return;
  }
  // USER.SL2 that does not open (missing, not writable) is the user file's
  // open to report.
  const bool notOpened =
      error == dos::kFileNotFound || error == dos::kPathNotFound ||
      error == dos::kTooManyOpenFiles || error == dos::kAccessDenied;
  if (said.empty() && notOpened) return;
  if (said.empty()) {
    const std::string reason = run.dos.SystemReason();
    said =
        run.dos.DescribePath(userFile) + ": " + dos::FailureText(error, reason);
  }
  if (!unguarded) {
    dos::Diagnostic(run.dos, dos::Severity::Error,
                    "the run lock of this BBS could not be taken: " + said +
                        "; without it nothing keeps a second run out, so "
                        "this run stops, having changed nothing "
                        "(--no-run-lock runs it unguarded)");
    run.bbs.CloseBbsFiles();
    dos::Halt(kNotStartedExit);
  }
  dos::Diagnostic(run.dos, dos::Severity::Warning,
                  "no run lock: " + said +
                      "; the run goes on unguarded, as --no-run-lock "
                      "allows: nothing keeps a second run out");
}

// "SIGTERM: stopped after 3 users, before BOB; ..." for a walk a stop
// request ended (true then: the night was done in part), or a warning that
// it came too late to stop anything.
bool ReportStop(Run& run) {
  const std::string request = run.dos.StopRequestName();
  const RunState& state = run.state;
  if (!state.stoppedEarly) {
    dos::Diagnostic(run.dos, dos::Severity::Warning,
                    request + " came after the last user; the run was done");
    return false;
  }
  std::string line = request + ": stopped after " +
                     std::to_string(state.usersChecked) +
                     (state.usersChecked == 1 ? " user" : " users") +
                     ", before " + ShowHostText(state.currentUser.userName()) +
                     "; the users from there on were not looked at";
  if (state.report && dos::StopIsUrgent(run.dos)) {
    line +=
        "; the report was not mailed (asked twice to stop), VELTAR.RPT "
        "has it";
  }
  dos::Diagnostic(run.dos, dos::Severity::Error, line);
  return true;
}

// A run by the superuser on a BBS of another user would leave VELTAR.RPT
// (and whatever else it creates) owned by root, and the BBS's user's next
// run could not write it. Such a run is refused before anything is written;
// a preview writes nothing and goes on, as does a BBS that root owns.
void RefuseSuperuserOnOthersBbs(Run& run, bool dryRun) {
  if (dryRun || run.dos.EffectiveUserId() != dos::kSuperuserId) return;
  // Looked for as the configuration's load looks for it, before that load
  // pads NODES.SL2; a BBS not found fails there as ever.
  std::string directory;
  dos::FoundFile found;
  if (bbsdata::SearchConfig(run.dos, &directory, &found) != dos::kOk) return;
  const std::string config = directory + "CONFIG.SL2";
  dos::UserAccount owner;
  if (run.dos.FileOwner(config, &owner) != dos::kOk ||
      owner.id == dos::kSuperuserId) {
    return;
  }
  const std::string who = owner.name.empty()
                              ? "the user with id " + std::to_string(owner.id)
                              : owner.name;
  std::string line = "not run as root: " + config + " (" +
                     run.dos.DescribePath(config) + ") belongs to " + who +
                     ", and files a run as root creates would be out of its "
                     "reach; run veltar as that user";
  if (!owner.name.empty()) {
    line += " (runuser -u " + owner.name + " -- veltar)";
  }
  dos::Diagnostic(run.dos, dos::Severity::Error, line);
  dos::Halt(kNotAsRootExit);
}

// A run as root writes only where root alone may change things
// (run/RootWrites.h): refused before anything is written. A preview writes
// nothing and goes on.
void RefuseSuperuserWhereOthersWrite(Run& run, bool dryRun,
                                     const std::vector<std::string>& files) {
  if (dryRun) return;
  const std::string line = RootMayNotWrite(run.dos, files, "veltar");
  if (line.empty()) return;
  dos::Diagnostic(run.dos, dos::Severity::Error, line);
  run.bbs.CloseBbsFiles();  // no exit hook closes CONFIG.SL2
  dos::Halt(kNotAsRootExit);
}

// The check before the first change, as a step of its own: a night that
// could not finish does not start.
void StopUnlessRunCanFinish(Run& run) {
  if (CheckRunCanFinish(run)) return;
  dos::Diagnostic(run.dos, dos::Severity::Error,
                  "the run did not start; nothing was changed");
  dos::Halt(kNotStartedExit);
}

// A night that left messages not posted is one done in part: the closing
// note, with why they did not go in, then the partial exit code.
void EndInPartIfNotPosted(Run& run) {
  const int count = run.state.notPosted;
  if (count == 0) return;
  std::string causes;
  for (const auto& [cause, times] : run.state.notPostedCauses) {
    if (!causes.empty()) causes += "; ";
    causes += cause + " (" + std::to_string(times) + ")";
  }
  dos::Diagnostic(
      run.dos, dos::Severity::Error,
      std::to_string(count) + (count == 1 ? " message" : " messages") +
          " not posted (named above): " + causes +
          ". None was left half-linked: nothing of a message is written "
          "before it holds the area's locks, and these went no further" +
          // The journal shows the next run of the night what is left.
          (run.state.journal != nullptr ? "; the next run posts them" : ""));
  dos::Halt(kPartialExit);
}

// A preview names the folders the run would change, on standard error so
// that the preview's own lines stay as they are, and warns when they lie
// outside the BBS folder (a copy that still names the original's).
void NameDataPlaces(Run& run) {
  const DataPlaces places =
      FindDataPlaces(run.dos, run.bbs, run.subboards.FindSubboard(kMailArea));
  for (const std::string& line : DataPlaceLines(places)) {
    dos::Diagnostic(run.dos, dos::Severity::Warning, line);
  }
  for (const std::string& line : DataPlaceWarnings(places)) {
    dos::Diagnostic(run.dos, dos::Severity::Warning, line);
  }
}

// The configuration, the run lock, NODES.SL2 and the user file; a file that
// does not open stops the run before it starts.
void OpenBbsFiles(Run& run, const RunRequest& request) {
  dos::Status opened = run.bbs.LoadBbsConfig(bbsdata::Config);
  if (opened) {
    // The files of the data folder and the current one, before the padding
    // of NODES.SL2; the MAIL area's once SUBBOARD.SL2 names its folder.
    const std::string data = run.bbs.config().dataDirectory();
    RefuseSuperuserWhereOthersWrite(
        run, request.dryRun,
        {data + "NODES.SL2", data + "USER.SL2", std::string(kReportFile),
         std::string(kJournalFile)});
    TakeRunLock(run, request.unguarded, request.dryRun);
    opened = run.bbs.LoadBbsConfig(bbsdata::Nodes);
  }
  if (opened) opened = run.users.OpenUserFile();
  if (opened) return;
  dos::ConsoleLine(run.dos, "Could not open CONFIG File");
  if (!opened.file().empty()) {
    dos::Diagnostic(run.dos, dos::Severity::Error, opened.Line(run.dos));
  }
  dos::Halt(kNotStartedExit);
}

// The area directory, and the MAIL area's files held to the superuser's
// refusal.
void LoadAreas(Run& run, const RunRequest& request) {
  // A directory that does not open lists no area: the check before the
  // first change names MAIL missing.
  (void)run.subboards.LoadSubboards();
  if (const bbsdata::SubboardEntry* mail =
          run.subboards.FindSubboard(kMailArea)) {
    const std::string base = mail->areaPath + std::string(kMailArea);
    RefuseSuperuserWhereOthersWrite(
        run, request.dryRun, {base + ".HDR", base + ".MSG", base + ".MBR"});
  }
  if (request.dryRun && request.nameDataPlaces) NameDataPlaces(run);
}

// The night's date, taken once, and the journal started on it: it records
// the night before anything else, so that a night that cannot finish is on
// record too.
void StartNight(Run& run, const RunRequest& request) {
  TakeRunDate(run);
  // A clock outside the years a date can hold decides nothing: no night to
  // record.
  if (!run.state.today.inRange) run.state.journal = nullptr;
  if (NightJournal* journal = run.state.journal) {
    journal->UseSettings(run.state.settings);
    journal->Start(run);
    run.state.overdueRule = journal->overdueRule();
  } else if (request.night.expireOverdue) {
    run.state.overdueRule = OverdueRule::kExpire;
  }
  VELTAR_ASSERT(run.state.journal == nullptr || run.state.today.inRange);
}

// A post a kill or a power loss cut short is mended before anything builds
// on it (the heal changes only what is provably its own); then MAIL is
// checked as it is, and no night builds on damage.
void MendAndCheckMail(Run& run, const RunRequest& request) {
  if (run.state.journal != nullptr) run.state.journal->HealCutPost(run);
  CheckMailBeforeNight(run, request.despiteDamage);
  if (run.state.journal != nullptr) run.state.journal->RestoreReport(run);
}

void WalkUsers(Run& run) {
  const std::int32_t root = run.users.UserTreeRoot();
  if (root != 0) {
    WalkUserTree(run, root);
  } else {
    run.state.walkedAll = true;
  }
}

// Closed here, where a close that fails still stops the run as a failed
// write: the area's files, then the user file, then the configuration's.
// Then a stop asked for ends the run in part.
void CloseAndEnd(Run& run) {
  run.messages.CloseMessageBase();
  run.users.CloseUserFile();
  run.bbs.CloseBbsFiles();
  const bool stoppedEarly = run.dos.StopRequests() > 0 && ReportStop(run);
  EndInPartIfNotPosted(run);
  if (stoppedEarly) dos::Halt(kPartialExit);
}

// The run sequence, from loading the configuration to the normal end.
void RunSequence(Run& run, const RunRequest& request) {
  run.state.noticeCount = 0;
  RefuseSuperuserOnOthersBbs(run, request.dryRun);
  OpenBbsFiles(run, request);
  ReadRunSettings(run);
  LoadAreas(run, request);
  StartNight(run, request);
  StopUnlessRunCanFinish(run);
  MendAndCheckMail(run, request);
  WalkUsers(run);
  ActionsOf(run).Report(run);
  CloseAndEnd(run);
}

// Gives the run lock back at every end of the run, so that the next run of
// the same process (--since) can take it.
struct RunLockRelease {
  dos::Dos& dos;
  ~RunLockRelease() { dos.ReleaseRunLock(); }
};

RunSummary Summarize(Run& run, int exitCode) {
  const RunState& state = run.state;
  RunSummary summary;
  // A run that stopped before the walk took no date (RunExpiry asks the
  // clock then, once the files are closed).
  if (state.today.date.year != 0) {
    summary.date = state.today.date;
  } else if (state.givenDate) {
    summary.date = *state.givenDate;
  }
  const std::string data = run.bbs.config().dataDirectory();
  summary.data = data.empty() ? "not found" : run.dos.DescribePath(data);
  summary.notices = state.noticesPosted;
  summary.expiries = state.expiries;
  summary.reportMade = state.report != nullptr;
  summary.reportMailed = state.reportMailed;
  // The night as a whole: what earlier runs of it did counts too.
  if (const NightJournal* journal = state.journal;
      journal != nullptr && journal->begun()) {
    summary.notices =
        journal->notices() + state.noticesPosted - journal->recordedPosts();
    summary.expiries = journal->expiries();
    summary.reportMailed = summary.reportMailed || journal->reportMailed();
  }
  if (state.walkedAll) summary.overdue = state.overdueLeft;
  summary.sysopName = state.settings.sysopName;
  summary.exitCode = exitCode;
  return summary;
}

// Starts the modules and runs the sequence: the exit code of the halt that
// ended it, or the run-error stop in *stopped; *summary tells what it did. The
// modules end with this function, so the record files still open close
// themselves (the message base's before the user file's) before a stop is
// reported.
int StartAndRun(dos::Dos& dos, const RunOptions& options,
                const RunRequest& request, NightJournal* journal,
                std::optional<dos::RunError>* stopped, RunSummary* summary) {
  // Start-ups, in start-up order (Startup.h). A preview's record layer
  // writes as the run's does, into the view.
  Startup startup(dos, {.randomSeed = options.randomSeed});
  Run run = startup.NewRun();
  run.state.givenDate = request.date;
  run.state.verbose = request.verbose;
  run.state.utf8 = dos::LocaleIsUtf8(dos);
  run.state.journal = journal;
  PreviewActions preview(request.view, !request.plan);
  if (request.dryRun) run.state.actions = &preview;

  int exitCode = 0;
  try {
    try {
      RunSequence(run, request);
    } catch (const dos::Stop&) {
      // Already a stop (a halt or a run-error stop): it reaches the catch
      // below as it was thrown.
      throw;
    } catch (const std::bad_alloc&) {
      dos::RunErrorStop(dos::kHeapExhausted);
    } catch (...) {
      // A fault of the program itself still closes the files first.
      dos::RunErrorStop(dos::kUnhandledException);
    }
  } catch (const dos::Stop& stop) {
    if (stop.runError) {
      *stopped = stop.runError;
    } else {
      exitCode = stop.exitCode;
    }
  }
  // The ends: the exit hooks in reverse order of installation; the record
  // files still open close themselves as the start-up ends.
  startup.RunExitHooks();
  if (request.dryRun && request.plan) {
    // A night stopped before its walk (done already, say) still names its
    // date once it was taken.
    PreviewPlan plan = preview.plan();
    if (plan.date.empty() && run.state.today.date.year != 0) {
      plan.date = IsoDate(run.state.today.date);
    }
    request.plan(plan);
  }
  *summary = Summarize(run, *stopped ? (*stopped)->number : exitCode);
  return exitCode;
}

}  // namespace

int RunExpiry(dos::Dos& disk, const RunOptions& options,
              const RunRequest& asked, RunSummary* summary) {
  // A preview runs over a view of the files that keeps its writes.
  RunRequest request = asked;
  std::optional<dos::ScratchDos> ownView;
  if (request.dryRun && request.view == nullptr) {
    request.view = &ownView.emplace(disk);
  }
  dos::Dos& dos = request.dryRun ? *request.view : disk;
  // A signal to stop is taken between two users, not wherever it falls.
  dos.CatchStopRequests();
  RunLockRelease runLock{dos};
  std::optional<dos::RunError> stopped;
  std::optional<NightJournal> journal;
  if (request.journal) {
    journal.emplace(dos, std::string(kJournalFile), request.night);
  }
  RunSummary summed;
  const int exitCode =
      StartAndRun(dos, options, request, journal ? &*journal : nullptr,
                  &stopped, summary ? summary : &summed);
  if (summary != nullptr && summary->date.year == 0) {
    summary->date = dos.GetDate();
  }
  if (!stopped) {
    // A night whose end is not on record is resumed by the next run, as a
    // night done in part is; it did not end as a night done does.
    if (journal && journal->begun() && !journal->End(exitCode) &&
        exitCode == 0) {
      if (summary != nullptr) summary->exitCode = kPartialExit;
      return kPartialExit;
    }
    return exitCode;
  }
  if (!stopped->file.empty()) {
    FileProblemLine(dos, stopped->file,
                    dos::FailureText(stopped->number, stopped->reason));
  }
  dos::ConsoleLine(dos, dos::RunErrorLine(*stopped));
  // The stop's own code stands, recorded or not.
  if (journal && journal->begun()) (void)journal->End(stopped->number);
  return stopped->number;
}

}  // namespace veltar::run
