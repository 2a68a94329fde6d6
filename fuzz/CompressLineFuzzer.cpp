// The line compression against both readers of stored text.
//
// The input is one line of up to 255 bytes, as the run's lines come (longer
// inputs are cut there). What must hold, else the target aborts:
// - CompressLine works inside the line's own length + 1 bytes (the buffer
//   has no more, so the address sanitizer sees any byte beyond) and never
//   makes the line longer.
// - A line without a carriage return is stored without one.
// - The stored form reads back as the line, through the program's
//   DecompressLine and through the independent reader's, for every line
//   except those the encoding cannot give back:
//   * lines that hold the byte 1 (run marker) or 2 (fold marker);
//   * lines that begin with the byte 4 or 6 (read as a flag byte);
//   * lines with a run of 128 or more equal bytes whose stored form carries
//     the fold flag (the run length would read as a folded space).
// - Any stored text, not only what CompressLine makes (a damaged .MSG), reads
//   the same through both readers, the program's cut to 255 characters.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "msgbase/MessageText.h"
#include "support/MessageBaseReader.h"

namespace {

constexpr std::size_t kMaxLine = 255;

[[noreturn]] void Fail(const char* what, std::string_view line) {
  std::fprintf(stderr, "compress fuzzer: %s; line of %zu bytes:", what,
               line.size());
  for (unsigned char c : line) std::fprintf(stderr, " %u", c);
  std::fprintf(stderr, "\n");
  std::abort();
}

std::size_t LongestRun(std::string_view line) {
  std::size_t longest = 0;
  for (std::size_t i = 0; i < line.size();) {
    std::size_t j = i;
    while (j < line.size() && line[j] == line[i]) ++j;
    longest = std::max(longest, j - i);
    i = j;
  }
  return longest;
}

bool RoundTrips(std::string_view line, std::string_view stored) {
  if (line.find('\1') != std::string_view::npos ||
      line.find('\2') != std::string_view::npos) {
    return false;
  }
  if (!line.empty() && (line[0] == 4 || line[0] == 6)) return false;
  const bool folded = !stored.empty() && (stored[0] == 2 || stored[0] == 6);
  return !(folded && LongestRun(line) >= 128);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::size_t length = std::min(size, kMaxLine);
  const std::string_view line(reinterpret_cast<const char*>(data), length);

  auto block = std::make_unique<std::uint8_t[]>(length + 1);
  block[0] = static_cast<std::uint8_t>(length);
  std::memcpy(block.get() + 1, data, length);
  veltar::msgbase::CompressLine(block.get());
  if (block[0] > length) Fail("the line grew", line);
  const std::string stored(reinterpret_cast<const char*>(block.get() + 1),
                           block[0]);
  if (veltar::msgbase::CompressedForm(line) != stored) {
    Fail("CompressedForm differs from CompressLine", line);
  }
  if (line.find('\r') == std::string_view::npos &&
      stored.find('\r') != std::string::npos) {
    Fail("a carriage return inside the stored line", line);
  }

  const std::string ours = veltar::msgbase::DecompressLine(stored);
  const std::string theirs =
      veltar::testing::MessageBaseReader::DecompressLine(stored);
  if (RoundTrips(line, stored)) {
    if (ours != line) Fail("DecompressLine does not give the line back", line);
    if (theirs != line) Fail("the reader does not give the line back", line);
  }

  // The input itself as stored text.
  const std::string damaged(reinterpret_cast<const char*>(data), size);
  if (veltar::msgbase::DecompressLine(damaged) !=
      veltar::testing::MessageBaseReader::DecompressLine(damaged).substr(
          0, kMaxLine)) {
    Fail("the two readers disagree on stored text", damaged);
  }
  return 0;
}
