/*
 * Checks and escapes text one sequence at a time: utf8_sequence() measures the sequence at the
 * front, and the other two functions loop on it, cutting off what it measured until nothing is
 * left or, in valid_utf8(), until it returns 0.
 */
#include "console/utf8.h"

namespace brelvan {

std::size_t utf8_sequence(std::string_view text) {
  if (text.empty()) return 0;
  // Plain char may be signed, which would make bytes from 0x80 up compare as negative.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  // The range of the second byte narrows for the leads whose plain range would admit overlong
  // forms (E0, F0), surrogates (ED) or code points past U+10FFFF (F4).
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  // For E0 80 AF the second byte 80 lies below the raised low of A0, so the result is 0.
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  return length;
}

bool valid_utf8(std::string_view text) {
  while (!text.empty()) {
    const std::size_t n = utf8_sequence(text);
    if (n == 0) return false;
    text.remove_prefix(n);
  }
  return true;
}

std::string escape_invalid_utf8(std::string_view text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t n = utf8_sequence(text);
    if (n > 0) {
      out.append(text.substr(0, n));
      text.remove_prefix(n);
      continue;
    }
    // Only one byte is dropped before trying again: in E2 82 41, E2 and then 82 are escaped and
    // the A is kept.
    const auto b = static_cast<unsigned char>(text.front());
    out += "\\x";
    out += digits[b >> 4];
    out += digits[b & 0xF];
    text.remove_prefix(1);
  }
  return out;
}

}  // namespace brelvan
