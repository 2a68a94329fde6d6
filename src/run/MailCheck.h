// Before its first change the run checks MAIL as `veltar-bbs check` checks
// it, with the same code under the same locks: each file's end, then the
// area's map judged by the area's check (msgbase/AreaCheck.h). A night
// never builds on damage: damage a post would build on or make worse stops
// it before anything is posted, and the repair's preview is named; damage
// beside the posts (two old messages' crossed texts) is named and the
// night goes on. Either way each post of the night stays off the records a
// link of MAIL names (msgbase::NamedButTakeable).
#pragma once

#include "run/RunState.h"

namespace veltar::run {

// How many findings a stop or a warning names; `veltar-bbs check` lists
// them all.
inline constexpr int kFindingsNamed = 5;

// Checks MAIL. Damage a post would build on stops the night with 78,
// having changed nothing in MAIL, naming the first findings and what to
// do (and the journal records it), unless `despiteDamage`, which names it
// and goes on. A lock of MAIL a node holds past every retry leaves MAIL
// unchecked and bars it for the night (nothing goes into it). May stop the
// run.
void CheckMailBeforeNight(Run& run, bool despiteDamage);

}  // namespace veltar::run
