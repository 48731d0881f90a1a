/*
 * Checks the change-point search from its input to its output file. Typed bounds are turned into
 * an index rectangle, the serpentine walk over that rectangle is replayed point by point, and both
 * search functions are run on the same data and held to the same expectations. The expected
 * optimum comes from a separate solver that builds the normal equations afresh for each pair, so
 * it shares no running sums with the search. Candidate pairs are 1-based indices throughout, while
 * the vectors are 0-based, hence the many "- 1" subscripts.
 */
#include "regression/search.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "regression/ramp.h"
#include "regression/serpentine.h"
#include "tests/support/near.h"
#include "tests/support/tempdir.h"

namespace brelvan {
namespace {

using testing::InTempDir;
using testing::kFloatRel;
using testing::near;
using testing::read_lines;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// The winning pair's sum of squares may exceed the smallest one found by a plain 2x2 solve only
// by the difference between two roundings of the same number.
constexpr double kBestSsqRel = 1e-9;
// Levels returned as floats against the double solution of the normal equations.
constexpr double kLevelRel = 1e-5;

// ---------------------------------------------------------------------------------------------
// The rectangle

struct RectCase {
  const char* what;
  float t1l, t1r, t2l, t2r;
  RectangleFault fault;  // none: accepted
  // Compared only when fault is none; refused cases leave it empty and it is not read.
  SrchI want;
};

TEST(SearchRectangle, ClampsMapsCollapsesAndRefusesNamingWhy) {
  // Each time equals its own 1-based index, so expected indices can be read off the bounds: 4.5 as
  // an upper bound maps down to 4, as a lower bound up to 5.
  const std::vector<float> t = {1, 2, 3, 4, 5, 6, 7, 8};
  const int n = static_cast<int>(t.size());
  using F = RectangleFault;
  // Two cases that end in ranges_cross: all zeros clamp to 1 and map to 1, 1, 1, 1, while 20 and
  // 30 clamp to 8 and map to 8, 8, 8, 8. Either way i1l < i2r fails, since t2 must lie strictly
  // after t1.
  const RectCase cases[] = {
      {"all zero before the first time", 0, 0, 0, 0, F::ranges_cross, {}},
      {"both ranges the whole interval", -100, 100, -100, 100, F::none, {1, 8, 1, 8}},
      {"bounds on data times", 2, 4, 5, 7, F::none, {2, 4, 5, 7}},
      {"bounds between data times", 1.5f, 4.5f, 4.5f, 7.5f, F::none, {2, 4, 5, 7}},
      {"single values between times fix t1 before and t2 after", 2.5f, 2.5f, 5.5f, 5.5f,
       F::none, {2, 2, 6, 6}},
      {"single values on data times", 3, 3, 6, 6, F::none, {3, 3, 6, 6}},
      {"t1 range between two neighbouring times is empty", 2.2f, 2.8f, 5, 7, F::t1_empty, {}},
      {"t2 range between two neighbouring times is empty", 2, 4, 5.2f, 5.8f, F::t2_empty, {}},
      {"t1 range typed backwards", 4, 2, 5, 7, F::t1_reversed, {}},
      {"t2 range typed backwards", 2, 4, 7, 5, F::t2_reversed, {}},
      {"an empty t1 range is named before a backwards t2 range", 2.2f, 2.8f, 7, 5, F::t1_empty,
       {}},
      {"both ranges beyond the last time collapse onto it and cross", 20, 30, 20, 30,
       F::ranges_cross, {}},
      {"t2 range ends at the first admissible t1", 4, 6, 1, 4, F::ranges_cross, {}},
      {"t2 range ends one after the first t1", 4, 6, 1, 5, F::none, {4, 6, 1, 5}},
      {"t1l is not a number", kNaN, 4, 5, 7, F::not_a_number, {}},
      {"t1r is not a number", 2, kNaN, 5, 7, F::not_a_number, {}},
      {"t2l is not a number", 2, 4, kNaN, 7, F::not_a_number, {}},
      {"t2r is not a number", 2, 4, 5, kNaN, F::not_a_number, {}},
      {"infinite bounds clamp to the ends", -INFINITY, INFINITY, -INFINITY, INFINITY, F::none,
       {1, 8, 1, 8}},
  };
  for (const RectCase& c : cases) {
    SCOPED_TRACE(c.what);
    SrchT st;
    SrchI si;
    ASSERT_EQ(rectangle_fault(t.data(), n, c.t1l, c.t1r, c.t2l, c.t2r, st, si), c.fault);
    // This second call refills st and si from the same bounds, so the indices compared below are
    // the ones search_rectangle hands to its callers.
    ASSERT_EQ(search_rectangle(t.data(), n, c.t1l, c.t1r, c.t2l, c.t2r, st, si),
              c.fault == F::none);
    if (c.fault != F::none) continue;
    EXPECT_EQ(si.i1l, c.want.i1l);
    EXPECT_EQ(si.i1r, c.want.i1r);
    EXPECT_EQ(si.i2l, c.want.i2l);
    EXPECT_EQ(si.i2r, c.want.i2r);
  }
  SrchT st;
  SrchI si;
  // The count passed is 1 although the vector holds eight times; the function returns on the count
  // before it looks at a bound.
  EXPECT_EQ(rectangle_fault(t.data(), 1, -100, 100, -100, 100, st, si), F::too_few_points);
}

// 5 and 99 lie outside the data and move to 10 and 40, while 25 and 15 fall between times and must
// be stored as typed: only the indices snap to data points, here 1, 2, 2, 4.
TEST(SearchRectangle, StoresTheClampedBounds) {
  const std::vector<float> t = {10, 20, 30, 40};
  SrchT st;
  SrchI si;
  ASSERT_TRUE(search_rectangle(t.data(), 4, 5, 25, 15, 99, st, si));
  EXPECT_EQ(st.t1l, 10.0f);
  EXPECT_EQ(st.t1r, 25.0f);
  EXPECT_EQ(st.t2l, 15.0f);
  EXPECT_EQ(st.t2r, 40.0f);
}

// ---------------------------------------------------------------------------------------------
// The walk

// Follows the walk with the segment of every point, checking that each move starts where the
// point is and that every visited candidate sees exactly its own segments.
std::vector<std::pair<int, int>> walk(const SrchI& r, int n) {
  std::vector<std::pair<int, int>> visited;
  // One element more than there are points, so that the 1-based k indexes directly; element 0 is
  // not used.
  std::vector<Segment> seg(n + 1);
  // The starting state is that of the candidate (i1l, i2r), because serpentine visits it first
  // without announcing any move. A search has to initialise its sums for the same pair.
  for (int k = 1; k <= n; ++k)
    seg[k] = k <= r.i1l ? Segment::left : k < r.i2r ? Segment::middle : Segment::right;
  serpentine(
      r,
      [&](int k, Segment from, Segment to) {
        EXPECT_EQ(seg[k], from) << "point " << k;
        seg[k] = to;
      },
      [&](int i, int j) {
        // Looks at all n points and not just the moved one, so a move that was left out shows up
        // at the next visit.
        for (int k = 1; k <= n; ++k) {
          const Segment want = k <= i ? Segment::left : k < j ? Segment::middle : Segment::right;
          EXPECT_EQ(seg[k], want) << "point " << k << " at (" << i << ", " << j << ")";
        }
        visited.emplace_back(i, j);
        return true;
      });
  return visited;
}

TEST(Serpentine, VisitsEveryAdmissiblePairOnceInRowOrder) {
  const int n = 12;
  // Besides the full square there are overlapping and disjoint ranges, a single pair, a fixed t1
  // and a fixed t2. In {5, 11, 1, 8} the t2 range begins before t1, so the rows stop at j = 6 and
  // hold 3, 2 and 1 pairs.
  const SrchI rects[] = {{1, 12, 1, 12}, {3, 7, 5, 10}, {2, 9, 2, 9}, {4, 4, 9, 9},
                         {1, 3, 10, 12}, {5, 11, 1, 8}, {6, 6, 1, 12}, {1, 11, 12, 12}};
  for (const SrchI& r : rects) {
    SCOPED_TRACE(::testing::Message() << r.i1l << " " << r.i1r << " " << r.i2l << " " << r.i2r);
    const auto visited = walk(r, n);
    std::set<std::pair<int, int>> want;
    for (int j = std::max(r.i1l + 1, r.i2l); j <= r.i2r; ++j)
      for (int i = r.i1l; i <= std::min(r.i1r, j - 1); ++i) want.emplace(i, j);
    // The set drops repeats, so equal sets show that no pair is missing or foreign, and the size
    // of the vector then shows that none was visited twice.
    const std::set<std::pair<int, int>> distinct(visited.begin(), visited.end());
    EXPECT_EQ(distinct, want);
    EXPECT_EQ(visited.size(), want.size());
    ASSERT_FALSE(visited.empty());
    EXPECT_EQ(visited.front(), std::make_pair(r.i1l, r.i2r));
    for (size_t m = 1; m < visited.size(); ++m) {
      const auto [pi, pj] = visited[m - 1];
      const auto [i, j] = visited[m];
      if (j == pj) {
        // Inside a row i moves by one, upwards in rows i2r, i2r - 2, ...
        EXPECT_EQ(i - pi, (r.i2r - j) % 2 == 0 ? 1 : -1) << "at " << m;
      } else {
        EXPECT_EQ(j, pj - 1) << "at " << m;
        // Changing rows may lower i by at most one. In the full rectangle of 12 points row 12 ends
        // at i = 11, but row 11 allows only i <= 10, so i steps down together with j; when the
        // next row starts where the last one ended, i stays.
        EXPECT_TRUE(i == pi || i == pi - 1) << "at " << m;
      }
    }
  }
}

// With n = 4 the rows j = 4, 3, 2 hold 3, 2 and 1 pairs, which is 6 = (16 - 4) / 2.
TEST(Serpentine, FullRectangleHasHalfOfNSquaredMinusNCandidates) {
  for (const int n : {4, 5, 30}) {
    EXPECT_EQ(static_cast<int>(walk(SrchI{1, n, 1, n}, n).size()), (n * n - n) / 2);
  }
}

// ---------------------------------------------------------------------------------------------
// The search

using RfitFn = void (*)(const float*, const float*, const float*, int, const SrchI&, float&,
                        float&, float&, float&, float&);

struct Variant {
  const char* name;
  RfitFn fn;
};
// rfit is overloaded; the type of the fn field selects the form without the stats argument.
const Variant kVariants[] = {{"reference", rfit_reference}, {"rfit", rfit}};

struct Result {
  float t1, x1, t2, x2, ssq;
};

Result run(RfitFn fn, const std::vector<float>& t, const std::vector<float>& x,
           const std::vector<float>& w, const SrchI& r) {
  Result o{};
  fn(t.data(), x.data(), w.data(), static_cast<int>(t.size()), r, o.t1, o.x1, o.t2, o.x2, o.ssq);
  return o;
}

// The two normal equations solved directly for the pair (i, j) and the sum of squares of that
// solution, all in double.
struct Direct {
  double x1, x2, ssq;
};
Direct solve_pair(const std::vector<float>& t, const std::vector<float>& x,
                  const std::vector<float>& w, int i, int j) {
  const int n = static_cast<int>(t.size());
  const double t1 = t[i - 1], t2 = t[j - 1];
  // Share of x2 in the fitted value at point k, the rest being x1: 0 up to i, 1 from j on, linear
  // in time between. For times 1, 2, 4, 5, 7, 8 and the pair (2, 5), point 3 gets (4 - 2) / (7 -
  // 2) = 0.4.
  auto lambda = [&](int k) {
    if (k <= i) return 0.0;
    if (k >= j) return 1.0;
    return (t[k - 1] - t1) / (t2 - t1);
  };
  double a11 = 0, a12 = 0, a22 = 0, b1 = 0, b2 = 0;
  for (int k = 1; k <= n; ++k) {
    const double l = lambda(k);
    a11 += w[k - 1] * (1 - l) * (1 - l);
    a12 += w[k - 1] * l * (1 - l);
    a22 += w[k - 1] * l * l;
    b1 += w[k - 1] * (1 - l) * x[k - 1];
    b2 += w[k - 1] * l * x[k - 1];
  }
  // Positive for the data used here: weights are at least 0.1, point 1 has share 0 and point n has
  // share 1, so both levels are determined and the division by det is defined.
  const double det = a11 * a22 - a12 * a12;
  Direct d{(b1 * a22 - b2 * a12) / det, (a11 * b2 - a12 * b1) / det, 0};
  // A second pass is needed because the residuals depend on the final levels.
  for (int k = 1; k <= n; ++k) {
    const double l = lambda(k);
    const double r = (1 - l) * d.x1 + l * d.x2 - x[k - 1];
    d.ssq += w[k - 1] * r * r;
  }
  return d;
}

int index_of(const std::vector<float>& t, float v) {
  for (size_t k = 0; k < t.size(); ++k)
    if (t[k] == v) return static_cast<int>(k) + 1;
  // 0 is no valid 1-based index, so a time that is not in the data fails the range assertions of
  // the caller.
  return 0;
}

TEST(Rfit, ReturnsThePairWithTheSmallestSumOfSquares) {
  std::mt19937 rng(2024);
  std::uniform_real_distribution<float> gap(0.05f, 2.0f), noise(-1.0f, 1.0f), wt(0.1f, 5.0f),
      u01(0.0f, 1.0f);
  for (int trial = 0; trial < 40; ++trial) {
    const int n = 4 + trial % 20;
    std::vector<float> t, x, w;
    float tk = -5.0f;
    for (int k = 0; k < n; ++k) {
      // The gap is at least 0.05, which keeps the times strictly increasing, as the index mapping
      // and the division by t2 - t1 require.
      tk += gap(rng);
      t.push_back(tk);
      // A ramp somewhere in the series plus noise, so the best pair is not at the edges only.
      const float ramp = tk < 0 ? 1.0f : tk > 4 ? 3.0f : 1.0f + 0.5f * tk;
      x.push_back(ramp + noise(rng));
      w.push_back(wt(rng));
    }
    SrchT st;
    SrchI r;
    const float span = t.back() - t.front();
    // Random bounds may enclose no data time or leave no pair with t1 before t2, so they are drawn
    // again until the rectangle is accepted. They reach one unit beyond either end of the data to
    // exercise the clamping.
    do {
      float b[4];
      for (float& v : b) v = t.front() - 1.0f + (span + 2.0f) * u01(rng);
      if (b[0] > b[1]) std::swap(b[0], b[1]);
      if (b[2] > b[3]) std::swap(b[2], b[3]);
      // Every fifth trial searches the full rectangle. The times start after -5 and grow by at
      // most 2 over at most 23 points, so they stay well inside -100..100.
      if (trial % 5 == 0) b[0] = -100, b[1] = 100, b[2] = -100, b[3] = 100;
      if (search_rectangle(t.data(), n, b[0], b[1], b[2], b[3], st, r)) break;
    } while (true);

    double best = INFINITY;
    for (int j = std::max(r.i1l + 1, r.i2l); j <= r.i2r; ++j)
      for (int i = r.i1l; i <= std::min(r.i1r, j - 1); ++i)
        best = std::fmin(best, solve_pair(t, x, w, i, j).ssq);

    for (const Variant& v : kVariants) {
      SCOPED_TRACE(::testing::Message() << v.name << " trial " << trial);
      const Result o = run(v.fn, t, x, w, r);
      const int i = index_of(t, o.t1), j = index_of(t, o.t2);
      // These assertions stop the test before solve_pair is given an index outside the rectangle,
      // where 0 would read in front of the vectors.
      ASSERT_GE(i, r.i1l);
      ASSERT_LE(i, r.i1r);
      ASSERT_GE(j, std::max(r.i1l + 1, r.i2l));
      ASSERT_LE(j, r.i2r);
      ASSERT_LT(i, j);
      const Direct d = solve_pair(t, x, w, i, j);
      // Compares sums and not pairs: two pairs may fit almost equally well, and rounding may then
      // favour either one.
      EXPECT_LE(d.ssq, best * (1 + kBestSsqRel));
      EXPECT_TRUE(near(o.ssq, d.ssq, kFloatRel));
      EXPECT_TRUE(near(o.x1, d.x1, kLevelRel, kLevelRel));
      EXPECT_TRUE(near(o.x2, d.x2, kLevelRel, kLevelRel));
    }
  }
}

TEST(Rfit, ASingleCandidateRectangleReturnsItsFit) {
  const std::vector<float> t = {1, 2, 4, 5, 7, 8}, x = {0, 0.5f, 1, 3, 2, 2.5f},
                           w = {1, 2, 1, 0.5f, 1, 1};
  const SrchI r{2, 2, 5, 5};
  // With one candidate no point ever moves, so the fit from directly computed sums must match
  // exactly, without a tolerance.
  SegmentSums s = direct_sums(t.data(), x.data(), w.data(), 6, 2, 5);
  const CandidateFit want =
      candidate_fit(t.data(), x.data(), w.data(), 6, 2, 5, s, s.XL + s.Sx + s.XR);
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.name);
    const Result o = run(v.fn, t, x, w, r);
    EXPECT_EQ(o.t1, 2.0f);
    EXPECT_EQ(o.t2, 7.0f);
    EXPECT_EQ(o.x1, float(want.x1));
    EXPECT_EQ(o.x2, float(want.x2));
    EXPECT_EQ(o.ssq, float(want.ssq));
  }
}

TEST(Rfit, TheFirstCandidateWinsWhenAllTie) {
  // All values zero: every level and residual is a zero, every sum of squares exactly 0.
  const std::vector<float> t = {1, 2, 3, 4, 5, 6, 7}, x(7, 0.0f), w = {1, 3, 2, 1, 5, 1, 2};
  for (const SrchI r : {SrchI{1, 7, 1, 7}, SrchI{2, 5, 3, 6}}) {
    for (const Variant& v : kVariants) {
      SCOPED_TRACE(v.name);
      const Result o = run(v.fn, t, x, w, r);
      // The first candidate is (i1l, i2r), and a later sum of 0 is not strictly smaller than 0.
      // For {2, 5, 3, 6} the answer is therefore t1 = 2 and t2 = 6.
      EXPECT_EQ(o.t1, t[r.i1l - 1]);
      EXPECT_EQ(o.t2, t[r.i2r - 1]);
      EXPECT_EQ(o.ssq, 0.0f);
    }
  }
}

TEST(Rfit, OfTiedPairsTheOneMetFirstInTheSerpentineWins) {
  // A step 0 -> 1 between t = 4 and t = 5, with a weightless point at 4.5: the pairs
  // (4, 4.5), (4, 5) and (4.5, 5) all fit exactly (sum 0, every operation exact). Rows run
  // from t2 = 8 down; the row of t2 = 5 is the fourth, so it runs downwards and meets (4.5, 5)
  // first; an index-order search would pick (4, 4.5) or (4, 5).
  const std::vector<float> t = {1, 2, 3, 4, 4.5f, 5, 6, 7, 8},
                           x = {0, 0, 0, 0, 0.25f, 1, 1, 1, 1},
                           w = {1, 1, 1, 1, 0, 1, 1, 1, 1};
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.name);
    const Result o = run(v.fn, t, x, w, SrchI{1, 9, 1, 9});
    EXPECT_EQ(o.t1, 4.5f);
    EXPECT_EQ(o.t2, 5.0f);
    EXPECT_EQ(o.x1, 0.0f);
    EXPECT_EQ(o.x2, 1.0f);
    EXPECT_EQ(o.ssq, 0.0f);
  }
}

// A comparison with a value that is not a number is false, so c.ssq < best.ssq cannot succeed once
// the first sum is one, however good the later fits are.
TEST(Rfit, ANotANumberFirstCandidateIsNeverReplaced) {
  // Equal times at the first candidate's change points (1, 4) make its sum not a number; the
  // times are out of order so that every later candidate has a finite one.
  const std::vector<float> t = {1, 2, 3, 1, 5}, x = {0, 1, 0, 1, 2}, w = {1, 1, 1, 1, 1};
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.name);
    const Result o = run(v.fn, t, x, w, SrchI{1, 3, 1, 4});
    EXPECT_EQ(o.t1, 1.0f);
    EXPECT_EQ(o.t2, 1.0f);
    EXPECT_TRUE(std::isnan(o.ssq));
  }
}

// ---------------------------------------------------------------------------------------------
// The rectangle file

class Srchwr : public InTempDir {};

// The four bounds differ from each other so that a swapped column would show; only the fifth
// column changes between the rows, from xmin to xmax.
TEST_F(Srchwr, WritesTheBoundsAgainstBothEndsOfTheDataRange) {
  srchwr(SrchT{10, 20, 30, 40}, Xbound{-1, 2});
  // One blank, then each number right-aligned in 20 characters followed by one blank.
  auto row = [](std::vector<std::string> fields) {
    // A field may have at most 20 characters, since the unsigned difference 20 - f.size() would
    // wrap around for a longer one.
    std::string line = " ";
    for (const std::string& f : fields) line += std::string(20 - f.size(), ' ') + f + " ";
    return line;
  };
  const std::vector<std::string> want = {
      row({"10.0000000000", "20.0000000000", "30.0000000000", "40.0000000000", "-1.0000000000"}),
      row({"10.0000000000", "20.0000000000", "30.0000000000", "40.0000000000", "2.0000000000"})};
  EXPECT_EQ(read_lines("2.tmp"), want);
}

}  // namespace
}  // namespace brelvan
