/*
 * Checks the field splitter and the number readers on plain text, with no stream involved. Tables
 * of spellings are compared with literals, random texts with strtod and strtof. Output variables
 * start from a marker such as 42 or 99 where a test has to tell a written value from an untouched
 * one. The real readers check the grammar first and convert afterwards, so the tests treat
 * acceptance and rounding as separate questions.
 */
#include "console/freeform.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace brelvan {
namespace {

// A run of separators yields no empty field, wherever it stands: in the second case the leading
// blanks, the ",, " between 3 and 4 and the final carriage return all vanish, leaving four fields.
TEST(Fields, SplitAtBlanksTabsCommasAndCarriageReturnsWithRunsCountingAsOne) {
  struct Case {
    const char* line;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"1.5 2", {"1.5", "2"}},
      {"  1.5, 2\t3 ,, 4\r", {"1.5", "2", "3", "4"}},
      {"1,,,2", {"1", "2"}},
      {"a\r\rb", {"a", "b"}},
      {"", {}},
      {" ,\t,\r ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> got;
    // fields returns views into the line, so each is copied into a string to compare with the
    // expected list.
    for (std::string_view f : fields(c.line)) got.emplace_back(f);
    EXPECT_EQ(got, c.expected);
  }
}

TEST(ParseReal, AcceptsEveryFreeFormSpelling) {
  struct Case {
    const char* field;
    double expected;  // compared bit for bit against the compiler's own conversion of the text
  };
  const Case cases[] = {
      {"3", 3.0},         {"-2", -2.0},          {"+4", 4.0},       {"1.5", 1.5},
      {".5", 0.5},        {"5.", 5.0},           {"-.25", -0.25},   {"1e3", 1e3},
      {"1.5E-2", 1.5e-2}, {"1d3", 1e3},          {"1D-3", 1e-3},    {"2.5e+1", 25.0},
      {"0.1", 0.1},       {"007.50", 7.5},       {"-0", -0.0},      {"1E0", 1.0},
      {"Inf", HUGE_VAL},  {"-infinity", -HUGE_VAL}, {"+INF", HUGE_VAL}, {"InFiNiTy", HUGE_VAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    // 42 is not among the expected values, so a reader that returned true without storing a result
    // would fail.
    double d = 42.0;
    float f = 42.0f;
    ASSERT_TRUE(parse_double(c.field, d));
    ASSERT_TRUE(parse_float(c.field, f));
    EXPECT_EQ(d, c.expected);
    // -0.0 == 0.0 holds, so the comparison above cannot notice a lost sign; "-0" needs this check.
    EXPECT_EQ(std::signbit(d), std::signbit(c.expected));
    EXPECT_EQ(f, static_cast<float>(c.expected));  // these texts round to float the same either way
  }
  // NaN compares unequal even to itself, so these spellings cannot go in the table above and are
  // tested with isnan. The sign of the result is left unchecked.
  for (const char* nan : {"NaN", "nan", "-NAN", "+nAn"}) {
    SCOPED_TRACE(nan);
    double d = 0.0;
    float f = 0.0f;
    ASSERT_TRUE(parse_double(nan, d));
    ASSERT_TRUE(parse_float(nan, f));
    EXPECT_TRUE(std::isnan(d));
    EXPECT_TRUE(std::isnan(f));
  }
}

// The grammar check fails before anything is stored, which is why 42 survives. The texts stop it
// at different points: "." has no mantissa digit, "0x10" meets x where only an exponent letter may
// follow, "1e+" lacks exponent digits, and "1e3.5" has text left over after a valid exponent.
TEST(ParseReal, RejectsMalformedFieldsAndLeavesTheValueAlone) {
  for (const char* bad :
       {"/", "3*1.0", "0x10", "1e", ".", "e3", "abc", "1.2.3", "nan(1)", "", "+", "-", "1e+",
        "1.5x", "infinit", "infinityy", "1 2", " 1", "1e3.5", "--1", "d3", "1/2", "1..", ".e1",
        "0x1p3", "1,5"}) {
    // The quotes make the empty field and the leading blank of " 1" visible in a failure message.
    SCOPED_TRACE(::testing::Message() << '"' << bad << '"');
    double d = 42.0;
    float f = 42.0f;
    EXPECT_FALSE(parse_double(bad, d));
    EXPECT_FALSE(parse_float(bad, f));
    EXPECT_EQ(d, 42.0);
    EXPECT_EQ(f, 42.0f);
  }
}

// 1 + 2^-24 is the midpoint between 1.0f and the next float; the text lies 1e-29 above it.
// As a double it rounds onto the midpoint, which then rounds to the even 1.0f; read straight
// into a float it lies above the midpoint and rounds up.
TEST(ParseReal, FloatIsRoundedOnceFromTheDecimalText) {
  // Doubles near 1 are about 2.2e-16 apart, so the final 1e-29 is lost in a double, yet it still
  // decides the direction when the float is rounded from the text.
  const char* text = "1.00000005960464477539062500001";
  double d = 0.0;
  float f = 0.0f;
  ASSERT_TRUE(parse_double(text, d));
  ASSERT_TRUE(parse_float(text, f));
  EXPECT_EQ(d, 1.0 + std::ldexp(1.0, -24));
  EXPECT_EQ(static_cast<float>(d), 1.0f);
  EXPECT_EQ(f, std::nextafter(1.0f, 2.0f));
}

// Range errors are not malformed input: the readers return true and the value carries the outcome.
// The limits depend on the target type, so 1e39 is infinite as a float (largest about 3.4e38) but
// an ordinary double, and 1e-50 is zero as a float because it lies below half the smallest
// subnormal, about 1.4e-45.
TEST(ParseReal, AcceptsOverflowAsInfinityAndUnderflowAsTheRoundedTinyValue) {
  float f = 0.0f;
  double d = 0.0;
  ASSERT_TRUE(parse_float("1e39", f));
  EXPECT_EQ(f, std::numeric_limits<float>::infinity());
  ASSERT_TRUE(parse_float("-1d39", f));
  EXPECT_EQ(f, -std::numeric_limits<float>::infinity());
  ASSERT_TRUE(parse_double("1e39", d));
  EXPECT_EQ(d, 1e39);
  ASSERT_TRUE(parse_double("1e400", d));
  EXPECT_EQ(d, HUGE_VAL);
  ASSERT_TRUE(parse_float("1e-40", f));
  EXPECT_EQ(f, 1e-40f);  // a subnormal float
  EXPECT_GT(f, 0.0f);
  ASSERT_TRUE(parse_float("1e-50", f));
  EXPECT_EQ(f, 0.0f);
  ASSERT_TRUE(parse_double("1e-400", d));
  EXPECT_EQ(d, 0.0);
}

TEST(ParseInt, TakesSignedDigitsWithinThe32BitRangeOnly) {
  struct Good {
    const char* field;
    int expected;
  };
  // The lowest int is written as -2147483647 - 1 because 2147483648 does not fit an int, so
  // negating that literal would give a wider type.
  for (const Good& c : {Good{"0", 0}, Good{"42", 42}, Good{"-7", -7}, Good{"+7", 7},
                        Good{"007", 7}, Good{"2147483647", 2147483647},
                        Good{"-2147483648", -2147483647 - 1}, Good{"-0", 0}}) {
    SCOPED_TRACE(c.field);
    int v = 99;
    ASSERT_TRUE(parse_int(c.field, v));
    EXPECT_EQ(v, c.expected);
  }
  struct Bad {
    const char* field;
    IntField why;
  };
  const IntField malformed = IntField::malformed, out_of_range = IntField::out_of_range;
  // The order of the checks decides the reason. In "99999999999999999999" the sum stops growing
  // once it passes 2147483648, but the remaining characters are still examined, so a trailing x
  // turns out_of_range into malformed. Leading zeros add nothing to the sum, so the long negative
  // text is judged by 2147483649 alone.
  for (const Bad& c : {Bad{"2.5", malformed}, Bad{"1e3", malformed}, Bad{"abc", malformed},
                       Bad{"", malformed}, Bad{"+", malformed}, Bad{"-", malformed},
                       Bad{"1 2", malformed}, Bad{" 1", malformed}, Bad{"3.", malformed},
                       Bad{"0x10", malformed}, Bad{"1d2", malformed}, Bad{"NaN", malformed},
                       Bad{"2147483648", out_of_range}, Bad{"-2147483649", out_of_range},
                       Bad{"99999999999999999999", out_of_range},
                       Bad{"-000000000000000000002147483649", out_of_range},
                       Bad{"99999999999999999999x", malformed}}) {
    SCOPED_TRACE(::testing::Message() << '"' << c.field << '"');
    int v = 99;
    EXPECT_EQ(read_int(c.field, v), c.why);
    EXPECT_FALSE(parse_int(c.field, v));
    EXPECT_EQ(v, 99);
  }
}

// The fast conversion must round every text as the C library does: random mantissas of 1 to 30
// digits with exponents across the whole range (subnormals, overflow, exact halfway points of
// 17-digit doubles and 9-digit floats among them), bit for bit.
TEST(ParseReal, RoundsEveryTextAsTheCLibraryDoes) {
  // The fixed seed makes a failing text come up again on the next run.
  std::mt19937_64 random(20261226);
  // These sit at the edges of the formats: the smallest subnormals and about half of them, the
  // largest finite values and texts just above them, and exact ties. For example, 16777217 is 2^24
  // + 1, halfway between two floats, and goes to the even 16777216.
  std::vector<std::string> texts = {"4.9406564584124654e-324", "2.4703282292062327e-324",
                                    "1.7976931348623157e308",  "1.7976931348623158e308",
                                    "3.4028235e38",            "3.4028236e38",
                                    "1.40129846e-45",          "7.006492e-46",
                                    "9007199254740993",        "16777217"};
  for (int k = 0; k < 20000; ++k) {
    const int digits = 1 + static_cast<int>(random() % 30);
    std::string mantissa;
    for (int d = 0; d < digits; ++d) mantissa.push_back(static_cast<char>('0' + random() % 10));
    // The point may fall before the first digit or after the last. At least one digit is always
    // present, so the text stays within the grammar.
    const int point = static_cast<int>(random() % (digits + 1));
    mantissa.insert(static_cast<std::size_t>(point), ".");
    const int exponent = static_cast<int>(random() % 700) - 350;
    texts.push_back((random() % 2 ? "-" : "") + mantissa + "e" + std::to_string(exponent));
    // The midpoint between a random double and the next one, written exactly enough to tie.
    const double a = std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 200) - 100);
    char tie[64];
    std::snprintf(tie, sizeof tie, "%.25e", a + (std::nextafter(a, HUGE_VAL) - a) / 2);
    texts.push_back(tie);
  }
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    double d = 0.0;
    float f = 0.0f;
    ASSERT_TRUE(parse_double(text, d));
    ASSERT_TRUE(parse_float(text, f));
    const double library_d = std::strtod(text.c_str(), nullptr);
    const float library_f = std::strtof(text.c_str(), nullptr);
    // Comparing bytes also tells -0.0 from 0.0, which matters for negative texts that underflow.
    EXPECT_EQ(std::memcmp(&d, &library_d, sizeof d), 0);
    EXPECT_EQ(std::memcmp(&f, &library_f, sizeof f), 0);
  }
}

}  // namespace
}  // namespace brelvan
