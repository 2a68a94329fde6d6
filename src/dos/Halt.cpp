/*
 * Ends the run by throwing a Stop, and formats the line that reports a run error. The run-error
 * throwers chain into the last overload, which alone builds the RunError. Each hands `where` on,
 * since a default taken here would name this file instead of the caller's.
 */
#include "dos/Halt.h"

#include <cstdio>
#include <string_view>
#include <utility>

namespace veltar::dos {

namespace {

// A stable 16-bit value per source file: FNV-1a of its base name.
std::uint16_t FileSegment(std::string_view path) {
  auto slash = path.find_last_of('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  std::uint32_t hash = 2166136261u;
  for (char c : path) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  // Folds the high half into the low, so both count: 0x12345678 gives 0x444C.
  return static_cast<std::uint16_t>(hash ^ (hash >> 16));
}

}  // namespace

void Halt(int exitCode) { throw Stop{exitCode, std::nullopt}; }

void RunErrorStop(std::uint16_t number, std::source_location where) {
  RunErrorStopOnFile(number, {}, where);
}

void RunErrorStopOnFile(std::uint16_t number, std::string file,
                        std::source_location where) {
  RunErrorStopOnFile(number, std::move(file), {}, where);
}

void RunErrorStopOnFile(std::uint16_t number, std::string file,
                        std::string reason, std::source_location where) {
  throw Stop{number, RunError{number, FileSegment(where.file_name()),
                              static_cast<std::uint16_t>(where.line()),
                              std::move(file), std::move(reason)}};
}

std::string RunErrorLine(const RunError& error) {
  char text[64];
  std::snprintf(text, sizeof text, "Runtime error %03u at %04X:%04X.",
                static_cast<unsigned>(error.number % 1000),
                static_cast<unsigned>(error.segment),
                static_cast<unsigned>(error.offset));
  return text;
}

}  // namespace veltar::dos
