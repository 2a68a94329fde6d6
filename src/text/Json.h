// A small JSON writer for the tool's --json output and the run's journal:
// objects, arrays, strings, numbers and booleans, written as they come, with
// commas and indentation kept by the writer (or all on one line). Two kinds
// of string: String writes bytes, each of 128 and above as \u00XX, so that
// the journal's reader gets the very bytes back; Utf8String writes UTF-8
// text (the program's own words, a host path, the characters a host text
// stands for) as it is, with U+FFFD for a byte that is no UTF-8. Either way
// the output is valid UTF-8. And a reader of the one-line flat objects the
// journal holds.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace veltar::text {

class JsonWriter {
 public:
  JsonWriter() = default;
  // oneLine: no line breaks or indentation, and none after the document.
  explicit JsonWriter(bool oneLine) : oneLine_(oneLine) {}

  // Containers; a member of an object is opened with Key first.
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view name);

  // Bytes, for reading back as bytes.
  void String(std::string_view text);
  // UTF-8 text, for people and other programs.
  void Utf8String(std::string_view text);
  // UTF-8 text that must read back as it was (the journal's): each UTF-8
  // character as it is, each byte that is no part of one as \u0080 to
  // \u00ff, which ParseFlatObject reads back as that byte.
  void TextString(std::string_view text);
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
  void Utf8Member(std::string_view name, std::string_view text);

  // The text so far; complete once every container is closed. Take() hands
  // it over and starts empty, for writing a long document in pieces.
  const std::string& text() const { return text_; }
  std::string Take();

  static std::string Quote(std::string_view text);
  static std::string QuoteUtf8(std::string_view text);
  static std::string QuoteText(std::string_view text);

 private:
  void BeforeValue();
  void NewLine();

  std::string text_;
  // Per open container: whether it holds a value yet.
  std::vector<bool> hasValue_;
  bool afterKey_ = false;
  bool oneLine_ = false;
};

// One value of a flat object: a string (as the bytes it stands for), a
// whole number or a truth value.
using JsonValue = std::variant<std::string, std::int64_t, bool>;
using JsonObject = std::map<std::string, JsonValue, std::less<>>;

// One object whose members are strings, whole numbers and truth values, as
// the writer writes them (\u escapes up to 00FF only); nullopt for anything
// else: a cut or garbled text, nesting, a member twice.
std::optional<JsonObject> ParseFlatObject(std::string_view text);

// A member of an object of that type; nullopt when it is missing or of
// another type.
std::optional<std::string> StringMember(const JsonObject& object,
                                        std::string_view name);
std::optional<std::int64_t> NumberMember(const JsonObject& object,
                                         std::string_view name);

// A host text (code page 437, text/CodePage437.h) in JSON: the characters
// its bytes stand for.
void HostJsonString(JsonWriter& json, std::string_view bytes);
void HostJsonMember(JsonWriter& json, std::string_view name,
                    std::string_view bytes);

}  // namespace veltar::text
