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
  if (ToDayNumber(expires) == 0 || ToDayNumber(today) == 0) return decision;
  decision.hasDate = true;
  decision.daysLeft = DaysBetween(expires, today);
  decision.notice = IsWarningDay(decision.daysLeft, settings.warningDays1) ||
                    IsWarningDay(decision.daysLeft, settings.warningDays2);
  decision.expire = decision.daysLeft == 0;
  return decision;
}

}  // namespace veltar::run
