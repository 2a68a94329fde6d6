// veltar-bbs repair, area by area: open the three files for writing, bound
// the time the locks will be held, take them as a post does, plan, copy the
// files to the backup and read the copies back, then write the plan. The
// engine (msgbase/AreaRepair) decides what changes and writes it in a post's
// order; this is which areas, the bound, the backup (RepairBackup.h) and
// the listing.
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
#include "tool/RepairBackup.h"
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

std::string Str(std::int64_t value) { return std::to_string(value); }

std::string Plural(std::int64_t count, const char* one, const char* many) {
  return Str(count) + " " + (count == 1 ? one : many);
}

// The last part of a path, DOS or not.
std::string BaseName(const std::string& path) {
  const std::size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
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
  void Say(const AreaResult& result, const std::string& text) {
    reporter_.Say(dos::Severity::Error,
                  "area " + ShowHostText(result.name) + ": " + text);
  }

  Session& session_;
  bbsdata::RecordLayer& records_;
  dos::Dos& dos_;
  const Reporter& reporter_;
  const RepairOptions& options_;
  // This area's backup, made anew for each area: its flushes are the
  // disk's pace for the repair's own.
  std::optional<AreaBackup> backup_;
  std::int64_t SlowestFlush() const {
    return backup_ ? backup_->slowestFlushMillis() : 0;
  }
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
  backup_.emplace(dos_, records_, options_.backupFolder, options_.offline);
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
             Str(kLockBudgetMillis / 1000) +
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
  const BackupEnd backup =
      backup_->Make(result.name, result.base, Sources(result), held, made);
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
  const std::int64_t ahead = flushes * SlowestFlush();
  if (options_.offline || held.Millis() + ahead <= kLockBudgetMillis) {
    return true;
  }
  const std::string left = backup_->Unmake(made);
  (void)InBudget(result, held, "making the backup", ahead,
                 "the repair's " + Plural(flushes, "flush", "flushes") +
                     " at the pace of the backup's slowest (" +
                     Seconds(SlowestFlush()) + ")",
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
      "area " + ShowHostText(result.name) +
          ": the repair held the area's locks for " + Seconds(held.Millis()) +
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
  if (coming.empty() && SlowestFlush() * 10 >= kLockBudgetMillis) {
    reason +=
        "; the disk is slow (a flush took " + Seconds(SlowestFlush()) + ")";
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

// The area, its files, how it went and its backup.
void AreaOutcomeJson(text::JsonWriter& json, const AreaResult& result) {
  HostJsonMember(json, "area", result.name);
  json.Key("files");
  json.BeginArray();
  for (const char* extension : {".HDR", ".MSG", ".MBR"}) {
    HostJsonString(json, result.base + extension);
  }
  json.EndArray();
  json.Member("outcome", result.outcome);
  json.Key("reason");
  result.reason.empty() ? json.Null() : ShownString(json, result.reason);
  json.Key("estimatedMillis");
  result.estimateMillis ? json.Number(*result.estimateMillis) : json.Null();
  // A dated backup lies beside the area's files: a host path, as "files";
  // a folder given is one of this system.
  json.Key("backup");
  if (!result.backup) {
    json.Null();
  } else if (result.backupGiven) {
    ShownString(json, *result.backup);
  } else {
    HostJsonString(json, *result.backup);
  }
}

// Each change, written out in pieces as they grow: a plan may hold many.
void ChangesJson(Output& out, text::JsonWriter& json, const RepairPlan& plan) {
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
}

void UndecidedJson(text::JsonWriter& json, const RepairPlan& plan) {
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
}

void CountsJson(text::JsonWriter& json, const RepairPlan& plan) {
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
}

void AreaJson(Output& out, text::JsonWriter& json, const AreaResult& result) {
  json.BeginObject();
  AreaOutcomeJson(json, result);
  ChangesJson(out, json, result.plan);
  UndecidedJson(json, result.plan);
  json.Key("counts");
  result.planned ? CountsJson(json, result.plan) : json.Null();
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
  return !offline && EstimatedRepairMillis(size) > kLockBudgetMillis;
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
