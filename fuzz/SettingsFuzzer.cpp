// VELTAR.CFG and the number conversion, against references written here.
//
// The input is used three ways. What must hold, else the target aborts:
// - As a text: ParseNumber gives what the reference conversion gives
//   (leading spaces, an optional sign, decimal digits or '$' and hex digits,
//   nothing else, within 32 signed bits; 0 otherwise), and TrimSpaces
//   removes exactly the leading and trailing spaces.
// - As VELTAR.CFG on the simulated DOS: ReadRunSettings returns (no halt,
//   no run-error stop: nothing fails on that disk) with the fields the
//   reference reading gives: lines end at CR LF, a lone CR or a lone LF, a
//   Ctrl-Z ends the file, each line keeps its first 80 characters, missing
//   lines are empty; the name is trimmed and in capitals, the notice file
//   name trimmed, the day counts converted.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "run/RunSettings.h"
#include "simdos/SimDos.h"
#include "support/RunFixture.h"

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "settings fuzzer: %s\n", what.c_str());
  std::abort();
}

std::int32_t ReferenceNumber(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return 0;
  text.remove_prefix(first);
  std::int64_t sign = 1;
  if (text.starts_with('+') || text.starts_with('-')) {
    if (text[0] == '-') sign = -1;
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.starts_with('$')) {
    base = 16;
    text.remove_prefix(1);
  }
  // from_chars takes neither sign nor blank for an unsigned type, and says
  // when the digits overflow 64 bits.
  std::uint64_t magnitude = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, magnitude, base);
  if (text.empty() || error != std::errc() || stop != end) return 0;
  if (magnitude > std::uint64_t{1} << 31) return 0;
  const std::int64_t value = sign * static_cast<std::int64_t>(magnitude);
  if (value > std::numeric_limits<std::int32_t>::max()) return 0;
  return static_cast<std::int32_t>(value);
}

std::string ReferenceTrim(std::string text) {
  while (!text.empty() && text.front() == ' ') text.erase(0, 1);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The first `count` lines of a DOS text file, each cut to `keep` characters.
std::vector<std::string> ReferenceLines(std::string_view file,
                                        std::size_t count, std::size_t keep) {
  const std::size_t ctrlZ = file.find('\x1A');
  if (ctrlZ != std::string_view::npos) file = file.substr(0, ctrlZ);
  std::vector<std::string> lines;
  while (lines.size() < count) {
    if (file.empty()) {
      lines.emplace_back();
      continue;
    }
    const std::size_t end = file.find_first_of("\r\n");
    lines.emplace_back(file.substr(0, std::min(end, keep)));
    if (end == std::string_view::npos) {
      file = {};
    } else {
      const bool crLf =
          file[end] == '\r' && end + 1 < file.size() && file[end + 1] == '\n';
      file.remove_prefix(end + (crLf ? 2 : 1));
    }
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  const std::int32_t number = veltar::run::ParseNumber(text);
  if (number != ReferenceNumber(text)) {
    Fail("ParseNumber gives " + std::to_string(number) + ", the reference " +
         std::to_string(ReferenceNumber(text)));
  }
  std::string trimmed = text;
  veltar::run::TrimSpaces(trimmed);
  if (trimmed != ReferenceTrim(text)) Fail("TrimSpaces");

  veltar::dos::SimDos sim;
  sim.PutFile("VELTAR.CFG", text);
  veltar::testing::RunFixture fixture(sim);
  try {
    veltar::run::ReadRunSettings(fixture.run);
  } catch (const veltar::dos::Halt& halt) {
    Fail("halt " + std::to_string(halt.exitCode));
  } catch (const veltar::dos::RunError& error) {
    Fail("run-error stop " + std::to_string(error.number));
  }
  const veltar::run::RunSettings& settings = fixture.run.state.settings;
  const std::vector<std::string> lines = ReferenceLines(text, 5, 80);
  std::string name = ReferenceTrim(lines[0]);
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  if (settings.sysopName != name) Fail("sysop name");
  if (settings.noticeTextFile != ReferenceTrim(lines[1])) Fail("notice file");
  if (settings.ignoredLine != lines[2]) Fail("third line");
  if (settings.warningDays1 != ReferenceNumber(lines[3])) Fail("fourth line");
  if (settings.warningDays2 != ReferenceNumber(lines[4])) Fail("fifth line");
  return 0;
}
