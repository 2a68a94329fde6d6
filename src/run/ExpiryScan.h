// The walk over every user in name order: warnings and the expiry action.
#pragma once

#include <cstdint>
#include <string>

#include "run/Calendar.h"
#include "run/RunState.h"

namespace veltar::run {

// Takes the run's date (the given one, or the clock's), and visits the tree
// rooted at `root` in name order.
void WalkUsers(Run& run, std::int32_t root);
// The same with the run's date taken already.
void WalkUserTree(Run& run, std::int32_t root);
// Sets the run's date in run.state; a date outside the years a PackedDate
// can hold gets a console line.
void TakeRunDate(Run& run);
// Decides for run.state.currentUser.
void CheckUser(Run& run);
// The expiration date an account expiring on the run's date gets.
struct NewExpiration {
  PackedDate stored;
  std::string text;  // MM/DD/YYYY
  // Beyond the last day a date can hold, which is given instead.
  bool capped = false;
};
NewExpiration NewExpirationDate(Run& run);
// The expiry profile and a new expiration date for currentUser, written at
// once.
void ApplyExpiry(Run& run);

}  // namespace veltar::run
