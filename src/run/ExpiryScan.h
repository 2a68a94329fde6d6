// The walk over every user in name order: warnings and the expiry action.
#pragma once

#include <cstdint>

#include "run/RunState.h"

namespace veltar::run {

// Visits the subtree rooted at `root` in name order.
void WalkUsers(Run& run, std::int32_t root);
// Decides for run.state.currentUser.
void CheckUser(Run& run);
// The expiry profile and a new expiration date for currentUser, written at
// once.
void ApplyExpiry(Run& run);

}  // namespace veltar::run
