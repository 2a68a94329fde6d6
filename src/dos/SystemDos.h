// The real DOS layer of the system the program is built for: LinuxDos on
// Linux, WindowsDos on Windows. The build compiles exactly one of them, and
// that one defines this.
#pragma once

#include <memory>
#include <string_view>

#include "dos/Dos.h"

namespace veltar::dos {

std::unique_ptr<Dos> MakeSystemDos();

// The "Environment:" section of veltar's usage on this system: where SLBBS
// and a DOS drive letter (VELTAR_DRIVE_X) lead here, in this system's own
// paths; it ends with an empty line.
std::string_view UsageEnvironmentSection();

// The first thing either program does, before anything opens a file: a
// standard input, output or error that was left closed is opened onto the
// null device. A file opened later takes the lowest free number, and a data
// file that took 1 or 2 would receive the console's text and diagnostics.
void OpenStandardStreams();

}  // namespace veltar::dos
