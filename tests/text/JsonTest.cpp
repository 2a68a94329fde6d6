#include <gtest/gtest.h>

#include "text/CodePage437.h"
#include "text/Json.h"

namespace veltar::text {
namespace {

TEST(JsonTest, QuotesEveryByteAsValidJson) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "\"plain\""},
      {"a \"b\" \\c", "\"a \\\"b\\\" \\\\c\""},
      {"line\r\nend\t", "\"line\\r\\nend\\t\""},
      {std::string("\x01\x1a\x7f", 3), "\"\\u0001\\u001a\\u007f\""},
      {"\x82\xff", "\"\\u0082\\u00ff\""},  // bytes, read back as bytes
      {std::string("\0x", 2), "\"\\u0000x\""},
  };
  for (const auto& [text, quoted] : cases) {
    EXPECT_EQ(JsonWriter::Quote(text), quoted);
  }
}

// UTF-8 text passes as it is; a byte that is no UTF-8 (lone, overlong, a
// surrogate, cut short) is U+FFFD; ASCII is escaped as by Quote.
TEST(JsonTest, QuotesUtf8TextAsItIs) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\x82\xff", "\"\\ufffd\\ufffd\""},
      {"\xc0\xaf|\xed\xa0\x80|\xe2\x82",
       "\"\\ufffd\\ufffd|\\ufffd\\ufffd\\ufffd|\\ufffd\\ufffd\""},
      {"a\"\x1b\xc3\xa4\n", "\"a\\\"\\u001b\xc3\xa4\\n\""},
      // The C1 controls CSI and NEL, escaped as the controls they are.
      {"\xc2\x9b"
       "2J\xc2\x85\xc2\xa0",
       "\"\\u009b2J\\u0085\xc2\xa0\""},
  };
  for (const auto& [text, quoted] : cases) {
    EXPECT_EQ(JsonWriter::QuoteUtf8(text), quoted);
  }
}

// Text that must read back as it was: UTF-8 as it is, a byte that is none
// as \u0080 to \u00ff, which the flat reader gives back as that byte.
TEST(JsonTest, QuotesTextSoThatItReadsBack) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Gr\xc3\xbc\xc3\x9f \xe2\x82\xac",
       "\"Gr\xc3\xbc\xc3\x9f \xe2\x82\xac\""},
      {"\x82\xff|\xe2\x82", "\"\\u0082\\u00ff|\\u00e2\\u0082\""},
      {"a\"\x1b\n", "\"a\\\"\\u001b\\n\""},
      // A C1 control never raw: its two bytes as bytes, which read back.
      {"\xc2\x9b"
       "2J",
       "\"\\u00c2\\u009b2J\""},
  };
  for (const auto& [text, quoted] : cases) {
    EXPECT_EQ(JsonWriter::QuoteText(text), quoted);
    const std::optional<JsonObject> read =
        ParseFlatObject("{\"t\":" + quoted + "}");
    ASSERT_TRUE(read) << quoted;
    EXPECT_EQ(StringMember(*read, "t"), text);
  }
}

// Host texts in JSON are the characters they stand for, controls escaped.
TEST(JsonTest, HostTextsAreTheirCharacters) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\x8e\x81", "\"\xc3\x84\xc3\xbc\""},                  // Ä ü
      {"\xe1\xc9\xff", "\"\xc3\x9f\xe2\x95\x94\xc2\xa0\""},  // ß ╔ nbsp
      {"\x1b[2J\x7f", "\"\\u001b[2J\\u007f\""},
  };
  for (const auto& [bytes, quoted] : cases) {
    JsonWriter json;
    HostJsonString(json, bytes);
    EXPECT_EQ(json.text(), quoted);
  }
}

TEST(JsonTest, NestsWithCommasAndWritesInPieces) {
  text::JsonWriter json;
  json.BeginObject();
  json.Member("n", 1);
  json.Key("list");
  json.BeginArray();
  json.String("a");
  std::string first = json.Take();
  json.BeginObject();
  json.EndObject();
  json.Null();
  json.EndArray();
  json.Member("ok", true);
  json.EndObject();
  EXPECT_EQ(first + json.text(),
            "{\n  \"n\": 1,\n  \"list\": [\n    \"a\",\n    {},\n    null\n"
            "  ],\n  \"ok\": true\n}\n");
}

}  // namespace
}  // namespace veltar::text
