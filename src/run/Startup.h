// The modules of a run, started in start-up order over one Dos, and the
// run's exit hooks. The run, veltar-bbs and the tests' fixtures all start
// through it, so that they see the host files alike.
#pragma once

#include <cstdint>
#include <optional>

#include "bbsdata/BbsConfig.h"
#include "bbsdata/RecordFile.h"
#include "bbsdata/Subboards.h"
#include "bbsdata/UserFile.h"
#include "dos/Dos.h"
#include "dos/Halt.h"
#include "dos/Multitasker.h"
#include "msgbase/MessageBase.h"
#include "run/RunState.h"

namespace veltar::run {

struct StartupOptions {
  // Seed of the random part of message identifiers; by default the time of
  // day as the message base starts, as a node would take it.
  std::optional<std::uint32_t> randomSeed;
  // A preview's record layer: every file opens read-only and no lock is
  // taken.
  bool readOnly = false;
  // A reader's record layer (veltar-bbs): every file opens read-only and
  // the header locks are taken as shared ones.
  bool readShared = false;
};

// Start-up, in this order: the multitasker (detected at once: every wait
// and lock after asks it), the record layer (reads the DOS version), the
// configuration files, the user file, the area directory and the message
// base. Nothing is opened yet. At the end the exit hooks run, then the
// record files still open close themselves, the message base's before the
// user file's.
class Startup {
 public:
  explicit Startup(dos::Dos& dos, const StartupOptions& options = {});
  // Runs the exit hooks still installed.
  ~Startup();
  Startup(const Startup&) = delete;
  Startup& operator=(const Startup&) = delete;

  // Runs every exit hook, in reverse order of installation. A hook that
  // fails in any way does not stop the others, and whatever it threw is
  // dropped: the first halt's exit code stands.
  void RunExitHooks();

  // The run's view of these modules, with a fresh state; it lives no
  // longer than this start-up.
  Run NewRun();

  dos::Dos& dos;
  dos::ExitHooks hooks;
  dos::Multitasker multitasker;
  bbsdata::RecordLayer records;
  bbsdata::BbsFiles bbs;
  bbsdata::UserFile users;
  bbsdata::SubboardDirectory subboards;
  msgbase::MessageBase messages;
};

}  // namespace veltar::run
