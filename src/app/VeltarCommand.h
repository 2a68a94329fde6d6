// What veltar does with its command line: the usage, the version, one run,
// or one run per missed night.
#pragma once

#include <ostream>

#include "app/VeltarOptions.h"
#include "dos/Dos.h"

namespace veltar::app {

// Returns the process exit code. Usage errors go to `errors` (standard
// error) with the usage text; everything else to the console.
int RunVeltar(dos::Dos& dos, const ParsedOptions& parsed, std::ostream& errors);

}  // namespace veltar::app
