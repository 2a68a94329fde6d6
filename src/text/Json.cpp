/*
 * Builds JSON text piece by piece and reads back a single flat object of it. Each writing call
 * first passes through BeforeValue, which works out comma, line break and indentation from a stack
 * of flags, one per open container, and from whether a key has just been written. Strings then go
 * through one of three quoting routines that differ in how they treat bytes of 128 and above.
 * ParseFlatObject drives a cursor over the text in the opposite direction and gives up at the
 * first thing it doesn't expect, so a caller gets a whole object or nothing.
 */
#include "text/Json.h"

#include <cctype>

#include "text/CodePage437.h"
#include "text/Utf8.h"

namespace veltar::text {

// Indents two spaces per open container, so the caller's order counts: a value is placed after its
// container was pushed, a closing bracket after it was popped.
void JsonWriter::NewLine() {
  if (oneLine_) return;
  text_ += '\n';
  text_.append(2 * hasValue_.size(), ' ');
}

// Runs before each value and each key. A value right after its key only clears the flag, since Key
// has already placed the comma and line break for the pair; a value outside any container gets
// neither. In one-line form two members come out as {"a":1,"b":2}: the comma is written on the
// call for "b", when the flag set by "a" is found.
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
  // Pushed only after BeforeValue, which must mark the enclosing container and not this new one.
  hasValue_.push_back(false);
}

// Needs an open container, as back() on an empty stack is undefined. The flag is read before the
// pop and the line break made after it, which lines the bracket up with the line that opened it.
// An empty object stays {} on one line, and closing the outermost container ends the document with
// a line break unless the writer is in one-line form.
void JsonWriter::EndObject() {
  const bool any = hasValue_.back();
  hasValue_.pop_back();
  if (any) NewLine();
  text_ += '}';
  if (hasValue_.empty() && !oneLine_) text_ += '\n';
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
  if (hasValue_.empty() && !oneLine_) text_ += '\n';
}

void JsonWriter::Key(std::string_view name) {
  BeforeValue();
  text_ += Quote(name);
  text_ += oneLine_ ? ":" : ": ";
  afterKey_ = true;
}

void JsonWriter::String(std::string_view text) {
  BeforeValue();
  text_ += Quote(text);
}

void JsonWriter::Utf8String(std::string_view text) {
  BeforeValue();
  text_ += QuoteUtf8(text);
}

void JsonWriter::TextString(std::string_view text) {
  BeforeValue();
  text_ += QuoteText(text);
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

// Without this overload a string literal would pick the bool one, because pointer to bool is a
// built-in conversion and string_view a user-defined one. The pointer must not be null.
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

void JsonWriter::Utf8Member(std::string_view name, std::string_view text) {
  Key(name);
  Utf8String(text);
}

// Only the text is handed over; the container flags and a pending key stay, so the next piece goes
// on with the right comma and indentation.
std::string JsonWriter::Take() {
  std::string taken;
  taken.swap(text_);
  return taken;
}

namespace {

// The ASCII runs as Quote writes them; UTF-8 sequences whole; a byte that is
// no part of one as U+FFFD, or with `bytes` as Quote writes it.
std::string QuoteUtf8Or(std::string_view text, bool bytes) {
  // ASCII is gathered into runs and quoted a run at a time; whatever is not ASCII ends the run, is
  // dealt with by itself, and a new run starts behind it.
  std::string quoted = "\"";
  std::size_t run = 0;  // start of the ASCII run not yet written
  auto flush = [&](std::size_t end) {
    const std::string part = JsonWriter::Quote(text.substr(run, end - run));
    // Quote puts its own quotation marks around the part; they are cut off here. An empty run
    // gives just the two marks, so nothing is added.
    quoted.append(part, 1, part.size() - 2);
  };
  for (std::size_t at = 0; at < text.size();) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    flush(at);
    char32_t code = 0;
    const std::size_t length = Utf8Sequence(text, at, &code);
    // A C1 control (U+0080 to U+009F) is escaped as any other control, so
    // that no reader of the document meets it raw: as its code point, or
    // for text that reads back as bytes, byte by byte.
    const bool c1 = length == 2 && code >= 0x80 && code < 0xA0;
    if (c1 && bytes) {
      const std::string part = JsonWriter::Quote(text.substr(at, 2));
      quoted.append(part, 1, part.size() - 2);
    } else if (c1) {
      static const char kHex[] = "0123456789abcdef";
      quoted += "\\u00";
      quoted += kHex[(code >> 4) & 0xF];
      quoted += kHex[code & 0xF];
    }
    if (c1) {
      at += 2;
      run = at;
      continue;
    }
    if (length == 0) {
      if (bytes) {
        const std::string part = JsonWriter::Quote(text.substr(at, 1));
        quoted.append(part, 1, part.size() - 2);
      } else {
        quoted += "\\ufffd";
      }
      // Only one byte is passed over, so the byte after it gets its own chance to start a
      // character.
      ++at;
    } else {
      quoted.append(text.substr(at, length));
      at += length;
    }
    run = at;
  }
  flush(text.size());
  quoted += '"';
  return quoted;
}

}  // namespace

std::string JsonWriter::QuoteUtf8(std::string_view text) {
  return QuoteUtf8Or(text, false);
}

std::string JsonWriter::QuoteText(std::string_view text) {
  return QuoteUtf8Or(text, true);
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

namespace {

// A cursor over the text of one flat object.
class FlatReader {
 public:
  explicit FlatReader(std::string_view text) : text_(text) {}

  // Line breaks don't count as space, so the writer's indented form is not accepted once the
  // object has a member.
  void SkipSpace() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t'))
      ++at_;
  }
  bool Take(char c) {
    SkipSpace();
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool AtEnd() {
    SkipSpace();
    return at_ == text_.size();
  }
  // Gives '\0' at the end of the text. Value relies on the spaces being skipped here, as Word and
  // Number start exactly at the cursor.
  char Peek() {
    SkipSpace();
    return at_ < text_.size() ? text_[at_] : '\0';
  }

  std::optional<std::string> QuotedString() {
    if (!Take('"')) return std::nullopt;
    std::string result;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return result;
      // A raw control is refused, while bytes of 128 and above are taken as they stand, which is
      // how TextString's UTF-8 characters come back unchanged.
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c != '\\') {
        result += c;
        continue;
      }
      if (at_ >= text_.size()) return std::nullopt;
      const char escaped = text_[at_++];
      switch (escaped) {
        case '"':
        case '\\':
        case '/':
          result += escaped;
          break;
        case 'n':
          result += '\n';
          break;
        case 'r':
          result += '\r';
          break;
        case 't':
          result += '\t';
          break;
        case 'u': {
          if (text_.size() - at_ < 4) return std::nullopt;
          unsigned value = 0;
          for (int i = 0; i < 4; ++i) {
            const char h = text_[at_++];
            if (!std::isxdigit(static_cast<unsigned char>(h)))
              return std::nullopt;
            value = value * 16 +
                    static_cast<unsigned>(
                        std::isdigit(static_cast<unsigned char>(h))
                            ? h - '0'
                            : std::tolower(static_cast<unsigned char>(h)) -
                                  'a' + 10);
          }
          // Host texts are bytes: nothing above one byte is written.
          if (value > 0xFF) return std::nullopt;
          result += static_cast<char>(value);
          break;
        }
        default:
          return std::nullopt;
      }
    }
    // The text ended before the closing quotation mark.
    return std::nullopt;
  }

  std::optional<JsonValue> Value() {
    const char first = Peek();
    if (first == '"') {
      std::optional<std::string> text = QuotedString();
      if (!text) return std::nullopt;
      return JsonValue{std::move(*text)};
    }
    if (Word("true")) return JsonValue{true};
    if (Word("false")) return JsonValue{false};
    return Number();
  }

 private:
  // Doesn't look at what follows the word: in {"a":truex} the value is read as true, and
  // ParseFlatObject then fails on the x, where it wants a comma or brace.
  bool Word(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  std::optional<JsonValue> Number() {
    bool negative = false;
    if (at_ < text_.size() && text_[at_] == '-') {
      negative = true;
      ++at_;
    }
    const std::size_t digitsFrom = at_;
    std::uint64_t value = 0;
    while (at_ < text_.size() &&
           std::isdigit(static_cast<unsigned char>(text_[at_]))) {
      value = value * 10 + static_cast<std::uint64_t>(text_[at_] - '0');
      // Beyond what the writer ever writes: garbled.
      if (value > (std::uint64_t{1} << 62)) return std::nullopt;
      ++at_;
    }
    // Without a digit there is no number. This is also where null, a nested object and an array
    // are turned down, since Value tries a number last.
    if (at_ == digitsFrom) return std::nullopt;
    const auto magnitude = static_cast<std::int64_t>(value);
    return JsonValue{negative ? -magnitude : magnitude};
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<JsonObject> ParseFlatObject(std::string_view text) {
  FlatReader reader(text);
  if (!reader.Take('{')) return std::nullopt;
  JsonObject object;
  // The empty object is handled apart because the loop demands a member name; for the same reason
  // a comma before the closing brace fails.
  if (reader.Take('}')) {
    if (!reader.AtEnd()) return std::nullopt;
    return object;
  }
  for (;;) {
    std::optional<std::string> name = reader.QuotedString();
    if (!name || !reader.Take(':')) return std::nullopt;
    std::optional<JsonValue> value = reader.Value();
    if (!value) return std::nullopt;
    // emplace leaves an existing member alone and reports false, which makes a repeated name an
    // error.
    if (!object.emplace(std::move(*name), std::move(*value)).second)
      return std::nullopt;
    if (reader.Take(',')) continue;
    if (!reader.Take('}')) return std::nullopt;
    break;
  }
  if (!reader.AtEnd()) return std::nullopt;
  return object;
}

std::optional<std::string> StringMember(const JsonObject& object,
                                        std::string_view name) {
  const auto found = object.find(name);
  if (found == object.end()) return std::nullopt;
  const auto* text = std::get_if<std::string>(&found->second);
  if (text == nullptr) return std::nullopt;
  return *text;
}

std::optional<std::int64_t> NumberMember(const JsonObject& object,
                                         std::string_view name) {
  const auto found = object.find(name);
  if (found == object.end()) return std::nullopt;
  const auto* number = std::get_if<std::int64_t>(&found->second);
  if (number == nullptr) return std::nullopt;
  return *number;
}

void HostJsonString(JsonWriter& json, std::string_view bytes) {
  json.Utf8String(Cp437ToUtf8(bytes));
}

void HostJsonMember(JsonWriter& json, std::string_view name,
                    std::string_view bytes) {
  json.Key(name);
  HostJsonString(json, bytes);
}

}  // namespace veltar::text
