/*
 * Decodes one UTF-8 sequence: the lead byte fixes its length and the range of the second byte,
 * then each following byte adds six bits.
 */
#include "text/Utf8.h"

namespace veltar::text {

std::size_t Utf8Sequence(std::string_view text, std::size_t at,
                         char32_t* code) {
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(text[i]);
  };
  // Read before any check, so `at` must lie inside text.
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead < 0x80) {
    *code = lead;
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    *code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    *code = lead & 0x0F;
    // 0xE0 0x80 would be an overlong form; 0xED 0xA0 would start a surrogate.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    *code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // From here a 0 leaves *code partly filled.
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if (i > 1 && (byte(at + i) < 0x80 || byte(at + i) > 0xBF)) return 0;
    *code = (*code << 6) | (byte(at + i) & 0x3F);
  }
  return length;
}

}  // namespace veltar::text
