// What tonight's run does with one user: the one rule shared by the live
// run, its preview and the tools, so that they can never disagree.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

#include "bbsdata/RecordImage.h"
#include "dos/Dos.h"
#include "run/Calendar.h"
#include "run/RunState.h"

namespace veltar::run {

struct UserDecision {
  bool hasDate = false;       // both the expiration date and today are dates
  std::int32_t daysLeft = 0;  // expiration day - today; 0 without a date
  bool notice = false;        // days left equal a warning count
  bool expire = false;        // the expiration date is today
  // The expiration date lies before tonight: the host acts on an account
  // only on its day, and no run acted on it then (a night skipped, a
  // journal rotated, a clock that was wrong). It stays so for good unless
  // the sysop asks for it to be expired.
  bool overdue = false;
};

// What a night does with the accounts it finds overdue.
enum class OverdueRule {
  kLeave,   // nothing: a plain run changes only what the host's rule does
  kExpire,  // --expire-overdue: each expired as if tonight were its day
  // The same on a night done already: nothing else is done again.
  kExpireOnly,
};

// The run's date: the given one, else the clock's, read once.
inline RunDate DateOfRun(const std::optional<dos::DosDate>& given,
                         dos::Dos& dos) {
  RunDate today;
  today.date = given.value_or(dos.GetDate());
  today.packed = PackDate(today.date);
  today.inRange = IsRunDate(today.date);
  return today;
}

// Counts beyond what a 16-bit day count can hold never match.
inline bool IsWarningDay(std::int32_t days, std::int32_t warningDays) {
  return warningDays >= std::numeric_limits<std::int16_t>::min() &&
         warningDays <= std::numeric_limits<std::int16_t>::max() &&
         days == warningDays;
}

// What tonight's run does with a user whose account expires on `expires`.
// On a date outside the run's years: nothing, and no days are counted. No
// date on either side: nothing is due. Without `settings` (no VELTAR.CFG:
// the run stops before its walk) the days are counted but nothing is due.
// Otherwise a notice when the days left equal a warning count, and the
// expiry on the day itself; an overdue account as `overdue` says. Inline:
// the walk decides for every user.
inline UserDecision DecideTonight(bbsdata::PackedDate expires,
                                  const RunDate& today,
                                  const RunSettings* settings,
                                  OverdueRule overdue = OverdueRule::kLeave) {
  UserDecision decision;
  if (!today.inRange) return decision;
  // DaysBetween's two day numbers, each worked out once.
  const std::int32_t expiresDay = ToDayNumber(expires);
  const std::int32_t todayDay = ToDayNumber(today.packed);
  if (expiresDay == 0 || todayDay == 0) return decision;
  decision.hasDate = true;
  decision.daysLeft = expiresDay - todayDay;
  decision.overdue = decision.daysLeft < 0;
  if (settings == nullptr) return decision;
  if (overdue == OverdueRule::kExpireOnly) {
    decision.expire = decision.overdue;
    return decision;
  }
  decision.notice = IsWarningDay(decision.daysLeft, settings->warningDays1) ||
                    IsWarningDay(decision.daysLeft, settings->warningDays2);
  decision.expire = decision.daysLeft == 0 ||
                    (decision.overdue && overdue == OverdueRule::kExpire);
  return decision;
}

}  // namespace veltar::run
