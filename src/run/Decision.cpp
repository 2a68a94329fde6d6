#include "run/Decision.h"

#include <limits>

#include "run/Calendar.h"

namespace veltar::run {

namespace {

bool IsWarningDay(std::int32_t days, std::int32_t warningDays) {
  // Counts beyond what a 16-bit day count can hold never match.
  return warningDays >= std::numeric_limits<std::int16_t>::min() &&
         warningDays <= std::numeric_limits<std::int16_t>::max() &&
         days == warningDays;
}

}  // namespace

UserDecision DecideForUser(bbsdata::PackedDate expires,
                           bbsdata::PackedDate today,
                           const RunSettings& settings) {
  UserDecision decision;
  // DaysBetween's two day numbers, each worked out once: this runs for
  // every user.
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
