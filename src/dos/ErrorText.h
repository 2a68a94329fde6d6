// DOS error numbers (and the few the program adds) as words for a sysop's
// error line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace veltar::dos {

// "file not found" for 2, "access denied" for 5; an unknown number as
// "error N".
std::string DosErrorText(std::uint16_t code);

// The DOS error in words followed by the system's own reason for it, where
// it said one (Dos::SystemReason): "access denied: read-only file system",
// "write fault: I/O error". A reason the DOS words begin with already is not
// said twice: "disk full".
std::string FailureText(std::uint16_t code, std::string_view reason);

}  // namespace veltar::dos
