// The preview of a run (--dry-run): the very run, its journal included,
// over a view of the files that keeps every write to itself
// (dos/ScratchDos.h), so that each deed sees what the ones before it did;
// the console lines of the deeds are muted and the plan is printed instead.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "dos/ScratchDos.h"
#include "run/Actions.h"

namespace veltar::run {

// What a preview decided, for a reader other than a person (--json). Names
// are the host's bytes; dates are YYYY-MM-DD.
struct PreviewPlan {
  struct Notice {
    std::string name;
    std::string expires;
    std::int32_t daysLeft = 0;
    bool mailed = true;  // false: the MAIL area does not open
  };
  struct Expiry {
    std::string name;
    std::string expires;
    std::string renewed;
    bool overdue = false;  // past its day, expired by --expire-overdue
  };
  std::string date;  // the night previewed; empty until known
  std::vector<Notice> notices;
  // Notices the night would not send, run after its date (due or past by
  // the real today, or left to a later night).
  std::vector<Notice> notSent;
  std::vector<Expiry> expiries;
  std::string sysop;                     // the report's addressee
  std::vector<std::string> reportLines;  // heading included; empty: none
  bool reportMailed = false;             // the MAIL area opens for it
  bool complete = false;                 // the preview reached its end
};

class PreviewActions : public LiveActions {
 public:
  // `view` is the run's Dos, whose console the deeds are muted on. With
  // lines false nothing is printed; the plan is still kept.
  explicit PreviewActions(dos::ScratchDos* view, bool lines = true)
      : view_(view), lines_(lines) {}

  // The run's notice, then its line.
  void Notice(Run& run, const std::string& name, const std::string& dateText,
              const UserDecision& decision) override;
  // The run's expiry, then its line: name, old date, new date.
  void Expire(Run& run) override;
  // The run's report, then its lines and the closing count.
  void Report(Run& run) override;

  const PreviewPlan& plan() const { return plan_; }

 private:
  void Line(Run& run, const std::string& text) const;

  dos::ScratchDos* view_;
  bool lines_;
  PreviewPlan plan_;
  int notices_ = 0;
  int expiries_ = 0;
};

}  // namespace veltar::run
