// Crash points run side by side on a few worker threads, each in its own
// folder, and what broke at each collected in the order of the points.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <utility>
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

// Calls broke(stopAt) for every stop point 1..writes (safe to call from
// several threads at once) and returns what it said, in the order of the
// points, leaving out the points where it said nothing.
inline std::vector<std::string> BrokenAtCrashPoints(
    long writes, const std::function<std::string(long)>& broke) {
  constexpr int kWorkers = 4;
  std::vector<std::string> results(writes > 0 ? static_cast<std::size_t>(writes)
                                              : 0);
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      for (long stopAt = 1 + w; stopAt <= writes; stopAt += kWorkers)
        results[static_cast<std::size_t>(stopAt - 1)] = broke(stopAt);
    });
  }
  for (std::thread& worker : workers) worker.join();
  std::vector<std::string> broken;
  for (std::string& result : results)
    if (!result.empty()) broken.push_back(std::move(result));
  return broken;
}

}  // namespace veltar::testing
