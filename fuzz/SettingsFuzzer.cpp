// VELTAR.CFG and the number conversion, against references written here.
//
// The input is used three ways. What must hold, else the target aborts:
// - As a text: ParseNumber gives what the reference conversion gives
//   (leading spaces, an optional sign, decimal digits or '$' and hex digits,
//   nothing else, within 32 signed bits; 0 otherwise), and TrimSpaces
//   removes exactly the leading and trailing spaces.
// - As VELTAR.CFG on the simulated DOS: ReadRunSettings returns (no
//   run-error stop: nothing fails on that disk; a halt with 78 only for a
//   file that holds nothing) with the fields the reference reading gives: a
//   byte-order mark at the start is dropped, lines end at CR LF, a lone CR
//   or a lone LF, a Ctrl-Z ends the file, each line keeps its first 80
//   characters, missing lines are empty; the name is trimmed and in
//   capitals, the notice file name trimmed, the day counts converted. One
//   warning line comes for each of: an empty name, an empty notice file
//   name, a day count that is not a number or is negative.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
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

// nullopt for what is not a number.
std::optional<std::int32_t> ReferenceValue(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::nullopt;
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
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  if (magnitude > std::uint64_t{1} << 31) return std::nullopt;
  const std::int64_t value = sign * static_cast<std::int64_t>(magnitude);
  if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::int32_t ReferenceNumber(std::string_view text) {
  return ReferenceValue(text).value_or(0);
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

  std::string_view file = text;
  if (file.starts_with("\xEF\xBB\xBF")) file.remove_prefix(3);
  const bool empty = file.empty() || file.front() == '\x1A';
  veltar::dos::SimDos sim;
  sim.PutFile("VELTAR.CFG", text);
  veltar::testing::RunFixture fixture(sim);
  try {
    veltar::run::ReadRunSettings(fixture.run);
  } catch (const veltar::dos::Stop& stop) {
    if (stop.runError) {
      Fail("run-error stop " + std::to_string(stop.runError->number));
    }
    if (empty && stop.exitCode == veltar::kNotStartedExit) return 0;
    Fail("halt " + std::to_string(stop.exitCode));
  }
  if (empty) Fail("an empty file read without a halt");
  const veltar::run::RunSettings& settings = fixture.run.state.settings;
  const std::vector<std::string> lines = ReferenceLines(file, 5, 80);
  std::string name = ReferenceTrim(lines[0]);
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  if (settings.sysopName != name) Fail("sysop name");
  if (settings.noticeTextFile != ReferenceTrim(lines[1])) Fail("notice file");
  if (settings.ignoredLine != lines[2]) Fail("third line");
  if (settings.warningDays1 != ReferenceNumber(lines[3])) Fail("fourth line");
  if (settings.warningDays2 != ReferenceNumber(lines[4])) Fail("fifth line");
  std::size_t warnings =
      (name.empty() ? 1 : 0) + (ReferenceTrim(lines[1]).empty() ? 1 : 0);
  for (const std::string& line : {lines[3], lines[4]}) {
    const std::optional<std::int32_t> value = ReferenceValue(line);
    if (!value || *value < 0) ++warnings;
  }
  const std::string& said = sim.diagnostics();
  if (static_cast<std::size_t>(std::count(said.begin(), said.end(), '\n')) !=
      warnings) {
    Fail("warnings: " + said);
  }
  return 0;
}
