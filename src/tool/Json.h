// A small JSON writer for the tool's --json output: objects, arrays, strings,
// numbers and booleans, written as they come, with commas and indentation
// kept by the writer. Two kinds of text: the program's own and host paths
// are UTF-8 (a Linux path is bytes a UTF-8 system names), passed through
// with a byte that is no UTF-8 written as U+FFFD; texts from the host's files
// (names, subjects, bodies, area names) are code page 437 and written as the
// characters they stand for. Controls are escaped, so the output is always
// valid JSON in valid UTF-8.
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

  // UTF-8 text: the program's own, a host path.
  void String(std::string_view text);
  // Code page 437 bytes from a host file.
  void HostString(std::string_view bytes);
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
  void HostMember(std::string_view name, std::string_view bytes);

  // The text so far; complete once every container is closed. Take() hands
  // it over and starts empty, for writing a long document in pieces.
  const std::string& text() const { return text_; }
  std::string Take();

  // A UTF-8 text as a JSON string.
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
