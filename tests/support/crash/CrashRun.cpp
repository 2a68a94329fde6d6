// A whole run over the Linux DOS layer that kills itself with SIGKILL just
// before its N-th write reaches a file: the crash test's way of stopping a
// run at every one of its writes in turn. Test support only; the shipped
// program has no such hook.
//
//   veltar_crash_run STOP_AT "YYYY-MM-DD HH:MM:SS" [--despite-damage]
//       runs in the current folder with the clock starting at that local
//       time and the identifier generator seeded with 1; STOP_AT 0 never
//       stops. At a normal end it prints "writes N" on standard error and
//       exits with the run's code. --despite-damage as veltar takes it.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dos/LinuxDos.h"
#include "run/Driver.h"
#include "support/StoppingDos.h"

int main(int argc, char** argv) {
  const bool despite = argc == 4 && std::string(argv[3]) == "--despite-damage";
  if (argc != 3 && !despite) {
    std::fprintf(stderr,
                 "usage: veltar_crash_run STOP_AT TIME [--despite-damage]\n");
    return 126;
  }
  const long stopAt = std::strtol(argv[1], nullptr, 10);
  tm start{};
  if (strptime(argv[2], "%Y-%m-%d %H:%M:%S", &start) == nullptr) {
    std::fprintf(stderr, "veltar_crash_run: bad time %s\n", argv[2]);
    return 126;
  }
  start.tm_isdst = -1;
  const std::int64_t startSeconds = mktime(&start);
  const auto began = std::chrono::steady_clock::now();
  // The clock runs on from the given time, as the real one would.
  veltar::dos::LinuxDos linux([&] {
    const auto ran = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now() - began)
                         .count();
    return veltar::dos::LinuxDos::WallClock{startSeconds + ran / 1000000000,
                                            ran % 1000000000};
  });
  veltar::testing::StoppingDos dos(linux, stopAt);
  veltar::run::RunRequest request;
  request.despiteDamage = despite;
  const int code = veltar::run::RunExpiry(dos, {1}, request);
  std::fprintf(stderr, "writes %ld\n", dos.writes());
  return code;
}
