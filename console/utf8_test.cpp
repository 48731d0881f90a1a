#include "console/utf8.h"

#include <string>

#include <gtest/gtest.h>

namespace brelvan {
namespace {

struct Text {
  const char* what;
  std::string bytes;
  bool valid;
  std::string escaped;
};

// The boundaries of each sequence length, and the forms a lax decoder lets through.
const Text kTexts[] = {
    {"empty", "", true, ""},
    {"ascii with controls", "a\tb\r\n", true, "a\tb\r\n"},
    {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
     true, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
    {"highest code point", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
    {"a byte order mark of UTF-16", "\xFF\xFE" "1 2", false, "\\xFF\\xFE" "1 2"},
    {"lone continuation byte", "a\x80z", false, "a\\x80z"},
    {"overlong two bytes", "\xC0\xAF", false, "\\xC0\\xAF"},
    {"overlong three bytes", "\xE0\x80\xAF", false, "\\xE0\\x80\\xAF"},
    {"surrogate", "\xED\xA0\x80", false, "\\xED\\xA0\\x80"},
    {"past U+10FFFF", "\xF4\x90\x80\x80", false, "\\xF4\\x90\\x80\\x80"},
    {"cut at the end", "ok\xE2\x82", false, "ok\\xE2\\x82"},
    // A lead whose sequence breaks off: the lead is escaped, the next valid character kept.
    {"broken off before ascii", "\xE2\x82" "A\xC3\xA9", false, "\\xE2\\x82" "A\xC3\xA9"},
};

TEST(Utf8, ValidTextPassesAndEveryOtherByteIsEscapedOnItsOwn) {
  for (const Text& t : kTexts) {
    EXPECT_EQ(valid_utf8(t.bytes), t.valid) << t.what;
    const std::string escaped = escape_invalid_utf8(t.bytes);
    EXPECT_EQ(escaped, t.escaped) << t.what;
    EXPECT_TRUE(valid_utf8(escaped)) << t.what;
  }
}

TEST(Utf8, EveryByteAloneIsValidExactlyWhenItIsAscii) {
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    EXPECT_EQ(valid_utf8(one), b < 0x80) << b;
  }
}

}  // namespace
}  // namespace brelvan
