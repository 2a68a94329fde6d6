/*
 * Checks JsonWriter's quoting of single strings and the layout of a nested document, both against
 * exact expected text.
 */
#include <gtest/gtest.h>

#include "run/Json.h"

namespace veltar::run {
namespace {

TEST(JsonTest, QuotesEveryByteAsValidJson) {
  // The explicit length 2 keeps the zero byte; from the bare literal the string would be empty.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "\"plain\""},
      {"a \"b\" \\c", "\"a \\\"b\\\" \\\\c\""},
      {"line\r\nend\t", "\"line\\r\\nend\\t\""},
      {std::string("\x01\x1a\x7f", 3), "\"\\u0001\\u001a\\u007f\""},
      {"\x82\xff", "\"\\u0082\\u00ff\""},  // code-page bytes, not UTF-8
      {std::string("\0x", 2), "\"\\u0000x\""},
  };
  for (const auto& [text, quoted] : cases) {
    EXPECT_EQ(JsonWriter::Quote(text), quoted);
  }
}

TEST(JsonTest, NestsWithCommasAndWritesInPieces) {
  run::JsonWriter json;
  json.BeginObject();
  json.Member("n", 1);
  json.Key("list");
  json.BeginArray();
  json.String("a");
  // Taken inside an open array: the writer must keep its nesting, so the next element still gets
  // its comma and indent, while text() holds only what follows.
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
}  // namespace veltar::run
