/*
 * DosErrorText turns a number into fixed words, and FailureText builds on it by adding the
 * system's reason where that says something new. Neither keeps any state.
 */
#include "dos/ErrorText.h"

#include "dos/Errors.h"

namespace veltar::dos {

std::string DosErrorText(std::uint16_t code) {
  switch (code) {
    case kInvalidFunction:
      return "invalid function";
    case kFileNotFound:
      return "file not found";
    case kPathNotFound:
      return "path not found";
    case kTooManyOpenFiles:
      return "too many open files";
    case kAccessDenied:
      return "access denied";
    case kInvalidHandle:
      return "invalid handle";
    case kInvalidAccessCode:
      return "invalid access code";
    // A directory search that matched nothing.
    case kNoMoreFiles:
      return "file not found";
    case kBadPosition:
      return "seek error";
    case kWriteFault:
      return "write fault";
    case kReadFault:
      return "read fault";
    case kGeneralFailure:
      return "general failure";
    case kSharingViolation:
      return "sharing violation";
    case kLockViolation:
      return "lock violation";
    case kSharingBufferOverflow:
      return "sharing buffer overflow";
    case kDiskFull:
      return "disk full";
    case kFileExists:
      return "file exists";
    case kShortRead:
      return "read past the end of the file";
    case kShortWrite:
      return "disk full (fewer bytes written than asked)";
    case kFileNotAssigned:
      return "file not assigned";
    case kFileNotOpen:
      return "file not open";
    case kFileNotOpenForInput:
      return "file not open for input";
    case kFileNotOpenForOutput:
      return "file not open for output";
  }
  // Codes without a case still give a usable line: 202 becomes "error 202", and 0 becomes "error
  // 0" rather than a word for success.
  return "error " + std::to_string(code);
}

std::string FailureText(std::uint16_t code, std::string_view reason) {
  std::string text = DosErrorText(code);
  // Only a match at the very start, in the same letter case, drops the reason. Code 101 with "disk
  // full" stays "disk full (fewer bytes written than asked)", while code 29 with "disk full"
  // becomes "write fault: disk full".
  if (reason.empty() || text.starts_with(reason)) return text;
  text += ": ";
  text += reason;
  return text;
}

}  // namespace veltar::dos
