#include <gtest/gtest.h>

#include <set>
#include <string>

#include "text/CodePage437.h"

namespace veltar::text {
namespace {

// Decodes UTF-8 that is known to be well formed and below U+10000.
std::u32string Decode(const std::string& utf8) {
  std::u32string out;
  for (std::size_t i = 0; i < utf8.size();) {
    auto b = static_cast<unsigned char>(utf8[i]);
    char32_t code = 0;
    int more = 0;
    if (b < 0x80) {
      code = b;
    } else if ((b & 0xE0) == 0xC0) {
      code = b & 0x1F;
      more = 1;
    } else if ((b & 0xF0) == 0xE0) {
      code = b & 0x0F;
      more = 2;
    } else {
      ADD_FAILURE() << "not a lead byte of two or three: " << int{b};
      return out;
    }
    for (int k = 1; k <= more; ++k) {
      auto c = static_cast<unsigned char>(utf8.at(i + k));
      EXPECT_EQ(c & 0xC0, 0x80) << "bad continuation byte";
      code = (code << 6) | (c & 0x3F);
    }
    out += code;
    i += 1 + more;
  }
  return out;
}

TEST(CodePage437, LettersSymbolsAndBoxDrawingAsTheirCharacters) {
  struct Case {
    unsigned char byte;
    char32_t code;
  };
  const Case cases[] = {
      {'A', U'A'},       {0x80, U'Ç'}, {0x81, U'ü'}, {0x8E, U'Ä'}, {0x94, U'ö'},
      {0x9A, U'Ü'},      {0x9E, U'₧'}, {0xA5, U'Ñ'}, {0xA9, U'⌐'}, {0xB0, U'░'},
      {0xB3, U'│'},      {0xC4, U'─'}, {0xC9, U'╔'}, {0xDB, U'█'}, {0xE1, U'ß'},
      {0xE3, U'π'},      {0xE6, U'µ'}, {0xEA, U'Ω'}, {0xF8, U'°'}, {0xFD, U'²'},
      {0xFF, U'\u00A0'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.byte});
    EXPECT_EQ(Cp437CodePoint(c.byte), c.code);
    std::string one(1, static_cast<char>(c.byte));
    EXPECT_EQ(Decode(Cp437ToUtf8(one)), std::u32string(1, c.code));
  }
}

TEST(CodePage437, EveryByteIsOneDistinctCharacterAndNoneIsALatin1Control) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  std::u32string decoded = Decode(Cp437ToUtf8(all));
  ASSERT_EQ(decoded.size(), 256u);
  std::set<char32_t> seen(decoded.begin(), decoded.end());
  EXPECT_EQ(seen.size(), 256u) << "two bytes share a character";
  for (int b = 0; b < 128; ++b) EXPECT_EQ(decoded[b], char32_t(b));
  for (int b = 128; b < 256; ++b) {
    // Read as Latin-1, 128 to 159 would be invisible controls.
    EXPECT_GE(decoded[b], U'\u00A0') << b;
  }
}

TEST(CodePage437, ATerminalSeesNoControlFromAFile) {
  // A message that clears the screen and rings the bell, a line end, DEL.
  const std::string text = "\x1b[2Jhi\a\r\nx\x7f\x8e";
  EXPECT_EQ(Cp437ForTerminal(text, true), "^[[2Jhi^G^M^Jx^?Ä");
  EXPECT_EQ(Cp437ForTerminal(text, false), "^[[2Jhi^G^M^Jx^??");
  EXPECT_EQ(Cp437ForTerminal(std::string(1, '\0'), true), "^@");
}

// VELTAR.RPT is a DOS text the host reads: its names keep their code page
// 437 bytes, and only the controls are spelled out.
TEST(CodePage437, CaretControlsKeepsEveryOtherByte) {
  EXPECT_EQ(CaretControls("name \"\x1b]0;x\a\x8e\x7f\" \xe9"),
            "name \"^[]0;x^G\x8e^?\" \xe9");
}

// Every byte comes back from its character, so a text kept as characters
// (the journal's) keeps the bytes; a character the code page lacks, or a
// text that is no UTF-8, gives nothing.
TEST(CodePage437, TheCharactersGiveTheBytesBack) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(Utf8ToCp437(Cp437ToUtf8(all)), all);
  EXPECT_EQ(Utf8ToCp437("\xc3\xa9"), "\x82");            // é
  EXPECT_EQ(Utf8ToCp437("\xe2\x82\xac"), std::nullopt);  // € is not in it
  EXPECT_EQ(Utf8ToCp437("\xe9"), std::nullopt);          // no UTF-8
  EXPECT_EQ(Utf8ToCp437("\xc3"), std::nullopt);          // cut short
}

// A line the program made goes out with nothing raw: UTF-8 characters as
// they are (each as '?' outside a UTF-8 locale), controls in caret form,
// a byte of no UTF-8 character as its code page 437 character, and a host
// text shown first comes out as Cp437ForTerminal shows it.
TEST(CodePage437, ALineForTheTerminalHoldsNothingRaw) {
  struct Case {
    std::string text;
    std::string utf8;
    std::string ascii;
  };
  const Case cases[] = {
      {"/srv/b\xc3\xbcro/USER.SL2", "/srv/b\xc3\xbcro/USER.SL2",
       "/srv/b?ro/USER.SL2"},
      {"name \x1b[2J\a\x7f", "name ^[[2J^G^?", "name ^[[2J^G^?"},
      // Θ, a lone lead byte and a cut sequence, each as code page 437.
      {"\xe9 \xc3 \xe2\x94", "\xce\x98 \xe2\x94\x9c \xce\x93\xc3\xb6",
       "? ? ??"},
      // The C1 controls CSI and NEL spelled in UTF-8 act on some
      // terminals: shown in caret form, marked as the upper half.
      {"\xc2\x9b"
       "2J \xc2\x85",
       "M-^[2J M-^E", "M-^[2J M-^E"},
      // The byte 0x9B alone is no UTF-8: code page 437's cent sign.
      {"\x9b", "\xc2\xa2", "?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ForTerminal(c.text, true), c.utf8);
    EXPECT_EQ(ForTerminal(c.text, false), c.ascii);
  }
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  for (bool utf8 : {true, false}) {
    EXPECT_EQ(ForTerminal(ShowHostText(all), utf8),
              Cp437ForTerminal(all, utf8));
  }
}

}  // namespace
}  // namespace veltar::text
