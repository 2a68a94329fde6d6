// What tonight's run does with one user: the one rule shared by the live
// run, its preview and the tools, so that they can never disagree.
#pragma once

#include <cstdint>
#include <limits>

#include "bbsdata/RecordImage.h"
#include "run/Calendar.h"
#include "run/RunState.h"

namespace veltar::run {

struct UserDecision {
  bool hasDate = false;       // both the expiration date and today are dates
  std::int32_t daysLeft = 0;  // expiration day - today; 0 without a date
  bool notice = false;        // days left equal a warning count
  bool expire = false;        // the expiration date is today
};

// Counts beyond what a 16-bit day count can hold never match.
inline bool IsWarningDay(std::int32_t days, std::int32_t warningDays) {
  return warningDays >= std::numeric_limits<std::int16_t>::min() &&
         warningDays <= std::numeric_limits<std::int16_t>::max() &&
         days == warningDays;
}

// Days left from `today` to `expires` and what follows from them under the
// warning counts of `settings`. No date on either side: nothing is due.
// Inline: the walk decides for every user.
inline UserDecision DecideForUser(bbsdata::PackedDate expires,
                                  bbsdata::PackedDate today,
                                  const RunSettings& settings) {
  UserDecision decision;
  // DaysBetween's two day numbers, each worked out once.
  const std::int32_t expiresDay = ToDayNumber(expires);
  const std::int32_t todayDay = ToDayNumber(today);
  if (expiresDay == 0 || todayDay == 0) return decision;
  decision.hasDate = true;
  decision.daysLeft = expiresDay - todayDay;
  decision.notice = IsWarningDay(decision.daysLeft, settings.warningDays1) ||
                    IsWarningDay(decision.daysLeft, settings.warningDays2);
  decision.expire = decision.daysLeft == 0;
  return decision;
}

}  // namespace veltar::run
