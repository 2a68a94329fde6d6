// Ending the run. A stop is the one value thrown from wherever the run cannot
// go on; it unwinds to the driver (or the tool's command guard), which runs the
// exit hooks in reverse order of installation and returns the exit code.
// Nothing between the thrower and the driver catches it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include "dos/Errors.h"

namespace veltar::dos {

// Where and why a run-error stop happened: after the exit hooks the driver
// prints "Runtime error NNN at SSSS:OOOO." and exits with the error number.
struct RunError {
  std::uint16_t number = 0;
  std::uint16_t segment = 0;  // code location, two groups of four hex digits
  std::uint16_t offset = 0;
  // The file whose operation failed, as its name was written; the driver
  // names it in a line of its own. Empty for faults of no file.
  std::string file;
  // What the system said of the failure beyond the error number
  // (Dos::SystemReason, taken as it failed); empty when nothing.
  std::string reason;
};

// The stop: a halt (runError empty; whatever it has to say was printed before
// it was thrown) or a run-error stop (runError set). exitCode is what the
// process ends with: a halt's code from dos/Errors.h, a run error's number.
struct Stop {
  int exitCode = 0;
  std::optional<RunError> runError;
};

// Throws a halt with the given exit code.
[[noreturn]] void Halt(int exitCode);

// Throws the run-error stop. The code location names the calling source
// file (segment) and line (offset), so a sysop's report points at the place.
[[noreturn]] void RunErrorStop(
    std::uint16_t number,
    std::source_location where = std::source_location::current());
// The same for a failed operation on a file.
[[noreturn]] void RunErrorStopOnFile(
    std::uint16_t number, std::string file,
    std::source_location where = std::source_location::current());
// The same with the system's reason for the failure (Dos::SystemReason).
[[noreturn]] void RunErrorStopOnFile(
    std::uint16_t number, std::string file, std::string reason,
    std::source_location where = std::source_location::current());

// Formats the run-error line, without its line end.
std::string RunErrorLine(const RunError& error);

// Exit hooks, run at every end of the run in reverse order of installation.
// A hook is removed before it runs, so a hook that halts cannot run twice.
class ExitHooks {
 public:
  void Install(std::function<void()> hook) {
    hooks_.push_back(std::move(hook));
  }
  void RunAll() {
    while (!hooks_.empty()) {
      auto hook = std::move(hooks_.back());
      hooks_.pop_back();
      hook();
    }
  }
  std::size_t size() const { return hooks_.size(); }

 private:
  std::vector<std::function<void()>> hooks_;
};

}  // namespace veltar::dos
