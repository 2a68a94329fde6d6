// A faked clock for a program the tests start, by preloading libfaketime
// directly. The faketime wrapper would do the same but also makes a named
// semaphore and shared memory per run; those outlive a killed run, and a
// later run that meets its predecessor's names fails ("faketime: sem_open:
// File exists"). Without them each program's clock starts at the given time
// on its own, which is all these tests need.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace veltar::testing {

// libfaketime's path, or "" where it is not installed.
std::string FakeTimeLibrary();

// The environment that runs a program under `spec` (libfaketime's own form,
// e.g. "@2026-12-22 08:00:00": starts there and runs): LD_PRELOAD and
// FAKETIME, and leave for the sanitizer runtime to come after the preload.
// `asanOptions` is what ASAN_OPTIONS held before.
std::vector<std::pair<std::string, std::string>> FakeTimeEnvironment(
    const std::string& spec, const std::string& asanOptions);

}  // namespace veltar::testing
