// What tonight's run does with one user: the one rule shared by the live
// run, its preview and the tools, so that they can never disagree.
#pragma once

#include <cstdint>

#include "bbsdata/RecordImage.h"
#include "run/RunState.h"

namespace veltar::run {

struct UserDecision {
  bool hasDate = false;       // both the expiration date and today are dates
  std::int32_t daysLeft = 0;  // expiration day - today; 0 without a date
  bool notice = false;        // days left equal a warning count
  bool expire = false;        // the expiration date is today
};

// Days left from `today` to `expires` and what follows from them under the
// warning counts of `settings`. No date on either side: nothing is due.
UserDecision DecideForUser(bbsdata::PackedDate expires,
                           bbsdata::PackedDate today,
                           const RunSettings& settings);

}  // namespace veltar::run
