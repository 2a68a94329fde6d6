// The DOS text-file reader over the simulated DOS, against a reference
// reading written here.
//
// Input: the first byte chooses the longest line kept (0, 1, 2, 79, 80, 255,
// 4097 or any length), how many of the first reads deliver one byte
// fewer than asked (0 to 3: a slow device) and whether a byte-order mark is
// dropped (bit 5); the rest is the file. What must hold, else the target
// aborts:
// - Reading line after line until AtEnd gives exactly the reference lines:
//   a line ends at CR LF, a lone CR or a lone LF; a Ctrl-Z ends the file;
//   each line keeps its first characters up to the longest line kept; when
//   asked, an EF BB BF at the very start is skipped, and nowhere else.
// - Every ReadLine before the end consumes input (the loop is bounded by the
//   file's length), and at the end ReadLine gives an empty line and AtEnd
//   stays true.
// - No call fails, and Close succeeds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "dos/TextFile.h"
#include "simdos/SimDos.h"

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "text file fuzzer: %s\n", what.c_str());
  std::abort();
}

std::vector<std::string> ReferenceLines(std::string_view file,
                                        std::size_t keep) {
  const std::size_t ctrlZ = file.find('\x1A');
  if (ctrlZ != std::string_view::npos) file = file.substr(0, ctrlZ);
  std::vector<std::string> lines;
  while (!file.empty()) {
    const std::size_t end = file.find_first_of("\r\n");
    lines.emplace_back(file.substr(0, std::min(end, keep)));
    if (end == std::string_view::npos) break;
    const bool crLf =
        file[end] == '\r' && end + 1 < file.size() && file[end + 1] == '\n';
    file.remove_prefix(end + (crLf ? 2 : 1));
  }
  return lines;
}

void Check(veltar::dos::DosError error, const char* call) {
  if (error != veltar::dos::kOk) {
    Fail(std::string(call) + " failed with " + std::to_string(error));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  constexpr std::size_t kKeep[8] = {
      0, 1, 2, 79, 80, 255, 4097, std::numeric_limits<std::size_t>::max()};
  const std::size_t keep = kKeep[data[0] % 8];
  const int shortReads = (data[0] >> 3) % 4;
  const bool dropMark = (data[0] >> 5) & 1;
  const std::string_view file(reinterpret_cast<const char*>(data + 1),
                              size - 1);

  veltar::dos::SimDos sim;
  sim.PutFile("NOTICE.TXT", file);
  sim.ShortReads(shortReads);
  veltar::dos::TextReader reader(sim);
  Check(reader.Open("NOTICE.TXT"), "Open");
  if (dropMark) reader.DropByteOrderMark();
  const bool marked = dropMark && file.starts_with("\xEF\xBB\xBF");
  const std::vector<std::string> expected =
      ReferenceLines(marked ? file.substr(3) : file, keep);
  std::vector<std::string> lines;
  for (;;) {
    bool atEnd = false;
    Check(reader.AtEnd(&atEnd), "AtEnd");
    if (atEnd) break;
    if (lines.size() > file.size()) Fail("more lines than bytes");
    std::string line;
    Check(reader.ReadLine(keep, &line), "ReadLine");
    lines.push_back(line);
  }
  if (lines != expected) {
    Fail("read " + std::to_string(lines.size()) + " lines, the reference " +
         std::to_string(expected.size()));
  }
  std::string after = "x";
  Check(reader.ReadLine(keep, &after), "ReadLine at the end");
  bool atEnd = false;
  Check(reader.AtEnd(&atEnd), "AtEnd at the end");
  if (!after.empty() || !atEnd) Fail("the end does not stay the end");
  Check(reader.Close(), "Close");
  return 0;
}
