// Crash points run side by side on a few worker threads, each in its own
// folder, and what broke at each collected in the order of the points.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/RunProgram.h"

namespace veltar::testing {

// A whole run in folder killed just before its stopAt-th write (0: never),
// its clock starting at time ("YYYY-MM-DD HH:MM:SS"). At a normal end its
// standard error begins with "writes N".
inline ProgramResult CrashRun(const std::string& folder, long stopAt,
                              const char* time) {
  return RunProgram(ProgramRun{
      VELTAR_CRASH_BINARY, folder, "", {}, 30, {std::to_string(stopAt), time}});
}

// Calls broke(i) for every i in 0..count-1 (safe to call from several
// threads at once) and returns what it said, in the order of i, leaving out
// where it said nothing.
inline std::vector<std::string> BrokenSideBySide(
    std::size_t count, const std::function<std::string(std::size_t)>& broke) {
  constexpr std::size_t kWorkers = 4;
  std::vector<std::string> results(count);
  std::vector<std::thread> workers;
  for (std::size_t w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      for (std::size_t i = w; i < count; i += kWorkers) results[i] = broke(i);
    });
  }
  for (std::thread& worker : workers) worker.join();
  std::erase(results, std::string());
  return results;
}

// The same for every stop point 1..writes.
inline std::vector<std::string> BrokenAtCrashPoints(
    long writes, const std::function<std::string(long)>& broke) {
  return BrokenSideBySide(
      writes > 0 ? static_cast<std::size_t>(writes) : 0,
      [&](std::size_t i) { return broke(static_cast<long>(i) + 1); });
}

}  // namespace veltar::testing
