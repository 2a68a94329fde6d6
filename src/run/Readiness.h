// Before its first change the run makes sure that it can finish: a
// configuration problem stops the night before it starts, so that warnings
// and expiries never part.
#pragma once

#include "run/RunState.h"

namespace veltar::run {

// USER.SL2 and the MAIL area's three files open for writing and fit the
// host's layout, the notice text reads, VELTAR.RPT can be written in its
// folder. False, with one line naming the file and the reason for each
// problem, when any of that fails. Changes nothing; a preview asks the
// system whether the files could be written instead of opening them so.
[[nodiscard]] bool CheckRunCanFinish(Run& run);

}  // namespace veltar::run
