#include "console/format.h"

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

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
      {4, 3, -0.5, "****"},
      {4, 3, 1.5, "****"},
      // rounding of the exact binary value: halves go to even, near-halves go their own way
      {4, 1, 0.25, " 0.2"},
      {4, 1, 0.75, " 0.8"},
      {5, 2, 0.125, " 0.12"},
      {5, 2, 0.375, " 0.38"},
      {4, 1, 0.35, " 0.3"},  // 0.34999999999999997779...
      {9, 3, -9999.9995, "-9999.999"},  // -9999.99949999999989...
      {9, 3, -9999.9996, "*********"},  // -10000.000 needs 10 characters
      {20, 10, static_cast<double>(0.1f), "        0.1000000015"},
      // too wide
      {20, 10, 1e10, "********************"},
      {20, 10, -123456789.0, "********************"},
      {20, 10, 1e300, "********************"},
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

TEST(Screen, WritesFreeFormLinesEmptyLinesAndFiftyLineClears) {
  std::ostringstream out;
  say(out, "Left boundary:");
  empty_line(out);
  clear_screen(out);
  EXPECT_EQ(out.str(), " Left boundary:\n\n" + std::string(50, '\n'));
}

}  // namespace
}  // namespace brelvan
