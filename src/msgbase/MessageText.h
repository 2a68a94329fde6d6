// Message bodies: a list of up to 400 lines, the line compression of the
// host BBS, and the chain of 250-byte text blocks in the .MSG file.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bbsdata/RecordFile.h"
#include "msgbase/MsgFormat.h"

namespace veltar::msgbase {

inline constexpr int kMaxMessageLines = 400;

// One line in a storage block of its own of max(78, length + 1) bytes:
// byte 0 the length, then the text. Compression rewrites it in place.
struct StoredLine {
  std::unique_ptr<std::uint8_t[]> block;
  std::size_t blockSize = 0;

  std::uint8_t length() const { return block ? block[0] : 0; }
  std::string_view text() const {
    return block ? std::string_view(reinterpret_cast<const char*>(&block[1]),
                                    block[0])
                 : std::string_view();
  }
};

struct MessageLines {
  std::int16_t lineCount = 0;
  std::array<StoredLine, kMaxMessageLines + 1> lineSlots;  // 1..400 used
};

void ClearMessageLines(MessageLines& lines);
// Copies up to 255 characters into slot lineCount + 1. A list that already
// holds 400 lines is left as it is.
void AddMessageLine(MessageLines& lines, std::string_view text);
// Releases every line and the list; the reference becomes empty.
void FreeMessageLines(std::unique_ptr<MessageLines>& lines);

// Compresses a counted line in place (block[0] is the length); the line
// never grows and nothing past its length + 1 bytes is touched. Bytes 2 the
// line already held are kept; only the folded spaces are dropped.
void CompressLine(std::uint8_t* block);
// Convenience for tests and tools: the stored form of a line.
std::string CompressedForm(std::string_view line);
// The reverse of CompressLine, for a stored line. Damaged text decodes to
// at most 255 characters, the longest line a list holds.
std::string DecompressLine(std::string_view stored);

// Compresses the lines in place when `compress` is set and returns how many
// text blocks their stream fills: as many records as WriteMessageText takes
// for them (given the same lines and compress false, once compressed).
[[nodiscard]] std::size_t PrepareMessageText(MessageLines& lines,
                                             bool compress);

// Stores the lines as a chain of text blocks in the .MSG file and returns
// the first block's record number, 0 when nothing was stored. Compresses
// the lines in place first when `compress` is set. Prints a dot for the
// first, fourth, seventh... full block and for a final partial block.
// Every record is taken first and the file committed, then the blocks are
// written and the file committed again: on return the text is on the disk.
// May stop the run.
[[nodiscard]] std::int32_t WriteMessageText(bbsdata::RecordLayer& records,
                                            bbsdata::RecordFile& msgFile,
                                            MessageLines& lines, bool compress);

// Reads the text chain starting at `firstBlock` back into stored lines
// (bounded by the file's record count), then decodes each when
// `compressed`. Text after the last carriage return, as a stopped write
// leaves it, is one more line. For tests and tools; the run never reads
// text. May stop the run (a read).
std::vector<std::string> ReadMessageText(bbsdata::RecordLayer& records,
                                         bbsdata::RecordFile& msgFile,
                                         std::int32_t firstBlock,
                                         bool compressed);

}  // namespace veltar::msgbase
