// The preview of a run (--dry-run): the same walk and the same decisions as
// the live run over a read-only record layer, printing the plan instead of
// posting and writing.
#pragma once

#include <functional>
#include <string>
#include <vector>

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
  };
  std::string date;  // the night previewed; empty until known
  std::vector<Notice> notices;
  std::vector<Expiry> expiries;
  std::string sysop;                     // the report's addressee
  std::vector<std::string> reportLines;  // heading included; empty: none
  bool reportMailed = false;             // the MAIL area opens for it
  bool complete = false;                 // the preview reached its end
};

class PreviewActions : public RunActions {
 public:
  // With lines false nothing is printed; the plan is still kept.
  explicit PreviewActions(bool lines = true) : lines_(lines) {}

  // Opens the MAIL area and reads the notice text as the run would (and
  // stops where it would), then prints the notice's line.
  void Notice(Run& run, const std::string& name, const std::string& dateText,
              const UserDecision& decision) override;
  // The expiry's line: name, old date, new date.
  void Expire(Run& run) override;
  // The report mail's lines, then the closing count.
  void Report(Run& run) override;

  const PreviewPlan& plan() const { return plan_; }

 private:
  void Line(Run& run, const std::string& text) const;

  bool lines_;
  PreviewPlan plan_;
  std::vector<std::string> reportLines_;
  int notices_ = 0;
  int expiries_ = 0;
};

}  // namespace veltar::run
