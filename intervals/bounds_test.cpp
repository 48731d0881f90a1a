/*
 * Checks the marking rule and the wording of its warnings, each from a table of cases. The rule's
 * table runs against one short series and compares the reason bits exactly, with levels placed on
 * a limit and one representable step outside it. The wording tests look for fragments of the
 * sentence, so they fix the names, levels and bounds it mentions but not its full text.
 * mark_unbounded is not exercised here.
 */
#include "intervals/bounds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace brelvan {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The rule at its edges, on a 5-point series (times 1..5, values -0.2..1.1: a spread of 1.3, so
// the levels may lie in [-1.5, 2.4]). A pair (i, j) of it leaves i points on x1's side and
// 6 - j on x2's: (1, j) or (i, 5) pin a level by one point, (2, 4) leaves two on each side.
TEST(UnboundedReasons, TheRuleAtItsEdgesOnAFivePointSeries) {
  const float t[] = {1, 2, 3, 4, 5};
  const float x[] = {0.1f, -0.2f, 0.5f, 1.1f, 0.9f};
  const DataRange range = data_range(t, x, 5);
  EXPECT_EQ(range.tmin, 1.0);
  EXPECT_EQ(range.tmax, 5.0);
  // The expected value is the float widened to double, as data_range does it; the double literal
  // -0.2 is a different number and would fail the exact comparison.
  EXPECT_EQ(range.xmin, double(-0.2f));
  EXPECT_EQ(range.xmax, double(1.1f));
  // Built from the range with the same operations as the rule, so that lo and hi match its limits
  // to the last bit and one nextafter step is enough to cross them.
  const double lo = range.xmin - (range.xmax - range.xmin);
  const double hi = range.xmax + (range.xmax - range.xmin);
  struct Row {
    const char* what;
    int p;
    double bound;
    int side_points;
    bool critical_finite;
    unsigned reasons;
  };
  // The NaN row also passes a side count of 0 and a critical value that is not finite, to show
  // that NaN overrides both. Rows for times with a count of 0 show that the count is ignored
  // there. The span is 5 - 1 = 4, so a duration of 4.0 passes and 4.5 does not.
  const Row rows[] = {
      {"x1 with t1 at the first point", 1, 0.0, 1, true, kFewPoints},
      {"x2 with t2 at the last point", 3, 0.9, 1, true, kFewPoints},
      {"x1 with two points on its side", 1, 0.0, 2, true, 0},
      {"a level at the lower limit", 1, lo, 2, true, 0},
      {"a level just below it", 1, std::nextafter(lo, -kInf), 2, true, kBeyondData},
      {"a level at the upper limit", 3, hi, 2, true, 0},
      {"a level just above it", 3, std::nextafter(hi, kInf), 2, true, kBeyondData},
      {"an infinite critical value", 1, -kInf, 3, false, kUnreachable | kBeyondData},
      {"every reason", 3, 1e5, 1, false, kFewPoints | kUnreachable | kBeyondData},
      {"a bound that is not a number", 1, kNaN, 0, false, 0},
      {"t1 at the first time", 0, 1.0, 0, true, 0},
      {"t1 before it", 0, 0.5, 2, true, kBeyondData},
      {"t2 at the last time, the side not counted", 2, 5.0, 0, true, 0},
      {"the midpoint after it", 5, 5.5, 2, true, kBeyondData},
      {"a duration of 0", 4, 0.0, 2, true, 0},
      {"a negative duration", 4, -0.5, 2, true, kBeyondData},
      {"the duration of the span", 4, 4.0, 2, true, 0},
      {"a duration longer than the span", 4, 4.5, 2, true, kBeyondData},
      {"an unreachable time", 2, 3.0, 2, false, kUnreachable},
  };
  for (const Row& r : rows)
    EXPECT_EQ(unbounded_reasons(r.p, r.bound, range, r.side_points, r.critical_finite), r.reasons)
        << r.what;
}

// One sentence per parameter that names it, the levels and the bounds; none without a reason.
TEST(UnboundedWarnings, NameTheParameterTheLevelsTheBoundsAndTheReasons) {
  struct Row {
    int p;
    BoundReasons r95, r90;
    std::vector<std::string> words;  // empty: no sentence
  };
  // In the x2 row the 95 % interval has a reason at each bound and the 90 % interval at its lower
  // one. Both levels are therefore named, the verbs turn plural, and the clauses for kFewPoints
  // and kBeyondData both appear.
  const Row rows[] = {
      {1, {kFewPoints, 0}, {0, 0},
       {"The calibrated 95 % interval of x1 is not bounded by the data: ", "at or before t1",
        "Its lower bound is given as unbounded."}},
      {3, {kBeyondData, kFewPoints}, {kBeyondData, 0},
       {"The calibrated 95 % and 90 % intervals of x2 are", "at or after t2",
        "they reach beyond the range of the data by more than their spread",
        "Their lower and upper bounds are given as unbounded."}},
      {4, {0, 0}, {0, kUnreachable},
       {"The calibrated 90 % interval of duration is", "not finite",
        "Its upper bound is given as unbounded."}},
      {0, {0, 0}, {0, 0}, {}},
  };
  for (const Row& r : rows) {
    const std::string s = unbounded_interval_warning(r.p, r.r95, r.r90);
    if (r.words.empty()) {
      EXPECT_EQ(s, "");
    }
    for (const std::string& w : r.words)
      EXPECT_NE(s.find(w), std::string::npos) << w << " in " << s;
  }
  // Positions 0 and 3 are the 2.5 % and 97.5 % percentiles; two marked entries are joined by "and"
  // and take the plural.
  const unsigned two[4] = {kBeyondData, 0, 0, kBeyondData};
  const std::string s = unbounded_percentile_warning(1, two);
  // rfind with position 0 can match only at the start, so this tests how the sentence begins.
  EXPECT_EQ(s.rfind("The bootstrap's 2.5 % and 97.5 % percentiles of x1 are not bounded", 0), 0u)
      << s;
  EXPECT_NE(s.find("They are given as unbounded."), std::string::npos) << s;
  const unsigned none[4] = {};
  EXPECT_EQ(unbounded_percentile_warning(1, none), "");
}

}  // namespace
}  // namespace brelvan
