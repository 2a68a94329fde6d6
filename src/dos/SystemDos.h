// The real DOS layer of the system the program is built for: LinuxDos on
// Linux, WindowsDos on Windows. The build compiles exactly one of them, and
// that one defines this.
#pragma once

#include <memory>

#include "dos/Dos.h"

namespace veltar::dos {

std::unique_ptr<Dos> MakeSystemDos();

}  // namespace veltar::dos
