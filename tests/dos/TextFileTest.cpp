/*
 * Runs the text reader and writer over files held in a simulated DOS and compares the lines, bytes
 * and error codes that come out. The reader's tables give each case a fresh SimDos with one file,
 * T.TXT, mostly read through ReadAll, which opens it, asks AtEnd before each ReadLine and closes
 * it again. The tests of errors and of the writer instead keep one object through a run of calls
 * with faults armed in between, so their steps depend on the ones before.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos/Halt.h"
#include "dos/TextFile.h"
#include "simdos/SimDos.h"

namespace veltar::dos {
namespace {

// Reads as the notice and settings readers do: lines until AtEnd.
std::vector<std::string> ReadAll(SimDos& dos, std::size_t maxLength,
                                 bool dropMark = false) {
  TextReader reader(dos);
  EXPECT_EQ(reader.Open("T.TXT"), kOk);
  // The mark has to be dropped after the open and before the first AtEnd or ReadLine, while the
  // reader still stands at the start of the file.
  if (dropMark) reader.DropByteOrderMark();
  std::vector<std::string> lines;
  // The bound keeps a reader that never reports its end from hanging the test; the comparison of
  // the lines then fails instead.
  for (int guard = 0; guard < 100; ++guard) {
    bool atEnd = false;
    EXPECT_EQ(reader.AtEnd(&atEnd), kOk);
    if (atEnd) break;
    std::string line;
    EXPECT_EQ(reader.ReadLine(maxLength, &line), kOk);
    lines.push_back(line);
  }
  EXPECT_EQ(reader.Close(), kOk);
  return lines;
}

// A line is read no further than the limit: a longer one says it runs on
// and leaves the reader inside it, the rest unread; its line end, a Ctrl-Z
// or the file's end within the limit ends it as ReadLine would. Past a
// chunk the skipped part is read a chunk at a time.
TEST(TextReader, ALineIsReadNoFurtherThanTheLimit) {
  struct Case {
    std::string bytes;
    std::uint64_t limit;
    std::string line;
    bool runsOn;
    std::string next;  // what ReadLine reads after it
  };
  const std::string longLine(10000, 'y');
  // The limit counts the line's own bytes, not its line end, and also those beyond the 3 that are
  // kept. With limit 6, "abcdef" fits, while "abcdefg" stops before the "g", which the next read
  // returns. The long line has 10001 bytes: limit 10001 just fits, and limit 9000 leaves 1001 of
  // them.
  const Case cases[] = {
      {"abcdef\r\nz", 6, "abc", false, "z"},
      {"abcdefg\r\nz", 6, "abc", true, "g"},
      {"abcdef\x1a", 6, "abc", false, ""},
      {"abcdef", 6, "abc", false, ""},
      {"ab\r\nz", 0, "", true, "ab"},
      {"x" + longLine + "\nz", 10001, "xyy", false, "z"},
      {"x" + longLine + "\nz", 9000, "xyy", true, std::string(1001, 'y')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    SimDos dos;
    dos.PutFile("T.TXT", std::string_view(c.bytes));
    TextReader reader(dos);
    ASSERT_EQ(reader.Open("T.TXT"), kOk);
    std::string line;
    bool runsOn = false;
    EXPECT_EQ(reader.ReadLineWithin(3, c.limit, &line, &runsOn), kOk);
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(runsOn, c.runsOn);
    std::string next;
    // The maximum is larger than any remainder in the table, so the rest comes back uncut. At the
    // end of the file, or at a Ctrl-Z, ReadLine answers kOk with an empty line.
    EXPECT_EQ(reader.ReadLine(20000, &next), kOk);
    EXPECT_EQ(next, c.next);
    EXPECT_EQ(reader.Close(), kOk);
  }
}

TEST(TextReader, LineEndsAndCtrlZ) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  // CR, LF and CR LF each end one line, but LF CR ends two: "a\n\rb" has an empty line in the
  // middle. A line end at the very end of the file starts no further line, and a Ctrl-Z hides what
  // follows it. Literals are split after \x1a where the next letter is a hex digit, since the
  // escape would otherwise swallow it.
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\n", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb\n", {"a", "b"}},
      {"a\rb", {"a", "b"}},
      {"a\r\r\nb", {"a", "", "b"}},
      {"a\n\rb", {"a", "", "b"}},
      {"\r\n\r\n", {"", ""}},
      {"\x1a", {}},
      {"ab\x1a"
       "cd\r\n",
       {"ab"}},
      {"a\r\n\x1a"
       "b\r\n",
       {"a"}},
      {"a\r\n\x1a", {"a"}},
  };
  for (const Case& c : cases) {
    SimDos dos;
    dos.PutFile("T.TXT", std::string_view(c.bytes));
    EXPECT_EQ(ReadAll(dos, 80), c.lines) << ::testing::PrintToString(c.bytes);
  }
}

TEST(TextReader, LongLinesAreCutAndLineEndsSpanTheBuffer) {
  struct Case {
    std::string bytes;
    std::size_t maxLength;
    std::vector<std::string> lines;
  };
  // What exceeds the maximum is skipped up to the line end and does not turn into a line of its
  // own: "abcdefgh" gives "abc", then comes "xy". The 5000 bytes make that skipping cross from one
  // 4096-byte buffer into the next, and the last case puts the Ctrl-Z first in the second buffer.
  const Case cases[] = {
      {"abcdefgh\r\nxy", 3, {"abc", "xy"}},
      {"abc\r\n", 3, {"abc"}},
      {std::string(5000, 'x') + "\r\nnext", 80, {std::string(80, 'x'), "next"}},
      // CR as the last byte of the first buffer, LF the first of the next.
      {std::string(4095, 'y') + "\r\nz", 5000, {std::string(4095, 'y'), "z"}},
      {std::string(4096, 'y') + "\x1a"
                                "z",
       5000,
       {std::string(4096, 'y')}},
  };
  for (const Case& c : cases) {
    SimDos dos;
    dos.PutFile("T.TXT", std::string_view(c.bytes));
    std::vector<std::string> lines = ReadAll(dos, c.maxLength);
    EXPECT_EQ(lines, c.lines) << c.bytes.size();
  }
}

// Only a whole mark at the very start goes, and only when asked for.
TEST(TextReader, ByteOrderMarkAtTheStartIsDroppedWhenAsked) {
  struct Case {
    std::string bytes;
    bool drop;
    std::vector<std::string> lines;
  };
  const std::string mark = "\xEF\xBB\xBF";
  // A file of nothing but the mark has no lines, not one empty line. Of two marks in a row the
  // second stays as text, and two of the three bytes are no mark, so they stay as well.
  const Case cases[] = {
      {mark + "Sysop\r\nx", true, {"Sysop", "x"}},
      {mark + "Sysop\r\nx", false, {mark + "Sysop", "x"}},
      {mark, true, {}},
      {mark + "\x1a"
              "x",
       true,
       {}},
      {mark + mark + "a", true, {mark + "a"}},
      {"a\r\n" + mark + "b", true, {"a", mark + "b"}},
      {"\xEF\xBB"
       "a",
       true,
       {"\xEF\xBB"
        "a"}},
      {"ab", true, {"ab"}},
  };
  for (const Case& c : cases) {
    SimDos dos;
    dos.PutFile("T.TXT", std::string_view(c.bytes));
    EXPECT_EQ(ReadAll(dos, 80, c.drop), c.lines)
        << ::testing::PrintToString(c.bytes) << (c.drop ? " dropped" : "");
  }
}

TEST(TextReader, ErrorsComeBackAsDosCodes) {
  SimDos dos;
  TextReader reader(dos);
  std::string line;
  bool atEnd = false;
  EXPECT_EQ(reader.ReadLine(80, &line), kFileNotOpenForInput);
  EXPECT_EQ(reader.AtEnd(&atEnd), kFileNotOpenForInput);
  // A failed open leaves the reader closed but usable: the same object opens another file below.
  EXPECT_EQ(reader.Open("MISSING.TXT"), kFileNotFound);
  EXPECT_FALSE(reader.isOpen());

  dos.PutFile("T.TXT", std::string_view("one\r\ntwo\r\n"));
  ASSERT_EQ(reader.Open("t.txt"), kOk);
  // The failed read uses nothing up, so the retry still begins with the first line.
  dos.FailReads(kReadFault, 1);
  EXPECT_EQ(reader.ReadLine(80, &line), kReadFault);
  EXPECT_EQ(reader.ReadLine(80, &line), kOk);  // the next read works again
  EXPECT_EQ(line, "one");
  EXPECT_EQ(reader.Close(), kOk);
  EXPECT_EQ(reader.Close(), kFileNotOpen);
  EXPECT_EQ(dos.openHandleCount(), 0u);
}

TEST(TextWriter, WritesCrLfLinesReplacingTheFileAndReportsShortWrites) {
  SimDos dos;
  dos.PutFile("R.RPT", std::string_view("old contents that are longer"));
  TextWriter writer(dos);
  EXPECT_EQ(writer.WriteLine("x"), kFileNotOpenForOutput);
  ASSERT_EQ(writer.Create("r.rpt"), kOk);
  EXPECT_EQ(writer.WriteLine("\\LB"), kOk);
  EXPECT_EQ(writer.WriteLine(""), kOk);
  EXPECT_EQ(writer.WriteLine("end"), kOk);
  const std::string expected = "\\LB\r\n\r\nend\r\n";
  // Compared before Close, so each line has to be in the file once WriteLine returns. Nothing of
  // the longer old contents may remain behind the new.
  EXPECT_EQ(dos.FileBytes("R.RPT"),
            std::vector<std::uint8_t>(expected.begin(), expected.end()));

  // DOS answers kOk to a short write, so the writer has to notice the missing byte by the count
  // and report a code of its own, 101. A write that DOS refuses comes back with the DOS code, as
  // the next case shows.
  dos.ShortWrites(1);
  EXPECT_EQ(writer.WriteLine("cut"), 101);
  dos.FailWrites(kDiskFull, 1);
  EXPECT_EQ(writer.WriteLine("lost"), kDiskFull);
  // Earlier write errors do not carry over into Close, and the handle is given back.
  EXPECT_EQ(writer.Close(), kOk);
  EXPECT_EQ(dos.openHandleCount(), 0u);
}

}  // namespace
}  // namespace veltar::dos
