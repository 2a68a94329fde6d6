#include "msgbase/MessageText.h"

#include <algorithm>
#include <cstring>

#include "bbsdata/FreeList.h"
#include "bbsdata/RecordImage.h"

namespace veltar::msgbase {
namespace {

constexpr std::size_t kMaxLineLength = 255;
constexpr std::size_t kMinLineBlock = 78;

constexpr std::uint8_t kRunMarker = 1;
constexpr std::uint8_t kFoldFlag = 2;
constexpr std::uint8_t kSubstitutionFlag = 4;
constexpr std::uint8_t kCarriageReturn = 13;
constexpr std::uint8_t kSpace = 32;

// Text of each substitution code, indexed by the code; 13 and 26 have none.
constexpr std::array<std::string_view, 32> kSubstitutionText = {
    "",   "",   "",   "th", "he", "in", "es",  "re",  "an",  "te", "er",
    "or", "to", "",   "le", "CR", "se", "ou",  "at",  "is",  "nd", "il",
    "en", "co", "ed", "ti", "",   "it", "the", "you", "and", "ing"};

bool IsSubstitutionCode(std::uint8_t byte) {
  return byte >= 3 && byte <= 31 && byte != 13 && byte != 26;
}

// Replaces every occurrence of each table text by its code, longest codes
// (the three-letter ones) first. Returns true when anything was replaced.
bool Substitute(std::uint8_t* text, std::size_t& length) {
  bool replaced = false;
  for (int code = 31; code >= 3; --code) {
    const std::string_view group = kSubstitutionText[code];
    if (group.empty()) continue;
    const auto* first = reinterpret_cast<const std::uint8_t*>(group.data());
    for (;;) {
      std::uint8_t* end = text + length;
      std::uint8_t* found = std::search(text, end, first, first + group.size());
      if (found == end) break;
      *found = static_cast<std::uint8_t>(code);
      std::uint8_t* rest = found + group.size();
      std::memmove(found + 1, rest, static_cast<std::size_t>(end - rest));
      length -= group.size() - 1;
      replaced = true;
    }
  }
  return replaced;
}

// Codes runs of four or more equal bytes that are followed by at least one
// byte, and runs of five or more at the end of the line.
void CodeRuns(std::uint8_t* text, std::size_t& length) {
  std::size_t i = 0;
  while (i + 5 <= length) {
    const std::uint8_t byte = text[i];
    if (text[i + 1] != byte || text[i + 2] != byte || text[i + 3] != byte) {
      ++i;
      continue;
    }
    std::size_t end = i + 4;  // one past the run
    while (end < length && text[end] == byte) ++end;
    const std::size_t run = end - i;  // at most 255: the line is no longer
    text[i] = kRunMarker;
    text[i + 1] = run == kCarriageReturn ? 0 : static_cast<std::uint8_t>(run);
    text[i + 2] = byte;
    std::memmove(text + i + 3, text + end, length - end);
    length -= run - 3;
    i += 3;
  }
}

// Folds every space that is not the last byte into the byte after it (that
// byte + 128). Done in one pass that drops exactly the folded spaces, so a
// byte 2 the line already held stays where it was and the length stays
// true. Returns true when a space was folded.
bool FoldSpaces(std::uint8_t* text, std::size_t& length) {
  std::size_t read = 0;
  std::size_t write = 0;
  bool folded = false;
  while (read < length) {
    if (text[read] == kSpace && read + 1 < length) {
      text[write++] = static_cast<std::uint8_t>(text[read + 1] + 128);
      read += 2;
      folded = true;
    } else {
      text[write++] = text[read++];
    }
  }
  length = write;
  return folded;
}

// One TextBlock image; bytes past the text are zero.
struct Block {
  std::vector<std::uint8_t> bytes;
  std::size_t filled = 0;

  explicit Block(std::size_t size) : bytes(size, 0) {}
  std::uint8_t* text() { return bytes.data() + msg::kText.at + 1; }
  void Clear() {
    std::fill(bytes.begin(), bytes.end(), std::uint8_t{0});
    filled = 0;
  }
  void Seal(std::int32_t nextBlock) {
    msg::kInUse.Put(bytes, msg::kInUseMark);
    msg::kLength.Put(bytes, static_cast<std::uint8_t>(filled));
    msg::kNextBlock.Put(bytes, nextBlock);
  }
};

}  // namespace

void ClearMessageLines(MessageLines& lines) {
  lines.lineCount = 0;
  for (StoredLine& slot : lines.lineSlots) {
    slot.block.reset();
    slot.blockSize = 0;
  }
}

void AddMessageLine(MessageLines& lines, std::string_view text) {
  // A full list takes no more lines; writing slot 401 would leave the list.
  if (lines.lineCount < 0 || lines.lineCount >= kMaxMessageLines) return;
  const std::size_t length = std::min(text.size(), kMaxLineLength);
  StoredLine& slot =
      lines.lineSlots[static_cast<std::size_t>(lines.lineCount + 1)];
  slot.blockSize = std::max(kMinLineBlock, length + 1);
  slot.block = std::make_unique<std::uint8_t[]>(slot.blockSize);
  slot.block[0] = static_cast<std::uint8_t>(length);
  std::memcpy(&slot.block[1], text.data(), length);
  ++lines.lineCount;
}

void FreeMessageLines(std::unique_ptr<MessageLines>& lines) {
  if (lines) ClearMessageLines(*lines);
  lines.reset();
}

void CompressLine(std::uint8_t* block) {
  if (block == nullptr) return;
  std::uint8_t* text = block + 1;
  std::size_t length = block[0];

  bool holdsCode = false;
  bool holdsHigh = false;
  for (std::size_t i = 0; i < length; ++i) {
    if (IsSubstitutionCode(text[i])) holdsCode = true;
    if (text[i] >= 128) holdsHigh = true;
  }

  std::uint8_t flags = 0;
  if (!holdsCode && Substitute(text, length)) flags |= kSubstitutionFlag;
  CodeRuns(text, length);
  if (!holdsHigh && FoldSpaces(text, length)) flags |= kFoldFlag;
  if (flags != 0) {
    // Steps that set a flag shortened the line, so the flag byte fits.
    std::memmove(text + 1, text, length);
    text[0] = flags;
    ++length;
  }
  block[0] = static_cast<std::uint8_t>(length);
}

std::string CompressedForm(std::string_view line) {
  const std::size_t length = std::min(line.size(), kMaxLineLength);
  std::vector<std::uint8_t> block(length + 1);
  block[0] = static_cast<std::uint8_t>(length);
  std::memcpy(block.data() + 1, line.data(), length);
  CompressLine(block.data());
  return std::string(reinterpret_cast<const char*>(block.data() + 1), block[0]);
}

std::string DecompressLine(std::string_view stored) {
  std::uint8_t flags = 0;
  if (!stored.empty()) {
    const auto first = static_cast<std::uint8_t>(stored.front());
    if (first == 2 || first == 4 || first == 6) {
      flags = first;
      stored.remove_prefix(1);
    }
  }

  std::string unfolded;
  if ((flags & kFoldFlag) != 0) {
    for (char c : stored) {
      const auto byte = static_cast<std::uint8_t>(c);
      if (byte >= 128) {
        unfolded += ' ';
        unfolded += static_cast<char>(byte - 128);
      } else {
        unfolded += c;
      }
    }
  } else {
    unfolded = stored;
  }

  // A real line is at most 255 characters; damaged text is cut there so a
  // stream of run codes cannot grow without measure.
  std::string expanded;
  for (std::size_t i = 0;
       i < unfolded.size() && expanded.size() < kMaxLineLength;) {
    const auto byte = static_cast<std::uint8_t>(unfolded[i]);
    if (byte == kRunMarker && i + 2 < unfolded.size()) {
      std::size_t run = static_cast<std::uint8_t>(unfolded[i + 1]);
      if (run == 0) run = kCarriageReturn;
      run = std::min(run, kMaxLineLength - expanded.size());
      expanded.append(run, unfolded[i + 2]);
      i += 3;
    } else {
      expanded += unfolded[i++];
    }
  }

  if ((flags & kSubstitutionFlag) == 0) return expanded;
  std::string line;
  for (char c : expanded) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (IsSubstitutionCode(byte)) {
      line += kSubstitutionText[byte];
    } else {
      line += c;
    }
  }
  if (line.size() > kMaxLineLength) line.resize(kMaxLineLength);
  return line;
}

std::size_t PrepareMessageText(MessageLines& lines, bool compress) {
  // The stream is every line and its carriage return, cut into blocks of
  // 250 bytes; the lines are compressed first, in place.
  std::size_t streamLength = 0;
  const int count = std::clamp<int>(lines.lineCount, 0, kMaxMessageLines);
  for (int n = 1; n <= count; ++n) {
    StoredLine& line = lines.lineSlots[static_cast<std::size_t>(n)];
    if (compress && line.block) CompressLine(line.block.get());
    streamLength += line.text().size() + 1;
  }
  return (streamLength + msg::kCapacity - 1) / msg::kCapacity;
}

std::int32_t WriteMessageText(bbsdata::RecordLayer& records,
                              bbsdata::RecordFile& msgFile, MessageLines& lines,
                              bool compress) {
  // Only 256-byte records can hold a text block; writing into others would
  // cut the chain link off or run past the block buffer.
  if (msgFile.recordSize != kTextBlockSize) return 0;
  const bbsdata::HeaderLock lock(records, msgFile);
  if (!lock) return 0;

  const std::size_t blocks = PrepareMessageText(lines, compress);
  const int count = std::clamp<int>(lines.lineCount, 0, kMaxMessageLines);

  // Every block's record is taken before any is written, and the taking is
  // on the disk first: a head of the free list that reached the disk after
  // a block written over the record it names would drop the whole list. A
  // record that cannot be had ends the text there.
  std::vector<std::int32_t> taken;
  for (std::size_t i = 0; i < blocks; ++i) {
    const std::int32_t record = bbsdata::AllocateRecord(records, msgFile);
    if (record == 0) break;
    taken.push_back(record);
  }
  if (!taken.empty()) records.CommitFile(msgFile);

  Block block(msgFile.recordSize);
  std::size_t written = 0;
  int fullBlocks = 0;
  auto flush = [&] {
    block.Seal(written + 1 < taken.size() ? taken[written + 1] : 0);
    records.WriteRecord(msgFile, taken[written], block.bytes);
    ++written;
    // A dot for the first, fourth, seventh... full block and for a final
    // partial one.
    if (block.filled < msg::kCapacity || fullBlocks++ % 3 == 0) {
      records.dos().ConsoleWrite(".");
    }
    block.Clear();
  };
  auto put = [&](std::string_view bytes) {
    while (!bytes.empty() && written < taken.size()) {
      const std::size_t piece =
          std::min(bytes.size(), msg::kCapacity - block.filled);
      std::memcpy(block.text() + block.filled, bytes.data(), piece);
      block.filled += piece;
      bytes.remove_prefix(piece);
      if (block.filled == msg::kCapacity) flush();
    }
  };
  const char carriageReturn = static_cast<char>(kCarriageReturn);
  for (int n = 1; n <= count; ++n) {
    put(lines.lineSlots[static_cast<std::size_t>(n)].text());
    put(std::string_view(&carriageReturn, 1));
  }
  if (block.filled > 0 && written < taken.size()) flush();
  // The text is on the disk before the header that names it is written.
  if (!taken.empty()) records.CommitFile(msgFile);
  return taken.empty() ? 0 : taken.front();
}

std::vector<std::string> ReadMessageText(bbsdata::RecordLayer& records,
                                         bbsdata::RecordFile& msgFile,
                                         std::int32_t firstBlock,
                                         bool compressed) {
  std::string stream;
  const std::int32_t recordCount = records.RecordCount(msgFile);
  std::vector<std::uint8_t> block(
      std::max<std::size_t>(msgFile.recordSize, kTextBlockSize));
  // Each record is visited at most once per pass of the count, so a chain
  // that loops back on itself still ends.
  std::int32_t number = firstBlock;
  for (std::int32_t visited = 0;
       number > 0 && number <= recordCount && visited < recordCount;
       ++visited) {
    std::fill(block.begin(), block.end(), std::uint8_t{0});
    records.ReadRecord(msgFile, number, block);
    stream += msg::kText.Get(block);
    number = msg::kNextBlock.Get(block);
  }

  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < stream.size()) {
    std::size_t end = stream.find(static_cast<char>(kCarriageReturn), start);
    if (end == std::string::npos) end = stream.size();  // unterminated tail
    std::string line = stream.substr(start, end - start);
    lines.push_back(compressed ? DecompressLine(line) : std::move(line));
    start = end + 1;
  }
  return lines;
}

}  // namespace veltar::msgbase
