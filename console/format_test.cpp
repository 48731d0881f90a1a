#include "console/format.h"

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "console/screen.h"

namespace brelvan {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct RealCase {
  int w, d;
  double v;
  const char* expected;
};

// Expected texts are worked out by hand from the exact binary value of each argument.
TEST(RealField, WritesEachValueAsItsLayoutSays) {
  const RealCase cases[] = {
      // fits, right-aligned
      {9, 3, 1.5, "    1.500"},
      {9, 3, 0.0, "    0.000"},
      {9, 3, -2.25, "   -2.250"},
      {20, 10, 123456789.0, "123456789.0000000000"},
      {9, 3, 99999.999, "99999.999"},
      // leading zero while there is room, dropped when only that makes it fit
      {5, 3, 0.5, "0.500"},
      {4, 3, 0.5, ".500"},
      {6, 3, -0.5, "-0.500"},
      {5, 3, -0.5, "-.500"},
      {4, 3, 1.5, "1.50"},  // when dropping the zero is not enough, a decimal goes
      // rounding of the exact binary value: halves go to even, near-halves go their own way
      {4, 1, 0.25, " 0.2"},
      {4, 1, 0.75, " 0.8"},
      {5, 2, 0.125, " 0.12"},
      {5, 2, 0.375, " 0.38"},
      {4, 1, 0.35, " 0.3"},  // 0.34999999999999997779...
      {9, 3, -9999.9995, "-9999.999"},  // -9999.99949999999989...
      {9, 3, -9999.9996, "-10000.00"},  // -10000.000 needs 10 characters
      {20, 10, static_cast<double>(0.1f), "        0.1000000015"},
      // too wide for the decimals: the width stays and decimals go, the last first, each time
      // rounded afresh from the exact value, down to none with the point
      {9, 3, 100000.0, "100000.00"},
      {9, 3, 110977.0, "110977.00"},
      {9, 3, 99999.9996, "100000.00"},
      {9, 3, -99999.5, "-99999.50"},
      {9, 3, 1234567.25, "1234567.2"},  // a half goes to even
      {9, 3, 1234567.75, "1234567.8"},
      {9, 3, 1234567.3451, "1234567.3"},  // not .4, as rounding the text .35 again would give
      {9, 3, 9999999.96, "10000000."},   // 10000000.0 takes the last decimal as well
      {9, 3, 12345678.0, "12345678."},
      {9, 3, -1234567.0, "-1234567."},
      {20, 10, 1e10, "10000000000.00000000"},
      {20, 10, -123456789.0, "-123456789.000000000"},
      {20, 10, static_cast<double>(1e19f), "9999999980506447872."},
      {4, 3, -0.5, "-.50"},  // at each count of decimals the leading zero may still give way
      {3, 3, -0.5, "-.5"},
      {2, 3, 0.25, ".2"},
      // too wide even without decimals
      {9, 3, 123456789.0, "*********"},
      {9, 3, -12345678.0, "*********"},
      {9, 3, 99999999.6, "*********"},  // rounds to 100000000.
      {20, 10, static_cast<double>(1e20f), "********************"},
      {20, 10, 1e300, "********************"},
      {2, 3, -0.5, "**"},
      // negative values that round to zero, and negative zero, keep the minus
      {9, 3, -0.0001, "   -0.000"},
      {20, 10, -0.0, "       -0.0000000000"},
      {5, 3, -0.0, "-.000"},
      // not-a-number and infinities
      {9, 3, kNaN, "      NaN"},
      {3, 1, kNaN, "NaN"},
      {2, 1, kNaN, "**"},
      {9, 3, kInf, " Infinity"},
      {8, 3, kInf, "Infinity"},
      {7, 3, kInf, "    Inf"},
      {3, 1, kInf, "Inf"},
      {2, 1, kInf, "**"},
      {10, 3, -kInf, " -Infinity"},
      {9, 3, -kInf, "-Infinity"},
      {8, 3, -kInf, "    -Inf"},
      {4, 1, -kInf, "-Inf"},
      {3, 1, -kInf, "***"},
      // no decimals: the point still stands
      {4, 0, 3.0, "  3."},
      {4, 0, 2.5, "  2."},
  };
  for (const RealCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "real(" << c.w << "," << c.d << "," << c.v << ")");
    const std::string s = real(c.w, c.d, c.v);
    EXPECT_EQ(s, c.expected);
    EXPECT_EQ(s.size(), static_cast<size_t>(c.w));
  }
}

// The field as the C library alone writes it: "%#.*f" at d decimals, then d - 1, ... 0, the
// first text that fits (the leading zero of |v| < 1 may give way), else asterisks. Finite v only.
std::string library_field(int w, int d, double v) {
  for (int k = d; k >= 0; --k) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%#.*f", k, v);
    std::string s = buf;
    if (static_cast<int>(s.size()) > w && k > 0) {
      const size_t zero = s[0] == '-' ? 1 : 0;
      if (s.compare(zero, 2, "0.") == 0) s.erase(zero, 1);
    }
    if (static_cast<int>(s.size()) <= w) return std::string(w - s.size(), ' ') + s;
  }
  return std::string(w, '*');
}

// The layouts the program writes, then one more drawn per value from a wider set.
constexpr int kLayouts[][2] = {{20, 10}, {9, 3}, {6, 4}};

void expect_library_text(double v, std::mt19937_64& rng, int& checked) {
  if (!std::isfinite(v)) return;
  for (const auto& wd : kLayouts) {
    const std::string expected = library_field(wd[0], wd[1], v);
    ASSERT_EQ(real(wd[0], wd[1], v), expected)
        << std::hexfloat << v << " in " << wd[0] << "." << wd[1];
    // The table writer, after text already in the string, gives the same characters.
    std::string row = "#";
    FieldWriter(row).real(wd[0], wd[1], v);
    ASSERT_EQ(row, "#" + expected) << std::hexfloat << v << " appended in " << wd[0] << "."
                                   << wd[1];
  }
  const int w = static_cast<int>(rng() % 24) + 1;
  const int d = static_cast<int>(rng() % 13);
  ASSERT_EQ(real(w, d, v), library_field(w, d, v)) << std::hexfloat << v << " in " << w << "." << d;
  ++checked;
}

TEST(RealField, WritesEveryFloatAsTheLibraryDoes) {
  std::mt19937_64 rng(20261222);
  int checked = 0;
  // Random bit patterns: every exponent of the float range, subnormals included.
  for (int i = 0; i < 60000; ++i) {
    const float f = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
    expect_library_text(f, rng, checked);
    if (::testing::Test::HasFatalFailure()) return;
  }
  // Floats of ordinary sizes, where the fields fit, more densely.
  std::uniform_real_distribution<float> moderate(-2e5f, 2e5f);
  for (int i = 0; i < 60000; ++i) {
    const float f = moderate(rng);
    expect_library_text(f, rng, checked);
    expect_library_text(f * 1e-6f, rng, checked);
    if (::testing::Test::HasFatalFailure()) return;
  }
  // Exact halves at k decimals are the odd multiples of 2^-(k+1); each with its neighbours.
  for (int k = 0; k <= 12; ++k) {
    for (int i = 0; i < 2000; ++i) {
      const std::uint32_t odd = static_cast<std::uint32_t>(rng() % (1u << 24)) | 1u;
      const int shift = static_cast<int>(rng() % 24);  // halves of larger values as well
      const float tie = std::ldexp(static_cast<float>(odd >> shift), -(k + 1));
      for (float f : {tie, std::nextafter(tie, 0.0f), std::nextafter(tie, 1e30f), -tie})
        expect_library_text(f, rng, checked);
    }
    if (::testing::Test::HasFatalFailure()) return;
  }
  // Around powers of ten and the halves below them, where a carry adds a digit and a field
  // stops fitting.
  for (int j = -12; j <= 20; ++j) {
    for (int k = 0; k <= 10; ++k) {
      const float centre = static_cast<float>(std::pow(10.0, j) - 0.5 * std::pow(10.0, -k));
      float up = centre, down = centre;
      for (int step = 0; step < 8; ++step) {
        for (float f : {up, down, -up, -down}) expect_library_text(f, rng, checked);
        up = std::nextafter(up, 1e38f);
        down = std::nextafter(down, -1e38f);
      }
    }
    if (::testing::Test::HasFatalFailure()) return;
  }
  // The ends of the range the fast writer covers, and zeros.
  for (float f : {0x1p63f, std::nextafter(0x1p63f, 0.0f), 0x1p-149f, 0x1p-126f, 0.0f, -0.0f,
                  std::numeric_limits<float>::max(), 1.0f, -1.0f, 0.5f})
    expect_library_text(f, rng, checked);
  EXPECT_GT(checked, 200000);
}

TEST(RealField, WritesDoublesThatAreNoFloatsAsTheLibraryDoes) {
  std::mt19937_64 rng(7);
  int checked = 0;
  std::uniform_real_distribution<double> moderate(-2e9, 2e9);
  for (int i = 0; i < 4000; ++i) expect_library_text(std::bit_cast<double>(rng()), rng, checked);
  for (int i = 0; i < 20000; ++i) {
    expect_library_text(moderate(rng), rng, checked);
    expect_library_text(moderate(rng) * 1e-9, rng, checked);
    if (::testing::Test::HasFatalFailure()) return;
  }
  // Exact halves at k decimals with the full 53-bit mantissa (the running means of the smoothed
  // files are doubles), and their neighbours; the shift reaches past 64 bits below the point.
  for (int k = 0; k <= 10; ++k) {
    for (int i = 0; i < 500; ++i) {
      const std::uint64_t odd = (rng() >> 11) | 1u;
      const int shift = static_cast<int>(rng() % 53);
      const double tie = std::ldexp(static_cast<double>(odd >> shift), -(k + 1));
      for (double v : {tie, std::nextafter(tie, 0.0), std::nextafter(tie, 1e300), -tie,
                       std::ldexp(tie, -40)})
        expect_library_text(v, rng, checked);
    }
    if (::testing::Test::HasFatalFailure()) return;
  }
  // The ends of the range the fast writer covers.
  for (double v : {0x1p63, std::nextafter(0x1p63, 0.0), 0x1p53 - 0.5, 0x1p-1074, 0x1p-1022,
                   -0x1p-80, 0x1p-88, 9223372036854775.5})
    expect_library_text(v, rng, checked);
  EXPECT_GT(checked, 60000);
}

TEST(RealField, FollowsTheRoundingModeInForce) {
  const int saved = std::fegetround();
  for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    ASSERT_EQ(std::fesetround(mode), 0);
    std::string table;
    FieldWriter rows(table);  // reads the mode now in force
    std::string expected;
    for (float f : {0.1f, -0.1f, 2.5f, 1234567.25f, 0x1p-30f}) {
      EXPECT_EQ(real(20, 10, f), library_field(20, 10, f)) << mode << " " << f;
      EXPECT_EQ(real(9, 0, f), library_field(9, 0, f)) << mode << " " << f;
      rows.real(20, 10, f);
      expected += library_field(20, 10, f);
    }
    EXPECT_EQ(table, expected) << mode;
  }
  std::fesetround(saved);
  EXPECT_EQ(real(4, 0, 2.5), "  2.");  // back in the default mode, halves go to even again
}

struct IntCase {
  int w, m;  // m < 0: no minimum number of digits
  long long v;
  const char* expected;
};

TEST(IntegerField, RightAlignsZeroPadsAndFillsWithAsterisksWhenTooWide) {
  const IntCase cases[] = {
      {5, -1, 42, "   42"},
      {8, -1, 0, "       0"},
      {2, -1, -5, "-5"},
      {1, -1, -5, "*"},
      {3, -1, 1234, "***"},
      {10, -1, 2147483647, "2147483647"},
      {4, 4, 10, "0010"},
      {3, 2, 5, " 05"},
      {6, 4, -10, " -0010"},
      {4, 4, -10, "****"},
      {4, 2, 12345, "****"},
      {3, 1, 123, "123"},
  };
  for (const IntCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "integer(" << c.w << "," << c.m << "," << c.v << ")");
    EXPECT_EQ(c.m < 0 ? integer(c.w, c.v) : integer(c.w, c.m, c.v), c.expected);
  }
}

TEST(Blanks, AreThatManySpaces) {
  EXPECT_EQ(blanks(3), "   ");
  EXPECT_EQ(blanks(0), "");
}

TEST(Shortest, QuotesTheFewestDigitsThatReadBackAsTheSameNumber) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::pair<float, const char*> floats[] = {
      {0.1f, "0.1"},           {1e-30f, "1e-30"}, {11573.0f, "11573"},
      {1234567.25f, "1234567.2"}, {-0.0f, "-0"},  {inf, "inf"},
      {-inf, "-inf"},          {std::nanf(""), "nan"}};
  for (const auto& [v, text] : floats) EXPECT_EQ(shortest(v), text);
  // A double keeps the digits a float would drop.
  EXPECT_EQ(shortest(0.1), "0.1");
  EXPECT_EQ(shortest(double(0.1f)), "0.10000000149011612");

  std::mt19937 gen(7);
  for (int k = 0; k < 10000; ++k) {
    const float f = std::bit_cast<float>(static_cast<std::uint32_t>(gen()));
    if (!std::isfinite(f)) continue;
    EXPECT_EQ(std::strtof(shortest(f).c_str(), nullptr), f) << shortest(f);
    const double d = std::bit_cast<double>((std::uint64_t(gen()) << 32) | gen());
    if (std::isfinite(d)) {
      EXPECT_EQ(std::strtod(shortest(d).c_str(), nullptr), d) << shortest(d);
    }
  }
}

TEST(Screen, WritesFreeFormLinesEmptyLinesAndFiftyLineClears) {
  std::ostringstream out;
  say(out, "Left boundary:");
  empty_line(out);
  clear_screen(out);
  EXPECT_EQ(out.str(), " Left boundary:\n\n" + std::string(50, '\n'));
}

}  // namespace
}  // namespace brelvan
