/*
 * Writes message text into a simulated .MSG file and reads it back, checking the stored blocks
 * byte by byte. A list of lines is compressed if asked, joined with a carriage return after each
 * line, cut into pieces of 250 bytes and stored in records taken from the file's free list, each
 * naming the next. The fixture builds the file from hand-made header and record images, and its
 * Chain and Stream helpers follow the stored links without help from the reader under test. A test
 * has to call Open or OpenEmpty before it writes or reads.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bbsdata/RecordFile.h"
#include "bbsdata/RecordImage.h"
#include "dos/Multitasker.h"
#include "msgbase/MessageText.h"
#include "simdos/SimDos.h"

namespace veltar::msgbase {
namespace {

using bbsdata::GetI32;
using Image = std::vector<std::uint8_t>;

constexpr const char* kMsgPath = "MAIL.MSG";
// A text block is one in-use byte, one length byte, 250 bytes of text and a 4-byte link at offset
// 252: 256 in all.
constexpr std::size_t kBlock = 256;

// The record size sits at offset 2 and the head of the free list at offset 8; a head of 0 means
// that no record is free.
Image Header(std::uint16_t recordSize, std::int32_t freeHead) {
  Image header(12, 0);
  header[0] = 0x5A;  // not ours: must survive
  bbsdata::PutU16(header, 2, recordSize);
  bbsdata::PutI32(header, 4, 12);
  bbsdata::PutI32(header, 8, freeHead);
  return header;
}

// A first byte of 0xFF marks a record as free, and the next free record's number follows at offset
// 2, with 0 ending the list.
Image FreeRecord(std::int32_t nextFree) {
  Image record(kBlock, 0);
  record[0] = 0xFF;
  bbsdata::PutI32(record, 2, nextFree);
  return record;
}

// Filled with one repeated value, so that a write into a record that is not free shows wherever it
// lands.
Image UsedRecord(std::uint8_t fill) { return Image(kBlock, fill); }

Image TextRecord(const std::string& text, std::int32_t next) {
  Image record(kBlock, 0);
  record[0] = 1;
  bbsdata::PutCounted(record, 1, 250, text);
  bbsdata::PutI32(record, 252, next);
  return record;
}

class MessageTextTest : public ::testing::Test {
 protected:
  // Records are appended in order, so the first element becomes record 1. ASSERT_TRUE leaves only
  // this function when it fails; the calling test goes on.
  void Open(const Image& header, const std::vector<Image>& records = {},
            std::uint16_t limitSize = kBlock) {
    Image file = header;
    for (const Image& r : records) file.insert(file.end(), r.begin(), r.end());
    dos.PutFile(kMsgPath, file);
    msg.file.SetName(kMsgPath);
    ASSERT_TRUE(layer.OpenRecordFile(msg, {6, limitSize, 12}));
  }
  void OpenEmpty() { Open(Header(kBlock, 0)); }

  Image File() const { return dos.FileBytes(kMsgPath); }
  std::size_t RecordsInFile() const { return (File().size() - 12) / kBlock; }
  std::int32_t FreeHead() const { return GetI32(File(), 8); }
  // The number counts from 1 and must lie within the file, since the range is not checked. Record
  // 3 starts at 12 + 2 * 256 = 524.
  Image Record(std::int32_t n) const {
    const Image file = File();
    const auto at = static_cast<std::ptrdiff_t>(12 + (n - 1) * kBlock);
    return Image(file.begin() + at, file.begin() + at + kBlock);
  }

  // The chain from `first`, each block checked for its frame.
  std::vector<std::int32_t> Chain(std::int32_t first) const {
    std::vector<std::int32_t> chain;
    // The limit of 100 blocks ends a looping chain, which then shows as a wrong list instead of a
    // hanging test.
    for (std::int32_t n = first; n != 0 && chain.size() < 100;) {
      chain.push_back(n);
      const Image block = Record(n);
      EXPECT_EQ(block[0], 1) << "block " << n;
      n = GetI32(block, 252);
    }
    return chain;
  }

  // The stored byte stream of a chain.
  std::string Stream(std::int32_t first) const {
    std::string stream;
    for (std::int32_t n : Chain(first)) {
      stream += bbsdata::GetCounted(Record(n), 1, 250);
    }
    return stream;
  }

  static std::unique_ptr<MessageLines> Lines(
      const std::vector<std::string>& texts) {
    auto lines = std::make_unique<MessageLines>();
    ClearMessageLines(*lines);
    for (const std::string& t : texts) AddMessageLine(*lines, t);
    return lines;
  }

  // Members are built in the order they are declared: the multitasker needs the DOS, and the
  // record layer needs both. Keep this order when adding members.
  dos::SimDos dos;
  dos::Multitasker multitasker{dos};
  bbsdata::RecordLayer layer{dos, multitasker};
  bbsdata::RecordFile msg;
};

// A block has room for the text and one more byte, with a minimum of 78: lengths 0, 5 and 77 all
// get 78. The line of 300 characters is cut to 255 and gets 256. Slots count from 1, so slot 5 is
// the first one without a block.
TEST_F(MessageTextTest, LinesAreCopiedIntoBlocksOfTheirOwn) {
  auto lines =
      Lines({"", "short", std::string(77, 'm'), std::string(300, 'x')});
  ASSERT_EQ(lines->lineCount, 4);
  const struct {
    int slot;
    std::size_t length;
    std::size_t blockSize;
  } expected[] = {{1, 0, 78}, {2, 5, 78}, {3, 77, 78}, {4, 255, 256}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.slot);
    EXPECT_EQ(lines->lineSlots[e.slot].length(), e.length);
    EXPECT_EQ(lines->lineSlots[e.slot].blockSize, e.blockSize);
  }
  EXPECT_EQ(lines->lineSlots[2].text(), "short");
  EXPECT_EQ(lines->lineSlots[4].text(), std::string(255, 'x'));
  EXPECT_FALSE(lines->lineSlots[5].block);

  ClearMessageLines(*lines);
  EXPECT_EQ(lines->lineCount, 0);
  EXPECT_FALSE(lines->lineSlots[2].block);

  FreeMessageLines(lines);
  EXPECT_FALSE(lines);
  FreeMessageLines(lines);  // a released list stays released
}

TEST_F(MessageTextTest, FullListTakesNoFurtherLine) {
  auto lines = std::make_unique<MessageLines>();
  for (int i = 1; i <= 401; ++i) AddMessageLine(*lines, std::to_string(i));
  EXPECT_EQ(lines->lineCount, 400);
  EXPECT_EQ(lines->lineSlots[400].text(), "400");
}

// The result 0 is never a record number. The write ends before it prints a dot, and leaves neither
// a changed byte nor a held lock.
TEST_F(MessageTextTest, ListWithoutLinesStoresNothing) {
  OpenEmpty();
  const Image before = File();
  auto lines = Lines({});
  EXPECT_EQ(WriteMessageText(layer, msg, *lines, false), 0);
  EXPECT_EQ(File(), before);
  EXPECT_EQ(dos.console(), "");
  EXPECT_EQ(msg.lockDepth, 0);
}

// Streams of a given length from an empty file: the blocks used, the dots
// printed and the free list left behind.
TEST_F(MessageTextTest, StreamIsCutIntoChainedBlocksOf250) {
  // The dots fit one for each of the full blocks 1, 4 and 7, plus one for a last block that is not
  // full. A stream of 1000 bytes has four full blocks and prints two; 1001 adds a block holding
  // one byte and prints three.
  const struct {
    std::size_t streamLength;
    std::size_t blocks;
    const char* dots;
  } cases[] = {
      {1, 1, "."},      {250, 1, "."},     {251, 2, ".."},   {500, 2, "."},
      {750, 3, "."},    {1000, 4, ".."},   {1001, 5, "..."}, {1249, 5, "..."},
      {1750, 7, "..."}, {1751, 8, "...."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.streamLength);
    dos.ClearConsole();
    OpenEmpty();
    // Lines of 99 characters and their CR; the last one makes up the rest.
    std::vector<std::string> texts;
    std::size_t left = c.streamLength;
    std::size_t counter = 0;
    while (left > 0) {
      // At least 1 while anything is left, so take - 1 cannot wrap. A stream of 1249 gives twelve
      // lines of 99 characters and one of 48; a stream of 1 is a single empty line.
      const std::size_t take = std::min<std::size_t>(left, 100);
      std::string line(take - 1, static_cast<char>('a' + counter++ % 26));
      texts.push_back(line);
      left -= take;
    }
    auto lines = Lines(texts);

    const std::int32_t first = WriteMessageText(layer, msg, *lines, false);
    EXPECT_EQ(first, 1);
    const std::vector<std::int32_t> chain = Chain(first);
    ASSERT_EQ(chain.size(), c.blocks);
    for (std::size_t i = 0; i < chain.size(); ++i) {
      EXPECT_EQ(chain[i], static_cast<std::int32_t>(i + 1));
    }
    std::string expected;
    for (const std::string& t : texts) expected += t + "\r";
    EXPECT_EQ(Stream(first), expected);
    EXPECT_EQ(dos.console(), c.dots);

    // Exactly the blocks were taken: the next record is still free and
    // heads the list, also when the last block had named it.
    const auto next = static_cast<std::int32_t>(c.blocks + 1);
    EXPECT_EQ(FreeHead(), next);
    EXPECT_EQ(Record(next)[0], 0xFF);
    // The file grows by 16 records at a time and must keep one free after the blocks taken. For
    // the 1 to 8 blocks used here, (blocks + 16) / 16 is 1, so each file ends with 16 records.
    EXPECT_EQ(RecordsInFile(), 16u * ((c.blocks + 16) / 16));

    // The last block is zero past its text.
    const Image last = Record(chain.back());
    const std::size_t length = last[1];
    EXPECT_EQ(length, c.streamLength - 250 * (c.blocks - 1));
    // Text starts at offset 2 and the link at 252, so this covers the unused part between them.
    for (std::size_t i = 2 + length; i < 252; ++i) {
      ASSERT_EQ(last[i], 0) << i;
    }
    EXPECT_EQ(File()[0], 0x5A);
    EXPECT_EQ(msg.lockDepth, 0);
    layer.CloseRecordFile(msg);
  }
}

TEST_F(MessageTextTest, BlockMayBeginWithTheClosingCarriageReturn) {
  OpenEmpty();
  // The first line fills block 1 exactly, which pushes its carriage return into block 2. The
  // reader must carry the unfinished line across the block boundary and must also return the empty
  // line at the end.
  auto lines = Lines({std::string(250, 'q'), "", "x", ""});
  const std::int32_t first = WriteMessageText(layer, msg, *lines, false);
  const std::vector<std::int32_t> chain = Chain(first);
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(bbsdata::GetCounted(Record(chain[0]), 1, 250),
            std::string(250, 'q'));
  // An empty line is a lone CR.
  EXPECT_EQ(bbsdata::GetCounted(Record(chain[1]), 1, 250), "\r\rx\r\r");
  EXPECT_EQ(ReadMessageText(layer, msg, first, false),
            (std::vector<std::string>{std::string(250, 'q'), "", "x", ""}));
}

TEST_F(MessageTextTest, ChainFollowsTheFreeListAndSparesRecordsInUse) {
  // Records 1 and 3 are free (list 3 -> 1), 2 and 4 are in use.
  Open(Header(kBlock, 3),
       {FreeRecord(0), UsedRecord(0x22), FreeRecord(1), UsedRecord(0x44)});
  // With their carriage returns the lines make 201 + 201 + 198 = 600 bytes, hence three blocks.
  // Records 3 and 1 use up the free list; the third block needs the file to grow, which starts at
  // record 5 and leaves 6 at the head.
  const std::vector<std::string> texts = {
      std::string(200, 'x'), std::string(200, 'y'), std::string(197, 'z')};
  auto lines = Lines(texts);
  const std::int32_t first = WriteMessageText(layer, msg, *lines, false);
  EXPECT_EQ(first, 3);
  EXPECT_EQ(Chain(first), (std::vector<std::int32_t>{3, 1, 5}));
  EXPECT_EQ(Stream(first), texts[0] + "\r" + texts[1] + "\r" + texts[2] + "\r");
  EXPECT_EQ(Record(2), UsedRecord(0x22));
  EXPECT_EQ(Record(4), UsedRecord(0x44));
  EXPECT_EQ(FreeHead(), 6);
}

TEST_F(MessageTextTest, CompressedLinesAreStoredAndReadBack) {
  OpenEmpty();
  // Besides ordinary words the lines hold an empty one, long runs of spaces and dashes, and a
  // space at either end, all of which must come back unchanged.
  const std::vector<std::string> texts = {"the end",
                                          "",
                                          "abc",
                                          "a" + std::string(13, ' ') + "b",
                                          std::string(32, '-') + " x",
                                          " lead",
                                          "trail "};
  auto lines = Lines(texts);
  // Compression rewrites the list in place, so a caller that still needs the plain lines must keep
  // its own copy.
  const std::int32_t first = WriteMessageText(layer, msg, *lines, true);
  ASSERT_NE(first, 0);
  const std::string stored = Stream(first);
  EXPECT_EQ(stored.substr(0, 10), std::string("\x06\x1c\x96\x64\r\rabc\r"));
  // The list now holds the stored form of its lines.
  EXPECT_EQ(lines->lineSlots[1].text(), std::string("\x06\x1c\x96\x64", 4));
  std::string expected;
  for (int i = 1; i <= lines->lineCount; ++i) {
    expected += std::string(lines->lineSlots[i].text()) + "\r";
  }
  EXPECT_EQ(stored, expected);
  EXPECT_EQ(ReadMessageText(layer, msg, first, true), texts);
}

TEST_F(MessageTextTest, RefusedLockStoresNothing) {
  OpenEmpty();
  layer.SetMultinode(true);
  const Image before = File();
  dos.RefuseLocks(33, -1);
  auto lines = Lines({"hello"});
  EXPECT_EQ(WriteMessageText(layer, msg, *lines, false), 0);
  EXPECT_EQ(File(), before);
  EXPECT_EQ(msg.lockDepth, 0);
}

TEST_F(MessageTextTest, MultinodeWriteGivesTheLockBack) {
  OpenEmpty();
  layer.SetMultinode(true);
  // Two lines of 256 bytes with their ends take three blocks. The counts of lock and unlock calls
  // must match however many locks the write needs.
  auto lines = Lines({std::string(255, 'w'), std::string(255, 'v')});
  EXPECT_EQ(WriteMessageText(layer, msg, *lines, false), 1);
  EXPECT_EQ(msg.lockDepth, 0);
  EXPECT_GT(dos.lockCalls(), 0);
  EXPECT_EQ(dos.lockCalls(), dos.unlockCalls());
}

TEST_F(MessageTextTest, FileOfOtherRecordSizeGetsNoText) {
  // Records of 128 bytes cannot hold a 256-byte block, so the write has to refuse before it takes
  // a record or touches the header.
  Open(Header(128, 0), {}, 512);
  const Image before = File();
  auto lines = Lines({"hello"});
  EXPECT_EQ(WriteMessageText(layer, msg, *lines, false), 0);
  EXPECT_EQ(File(), before);
}

TEST_F(MessageTextTest, ReaderEndsOnLoopsAndStrayLinks) {
  // 1 -> 2 -> 1 loops; 3 names a record past the end of the file.
  Open(Header(kBlock, 0),
       {TextRecord("ab", 2), TextRecord("c\rd", 1), TextRecord("tail\r", 99)});
  // The reads go 1, 2, 1 and then stop at the file's record count of three. That gives "ab" + "c"
  // as the first line and "d" + "ab" as the second, which is returned although no carriage return
  // closes it.
  const std::vector<std::string> looped = ReadMessageText(layer, msg, 1, false);
  // Each of the three records is read at most once per record in the file.
  EXPECT_EQ(looped, (std::vector<std::string>{"abc", "dab"}));
  // The text before the stray link is kept, and because it ends with a carriage return no empty
  // line is added after it.
  EXPECT_EQ(ReadMessageText(layer, msg, 3, false),
            (std::vector<std::string>{"tail"}));
  EXPECT_TRUE(ReadMessageText(layer, msg, 0, false).empty());
  EXPECT_TRUE(ReadMessageText(layer, msg, -5, false).empty());
}

}  // namespace
}  // namespace veltar::msgbase
