// The walk over every user in name order: warnings and the expiry action.
#pragma once

#include <cstdint>
#include <string>

#include "bbsdata/NameTree.h"
#include "bbsdata/RecordFile.h"
#include "bbsdata/UserFile.h"
#include "run/Calendar.h"
#include "run/Decision.h"
#include "run/RunState.h"

namespace veltar::run {

// Every user of the tree rooted at `root` in name order, read into `user`,
// with what tonight does with each: visit(record, decision), which may end
// the walk by returning false (bbsdata::WalkTree). The run's walk and
// veltar-bbs's listings both go through it. May stop the run (a read).
template <class Visit>
void WalkTonight(bbsdata::RecordLayer& records, bbsdata::UserFile& users,
                 std::int32_t root, const RunDate& today,
                 const RunSettings* settings, bbsdata::UserRecord& user,
                 Visit&& visit, OverdueRule overdue = OverdueRule::kLeave) {
  bbsdata::WalkTree(
      records, users.file(), root, "user",
      bbsdata::TreeWalkSteps{
          .read = [&](std::int32_t record) { users.ReadUser(record, user); },
          .buffer = [&]() -> bbsdata::ConstBytes { return user.bytes; },
          .visit =
              [&](std::int32_t record) {
                return visit(record, DecideTonight(user.expirationDate(), today,
                                                   settings, overdue));
              }});
}

// Takes the run's date (the given one, or the clock's), and visits the tree
// rooted at `root` in name order. A stop request (Dos::StopRequests) ends the
// walk before the next user, never inside one user's notice or expiry write;
// run.state.stoppedEarly says so then. May stop the run.
void WalkUsers(Run& run, std::int32_t root);
// The same with the run's date taken already.
void WalkUserTree(Run& run, std::int32_t root);
// Sets the run's date in run.state; a date outside the years a PackedDate
// can hold gets a console line.
void TakeRunDate(Run& run);
// The expiration date an account expiring on the run's date gets.
struct NewExpiration {
  PackedDate stored;
  std::string text;  // MM/DD/YYYY
  // Beyond the last day a date can hold, which is given instead.
  bool capped = false;
};
NewExpiration NewExpirationDate(Run& run);
// The expiry profile and a new expiration date for currentUser, written at
// once. May stop the run.
void ApplyExpiry(Run& run);

}  // namespace veltar::run
