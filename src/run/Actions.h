// What a run does with its decisions. The live run posts notices and writes
// expired accounts; a preview runs the very same deeds over a view of the
// files that keeps every write to itself, and prints what they were.
#pragma once

#include <string>

#include "run/Decision.h"
#include "run/RunState.h"

namespace veltar::run {

// Each action may stop the run.
class RunActions {
 public:
  virtual ~RunActions() = default;
  // For run.state.currentUser, whose decision asks for a notice; `dateText`
  // is the expiration date as the subject shows it.
  virtual void Notice(Run& run, const std::string& name,
                      const std::string& dateText,
                      const UserDecision& decision) = 0;
  // For run.state.currentUser, whose account expires today (or is overdue
  // and to be expired).
  virtual void Expire(Run& run) = 0;
  // After the walk: the report.
  virtual void Report(Run& run) = 0;
};

// What became of a notice.
enum class NoticeResult {
  kPosted,
  kNoArea,     // the MAIL area did not open
  kNotPosted,  // its text did not read, or the area refused the post
  kNotSent,    // due or past on a night run after its date, or left to a
               // later night (the journal says which)
  kDone,       // this night posted it already
};

// What became of the report.
enum class ReportResult {
  kNone,  // nobody in it: no report
  kMailed,
  kNotMailed,     // the MAIL area did not open, or refused the post
  kMailedBefore,  // an earlier run of the night mailed it, nothing new since
  kHeld,          // asked twice to stop: not mailed, VELTAR.RPT has it
};

// The live run: SendExpiryNotice, ApplyExpiry, the report mail.
class LiveActions : public RunActions {
 public:
  void Notice(Run& run, const std::string& name, const std::string& dateText,
              const UserDecision& decision) override {
    (void)SendNotice(run, name, dateText, decision);
  }
  void Expire(Run& run) override;
  void Report(Run& run) override { (void)SendReport(run); }

 protected:
  NoticeResult SendNotice(Run& run, const std::string& name,
                          const std::string& dateText,
                          const UserDecision& decision);
  ReportResult SendReport(Run& run);
};

// The run's actions: run.state.actions, or the live ones.
RunActions& ActionsOf(Run& run);

// "1 day left", "N days left": how the verbose and preview lines count.
std::string DaysLeft(std::int32_t days);

}  // namespace veltar::run
