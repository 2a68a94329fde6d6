// Every error number and exit code of the program, in one table every layer
// can see: the DOS error numbers a Dos call returns, the record layer's own
// beyond them, the numbers of the run-error stop, and the process exit codes
// of veltar and veltar-bbs.
#pragma once

#include <cstdint>

namespace veltar::dos {

// A DOS error number; 0 is success.
using DosError = std::uint16_t;

inline constexpr DosError kOk = 0;
inline constexpr DosError kInvalidFunction = 1;  // on a lock: no file sharing
inline constexpr DosError kFileNotFound = 2;
inline constexpr DosError kPathNotFound = 3;
inline constexpr DosError kTooManyOpenFiles = 4;
inline constexpr DosError kAccessDenied = 5;
inline constexpr DosError kInvalidHandle = 6;
inline constexpr DosError kInvalidAccessCode = 12;  // an open mode without one
inline constexpr DosError kNoMoreFiles = 18;
// A transfer refused before it reaches DOS because its position cannot be
// (record number 0 or negative, or past 32 bits): DOS's "seek error".
inline constexpr DosError kBadPosition = 25;
inline constexpr DosError kWriteFault = 29;  // any other write failure
inline constexpr DosError kReadFault = 30;   // any other read failure
inline constexpr DosError kGeneralFailure = 31;
inline constexpr DosError kSharingViolation = 32;
inline constexpr DosError kLockViolation = 33;
inline constexpr DosError kSharingBufferOverflow = 36;
inline constexpr DosError kDiskFull = 39;
inline constexpr DosError kFileExists = 80;  // a name to be made is taken

// Beyond DOS's own: a transfer that moved fewer bytes than asked, or a text
// line that would take a file past what DOS can hold.
inline constexpr DosError kShortRead = 100;
inline constexpr DosError kShortWrite = 101;

// Numbers of the run-error stop beyond the DOS codes.
inline constexpr std::uint16_t kFileNotAssigned = 102;
inline constexpr std::uint16_t kFileNotOpen = 103;
inline constexpr std::uint16_t kFileNotOpenForInput = 104;
inline constexpr std::uint16_t kFileNotOpenForOutput = 105;
inline constexpr std::uint16_t kStackExhausted = 202;
inline constexpr std::uint16_t kHeapExhausted = 203;
inline constexpr std::uint16_t kInvalidRealOperation = 207;
// Any other failure that escapes the run (a fault of the program itself).
inline constexpr std::uint16_t kUnhandledException = 217;

}  // namespace veltar::dos

namespace veltar {

// Process exit codes beyond 0. A run-error stop exits with its number.
//
// Halts inside the record layer: a configuration that cannot be read (1), a
// record file that failed for good (2).
inline constexpr int kConfigHaltExit = 1;
inline constexpr int kFileHaltExit = 2;
// veltar-bbs: check found problems, or an area was not found.
inline constexpr int kProblemsFoundExit = 1;
// veltar-bbs: a file could not be read at all.
inline constexpr int kUnreadableExit = 2;
// sysexits' usage code: a bad command line; no run ends with it.
inline constexpr int kUsageExit = 64;
// sysexits' temporary failure: the night was done in part (notices not
// posted, stopped by a signal, another run active); running again later
// finishes it.
inline constexpr int kPartialExit = 75;
// sysexits' permission denied: refused to run as root on a BBS whose files
// belong to another user.
inline constexpr int kNotAsRootExit = 77;
// sysexits' configuration error: the run could not start.
inline constexpr int kNotStartedExit = 78;

}  // namespace veltar
