// DOS error numbers (and the few the program adds) as words for a sysop's
// error line.
#pragma once

#include <cstdint>
#include <string>

namespace veltar::dos {

// "file not found" for 2, "access denied" for 5; an unknown number as
// "error N".
std::string DosErrorText(std::uint16_t code);

}  // namespace veltar::dos
