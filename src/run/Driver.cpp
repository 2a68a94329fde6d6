#include "run/Driver.h"

#include <new>
#include <optional>

#include "bbsdata/BbsConfig.h"
#include "bbsdata/RecordFile.h"
#include "bbsdata/Subboards.h"
#include "bbsdata/UserFile.h"
#include "dos/ErrorText.h"
#include "dos/Halt.h"
#include "dos/Multitasker.h"
#include "msgbase/MessageBase.h"
#include "run/Actions.h"
#include "run/ExpiryScan.h"
#include "run/Night.h"
#include "run/Notices.h"
#include "run/Preview.h"
#include "run/Readiness.h"
#include "run/RunSettings.h"
#include "run/RunState.h"

namespace veltar::run {

namespace {

// The message-id generator is seeded from the time of day, as a node would.
std::uint32_t SeedFromTimeOfDay(dos::Dos& dos) {
  dos::DosTime now = dos.GetTime();
  return ((now.hour * 60u + now.minute) * 60u + now.second) * 100u +
         now.hundredths;
}

// Runs every exit hook. A hook that fails in any way does not stop the
// others, and the first halt's exit code stands.
void RunExitHooks(dos::ExitHooks& hooks) {
  while (hooks.size() > 0) {
    try {
      hooks.RunAll();
    } catch (...) {
    }
  }
}

// The check before the first change, as a step of its own: a night that
// could not finish does not start.
void StopUnlessRunCanFinish(Run& run) {
  if (CheckRunCanFinish(run)) return;
  dos::Diagnostic(run.dos, dos::Severity::Error,
                  "the run did not start; nothing was changed");
  throw dos::Halt{kNotStartedExit};
}

// A night that left messages not posted is one done in part: the closing
// note, then the partial exit code.
void EndInPartIfNotPosted(Run& run) {
  const int count = run.state.notPosted;
  if (count == 0) return;
  dos::Diagnostic(
      run.dos, dos::Severity::Error,
      std::to_string(count) + (count == 1 ? " message" : " messages") +
          " not posted (named above); none was left half-linked: a post "
          "takes the area's locks before it writes, so a refused lock "
          "posts nothing");
  throw dos::Halt{kPartialExit};
}

// The run sequence, from loading the configuration to the normal end.
void RunSequence(Run& run) {
  run.state.noticeCount = 0;
  bbsdata::OpenResult opened =
      run.bbs.LoadBbsConfig(bbsdata::Config | bbsdata::Nodes);
  if (opened) opened = run.users.OpenUserFile();
  if (!opened) {
    dos::ConsoleLine(run.dos, "Could not open CONFIG File");
    const bbsdata::OpenFailure& failure = opened.failure();
    if (!failure.name.empty()) {
      FileProblemLine(run.dos, failure.name, failure.reason);
    }
    throw dos::Halt{kNotStartedExit};
  }
  ReadRunSettings(run);
  run.subboards.LoadSubboards();
  // The night's date, taken once: the journal records it before anything
  // else, so that a night that cannot finish is on record too.
  TakeRunDate(run);
  if (run.state.journal != nullptr) run.state.journal->Start(run);
  StopUnlessRunCanFinish(run);
  if (run.state.journal != nullptr) run.state.journal->RestoreReport(run);
  std::int32_t root = run.users.UserTreeRoot();
  if (root != 0) WalkUserTree(run, root);
  ActionsOf(run).Report(run);
  run.users.CloseUserFile();
  run.bbs.CloseBbsFiles();
  EndInPartIfNotPosted(run);
}

// Starts the modules and runs the sequence: the exit code of the halt that
// ended it, or the run-error stop in *stopped. The modules end with this
// function, so the record files still open close themselves (the message
// base's before the user file's) before a stop is reported.
int StartAndRun(dos::Dos& dos, const RunOptions& options,
                const RunRequest& request, NightJournal* journal,
                std::optional<dos::RunError>* stopped) {
  // Start-up, in this order: multitasker, record layer, configuration, user
  // file, message base (seeds the generator).
  dos::ExitHooks hooks;
  dos::Multitasker multitasker(dos);
  multitasker.DetectMultitasker();
  bbsdata::RecordLayer records(dos, multitasker);
  records.SetReadOnly(request.dryRun);
  bbsdata::BbsFiles bbs(records, multitasker);
  bbsdata::UserFile users(records, bbs);
  bbsdata::SubboardDirectory subboards(records, bbs);
  msgbase::MessageBase messages(
      records, subboards, options.randomSeed.value_or(SeedFromTimeOfDay(dos)));
  Run run{dos,   hooks,     multitasker, records, bbs,
          users, subboards, messages,    {}};
  run.state.givenDate = request.date;
  run.state.verbose = request.verbose;
  run.state.journal = journal;
  PreviewActions preview;
  if (request.dryRun) run.state.actions = &preview;

  int exitCode = 0;
  try {
    try {
      RunSequence(run);
    } catch (const dos::Halt&) {
      throw;
    } catch (const dos::RunError&) {
      throw;
    } catch (const std::bad_alloc&) {
      dos::RunErrorStop(dos::kHeapExhausted);
    } catch (...) {
      // A fault of the program itself still closes the files first.
      dos::RunErrorStop(dos::kUnhandledException);
    }
  } catch (const dos::Halt& halt) {
    exitCode = halt.exitCode;
  } catch (const dos::RunError& error) {
    *stopped = error;
  }
  RunExitHooks(hooks);
  return exitCode;
}

}  // namespace

int RunExpiry(dos::Dos& dos, const RunOptions& options,
              const RunRequest& request) {
  std::optional<dos::RunError> stopped;
  std::optional<NightJournal> journal;
  if (request.journal && !request.dryRun) {
    journal.emplace(dos, std::string(kJournalFile),
                    NightOptions{request.again, request.options,
                                 request.catchUpOn, request.skipFrom});
  }
  const int exitCode = StartAndRun(dos, options, request,
                                   journal ? &*journal : nullptr, &stopped);
  if (!stopped) {
    if (journal && journal->begun()) journal->End(exitCode);
    return exitCode;
  }
  if (!stopped->file.empty()) {
    FileProblemLine(dos, stopped->file, dos::DosErrorText(stopped->number));
  }
  dos::ConsoleLine(dos, dos::RunErrorLine(*stopped));
  if (journal && journal->begun()) journal->End(stopped->number);
  return stopped->number;
}

}  // namespace veltar::run
