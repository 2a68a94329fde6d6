// veltar-bbs repair, area by area: open the three files for writing, bound
// the time the locks will be held, take them as a post does, plan, copy the
// files to the backup and read the copies back, then write the plan. The
// engine (msgbase/AreaRepair) decides what changes and writes it in a post's
// order; this is which areas, the bound, the backup and the listing.
//
// The bound is kept, not only estimated: the time since the locks were
// taken is looked at after the plan and after each step of the backup, and
// before the first write it must leave room for the plan's own flushes at
// the pace the disk showed the backup's. Over it, the repair lets go having
// changed nothing. A backup that is not whole is taken away again (the
// files and folders it made) before the refusal.
#include "tool/Repair.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "dos/Assert.h"
#include "dos/ErrorText.h"
#include "dos/Halt.h"
#include "msgbase/AreaLocks.h"
#include "msgbase/AreaRepair.h"
#include "run/DataPlaces.h"
#include "run/RootWrites.h"
#include "text/CodePage437.h"
#include "text/Json.h"
#include "tool/Commands.h"
#include "tool/LockBudget.h"
#include "tool/RunWatch.h"

namespace veltar::tool {

namespace {

using msgbase::RepairPlan;
using text::HostJsonMember;
using text::HostJsonString;
using text::ShowHostText;

// The backup's cost per byte: read, written, committed, read back and
// compared, about 1.5 ns a byte as bench/ measured it (the files in the
// page cache), with a margin.
constexpr std::int64_t kBackupNanosPerByte = 2;

// The JSON listing goes out in pieces of about this size.
constexpr std::size_t kJsonPiece = 64 * 1024;

// The backup is written and read back in pieces of this size.
constexpr std::uint32_t kCopyPiece = 1 << 20;

// A dated backup folder already there (two repairs in one second) gets a
// count after its name, up to this one.
constexpr int kBackupTries = 9;

std::string Str(std::int64_t value) { return std::to_string(value); }

std::string Plural(std::int64_t count, const char* one, const char* many) {
  return Str(count) + " " + (count == 1 ? one : many);
}

// The last part of a path, DOS or not.
std::string BaseName(const std::string& path) {
  const std::size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// A file in a folder, with the folder's own kind of separator: a DOS path
// (a backslash or a drive in it) takes a backslash, any other a slash.
// Every Dos takes either.
std::string InFolder(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '\\' || folder.back() == '/') return folder + name;
  const bool dos = folder.find('\\') != std::string::npos ||
                   (folder.size() >= 2 && folder[1] == ':');
  return folder + (dos ? "\\" : "/") + name;
}

std::string DateStamp(dos::Dos& dos) {
  const dos::DosDate date = dos.GetDate();
  const dos::DosTime time = dos.GetTime();
  char text[32];
  std::snprintf(
      text, sizeof text, "%04u%02u%02u-%02u%02u%02u",
      static_cast<unsigned>(date.year), static_cast<unsigned>(date.month),
      static_cast<unsigned>(date.day), static_cast<unsigned>(time.hour),
      static_cast<unsigned>(time.minute), static_cast<unsigned>(time.second));
  return text;
}

// What became of one area.
struct AreaResult {
  std::string name;
  std::string base;  // the files' path without the extension
  const char* outcome = "not started";
  std::string reason;  // why not started, or why it stopped
  std::optional<std::int64_t> estimateMillis;
  std::optional<std::string> backup;
  std::string backupShown;   // the backup folder as a line shows it
  bool backupGiven = false;  // --backup DIR: a folder of this system
  RepairPlan plan;           // what was planned, until it is listed
  bool planned = false;
  bool changed = false;  // something was written
  int code = 0;
};

// One of the area's three files and the name of its copy in the backup
// folder (NAME.HDR); it is copied a piece at a time, never held whole.
struct BackupSource {
  std::string name;
  bbsdata::RecordFile* file = nullptr;
};

// What a backup made, so that one that cannot be made whole goes again.
struct BackupMade {
  std::string folder;                // where the copies are
  std::string shown;                 // the same as a line shows it
  std::vector<std::string> folders;  // made by it, the outermost first
  std::vector<std::string> files;    // made by it
};

enum class BackupOutcome { Made, Failed, OverBudget };

// How a backup ended: made; failed, and why; or over the lock budget at
// `step`. Unless made, `left` is what could not be removed again ("" when
// all of it went).
struct BackupEnd {
  BackupOutcome outcome = BackupOutcome::Made;
  dos::Status failure;
  std::string step;
  std::string left;
};

class AreaRepairer {
 public:
  AreaRepairer(Session& session, const Reporter& reporter,
               const RepairOptions& options)
      : session_(session),
        records_(session.records),
        dos_(session.dos),
        reporter_(reporter),
        options_(options),
        watch_(session, reporter) {}

  AreaResult Repair(const bbsdata::SubboardEntry& area);

 private:
  void Refuse(AreaResult& result, int code, std::string reason);
  // Under the locks: plan, back up, apply.
  void PlanAndApply(AreaResult& result);
  // The area's exit code once planned: undecided damage is told by it.
  static int DoneCode(const AreaResult& result);
  // Whether the repair's estimate fits beside running nodes; if not, the
  // area is refused before a lock is taken.
  bool FitsBesideNodes(AreaResult& result);
  // Plans under the locks; false when a dry run could not read the area.
  bool Plan(AreaResult& result);
  // Whether the plan is the area's outcome: nothing to do, or a dry run.
  bool SettledByThePlan(AreaResult& result);
  bool BackUp(AreaResult& result, LockClock& held, BackupMade& made);
  // Whether the plan's flushes still fit in the budget after the backup;
  // if not, the backup goes again and the area is refused.
  bool RoomForTheFlushes(AreaResult& result, LockClock& held,
                         const BackupMade& made);
  void KeepTheBackup(AreaResult& result, const BackupMade& made);
  void Write(AreaResult& result);
  void WarnIfHeldTooLong(const AreaResult& result, LockClock& held);
  std::vector<BackupSource> Sources(const AreaResult& result);
  // Whether the locks, held since `held` started, are still within the
  // budget by the end of `step` ("planning the repair"), with `ahead` more
  // to come (what, in `coming`); if not, the area is refused, saying so and
  // what became of its backup (`removed`, which also refuses).
  bool InBudget(AreaResult& result, LockClock& held, const std::string& step,
                std::int64_t ahead = 0, const std::string& coming = "",
                const std::string& removed = "");
  // Makes the backup's folder, writes and compares the copies and puts
  // them on the disk; unless Made, what it made is gone again. The
  // failures below are said whole in their words (a line's name is shown
  // already: the area's host path, or a folder of this system given).
  BackupEnd Backup(AreaResult& result, const std::vector<BackupSource>& files,
                   LockClock& held, BackupMade& made);
  dos::Status MakeBackupFolder(const AreaResult& result, BackupMade& made);
  // A new folder `prefix`.repair-YYYYMMDD-HHMMSS (a count after it when
  // that is taken).
  dos::Status MakeDatedFolder(const std::string& prefix, BackupMade& made);
  // Makes the copies' files, new, each with its handle; a failure, and
  // *taken when a name was there already.
  dos::Status CreateCopies(const std::vector<BackupSource>& files,
                           BackupMade& made, std::vector<dos::Handle>& handles,
                           bool* taken);
  // Writes the copy from the file a piece at a time (a piece of zeros
  // before the last is not written: the copy of a sparse file stays
  // sparse), commits and closes it.
  dos::Status WriteCopy(dos::Handle handle, const std::string& shown,
                        const BackupSource& file);
  // Reads the copy back through a fresh open and compares it piece by
  // piece with the file.
  dos::Status ReadBack(const std::string& path, const std::string& shown,
                       const BackupSource& file);
  // Removes what the backup made, the files first; "" when all of it went,
  // else what could not be removed, for the sysop to remove by hand.
  std::string Unmake(const BackupMade& made);
  void Say(const AreaResult& result, const std::string& text) {
    reporter_.Say(dos::Severity::Error,
                  "area " + ShowHostText(result.name) + ": " + text);
  }

  Session& session_;
  bbsdata::RecordLayer& records_;
  dos::Dos& dos_;
  const Reporter& reporter_;
  const RepairOptions& options_;
  // The slowest flush of this area's backup, the disk's pace for the
  // repair's own flushes.
  std::int64_t slowestFlushMillis_ = 0;
  // A dry run on a single-node BBS plans beside the night's run.
  RunWatch watch_;
};

void AreaRepairer::Refuse(AreaResult& result, int code, std::string reason) {
  result.outcome = "not started";
  result.code = code;
  result.reason = std::move(reason);
  Say(result, result.reason);
}

AreaResult AreaRepairer::Repair(const bbsdata::SubboardEntry& area) {
  AreaResult result;
  result.name = area.areaName;
  result.base = area.areaPath + area.areaName;
  // A copied BBS folder still names the original's areas: the sysop is told
  // which files are about to change.
  const run::DataPlaces places = run::FindDataPlaces(dos_, session_.bbs, &area);
  if (places.mail && places.mail->outside) {
    reporter_.Say(dos::Severity::Warning,
                  "area " + ShowHostText(result.name) + ": its folder " +
                      places.mail->hostPath + " lies outside " +
                      places.configFolder +
                      ", the folder of CONFIG.SL2: a copied BBS folder "
                      "still names the original's files");
  }
  msgbase::MessageBase& base = session_.messages;
  if (const dos::Status opened = base.OpenMessageBase(
          area.areaName, msgbase::Hdr | msgbase::Msg | msgbase::Mbr);
      !opened) {
    base.CloseMessageBase();
    result.outcome = "failed";
    result.code = kUnreadableExit;
    result.reason = "its files cannot be opened" +
                    std::string(options_.dryRun ? "" : " for writing") + ": " +
                    opened.Line(dos_) + "; nothing was changed";
    Say(result, result.reason);
    return result;
  }
  try {
    PlanAndApply(result);
  } catch (const dos::Stop& stop) {
    result.outcome = "failed";
    result.code = kUnreadableExit;
    result.reason = stop.runError ? dos::RunErrorLine(*stop.runError)
                                  : "a file could not be read or written";
    Say(result, "stopped: " + result.reason);
  }
  try {
    base.CloseMessageBase();
  } catch (const dos::Stop&) {
    // Its line is printed; the files are closed all the same.
    result.outcome = "failed";
    result.code = kUnreadableExit;
  }
  return result;
}

void AreaRepairer::PlanAndApply(AreaResult& result) {
  if (!FitsBesideNodes(result)) return;
  // The locks a post takes, held to the last write.
  const msgbase::AreaLocks locks(session_.messages);
  if (!locks) {
    Refuse(result, kNotStartedExit,
           ShowHostText(locks.refused()->file.name) +
               ": its header lock was refused (a node holds it); nothing "
               "was changed, try again later");
    return;
  }
  LockClock held(dos_);
  slowestFlushMillis_ = 0;
  if (!Plan(result)) return;
  if (SettledByThePlan(result)) return;
  if (!InBudget(result, held, "planning the repair")) return;
  BackupMade made;
  if (!BackUp(result, held, made)) return;
  if (!RoomForTheFlushes(result, held, made)) return;
  KeepTheBackup(result, made);
  Write(result);
  WarnIfHeldTooLong(result, held);
}

int AreaRepairer::DoneCode(const AreaResult& result) {
  return result.plan.undecided.empty() ? 0 : kRepairUndecidedExit;
}

bool AreaRepairer::FitsBesideNodes(AreaResult& result) {
  msgbase::MessageBase& base = session_.messages;
  // The bound is settled before a lock is taken: a refusal keeps no node
  // waiting. A dry run makes no backup, so its time is the plan's alone.
  RepairSize size;
  size.hdrRecords = records_.RecordCount(base.hdrFile());
  size.msgRecords = records_.RecordCount(base.msgFile());
  size.mbrRecords = records_.RecordCount(base.mbrFile());
  for (bbsdata::RecordFile* file :
       {&base.hdrFile(), &base.msgFile(), &base.mbrFile()}) {
    size.bytes += records_.SizeOrStop(file->file);
  }
  size.backup = !options_.dryRun;
  result.estimateMillis = EstimatedRepairMillis(size);
  if (!RepairNeedsOffline(size, options_.offline)) return true;
  Refuse(result, kNotStartedExit,
         "a repair of " + Plural(size.hdrRecords, "header", "headers") +
             " and " + Plural(size.msgRecords, "text block", "text blocks") +
             " would hold the area's locks for about " +
             Str((*result.estimateMillis + 999) / 1000) +
             " s, longer than a repair beside running nodes may (" +
             Str(kOnlineRepairMillis / 1000) +
             " s, well under the time a node waits for a lock); take the "
             "nodes down and repair it with --offline; nothing was changed");
  return false;
}

bool AreaRepairer::Plan(AreaResult& result) {
  msgbase::MessageBase& base = session_.messages;
  if (!options_.dryRun) {
    result.plan = msgbase::PlanAreaRepair(base);
    result.planned = true;
    return true;
  }
  // A repair on a single-node BBS holds the run lock, so no night posts
  // under it; a dry run only reads, and plans again where a night did
  // (RunWatch.h).
  switch (ReadBesideRuns(
      watch_, dos_,
      {base.hdrFile().file.name, base.msgFile().file.name,
       base.mbrFile().file.name},
      [&] {
        result.plan = msgbase::PlanAreaRepair(base);
        return true;
      },
      [&] { result.plan = {}; })) {
    case ReadOutcome::Read:
      break;
    case ReadOutcome::RunStillAtWork:
      Refuse(result, kNotStartedExit,
             "a run stayed at work on the BBS longer than a reader waits; "
             "nothing was read");
      return false;
    case ReadOutcome::KeptChanging:
      Refuse(result, kNotStartedExit,
             "it changed under each of " + Str(kReadTries) +
                 " reads (posts under way); nothing was read");
      return false;
  }
  result.planned = true;
  return true;
}

bool AreaRepairer::SettledByThePlan(AreaResult& result) {
  VELTAR_ASSERT(result.planned);
  if (result.plan.empty()) {
    result.outcome = "nothing to do";
    result.code = DoneCode(result);
    return true;
  }
  if (options_.dryRun) {
    result.outcome = "would repair";
    result.code = DoneCode(result);
    return true;
  }
  return false;
}

bool AreaRepairer::BackUp(AreaResult& result, LockClock& held,
                          BackupMade& made) {
  // A dry run makes none: it has settled before this.
  VELTAR_ASSERT(!options_.dryRun);
  const BackupEnd backup = Backup(result, Sources(result), held, made);
  const std::string& left = backup.left;
  switch (backup.outcome) {
    case BackupOutcome::Made:
      return true;
    case BackupOutcome::Failed:
      Refuse(result, kNotStartedExit,
             "the backup could not be made: " + backup.failure.Line(dos_) +
                 "; nothing was changed" +
                 (left.empty() ? std::string(", and what the backup made is "
                                             "removed again")
                               : "; " + left));
      return false;
    case BackupOutcome::OverBudget:
      (void)InBudget(result, held, backup.step, 0, "",
                     left.empty() ? "its backup was removed" : left);
      return false;
  }
  return false;
}

bool AreaRepairer::RoomForTheFlushes(AreaResult& result, LockClock& held,
                                     const BackupMade& made) {
  // Before the first write: room for the plan's own flushes, at the pace of
  // the slowest flush the disk showed the backup.
  const auto flushes = std::count_if(
      result.plan.writes.begin(), result.plan.writes.end(),
      [](const RepairPlan::Write& write) { return write.commitAfter; });
  const std::int64_t ahead = flushes * slowestFlushMillis_;
  if (options_.offline || held.Millis() + ahead <= kLockBudgetMillis) {
    return true;
  }
  const std::string left = Unmake(made);
  (void)InBudget(result, held, "making the backup", ahead,
                 "the repair's " + Plural(flushes, "flush", "flushes") +
                     " at the pace of the backup's slowest (" +
                     Seconds(slowestFlushMillis_) + ")",
                 left.empty() ? "its backup was removed" : left);
  return false;
}

void AreaRepairer::KeepTheBackup(AreaResult& result, const BackupMade& made) {
  result.backup = made.folder;
  result.backupShown = made.shown;
  result.backupGiven = options_.backupFolder.has_value();
  // News, not a fault: the journal's info priority.
  reporter_.Say(
      dos::Severity::Info,
      "area " + ShowHostText(result.name) + ": its files as they were are in " +
          result.backupShown + " (" + ShowHostText(result.name) + ".HDR, " +
          ShowHostText(result.name) + ".MSG, " + ShowHostText(result.name) +
          ".MBR, read back and the same)");
}

void AreaRepairer::Write(AreaResult& result) {
  // Nothing is written without a backup read back whole.
  VELTAR_ASSERT(result.backup.has_value());
  try {
    result.changed = true;
    msgbase::ApplyAreaRepair(session_.messages, result.plan);
  } catch (const dos::Stop&) {
    Say(result,
        "the repair stopped part-way; running it again finishes it, and its "
        "files as they were before are in " +
            result.backupShown);
    throw;
  }
  result.plan.writes.clear();
  result.plan.writes.shrink_to_fit();
  result.outcome = "repaired";
  result.code = DoneCode(result);
}

void AreaRepairer::WarnIfHeldTooLong(const AreaResult& result,
                                     LockClock& held) {
  // Once it writes, a repair goes to its end: stopped between two writes it
  // would leave an area only a repair finishes, with the nodes let in.
  if (options_.offline || !held.Over()) return;
  reporter_.Say(
      dos::Severity::Warning,
      "area " + result.name + ": the repair held the area's locks for " +
          Seconds(held.Millis()) +
          ", longer than it may beside running nodes (" +
          Seconds(kLockBudgetMillis) +
          "): its writes took longer than the backup's flushes foretold; a "
          "node may have given up a post meanwhile");
}

bool AreaRepairer::InBudget(AreaResult& result, LockClock& held,
                            const std::string& step, std::int64_t ahead,
                            const std::string& coming,
                            const std::string& removed) {
  if (options_.offline) return true;
  const std::int64_t millis = held.Millis();
  if (removed.empty() && millis + ahead <= kLockBudgetMillis) return true;
  std::string reason = "the area's locks had been held for " + Seconds(millis) +
                       " by the end of " + step;
  if (!coming.empty()) {
    reason +=
        ", and " + coming + " would take about " + Seconds(ahead) + " more";
  }
  reason += ", longer than a repair beside running nodes may hold them (" +
            Seconds(kLockBudgetMillis) +
            ", well under the time a node waits for a lock)";
  // A slow disk is worth naming; a slow read of a large area is the
  // estimate's to foresee.
  if (coming.empty() && slowestFlushMillis_ * 10 >= kLockBudgetMillis) {
    reason += "; the disk is slow (a flush took " +
              Seconds(slowestFlushMillis_) + ")";
  }
  reason += "; nothing was changed";
  if (!removed.empty()) reason += " and " + removed;
  reason += "; take the nodes down and repair it with --offline";
  Refuse(result, kNotStartedExit, std::move(reason));
  return false;
}

std::vector<BackupSource> AreaRepairer::Sources(const AreaResult& result) {
  msgbase::MessageBase& base = session_.messages;
  std::vector<BackupSource> files;
  for (const auto& [file, extension] :
       {std::pair{&base.hdrFile(), ".HDR"}, std::pair{&base.msgFile(), ".MSG"},
        std::pair{&base.mbrFile(), ".MBR"}}) {
    files.push_back({result.name + extension, file});
  }
  return files;
}

dos::Status AreaRepairer::MakeBackupFolder(const AreaResult& result,
                                           BackupMade& made) {
  if (!options_.backupFolder) return MakeDatedFolder(result.base, made);
  made.folder = *options_.backupFolder;
  // A folder given is a path of this system, a dated one the area's host
  // path.
  made.shown = made.folder;
  // A folder given may be there already (one for every area of --all).
  const dos::DosError code = dos_.MakeFolder(made.folder);
  if (code == dos::kOk) made.folders.push_back(made.folder);
  if (code == dos::kOk || code == dos::kFileExists) return {};
  return dos::Status::Problem(
      "", made.shown + ": " + dos::FailureText(code, dos_.SystemReason()) +
              " (" + dos_.DescribePath(made.folder) + ")");
}

dos::Status AreaRepairer::MakeDatedFolder(const std::string& prefix,
                                          BackupMade& made) {
  const std::string dated = prefix + ".repair-" + DateStamp(dos_);
  std::string folder;
  for (int attempt = 1; attempt <= kBackupTries; ++attempt) {
    folder = attempt == 1 ? dated : dated + "-" + Str(attempt);
    const dos::DosError code = dos_.MakeFolder(folder);
    if (code == dos::kOk) {
      made.folder = folder;
      made.shown = ShowHostText(folder);
      made.folders.push_back(folder);
      return {};
    }
    if (code != dos::kFileExists) {
      return dos::Status::Failed(folder, code, dos_.SystemReason());
    }
  }
  return dos::Status::Problem(
      "", ShowHostText(folder) + ": every dated name is taken");
}

BackupEnd AreaRepairer::Backup(AreaResult& result,
                               const std::vector<BackupSource>& files,
                               LockClock& held, BackupMade& made) {
  BackupEnd end;
  auto failed = [&](dos::Status failure) {
    end.outcome = BackupOutcome::Failed;
    end.failure = std::move(failure);
    end.left = Unmake(made);
    return end;
  };
  auto over = [&](std::string step) {
    end.outcome = BackupOutcome::OverBudget;
    end.step = std::move(step);
    end.left = Unmake(made);
    return end;
  };
  if (dos::Status folder = MakeBackupFolder(result, made); !folder) {
    return failed(std::move(folder));
  }
  std::vector<dos::Handle> handles;
  bool taken = false;
  if (dos::Status created = CreateCopies(files, made, handles, &taken);
      !created) {
    // An earlier backup in the folder given (a repair that stopped part-way
    // and is run again, or another damage since) may be the only copy from
    // before: it stays, and this one goes beside it, in a folder of its own.
    const bool given = options_.backupFolder && made.folders.empty();
    if (!taken || !given) return failed(std::move(created));
    for (auto file = made.files.rbegin(); file != made.files.rend(); ++file) {
      (void)dos_.Remove(*file);  // made empty a moment ago, nothing lost
    }
    made.files.clear();
    if (dos::Status dated =
            MakeDatedFolder(InFolder(made.folder, result.name), made);
        !dated) {
      return failed(std::move(dated));
    }
    if (created = CreateCopies(files, made, handles, &taken); !created) {
      return failed(std::move(created));
    }
  }
  auto shown = [&](const BackupSource& file) {
    return InFolder(made.shown, ShowHostText(file.name));
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (dos::Status written = WriteCopy(handles[i], shown(files[i]), files[i]);
        !written) {
      for (std::size_t rest = i + 1; rest < handles.size(); ++rest) {
        (void)dos_.Close(handles[rest]);  // empty, about to be removed
      }
      return failed(std::move(written));
    }
    if (!options_.offline && held.Over()) {
      return over("copying " + files[i].name + " to the backup");
    }
  }
  for (const BackupSource& file : files) {
    if (dos::Status same =
            ReadBack(InFolder(made.folder, file.name), shown(file), file);
        !same) {
      return failed(std::move(same));
    }
  }
  // Each copy's data is committed; their names, and the folder's, are on
  // the disk too before the repair's first write.
  LockClock flush(dos_);
  if (const dos::DosError code = dos_.CommitFolder(made.folder)) {
    return failed(dos::Status::Problem(
        "", made.shown + ": " + dos::FailureText(code, dos_.SystemReason()) +
                " (" + dos_.DescribePath(made.folder) + ")"));
  }
  slowestFlushMillis_ = std::max(slowestFlushMillis_, flush.Millis());
  if (!options_.offline && held.Over()) return over("making the backup");
  return end;
}

dos::Status AreaRepairer::CreateCopies(const std::vector<BackupSource>& files,
                                       BackupMade& made,
                                       std::vector<dos::Handle>& handles,
                                       bool* taken) {
  *taken = false;
  for (const BackupSource& file : files) {
    const std::string path = InFolder(made.folder, file.name);
    const std::string shown = InFolder(made.shown, ShowHostText(file.name));
    // An earlier backup may be the only copy from before the damage: the
    // copy is made new, never over anything of its name nor through a link.
    dos::Handle handle = dos::kNoHandle;
    const dos::DosError code = dos_.CreateNew(path, &handle);
    if (code == dos::kOk) {
      made.files.push_back(path);
      handles.push_back(handle);
      continue;
    }
    for (const dos::Handle open : handles) (void)dos_.Close(open);  // empty
    handles.clear();
    if (code == dos::kFileExists) {
      *taken = true;
      return dos::Status::Problem(
          "", shown + " is there already (a backup is never written over)");
    }
    return dos::Status::Failed("", code, dos_.SystemReason())
        .Prefixed(shown + ": cannot be created");
  }
  return {};
}

dos::Status AreaRepairer::WriteCopy(dos::Handle handle,
                                    const std::string& shown,
                                    const BackupSource& file) {
  const std::uint32_t size = records_.SizeOrStop(file.file->file);
  std::vector<std::uint8_t> piece(std::min(kCopyPiece, std::max(size, 1u)));
  dos::DosError code = dos::kOk;
  std::string reason;
  for (std::uint32_t at = 0; at < size && code == dos::kOk;) {
    const std::uint32_t count = std::min(kCopyPiece, size - at);
    records_.ReadAt(file.file->file, piece.data(), at, count);
    const bool hole =
        at + count < size && std::all_of(piece.begin(), piece.begin() + count,
                                         [](std::uint8_t b) { return b == 0; });
    std::uint32_t done = count;
    if (!hole) {
      code = dos_.Write(handle, at, piece.data(), count, &done);
      if (code == dos::kOk && done != count) code = dos::kShortWrite;
    }
    at += done;
  }
  if (code == dos::kOk) {
    LockClock flush(dos_);
    code = dos_.Commit(handle);
    slowestFlushMillis_ = std::max(slowestFlushMillis_, flush.Millis());
  }
  // The close after a failed write leaves the write's reason standing.
  if (code != dos::kOk) reason = dos_.SystemReason();
  const dos::DosError closed = dos_.Close(handle);
  if (code == dos::kOk && closed != dos::kOk) {
    code = closed;
    reason = dos_.SystemReason();
  }
  if (code == dos::kOk) return {};
  return dos::Status::Failed("", code, reason)
      .Prefixed(shown + ": cannot be written");
}

dos::Status AreaRepairer::ReadBack(const std::string& path,
                                   const std::string& shown,
                                   const BackupSource& file) {
  auto failed = [&](dos::DosError code) {
    return dos::Status::Failed("", code, dos_.SystemReason())
        .Prefixed(shown + ": cannot be read back");
  };
  dos::Handle handle = dos::kNoHandle;
  if (const dos::DosError opened =
          dos_.Open(path, dos::OpenMode::ReadOnly, &handle)) {
    return failed(opened);
  }
  const std::uint32_t size = records_.SizeOrStop(file.file->file);
  std::uint32_t stored = 0;
  dos::DosError code = dos_.FileSize(handle, &stored);
  bool same = code == dos::kOk && stored == size;
  std::vector<std::uint8_t> copy(std::min(kCopyPiece, std::max(size, 1u)));
  std::vector<std::uint8_t> piece(copy.size());
  for (std::uint32_t at = 0; same && at < size;) {
    const std::uint32_t count = std::min(kCopyPiece, size - at);
    std::uint32_t done = 0;
    code = dos_.Read(handle, at, copy.data(), count, &done);
    records_.ReadAt(file.file->file, piece.data(), at, count);
    same = code == dos::kOk && done == count &&
           std::equal(copy.begin(), copy.begin() + count, piece.begin());
    at += count;
  }
  (void)dos_.Close(handle);  // read only: nothing to lose
  if (code != dos::kOk) return failed(code);
  if (!same) {
    return dos::Status::Problem(
        "", shown + ": the copy read back differs from the file");
  }
  return {};
}

std::string AreaRepairer::Unmake(const BackupMade& made) {
  std::string left;
  auto cannot = [&](const std::string& path, dos::DosError code) {
    left += (left.empty() ? "" : "; ") + path + ": " +
            dos::FailureText(code, dos_.SystemReason());
  };
  for (auto file = made.files.rbegin(); file != made.files.rend(); ++file) {
    if (const dos::DosError code = dos_.Remove(*file);
        code != dos::kOk && code != dos::kFileNotFound) {
      cannot(*file, code);
    }
  }
  for (auto folder = made.folders.rbegin(); folder != made.folders.rend();
       ++folder) {
    if (const dos::DosError code = dos_.RemoveFolder(*folder);
        code != dos::kOk && code != dos::kPathNotFound) {
      cannot(*folder, code);
    }
  }
  if (left.empty()) return left;
  return "what the backup made could not all be removed (" + left +
         "): remove it by hand";
}

// --- The listing.

// The file and record (or run of records), then the change; records the
// text begins with are not named twice.
std::string ChangeLine(const HostText& shown, const std::string& file,
                       std::int32_t record, std::int32_t records,
                       std::string_view text) {
  const std::string named = records > 1
                                ? "records " + Str(record) + " to " +
                                      Str(std::int64_t{record} + records - 1)
                                : "record " + Str(record);
  const bool told = text.starts_with(named) &&
                    (text.size() == named.size() || text[named.size()] == ':' ||
                     text[named.size()] == ' ');
  return shown.Line("    " + ShowHostText(BaseName(file)) +
                    (record > 0 && !told ? " " + named : "") + ": " +
                    std::string(text));
}

// The messages kept, then only the counts that are not 0.
std::string CountsLine(const RepairPlan& plan) {
  const msgbase::RepairCounts& c = plan.counts;
  std::string line = "  " + Plural(c.messages, "message", "messages");
  const std::pair<std::int64_t, std::string> counts[] = {
      {c.renumbered, " renumbered"},
      {c.freedHeaders,
       c.freedHeaders == 1 ? " header freed" : " headers freed"},
      {c.cutTexts, c.cutTexts == 1 ? " text cut short" : " texts cut short"},
      {c.newIdentifiers,
       c.newIdentifiers == 1 ? " new identifier" : " new identifiers"},
      {c.freedHdrRecords, c.freedHdrRecords == 1 ? " .HDR record made free"
                                                 : " .HDR records made free"},
      {c.freedMsgRecords, c.freedMsgRecords == 1 ? " .MSG record made free"
                                                 : " .MSG records made free"},
      {c.cutFiles, c.cutFiles == 1 ? " file cut back" : " files cut back"},
      {static_cast<std::int64_t>(plan.undecided.size()), " left undecided"}};
  for (const auto& [count, what] : counts) {
    if (count != 0) line += "; " + Str(count) + what;
  }
  return line + ".";
}

void PrintArea(Output& out, const HostText& shown, const AreaResult& result) {
  if (!result.planned) return;
  const RepairPlan& plan = result.plan;
  const auto changes = static_cast<std::int64_t>(plan.changes.size());
  std::string headline = "Area " + ShowHostText(result.name) + " (" +
                         ShowHostText(result.base) + "): ";
  if (result.outcome == std::string_view("repaired")) {
    headline += Plural(changes, "change", "changes") + " made";
  } else if (result.outcome == std::string_view("would repair")) {
    headline +=
        Plural(changes, "change", "changes") + " to make (dry run: none made)";
  } else if (result.outcome == std::string_view("nothing to do")) {
    headline += "nothing to repair";
  } else {
    headline += Plural(changes, "change", "changes") +
                " planned; stopped: " + result.reason;
  }
  out.Line(shown.Line(headline));
  for (int s = 0; s <= static_cast<int>(msgbase::RepairStructure::FileEnd);
       ++s) {
    const auto structure = static_cast<msgbase::RepairStructure>(s);
    std::int64_t count = 0;
    for (const msgbase::RepairChange& change : plan.changes) {
      count += change.structure == structure ? 1 : 0;
    }
    if (count == 0) continue;
    out.Line("  " + std::string(msgbase::RepairStructureName(structure)) +
             " (" + Plural(count, "change", "changes") + "):");
    for (const msgbase::RepairChange& change : plan.changes) {
      if (change.structure != structure) continue;
      out.Line(ChangeLine(shown, plan.FileName(change), change.record,
                          change.records, plan.Text(change)));
    }
  }
  if (!plan.undecided.empty()) {
    out.Line("  left as it is, for the sysop to decide (" +
             Plural(static_cast<std::int64_t>(plan.undecided.size()), "item",
                    "items") +
             "):");
    for (const msgbase::RepairUndecided& item : plan.undecided) {
      out.Line(ChangeLine(shown, item.file, item.record, 1, item.text));
    }
  }
  out.Line(CountsLine(plan));
  out.Flush();
}

void AreaJson(Output& out, text::JsonWriter& json, const AreaResult& result) {
  json.BeginObject();
  HostJsonMember(json, "area", result.name);
  json.Key("files");
  json.BeginArray();
  for (const char* extension : {".HDR", ".MSG", ".MBR"}) {
    HostJsonString(json, result.base + extension);
  }
  json.EndArray();
  json.Member("outcome", result.outcome);
  json.Key("reason");
  result.reason.empty()
      ? json.Null()
      : json.Utf8String(text::ForTerminal(result.reason, true));
  json.Key("estimatedMillis");
  result.estimateMillis ? json.Number(*result.estimateMillis) : json.Null();
  // A dated backup lies beside the area's files: a host path, as "files";
  // a folder given is one of this system.
  json.Key("backup");
  if (!result.backup) {
    json.Null();
  } else if (result.backupGiven) {
    json.Utf8String(text::ForTerminal(*result.backup, true));
  } else {
    HostJsonString(json, *result.backup);
  }
  const RepairPlan& plan = result.plan;
  json.Key("changes");
  json.BeginArray();
  for (const msgbase::RepairChange& change : plan.changes) {
    json.BeginObject();
    json.Member("structure", msgbase::RepairStructureName(change.structure));
    HostJsonMember(json, "file", plan.FileName(change));
    json.Key("record");
    change.record > 0 ? json.Number(change.record) : json.Null();
    json.Member("records", std::int64_t{change.records});
    json.Key("slot");
    change.slot >= 0 ? json.Number(change.slot) : json.Null();
    ShownMember(json, "change", plan.Text(change));
    json.EndObject();
    if (json.text().size() >= kJsonPiece) out.Write(json.Take());
  }
  json.EndArray();
  json.Key("undecided");
  json.BeginArray();
  for (const msgbase::RepairUndecided& item : plan.undecided) {
    json.BeginObject();
    HostJsonMember(json, "file", item.file);
    json.Key("record");
    item.record > 0 ? json.Number(item.record) : json.Null();
    ShownMember(json, "problem", item.text);
    json.EndObject();
  }
  json.EndArray();
  json.Key("counts");
  if (result.planned) {
    const msgbase::RepairCounts& c = plan.counts;
    json.BeginObject();
    json.Member("changes", static_cast<std::int64_t>(plan.changes.size()));
    json.Member("undecided", static_cast<std::int64_t>(plan.undecided.size()));
    json.Member("messages", std::int64_t{c.messages});
    json.Member("renumbered", std::int64_t{c.renumbered});
    json.Member("freedHeaders", std::int64_t{c.freedHeaders});
    json.Member("cutTexts", std::int64_t{c.cutTexts});
    json.Member("newIdentifiers", std::int64_t{c.newIdentifiers});
    json.Member("freedHdrRecords", std::int64_t{c.freedHdrRecords});
    json.Member("freedMsgRecords", std::int64_t{c.freedMsgRecords});
    json.Member("cutFiles", std::int64_t{c.cutFiles});
    json.EndObject();
  } else {
    json.Null();
  }
  json.Member("exitCode", result.code);
  json.EndObject();
}

// The areas' codes as one: a file that could not be opened, read or
// written outranks a refusal, which outranks what was left undecided. Some
// areas refused beside others that were seen to (repaired, or found sound)
// is a repair done in part; every area refused, nothing done at all.
int OverallCode(const std::vector<AreaResult>& results) {
  bool failed = false, refused = false, started = false, undecided = false;
  for (const AreaResult& result : results) {
    failed |= result.code == kUnreadableExit;
    refused |= result.code == kNotStartedExit;
    started |= result.code != kNotStartedExit;
    undecided |= result.code == kRepairUndecidedExit;
  }
  if (failed) return kUnreadableExit;
  if (refused) return started ? kPartialExit : kNotStartedExit;
  return undecided ? kRepairUndecidedExit : 0;
}

// One line of --all's listing per area: its outcome and its exit code.
std::string OutcomeLine(const HostText& shown, const AreaResult& result,
                        bool dryRun) {
  const std::string_view outcome = result.outcome;
  std::string line = "  " + ShowHostText(result.name) + ": ";
  if (outcome == "repaired") {
    line += "repaired";
  } else if (outcome == "would repair") {
    line += "to repair";
  } else if (outcome == "nothing to do") {
    line += "nothing to repair";
  } else if (outcome == "not started") {
    line += "not started: " + result.reason;
  } else if (result.changed) {
    line += "stopped part-way: " + result.reason +
            "; the same command again finishes it";
  } else {
    line += (dryRun ? "not read: " : "not repaired: ") + result.reason;
  }
  if (result.code == kRepairUndecidedExit) line += ", something left undecided";
  return shown.Line(line + " (exit code " + Str(result.code) + ")");
}

}  // namespace

std::int64_t EstimatedRepairMillis(const RepairSize& size) {
  const double engine =
      msgbase::EstimateRepairSeconds(size.hdrRecords, size.msgRecords) * 1e3;
  const std::int64_t backup =
      size.backup ? (size.bytes * kBackupNanosPerByte + 999'999) / 1'000'000
                  : 0;
  return static_cast<std::int64_t>(engine + 0.999) + backup;
}

bool RepairNeedsOffline(const RepairSize& size, bool offline) {
  return !offline && EstimatedRepairMillis(size) > kOnlineRepairMillis;
}

namespace {

// The entries to repair: the one named, or with --all each name once. An
// area is opened by its exact name, which finds the last entry of that
// name, so a name is repaired once. The exit code when there is none.
std::optional<int> ChooseAreas(Session& session, const Reporter& reporter,
                               const RepairOptions& options,
                               std::vector<bbsdata::SubboardEntry>& areas) {
  if (options.all) {
    for (const bbsdata::SubboardEntry& entry : session.subboards.entries()) {
      const bool seen = std::any_of(
          areas.begin(), areas.end(),
          [&](const auto& done) { return done.areaName == entry.areaName; });
      if (!seen) areas.push_back(entry);
    }
    return std::nullopt;
  }
  const bbsdata::SubboardEntry* entry =
      session.subboards.FindSubboard(options.area);
  if (entry == nullptr) {
    reporter.Say(dos::Severity::Error,
                 "no area " + options.area + " in " +
                     text::ShowHostText(session.DataFile("SUBBOARD.SL2")) +
                     "; nothing was changed");
    return kNotStartedExit;
  }
  areas.push_back(*entry);
  return std::nullopt;
}

// As root, only areas whose files and folders (and the backup's) root
// alone may change; refused before anything is written. The exit code of
// the refusal.
std::optional<int> RefuseWhereOthersMayWrite(
    Session& session, const Reporter& reporter, const RepairOptions& options,
    const std::vector<bbsdata::SubboardEntry>& areas) {
  std::vector<std::string> files;
  for (const bbsdata::SubboardEntry& area : areas) {
    for (const char* extension : {".HDR", ".MSG", ".MBR"}) {
      files.push_back(area.areaPath + area.areaName + extension);
    }
  }
  if (options.backupFolder) files.push_back(*options.backupFolder);
  const std::string line = run::RootMayNotWrite(
      session.dos, files,
      "veltar-bbs repair " + (options.all ? "--all" : options.area));
  if (line.empty()) return std::nullopt;
  reporter.Say(dos::Severity::Error, line + "; nothing was changed");
  return kNotAsRootExit;
}

// On a single-node BBS no lock keeps a post out of an area, and the one
// poster is the nightly run: a repair takes the run's lock, so that the two
// never write at once. (Beside nodes the area's locks do that, and a run
// waits for them rather than stop.) Where the system cannot keep the run
// lock at all, the repair is refused as a run is, unless the sysop says it
// may go on unguarded. The exit code of the refusal.
std::optional<int> GuardWithRunLock(Session& session, const Reporter& reporter,
                                    const RepairOptions& options) {
  // A dry run writes nothing, and takes no lock a run would meet.
  VELTAR_ASSERT(!options.dryRun);
  const std::string userFile = session.DataFile("USER.SL2");
  std::string said;
  const dos::DosError error = session.dos.TakeRunLock(userFile, &said);
  if (error == dos::kLockViolation) {
    reporter.Say(dos::Severity::Error,
                 "a run is at work on this BBS: " + said +
                     " holds the run lock of " +
                     session.dos.DescribePath(userFile) +
                     "; repair once it has ended; nothing was changed");
    return kNotStartedExit;
  }
  if (error == dos::kOk) {
    if (options.noRunLock) {
      reporter.Say(dos::Severity::Warning,
                   "--no-run-lock was not needed: the run lock of this BBS "
                   "was taken");
    }
    return std::nullopt;
  }
  if (said.empty()) {
    said = session.dos.DescribePath(userFile) + ": " + dos::DosErrorText(error);
  }
  if (!options.noRunLock) {
    reporter.Say(dos::Severity::Error,
                 "the run lock of this BBS could not be taken: " + said +
                     "; without it nothing keeps a night's run from "
                     "posting while the repair writes; nothing was "
                     "changed (--no-run-lock repairs unguarded)");
    return kNotStartedExit;
  }
  reporter.Say(dos::Severity::Warning,
               "no run lock: " + said +
                   "; the repair goes on unguarded, as --no-run-lock "
                   "allows: nothing keeps a run from posting while it "
                   "writes");
  return std::nullopt;
}

// Repairs each area in turn. Each is listed (or its JSON written, into the
// array `json` has begun) as soon as it is done, and only its outcome kept:
// the plan of a large area is large.
std::vector<AreaResult> RepairEach(
    Session& session, Output& out, const Reporter& reporter,
    const RepairOptions& options, const HostText& shown,
    const std::vector<bbsdata::SubboardEntry>& areas, text::JsonWriter& json) {
  AreaRepairer repairer(session, reporter, options);
  std::vector<AreaResult> results;
  for (const bbsdata::SubboardEntry& area : areas) {
    results.push_back(repairer.Repair(area));
    AreaResult& result = results.back();
    // The codes OverallCode ranks, and no other.
    VELTAR_ASSERT(result.code == 0 || result.code == kUnreadableExit ||
                  result.code == kNotStartedExit ||
                  result.code == kRepairUndecidedExit);
    if (options.json) {
      AreaJson(out, json, result);
      out.Write(json.Take());
    } else {
      PrintArea(out, shown, result);
    }
    result.plan = {};
  }
  return results;
}

// --all's listing after the areas': each area's outcome, and the counts.
void ListEveryArea(Output& out, const HostText& shown,
                   const std::vector<AreaResult>& results, bool dryRun) {
  std::int64_t repaired = 0, sound = 0, other = 0;
  for (const AreaResult& result : results) {
    const std::string_view outcome = result.outcome;
    ++(outcome == "repaired" || outcome == "would repair" ? repaired
       : outcome == "nothing to do"                       ? sound
                                                          : other);
  }
  out.Line("Areas:");
  for (const AreaResult& result : results) {
    out.Line(OutcomeLine(shown, result, dryRun));
  }
  out.Line(Plural(static_cast<std::int64_t>(results.size()), "area", "areas") +
           ": " + Str(repaired) + (dryRun ? " to repair, " : " repaired, ") +
           Str(sound) + " with nothing to repair, " + Str(other) +
           " not repaired.");
}

}  // namespace

int RepairAreas(Session& session, Output& out, const Reporter& reporter,
                const RepairOptions& options) {
  if (const dos::Status loaded = session.LoadAreas(); !loaded) {
    reporter.Say(dos::Severity::Error, loaded.Line(session.dos));
    return kUnreadableExit;
  }
  std::vector<bbsdata::SubboardEntry> areas;
  if (const auto refused = ChooseAreas(session, reporter, options, areas))
    return *refused;
  if (!options.dryRun) {
    if (const auto refused =
            RefuseWhereOthersMayWrite(session, reporter, options, areas))
      return *refused;
    if (!session.records.isMultinode()) {
      if (const auto refused = GuardWithRunLock(session, reporter, options))
        return *refused;
    }
  }
  text::JsonWriter json;
  if (options.json) {
    json.BeginObject();
    json.Member("version", kJsonVersion);
    json.Member("dryRun", options.dryRun);
    json.Key("areas");
    json.BeginArray();
  }
  const HostText shown(session.dos, false);
  const std::vector<AreaResult> results =
      RepairEach(session, out, reporter, options, shown, areas, json);
  session.dos.ReleaseRunLock();
  const int code = OverallCode(results);
  if (options.json) {
    json.EndArray();
    json.Member("exitCode", code);
    json.EndObject();
    out.Write(json.Take());
    return code;
  }
  if (options.all) ListEveryArea(out, shown, results, options.dryRun);
  return code;
}

}  // namespace veltar::tool
