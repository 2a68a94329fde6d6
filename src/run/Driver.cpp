#include "run/Driver.h"

#include <new>
#include <optional>

#include "bbsdata/BbsConfig.h"
#include "bbsdata/RecordFile.h"
#include "dos/ErrorText.h"
#include "dos/Halt.h"
#include "run/Actions.h"
#include "run/ExpiryScan.h"
#include "run/Notices.h"
#include "run/Preview.h"
#include "run/Readiness.h"
#include "run/RunSettings.h"
#include "run/RunState.h"
#include "run/Startup.h"

namespace veltar::run {

namespace {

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
  StopUnlessRunCanFinish(run);
  std::int32_t root = run.users.UserTreeRoot();
  if (root != 0) WalkUsers(run, root);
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
                const RunRequest& request,
                std::optional<dos::RunError>* stopped) {
  // Start-ups, in start-up order (Startup.h); a preview's record layer is
  // read-only.
  Startup startup(
      dos, {.randomSeed = options.randomSeed, .readOnly = request.dryRun});
  Run run = startup.NewRun();
  run.state.givenDate = request.date;
  run.state.verbose = request.verbose;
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
  // The ends: the exit hooks in reverse order of installation; the record
  // files still open close themselves as the start-up ends.
  startup.RunExitHooks();
  return exitCode;
}

}  // namespace

int RunExpiry(dos::Dos& dos, const RunOptions& options,
              const RunRequest& request) {
  std::optional<dos::RunError> stopped;
  const int exitCode = StartAndRun(dos, options, request, &stopped);
  if (!stopped) return exitCode;
  if (!stopped->file.empty()) {
    FileProblemLine(dos, stopped->file, dos::DosErrorText(stopped->number));
  }
  dos::ConsoleLine(dos, dos::RunErrorLine(*stopped));
  return stopped->number;
}

}  // namespace veltar::run
