/*
 * Builds indented JSON text in memory, piece by piece. Keys and values pass through BeforeValue,
 * which places commas and line breaks from two pieces of state: a stack with one flag per open
 * object or array, and a mark for a key awaiting its value. Each Begin needs its matching End, and
 * inside an object a Key must come before each value. Take may drain the text midway, as the
 * nesting is kept.
 */
#include "tool/Json.h"

#include "tool/CodePage437.h"

namespace veltar::tool {

void JsonWriter::NewLine() {
  text_ += '\n';
  text_.append(2 * hasValue_.size(), ' ');
}

void JsonWriter::BeforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (hasValue_.empty()) return;
  // The first item gets a new line but no comma, so an array of 1 and 2 takes four lines, with a
  // comma only after the 1.
  if (hasValue_.back()) text_ += ',';
  hasValue_.back() = true;
  NewLine();
}

void JsonWriter::BeginObject() {
  BeforeValue();
  text_ += '{';
  hasValue_.push_back(false);
}

void JsonWriter::EndObject() {
  const bool any = hasValue_.back();
  hasValue_.pop_back();
  // The flag is popped first, so the brace lines up with the line that opened the object; an empty
  // object stays {} on one line.
  if (any) NewLine();
  text_ += '}';
  if (hasValue_.empty()) text_ += '\n';
}

void JsonWriter::BeginArray() {
  BeforeValue();
  text_ += '[';
  hasValue_.push_back(false);
}

void JsonWriter::EndArray() {
  const bool any = hasValue_.back();
  hasValue_.pop_back();
  if (any) NewLine();
  text_ += ']';
  if (hasValue_.empty()) text_ += '\n';
}

void JsonWriter::Key(std::string_view name) {
  BeforeValue();
  text_ += Quote(name);
  text_ += ": ";
  afterKey_ = true;
}

void JsonWriter::String(std::string_view text) {
  BeforeValue();
  text_ += Quote(text);
}

void JsonWriter::HostString(std::string_view bytes) {
  String(Cp437ToUtf8(bytes));
}

void JsonWriter::Number(std::int64_t value) {
  BeforeValue();
  text_ += std::to_string(value);
}

void JsonWriter::Bool(bool value) {
  BeforeValue();
  text_ += value ? "true" : "false";
}

void JsonWriter::Null() {
  BeforeValue();
  text_ += "null";
}

void JsonWriter::Member(std::string_view name, std::string_view text) {
  Key(name);
  String(text);
}

// Without this overload a string literal would pick the bool one, since pointer to bool is a
// standard conversion and string_view needs a user-defined one.
void JsonWriter::Member(std::string_view name, const char* text) {
  Member(name, std::string_view(text));
}

void JsonWriter::Member(std::string_view name, std::int64_t value) {
  Key(name);
  Number(value);
}

void JsonWriter::Member(std::string_view name, bool value) {
  Key(name);
  Bool(value);
}

void JsonWriter::HostMember(std::string_view name, std::string_view bytes) {
  Key(name);
  HostString(bytes);
}

std::string JsonWriter::Take() {
  std::string taken;
  taken.swap(text_);
  return taken;
}

namespace {

// The length of the well-formed UTF-8 sequence at text[at] (shortest form,
// no surrogate, at most U+10FFFF), 0 when there is none.
std::size_t Utf8Length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(text[i]);
  };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // Second bytes are narrowed per lead: E0 below A0 and F0 below 90 would be overlong, ED above
    // 9F a surrogate, F4 above 8F past U+10FFFF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

std::string JsonWriter::Quote(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string quoted = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      const std::size_t length = Utf8Length(text, at);
      if (length == 0) {
        // One mark per bad byte: a text ending in the cut-off pair E2 82 gives two.
        quoted += "\\ufffd";
        ++at;
      } else {
        quoted.append(text.substr(at, length));
        at += length;
      }
      continue;
    }
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c == '\n') {
      quoted += "\\n";
    } else if (c == '\r') {
      quoted += "\\r";
    } else if (c == '\t') {
      quoted += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      quoted += "\\u00";
      quoted += kHex[byte >> 4];
      quoted += kHex[byte & 15];
    } else {
      quoted += c;
    }
    ++at;
  }
  quoted += '"';
  return quoted;
}

}  // namespace veltar::tool
