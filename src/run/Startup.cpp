#include "run/Startup.h"

namespace veltar::run {

namespace {

// Detected as it starts: every module after it waits and locks by its kind.
dos::Multitasker Detected(dos::Dos& dos) {
  dos::Multitasker multitasker(dos);
  multitasker.DetectMultitasker();
  return multitasker;
}

// The message-id generator is seeded from the time of day, as a node would;
// the clock is read only when no seed is given.
std::uint32_t SeedFromTimeOfDay(dos::Dos& dos) {
  dos::DosTime now = dos.GetTime();
  return ((now.hour * 60u + now.minute) * 60u + now.second) * 100u +
         now.hundredths;
}

}  // namespace

Startup::Startup(dos::Dos& dosToUse, const StartupOptions& options)
    : dos(dosToUse),
      multitasker(Detected(dos)),
      records(dos, multitasker),
      bbs(records, multitasker),
      users(records, bbs),
      subboards(records, bbs),
      messages(
          records, subboards,
          options.randomSeed ? *options.randomSeed : SeedFromTimeOfDay(dos)) {
  // Nothing above opens a file, so the layer is read-only from the first.
  records.SetReadOnly(options.readOnly);
  records.SetReadShared(options.readShared);
}

Startup::~Startup() { RunExitHooks(); }

void Startup::RunExitHooks() {
  while (hooks.size() > 0) {
    try {
      hooks.RunAll();
    } catch (...) {
    }
  }
}

Run Startup::NewRun() {
  return Run{dos,   hooks,     multitasker, records, bbs,
             users, subboards, messages,    {}};
}

}  // namespace veltar::run
