#include "tool/Json.h"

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

std::string JsonWriter::Take() {
  std::string taken;
  taken.swap(text_);
  return taken;
}

std::string JsonWriter::Quote(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string quoted = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c == '\n') {
      quoted += "\\n";
    } else if (c == '\r') {
      quoted += "\\r";
    } else if (c == '\t') {
      quoted += "\\t";
    } else if (byte < 0x20 || byte >= 0x7F) {
      quoted += "\\u00";
      quoted += kHex[byte >> 4];
      quoted += kHex[byte & 15];
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  return quoted;
}

}  // namespace veltar::tool
