// The preview of a run (--dry-run): the same walk and the same decisions as
// the live run over a read-only record layer, printing the plan instead of
// posting and writing.
#pragma once

#include <string>
#include <vector>

#include "run/Actions.h"

namespace veltar::run {

class PreviewActions : public RunActions {
 public:
  // Opens the MAIL area and reads the notice text as the run would (and
  // stops where it would), then prints the notice's line.
  void Notice(Run& run, const std::string& name, const std::string& dateText,
              const UserDecision& decision) override;
  // The expiry's line: name, old date, new date.
  void Expire(Run& run) override;
  // The report mail's lines, then the closing count.
  void Report(Run& run) override;

 private:
  std::vector<std::string> reportLines_;
  int notices_ = 0;
  int expiries_ = 0;
};

}  // namespace veltar::run
