#include "text/CodePage437.h"

#include <array>

#include "text/Utf8.h"

namespace veltar::text {

namespace {

// Bytes 128 to 255.
constexpr std::array<char16_t, 128> kUpperHalf = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA,
    0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6,
    0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC,
    0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC,
    0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561,
    0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B,
    0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568,
    0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518,
    0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
    0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2,
    0x25A0, 0x00A0,
};

void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    // Every character of the table lies below U+10000.
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// A control or DEL in caret form (ESC is ^[, DEL ^?); any other ASCII byte
// as itself. False for bytes of 128 and above, which are left to the caller.
bool AppendCaret(std::string& out, unsigned char byte) {
  if (byte < 0x20) {
    out += '^';
    out += static_cast<char>('@' + byte);
  } else if (byte == 0x7F) {
    out += "^?";
  } else if (byte < 0x80) {
    out += static_cast<char>(byte);
  } else {
    return false;
  }
  return true;
}

// The code page 437 byte of a character, if it has one.
std::optional<unsigned char> Cp437Byte(char32_t code) {
  if (code < 0x80) return static_cast<unsigned char>(code);
  for (std::size_t i = 0; i < kUpperHalf.size(); ++i) {
    if (kUpperHalf[i] == code) return static_cast<unsigned char>(0x80 + i);
  }
  return std::nullopt;
}

}  // namespace

char32_t Cp437CodePoint(unsigned char byte) {
  if (byte < 0x80) return byte;
  return kUpperHalf[byte - 0x80];
}

std::string Cp437ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes)
    AppendUtf8(out, Cp437CodePoint(static_cast<unsigned char>(c)));
  return out;
}

std::optional<std::string> Utf8ToCp437(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    char32_t code = 0;
    const std::size_t length = Utf8Sequence(text, at, &code);
    if (length == 0) return std::nullopt;
    const std::optional<unsigned char> byte = Cp437Byte(code);
    if (!byte) return std::nullopt;
    bytes += static_cast<char>(*byte);
    at += length;
  }
  return bytes;
}

std::string Cp437ForTerminal(std::string_view bytes, bool utf8) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (AppendCaret(out, byte)) continue;
    if (utf8) {
      AppendUtf8(out, Cp437CodePoint(byte));
    } else {
      out += '?';
    }
  }
  return out;
}

std::string ShowHostText(std::string_view bytes) {
  return Cp437ForTerminal(bytes, true);
}

std::string ForTerminal(std::string_view text, bool utf8) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (AppendCaret(out, byte)) {
      ++at;
      continue;
    }
    char32_t code = 0;
    const std::size_t length = Utf8Sequence(text, at, &code);
    // A byte of no UTF-8 character is taken as what it is in code page 437
    // (a host text that came in some other way).
    if (length == 0) {
      out += utf8 ? Cp437ToUtf8(text.substr(at, 1)) : "?";
      ++at;
      continue;
    }
    // A C1 control (U+0080 to U+009F: a UTF-8 terminal may act on U+009B as
    // on ESC [) is shown in caret form too, marked as the upper half: M-^[.
    if (code < 0xA0) {
      out += "M-";
      AppendCaret(out, static_cast<unsigned char>(code - 0x80));
      at += length;
      continue;
    }
    if (utf8) {
      out.append(text.substr(at, length));
    } else {
      out += '?';
    }
    at += length;
  }
  return out;
}

std::string CaretControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (!AppendCaret(out, static_cast<unsigned char>(c))) out += c;
  }
  return out;
}

}  // namespace veltar::text
