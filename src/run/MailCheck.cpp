#include "run/MailCheck.h"

#include <string>
#include <vector>

#include "bbsdata/RecordCheck.h"
#include "dos/Assert.h"
#include "dos/Halt.h"
#include "msgbase/AreaCheck.h"
#include "msgbase/AreaLocks.h"
#include "msgbase/AreaMap.h"
#include "msgbase/AreaRepair.h"
#include "run/Journal.h"
#include "run/Night.h"
#include "run/Notices.h"
#include "run/PostLine.h"
#include "text/CodePage437.h"

namespace veltar::run {

using text::ShowHostText;

namespace {

// One finding as `veltar-bbs check` prints it: the file, the record, what.
struct Finding {
  std::string line;
};

// The check's findings, sorted by whether a post would build on them;
// leaked space (room, no message) is no night's concern.
class Findings final : public bbsdata::DamageReporter {
 public:
  void Report(const bbsdata::Damage& damage) override {
    if (damage.kind == bbsdata::DamageKind::Leaked) return;
    std::string line = ShowHostText(damage.file) + ": ";
    if (damage.record > 0)
      line += "record " + std::to_string(damage.record) + ": ";
    line += damage.text;
    (damage.BlocksPosts() ? blocking : beside).push_back({std::move(line)});
  }

  std::vector<Finding> blocking;
  std::vector<Finding> beside;
};

std::string Count(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The first findings, one line each, and how many more there are.
void NameFindings(Run& run, dos::Severity severity,
                  const std::vector<Finding>& findings) {
  const std::size_t named =
      std::min(findings.size(), static_cast<std::size_t>(kFindingsNamed));
  for (std::size_t i = 0; i < named; ++i) {
    dos::Diagnostic(run.dos, severity, "  " + findings[i].line);
  }
  if (findings.size() > named) {
    dos::Diagnostic(run.dos, severity,
                    "  and " + std::to_string(findings.size() - named) +
                        " more (veltar-bbs check lists them all)");
  }
}

// The stop: what to do, and whether the repair leaves any of it open.
[[noreturn]] void StopTheNight(Run& run, const Findings& findings,
                               const msgbase::RepairPlan& repair) {
  dos::Diagnostic(
      run.dos, dos::Severity::Error,
      "MAIL has damage a post would build on or make worse (" +
          Count(findings.blocking.size(), "problem", "problems") +
          "); the night stops before its first change, having changed "
          "nothing:");
  NameFindings(run, dos::Severity::Error, findings.blocking);
  std::string what =
      "see what the repair would do with veltar-bbs repair MAIL --dry-run, "
      "then repair with veltar-bbs repair MAIL; the next run catches the "
      "night up";
  if (!repair.undecided.empty()) {
    const msgbase::RepairUndecided& first = repair.undecided.front();
    what += ". The repair leaves " +
            Count(repair.undecided.size(), "thing", "things") + " undecided (" +
            ShowHostText(first.file) + ": " +
            (first.record > 0 ? "record " + std::to_string(first.record) + ": "
                              : std::string()) +
            first.text +
            "): mend that by hand or put MAIL back from a backup, or run the "
            "night despite the damage with --despite-damage";
  }
  dos::Diagnostic(run.dos, dos::Severity::Error, what);
  if (run.state.journal != nullptr) {
    run.state.journal->MailDamaged(static_cast<int>(findings.blocking.size()),
                                   findings.blocking.front().line,
                                   static_cast<int>(repair.undecided.size()),
                                   /*stopped=*/true);
  }
  run.messages.CloseMessageBase();
  dos::Halt(kNotStartedExit);
}

// A preview mends nothing: a post the journal shows cut short is still in
// MAIL as it was left, and what the check finds of it a run mends first.
bool PreviewBeforeAMending(Run& run) {
  if (!run.records.readOnly()) return false;
  dos::DosError error = dos::kOk;
  const JournalTail tail =
      ReadJournalTail(run.dos, kJournalFile, &error, /*warn=*/false);
  return error == dos::kOk && PendingPost(tail.lastNightLines).has_value();
}

// Opens MAIL for the check; false, said, when a node's lock bars it
// tonight. Any other failure stops the run.
bool OpenMailToCheck(Run& run) {
  const dos::Status failure = OpenMailArea(run);
  if (failure) return true;
  // The check before the first change found the files fit: what stops
  // them opening now is a lock a node holds past every retry, and MAIL
  // takes nothing tonight (OpenMailArea bars it), or a file gone since.
  if (failure.lockRefused()) {
    dos::Diagnostic(run.dos, dos::Severity::Warning,
                    "MAIL was not checked: " + failure.Line() +
                        "; nothing goes into MAIL tonight, and the next run "
                        "posts what is left");
    return false;
  }
  dos::Diagnostic(run.dos, dos::Severity::Error,
                  "MAIL cannot be checked: " + failure.Line() +
                      "; the run did not start, nothing was changed");
  dos::Halt(kNotStartedExit);
}

// What the check under the locks found.
struct MailChecked {
  Findings findings;
  // What the repair would leave open, for the stop to say.
  msgbase::RepairPlan repair;
  // A preview before a run's mending: the stop is the run's to say.
  bool mendFirst = false;
};

// As `veltar-bbs check` reads an area: each file's end, then its map.
void CheckTheFiles(Run& run, Findings& findings) {
  msgbase::MessageBase& base = run.messages;
  bbsdata::RecordLayer& records = run.records;
  for (bbsdata::RecordFile* file :
       {&base.hdrFile(), &base.msgFile(), &base.mbrFile()}) {
    if (!file->isOpen()) continue;
    records.ReadHeader(*file);
    bbsdata::CheckRecordFileEnd(file->file.name, file->header,
                                records.SizeOrStop(file->file), findings);
  }
  const msgbase::AreaMap map =
      msgbase::MapArea(records, base.hdrFile(), base.msgFile(), base.mbrFile());
  msgbase::CheckAreaMap(records, base.hdrFile(), map, findings);
  base.GuardRecords(msgbase::NamedButTakeable(map));
}

// Checks MAIL under a post's locks, and plans the repair there when the
// night would stop; false, said and MAIL closed, when a lock is refused.
bool CheckUnderTheLocks(Run& run, bool despiteDamage, MailChecked& checked) {
  msgbase::MessageBase& base = run.messages;
  const msgbase::AreaLocks locks(base);
  if (!locks) {
    const std::string file = locks.refused()->file.name;
    run.state.mailRefused =
        dos::Status::LockRefused(file, "its lock was refused");
    base.CloseMessageBase();
    dos::Diagnostic(run.dos, dos::Severity::Warning,
                    "MAIL was not checked: " + ShowHostText(file) +
                        ": its lock was refused; nothing goes into MAIL "
                        "tonight, and the next run posts what is left");
    return false;
  }
  // The locks may have taken long: a file put in the place of one of the
  // run's meanwhile is not the one checked, and stops the run.
  run.records.StopIfReplaced();
  CheckTheFiles(run, checked.findings);
  // Read under the same locks as the findings.
  if (!checked.findings.blocking.empty() && !despiteDamage) {
    checked.mendFirst = PreviewBeforeAMending(run);
    if (!checked.mendFirst) checked.repair = msgbase::PlanAreaRepair(base);
  }
  return true;
}

// A preview before a run's mending says what the run would stop for.
void SayMendFirst(Run& run, const Findings& findings) {
  dos::Diagnostic(
      run.dos, dos::Severity::Warning,
      "MAIL has damage a post would build on or make worse (" +
          Count(findings.blocking.size(), "problem", "problems") +
          "); a run mends the post cut short first, which may be all of "
          "it, and stops (exit 78) for what is left:");
  NameFindings(run, dos::Severity::Warning, findings.blocking);
}

// The night goes on despite damage a post would build on: said, and
// journaled.
void SayGoingOnDespite(Run& run, const Findings& findings) {
  VELTAR_ASSERT(!findings.blocking.empty());
  dos::Diagnostic(
      run.dos, dos::Severity::Warning,
      "MAIL has damage a post would build on or make worse (" +
          Count(findings.blocking.size(), "problem", "problems") +
          "); the night goes on despite it, as --despite-damage asks, and "
          "each post stays off the records the damage names:");
  NameFindings(run, dos::Severity::Warning, findings.blocking);
  if (run.state.journal != nullptr) {
    run.state.journal->MailDamaged(static_cast<int>(findings.blocking.size()),
                                   findings.blocking.front().line, 0,
                                   /*stopped=*/false);
  }
}

void SayDamageBeside(Run& run, const Findings& findings) {
  if (findings.beside.empty()) return;
  dos::Diagnostic(run.dos, dos::Severity::Warning,
                  "MAIL has damage no post builds on (" +
                      Count(findings.beside.size(), "problem", "problems") +
                      "); the night goes on beside it (veltar-bbs repair MAIL "
                      "--dry-run shows the mend):");
  NameFindings(run, dos::Severity::Warning, findings.beside);
}

}  // namespace

void CheckMailBeforeNight(Run& run, bool despiteDamage) {
  if (!OpenMailToCheck(run)) return;
  MailChecked checked;
  if (!CheckUnderTheLocks(run, despiteDamage, checked)) return;
  const Findings& findings = checked.findings;
  if (!findings.blocking.empty() && !despiteDamage) {
    if (!checked.mendFirst) StopTheNight(run, findings, checked.repair);
    run.messages.CloseMessageBase();
    SayMendFirst(run, findings);
    return;
  }
  run.messages.CloseMessageBase();
  if (!findings.blocking.empty()) {
    SayGoingOnDespite(run, findings);
  } else if (despiteDamage) {
    dos::Diagnostic(run.dos, dos::Severity::Warning,
                    "--despite-damage was not needed: MAIL has no damage a "
                    "post would build on");
  }
  SayDamageBeside(run, findings);
}

}  // namespace veltar::run
