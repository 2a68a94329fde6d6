// The program's control flow from start-up to exit code.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "dos/Dos.h"
#include "dos/ScratchDos.h"
#include "run/Night.h"
#include "run/Preview.h"

namespace veltar::run {

struct RunOptions {
  // Seed of the random part of message identifiers; by default taken from
  // the time of day at start-up.
  std::optional<std::uint32_t> randomSeed;
};

// What the sysop asked of this run; by default a plain nightly run.
struct RunRequest {
  // The day the run takes as today; by default the clock's, read once.
  std::optional<dos::DosDate> date;
  // A preview: the run over a view of the files that keeps every write to
  // itself; it prints the plan.
  bool dryRun = false;
  // With dryRun: the view, shared by the nights of one command so that each
  // previews what the ones before it changed; by default one of its own.
  dos::ScratchDos* view = nullptr;
  // With dryRun: name the data folder and the MAIL area's (once a command).
  bool nameDataPlaces = true;
  // A line naming the user after each decision's console line.
  bool verbose = false;
  // Keep the night's journal (VELTAR.JNL beside VELTAR.CFG); a preview
  // never does.
  bool journal = true;
  // What the night is asked, as its journal takes it (--again, the
  // options recorded, a night caught up, --expire-overdue, ...); its
  // expireOverdue holds without a journal too.
  NightOptions night;
  // --no-run-lock: a run lock the system cannot keep at all (not one
  // another run holds) does not stop the run; a warning says so.
  bool unguarded = false;
  // --despite-damage: damage in MAIL that a post would build on does not
  // stop the night; a warning names it, and each post stays off the
  // records it names.
  bool despiteDamage = false;
  // With dryRun: handed the plan at the end instead of printing its lines
  // (also after a stop, the plan then incomplete).
  std::function<void(const PreviewPlan&)> plan;
};

// What a run did, as its summary line tells the sysop.
struct RunSummary {
  dos::DosDate date;  // the run's today
  // The BBS's data directory as this system names it; "not found" when
  // the configuration did not load.
  std::string data;
  // The night's: what this run and earlier runs of the night did.
  int notices = 0;   // notices posted
  int expiries = 0;  // accounts expired
  // Accounts left overdue, once the walk reached its last user.
  std::optional<int> overdue;
  bool reportMade = false;
  bool reportMailed = false;
  std::string sysopName;  // whom the report went to
  int exitCode = 0;
};

// One whole run; returns the process exit code, and fills *summary when
// given. Every stop ends here: nothing thrown leaves it.
int RunExpiry(dos::Dos& dos, const RunOptions& options = {},
              const RunRequest& request = {}, RunSummary* summary = nullptr);

}  // namespace veltar::run
