// What a run does with its decisions. The live run posts notices and writes
// expired accounts; a preview prints the plan. Both are handed the same
// decisions by the same walk, so the preview can never disagree with the run.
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
  // For run.state.currentUser, whose account expires today.
  virtual void Expire(Run& run) = 0;
  // After the walk: the report.
  virtual void Report(Run& run) = 0;
};

// The live run: SendExpiryNotice, ApplyExpiry, the report mail.
class LiveActions : public RunActions {
 public:
  void Notice(Run& run, const std::string& name, const std::string& dateText,
              const UserDecision& decision) override;
  void Expire(Run& run) override;
  void Report(Run& run) override;
};

// The run's actions: run.state.actions, or the live ones.
RunActions& ActionsOf(Run& run);

// "1 day left", "N days left": how the verbose and preview lines count.
std::string DaysLeft(std::int32_t days);

}  // namespace veltar::run
