// A small JSON writer for the tool's --json output: objects, arrays, strings,
// numbers and booleans, written as they come, with commas and indentation
// kept by the writer. Host texts are bytes (the BBS's code page); bytes of
// 128 and above are written as \u00XX, so the output is always valid UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veltar::tool {

class JsonWriter {
 public:
  // Containers; a member of an object is opened with Key first.
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view name);

  void String(std::string_view text);
  void Number(std::int64_t value);
  void Bool(bool value);
  void Null();

  // Shorthands for one member of an object.
  void Member(std::string_view name, std::string_view text);
  void Member(std::string_view name, const char* text);
  void Member(std::string_view name, std::int64_t value);
  void Member(std::string_view name, int value) {
    Member(name, std::int64_t{value});
  }
  void Member(std::string_view name, bool value);

  // The text so far; complete once every container is closed. Take() hands
  // it over and starts empty, for writing a long document in pieces.
  const std::string& text() const { return text_; }
  std::string Take();

  static std::string Quote(std::string_view text);

 private:
  void BeforeValue();
  void NewLine();

  std::string text_;
  // Per open container: whether it holds a value yet.
  std::vector<bool> hasValue_;
  bool afterKey_ = false;
};

}  // namespace veltar::tool
