#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "msgbase/MessageText.h"

namespace veltar::msgbase {
namespace {

using ByteList = std::vector<int>;

std::string Bytes(const ByteList& values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

ByteList AsList(const std::string& text) {
  ByteList out;
  for (char c : text) out.push_back(static_cast<std::uint8_t>(c));
  return out;
}

struct Case {
  const char* name;
  std::string line;
  ByteList stored;
  bool decodes = true;
};

std::vector<Case> Cases() {
  return {
      // Worked examples.
      {"TheEnd", "the end", {6, 28, 150, 100}},
      {"Plain", "abc", {97, 98, 99}},
      {"FourAtEndStay", "aaaa", {97, 97, 97, 97}},
      {"FourBeforeByte", "aaaab", {1, 4, 97, 98}},
      {"FiveAtEnd", "xaaaaa", {120, 1, 5, 97}},
      {"RunOfThirteenSpaces",
       "a" + std::string(13, ' ') + "b",
       {2, 97, 1, 0, 226}},
      {"TwoSpaces", "a  b", {2, 97, 160, 98}},
      {"TrailingSpaceStays", "trail ", {4, 116, 114, 97, 21, 32}},
      {"LeadingSpaceIntoCode", " lead", {6, 142, 97, 100}},
      {"RunLengthOfSpaceCode", std::string(32, '-') + " x", {2, 1, 173, 248}},
      // Longer texts first, later codes never see a code byte as a letter.
      {"ThreeLetterFirst", "the", {4, 28}},
      {"HeBeforeTh", "thhe", {4, 3, 4}},
      {"IngBeforeIn", "sing", {4, 115, 31}},
      {"CodeFifteenIsUpperCase", "CRcr", {4, 15, 99, 114}},
      // A run is followed by a scan on the shortened line.
      {"RunAfterRun", "aaaabbbbc", {1, 4, 97, 1, 4, 98, 99}},
      {"SecondRunEndsLine", "aaaabbbb", {1, 4, 97, 98, 98, 98, 98}},
      {"LongestRun", std::string(255, 'z'), {1, 255, 122}},
      // The repeated space of a run folds into the byte after the run.
      {"RunOfSpaces", "a" + std::string(5, ' ') + "b", {2, 97, 1, 5, 226}},
      {"RunOfThirtyTwoSpaces",
       "a" + std::string(32, ' ') + "b",
       {2, 97, 1, 160, 98}},
      {"ThreeSpacesInARow", "a   b", {2, 97, 160, 226}},
      // holdsCode: any byte 3..31 but 13 and 26 stops substitution only.
      {"CodeStopsSubstitution",
       "the end\x03",
       {2, 116, 104, 101, 229, 110, 100, 3}},
      {"CodeStillRuns",
       "\x1f"
       "aaaab",
       {31, 1, 4, 97, 98}},
      {"ByteThirteenIsNoCode", "the\x0d", {4, 28, 13}},
      {"ByteTwentySixIsNoCode", "the\x1a", {4, 28, 26}},
      // holdsHigh: a byte of 128 or more stops folding only.
      {"HighStopsFolding", "the end\xe9", {4, 28, 32, 22, 100, 0xe9}},
      {"HighStillRuns", "aaaaa b\x80", {1, 5, 97, 32, 98, 128}},
      // A byte 2 the line already held is kept; the length stays true.
      {"HeldMarkerKept", "a\x02 b c", {2, 97, 2, 226, 227}},
      {"HeldMarkerNoFold", "x\x02y", {120, 2, 121}},
      // Documented as not decoding back: run length 128+ with folding.
      {"LongRunWithFold",
       std::string(128, 'a') + " b",
       {2, 1, 128, 97, 226},
       false},
  };
}

TEST(CompressLineTest, StoresTheExpectedBytesAndDecodesBack) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::string stored = CompressedForm(c.line);
    EXPECT_EQ(AsList(stored), c.stored);
    if (c.decodes) {
      EXPECT_EQ(DecompressLine(stored), c.line);
    }
  }
}

TEST(CompressLineTest, CompressesInPlaceInTheLinesOwnBlock) {
  // A line in a 78-byte block: the length byte is rewritten, the bytes past
  // the old length are left alone.
  std::vector<std::uint8_t> block(78, 0xAA);
  const std::string line = "the end";
  block[0] = static_cast<std::uint8_t>(line.size());
  std::copy(line.begin(), line.end(), block.begin() + 1);
  CompressLine(block.data());
  EXPECT_EQ(block[0], 4);
  EXPECT_EQ(ByteList(block.begin() + 1, block.begin() + 5),
            (ByteList{6, 28, 150, 100}));
  for (std::size_t i = 1 + line.size(); i < block.size(); ++i) {
    ASSERT_EQ(block[i], 0xAA) << i;
  }
}

// Any bytes at all: the line never grows and nothing outside its exact
// length + 1 bytes is touched (the sanitizer watches the heap block).
TEST(CompressLineTest, ArbitraryBytesNeverGrowOrLeaveTheLine) {
  std::mt19937 random(7);
  for (int round = 0; round < 3000; ++round) {
    const std::size_t length = random() % 256;
    auto block = std::make_unique<std::uint8_t[]>(length + 1);
    block[0] = static_cast<std::uint8_t>(length);
    const bool spaced = round % 2 == 0;
    for (std::size_t i = 1; i <= length; ++i) {
      const auto r = random();
      block[i] = static_cast<std::uint8_t>(spaced && r % 3 == 0 ? ' ' : r);
    }
    CompressLine(block.get());
    ASSERT_LE(block[0], length);
    const std::string decoded = DecompressLine(
        std::string(reinterpret_cast<const char*>(block.get() + 1), block[0]));
    ASSERT_LE(decoded.size(), 255u);
  }
}

// Lines made of what compression acts on: spaces, runs, the substitution
// texts and other printable characters, with now and then a control code
// (no substitution then) or a high byte (no folding then). Left out are
// the lines that do not decode back: bytes 1 and 2, a first byte 4 or 6,
// and runs of 128 or more equal bytes.
std::string RandomLine(std::mt19937& random) {
  static const std::vector<std::string> kPieces = {
      "th", "he", "in", "es", "re", "an",  "te",  "er",  "or",
      "to", "le", "CR", "se", "ou", "at",  "is",  "nd",  "il",
      "en", "co", "ed", "ti", "it", "the", "you", "and", "ing",
      " ",  " ",  " ",  "  ", "e",  "t",   "h"};
  // Most lines are plain text; some hold control codes, high bytes or both.
  const auto mode = random() % 8;
  const bool codes = mode == 5 || mode == 7;
  const bool high = mode == 6 || mode == 7;
  const std::size_t target = random() % 256;
  std::string line;
  while (line.size() < target) {
    const auto kind = random() % 20;
    if (kind < 10) {
      line += kPieces[random() % kPieces.size()];
    } else if (kind < 14) {
      line += static_cast<char>(' ' + random() % 95);
    } else if (kind < 18) {
      const char repeated =
          random() % 2 ? ' ' : static_cast<char>('!' + random() % 94);
      line.append(random() % 40 + 1, repeated);
    } else if (kind == 18 && codes) {
      std::uint8_t code = 13;
      while (code == 13) code = static_cast<std::uint8_t>(random() % 29 + 3);
      line += static_cast<char>(code);
    } else if (kind == 19 && high) {
      line += static_cast<char>(128 + random() % 128);
    }
  }
  line.resize(std::min<std::size_t>(line.size(), 255));
  return line;
}

bool Decodable(const std::string& line) {
  if (!line.empty() && (line[0] == 4 || line[0] == 6)) return false;
  std::size_t run = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    run = i > 0 && line[i] == line[i - 1] ? run + 1 : 1;
    if (run >= 128) return false;
  }
  return true;
}

TEST(CompressLineTest, GeneratedLinesDecodeBack) {
  std::mt19937 random(20261222);
  int checked = 0;
  int flagged = 0;
  for (int round = 0; round < 20000; ++round) {
    const std::string line = RandomLine(random);
    if (!Decodable(line)) continue;
    const std::string stored = CompressedForm(line);
    ASSERT_LE(stored.size(), line.size());
    ASSERT_EQ(stored.find('\r'), std::string::npos) << line;
    ASSERT_EQ(DecompressLine(stored), line) << "line: " << line;
    ++checked;
    if (!stored.empty() &&
        (stored[0] == 2 || stored[0] == 4 || stored[0] == 6)) {
      ++flagged;
    }
  }
  // The generator must really exercise the coded forms.
  EXPECT_GT(checked, 15000);
  EXPECT_GT(flagged, checked / 2);
}

TEST(CompressLineTest, DamagedStoredTextDecodesWithinBounds) {
  // A run marker without its two bytes stays as it is.
  EXPECT_EQ(DecompressLine(Bytes({1, 5})), Bytes({1, 5}));
  // Runs that would make a line longer than any real line are cut at 255.
  std::string runs;
  for (int i = 0; i < 100; ++i) runs += Bytes({1, 255, 'x'});
  EXPECT_EQ(DecompressLine(runs), std::string(255, 'x'));
  EXPECT_EQ(DecompressLine(Bytes({4}) + std::string(200, '\x1c')).size(), 255u);
}

}  // namespace
}  // namespace veltar::msgbase
