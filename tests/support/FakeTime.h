// A faked clock for a program the tests start, by preloading libfaketime
// directly. The faketime wrapper would do the same, but its named semaphore
// outlives a killed run, and a later wrapper that meets its predecessor's
// name fails ("faketime: sem_open: File exists"). The library on its own
// makes a semaphore and shared memory named by the process id as well, but
// takes over a stale pair it may remove; ForgetFakeClock removes a finished
// program's pair, so that none is left for a later program of another user
// (which could not remove one of root's) to meet.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace veltar::testing {

// libfaketime's path, or "" where it is not installed.
std::string FakeTimeLibrary();

// The environment that runs a program under `when` (libfaketime's own form,
// e.g. "@2026-12-22 08:00:00": starts there and runs): LD_PRELOAD and
// FAKETIME, and leave for the sanitizer runtime to come after the preload.
// `asanOptions` is what ASAN_OPTIONS held before.
std::vector<std::pair<std::string, std::string>> FakeTimeEnvironment(
    const std::string& when, const std::string& asanOptions);

// The same as a command prefix, for a program started through another one
// (setpriv): the faked clock is then the last program's alone, and the one
// before it makes no semaphore of root's under the pid they share.
std::vector<std::string> FakeTimeCommand(const std::string& when,
                                         const std::string& asanOptions);

// Removes what libfaketime made for the process `pid` once it has ended
// (nothing when it made nothing).
void ForgetFakeClock(pid_t pid);
// The same for this process, between fork and exec (it allocates nothing):
// a pair that a killed program of the same pid left is gone before the
// program starts, whoever it is going to run as.
void ForgetStaleFakeClock();

}  // namespace veltar::testing
