// veltar-bbs repair: mends a message area from its headers and texts while
// the nodes keep running. The area's three header locks are taken as a post
// takes them and held from the plan through the backup to the last write,
// so a node that wants to post meanwhile waits as it waits for another
// node's post; a repair that would keep it waiting longer than it waits is
// refused unless the sysop says the nodes are down (--offline).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "msgbase/AreaRepair.h"
#include "tool/LockBudget.h"
#include "tool/Reporter.h"
#include "tool/Session.h"

namespace veltar::tool {

struct RepairOptions {
  std::string area;  // as `area` finds it; empty with `all`
  bool all = false;  // every area SUBBOARD.SL2 names
  bool dryRun = false;
  bool json = false;
  bool offline = false;  // the nodes are down: no bound on the time
  // On a single-node BBS: a run lock the system cannot keep does not stop
  // the repair.
  bool noRunLock = false;
  std::optional<std::string> backupFolder;  // else a dated one per area
};

// What the repair of an area keeps locked, for the bound below.
struct RepairSize {
  std::int64_t hdrRecords = 0;
  std::int64_t msgRecords = 0;
  std::int64_t mbrRecords = 0;
  std::int64_t bytes = 0;  // the three files together, copied to the backup
  bool backup = true;      // false for a dry run, which makes none
};

// How long a repair of an area that size holds the locks: the engine's
// estimate of the plan and its writes, and (unless size.backup is false)
// the backup's copy of every byte, committed and read back.
std::int64_t EstimatedRepairMillis(const RepairSize& size);

// Whether a repair of that size must wait for --offline.
bool RepairNeedsOffline(const RepairSize& size, bool offline);

// Exit codes of repair beyond 0 (repaired, or nothing to do) and the
// tool's own (64 usage, 2 a file not opened, read or written): what it
// could not decide was left as it is and named (1); some areas not started
// while others were (75); nothing changed because the repair was refused
// (78: no such area, --offline needed, the locks held past their budget, a
// lock refused, the backup not made); run as root where another user may
// change an area's files or folders, or the backup's (77,
// run/RootWrites.h). Each area has its code, and the command the most
// telling of them: 2 over 75 or 78 over 1 over 0.
inline constexpr int kRepairUndecidedExit = 1;

// Repairs (or with dryRun only plans) the area named, or every area; the
// listing of the changes goes to `out`, what the sysop must know besides
// (the backup's folder, a refusal) is said through `reporter`. Returns the
// exit code.
int RepairAreas(Session& session, Output& out, const Reporter& reporter,
                const RepairOptions& options);

}  // namespace veltar::tool
