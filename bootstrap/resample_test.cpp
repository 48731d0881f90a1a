/*
 * Pins the random generator to known states and the block resampling to index sequences rebuilt
 * from single ran7 steps. A second generator with the same seed replays the draws a resample
 * should take, and equal states at the end show that n were consumed. That count matters because
 * the bootstrap loop jumps to later resamples by multiples of it. The block length rule is checked
 * separately, through a table of persistence times and limits.
 */
#include "bootstrap/resample.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace brelvan {
namespace {

// The index rule restated for the tests: one draw, rounded to float, scaled to 1..m.
int expected_index(Ran7no& gen, int m) {
  double u = 0.0;
  ran7(gen, u);
  // The first draw from the seed, 0.29796, with m = 8 gives 2.38, cut to 2, plus 1 = 3. The limit
  // to m that bootm applies when the float rounds up to 1 is not repeated here.
  return static_cast<int>(static_cast<double>(static_cast<float>(u)) * m) + 1;
}

Ran7no seeded() { return Ran7no{kBootstrapSeed}; }

TEST(Ran7, GivesTheKnownFirstStatesFromTheSeed) {
  Ran7no gen = seeded();
  // For the first state, 16807 * 286761062 = 4819593169034 holds the modulus 2244 times and leaves
  // 639865166. Whole numbers of this size are exact in double, so the states can be compared
  // exactly.
  const double states[] = {639865166.0, 1763224433.0, 1386200478.0, 1968831090.0,
                           1716096654.0};
  double u = 0.0;
  for (double expected : states) {
    ran7(gen, u);
    EXPECT_EQ(gen.state, expected);
    EXPECT_EQ(u, expected / 2147483647.0);
  }
}

TEST(Ran7, FirstUniformNumberIsTheKnownValue) {
  Ran7no gen = seeded();
  double u = 0.0;
  ran7(gen, u);
  // The constant is given to ten decimals, so the tolerance only has to cover its rounding.
  EXPECT_NEAR(u, 0.2979604370, 1e-10);
}

TEST(Ran7, StaysInsideTheOpenUnitIntervalAtTheExtremeStates) {
  // 1 and 2^31 - 2 are the smallest and largest states; their successors are still whole.
  for (double start : {1.0, 2147483646.0}) {
    Ran7no gen{start};
    double u = 0.0;
    ran7(gen, u);
    EXPECT_GT(u, 0.0);
    EXPECT_LT(u, 1.0);
    EXPECT_EQ(gen.state, std::floor(gen.state));
  }
  Ran7no low{1.0};
  double u = 0.0;
  ran7(low, u);
  EXPECT_EQ(low.state, 16807.0);
  Ran7no high{2147483646.0};  // -1 modulo 2^31 - 1 maps to -16807
  ran7(high, u);
  EXPECT_EQ(high.state, 2147483647.0 - 16807.0);
}

TEST(Ran7Jump, EqualsThatManySingleSteps) {
  // Zero must leave the state alone; the larger counts mix set and clear bits of the exponent,
  // which the squaring loop treats differently.
  for (long long m : {0LL, 1LL, 5LL, 1000LL, 123457LL}) {
    Ran7no stepped = seeded();
    double u = 0.0;
    for (long long i = 0; i < m; ++i) ran7(stepped, u);
    Ran7no jumped = seeded();
    ran7_jump(jumped, m);
    EXPECT_EQ(jumped.state, stepped.state) << "m = " << m;
  }
}

TEST(Ran7Jump, BackwardsUndoesForwards) {
  Ran7no gen = seeded();
  ran7_jump(gen, 987654321LL);
  // The negative count is brought into range by adding the period: 2147483646 - 987654321 =
  // 1159829325 forward steps, which complete the cycle.
  ran7_jump(gen, -987654321LL);
  EXPECT_EQ(gen.state, kBootstrapSeed);
}

struct BlockCase {
  int n;
  int l;
};

// Any n and l: blocks of l consecutive indices from starts in 1..n - l + 1, the last one cut at
// position n, and exactly n draws consumed.
TEST(Bootm, CoversTheSeriesWithConsecutiveBlocksAndConsumesNDraws) {
  // With n = 10 and l = 9 only two starts are possible. With n = 100 and l = 8 there are 13 blocks
  // with starts in 1..93, and the last is cut to 4 points.
  const BlockCase cases[] = {{10, 3}, {10, 9}, {7, 1}, {7, 6}, {100, 8}, {5, 2}, {2, 1}};
  for (const BlockCase& c : cases) {
    std::vector<float> xfit(c.n, 0.0f), s(c.n, 1.0f), r(c.n), xstar(c.n);
    for (int i = 0; i < c.n; ++i) r[i] = static_cast<float>(i + 1);
    std::vector<int> iboot(c.n, -1);
    Ran7no gen = seeded();
    for (int resample = 0; resample < 20; ++resample) {
      Ran7no before = gen;
      // Without the index array the same resample comes out and as many draws go.
      Ran7no bare = gen;
      std::vector<float> bare_xstar(c.n);
      bootm(xfit.data(), s.data(), r.data(), nullptr, c.n, c.l, bare_xstar.data(), bare);
      bootm(xfit.data(), s.data(), r.data(), iboot.data(), c.n, c.l, xstar.data(), gen);
      ran7_jump(before, c.n);
      ASSERT_EQ(gen.state, before.state) << "n = " << c.n << ", l = " << c.l;
      ASSERT_EQ(bare.state, gen.state) << "n = " << c.n << ", l = " << c.l;
      ASSERT_EQ(bare_xstar, xstar) << "n = " << c.n << ", l = " << c.l;
      for (int i = 0; i < c.n; ++i) {
        ASSERT_GE(iboot[i], 1);
        ASSERT_LE(iboot[i], c.n);
        // Blocks lie end to end, so a new one begins at each multiple of l. The tighter bound on
        // its start keeps the block's last index, start + l - 1, within n.
        if (i % c.l == 0) {
          ASSERT_LE(iboot[i], c.n - c.l + 1) << "block start at position " << i + 1;
        } else {
          ASSERT_EQ(iboot[i], iboot[i - 1] + 1) << "position " << i + 1;
        }
        // r(j) = j, so the resampled value names the residual it took.
        ASSERT_EQ(xstar[i], static_cast<float>(iboot[i]));
      }
    }
  }
}

TEST(Bootm, TenPointsInBlocksOfThreeTakeFourStartsAndDiscardSixDraws) {
  const int n = 10;
  std::vector<float> xfit(n, 0.0f), s(n, 1.0f), r(n, 0.0f), xstar(n);
  std::vector<int> iboot(n);
  Ran7no gen = seeded();
  bootm(xfit.data(), s.data(), r.data(), iboot.data(), n, 3, xstar.data(), gen);

  Ran7no ref = seeded();
  int starts[4];
  // The seed gives the starts 3, 7, 6 and 8, hence the indices 3 4 5, 7 8 9, 6 7 8 and a last
  // block cut to its first index, 8.
  for (int& st : starts) st = expected_index(ref, 8);
  for (int b = 0; b < 4; ++b) {
    EXPECT_GE(starts[b], 1);
    EXPECT_LE(starts[b], 8);
  }
  const int expected[n] = {starts[0], starts[0] + 1, starts[0] + 2, starts[1], starts[1] + 1,
                           starts[1] + 2, starts[2], starts[2] + 1, starts[2] + 2, starts[3]};
  for (int i = 0; i < n; ++i) EXPECT_EQ(iboot[i], expected[i]) << "position " << i + 1;

  // Replays the six draws the resample discards, which brings the reference to ten in all.
  double u = 0.0;
  for (int i = 4; i < 10; ++i) ran7(ref, u);
  EXPECT_EQ(gen.state, ref.state);
}

TEST(Bootm, TenPointsInBlocksOfNineTakeTwoStartsAndDiscardEightDraws) {
  const int n = 10;
  std::vector<float> xfit(n, 0.0f), s(n, 1.0f), r(n, 0.0f), xstar(n);
  std::vector<int> iboot(n);
  Ran7no gen = seeded();
  bootm(xfit.data(), s.data(), r.data(), iboot.data(), n, 9, xstar.data(), gen);

  Ran7no ref = seeded();
  // The possible starts are 1 and 2. The seed draws 1, then 2, so the first block takes indices
  // 1..9 and position 10 takes index 2.
  const int first = expected_index(ref, 2);
  const int second = expected_index(ref, 2);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(iboot[i], first + i) << "position " << i + 1;
  EXPECT_EQ(iboot[9], second);

  double u = 0.0;
  for (int i = 2; i < 10; ++i) ran7(ref, u);
  EXPECT_EQ(gen.state, ref.state);
}

TEST(Bootm, BlocksOfOneDrawEachPositionIndependently) {
  const int n = 50;
  std::vector<float> xfit(n, 0.0f), s(n, 1.0f), r(n, 0.0f), xstar(n);
  std::vector<int> iboot(n);
  Ran7no gen = seeded();
  bootm(xfit.data(), s.data(), r.data(), iboot.data(), n, 1, xstar.data(), gen);
  Ran7no ref = seeded();
  bool repeated = false;
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(iboot[i], expected_index(ref, n)) << "position " << i + 1;
    for (int j = 0; j < i; ++j) repeated = repeated || iboot[j] == iboot[i];
  }
  // Drawing with replacement, the chance of no repeat would be about 3e-21, and the fixed seed
  // makes the outcome the same on each run.
  EXPECT_TRUE(repeated) << "50 draws from 50 values without a repeat";
  EXPECT_EQ(gen.state, ref.state);
}

TEST(Bootm, ZeroResidualsReproduceTheFit) {
  const int n = 12;
  std::vector<float> xfit(n), s(n), r(n, 0.0f), xstar(n);
  std::vector<int> iboot(n);
  for (int i = 0; i < n; ++i) {
    xfit[i] = 0.1f * static_cast<float>(i) - 3.7f;
    // The deviations vary to show that a zero residual cancels them whatever their size. Float to
    // double and back is exact, so the fit returns unchanged.
    s[i] = 0.5f + static_cast<float>(i);
  }
  Ran7no gen = seeded();
  bootm(xfit.data(), s.data(), r.data(), iboot.data(), n, 4, xstar.data(), gen);
  for (int i = 0; i < n; ++i) EXPECT_EQ(xstar[i], xfit[i]);
}

TEST(Bootm, FormsTheResampledValueInDoubleAndRoundsOnce) {
  // With equal residuals the drawn index does not matter. These operands round differently when
  // the product is first rounded to float.
  const float xfit[2] = {1.0f, 16777216.0f};
  // At 2^24 neighbouring floats are 2 apart. In double, 3 * r is slightly above 1, so the sum lies
  // just past 16777217 and rounds up to 16777218.
  const float s[2] = {0.1f, 3.0f};
  const float r[2] = {1.0f / 3.0f, 1.0f / 3.0f};
  int iboot[2];
  float xstar[2];
  Ran7no gen = seeded();
  bootm(xfit, s, r, iboot, 2, 1, xstar, gen);
  for (int i = 0; i < 2; ++i) {
    const float wide = static_cast<float>(static_cast<double>(xfit[i]) +
                                          static_cast<double>(s[i]) * static_cast<double>(r[0]));
    EXPECT_EQ(xstar[i], wide) << "position " << i + 1;
  }
  // Evaluated in float, the product rounds to exactly 1, and the tie at 16777217 goes to the even
  // neighbour, 16777216.
  const float narrow = xfit[1] + s[1] * r[0];
  EXPECT_NE(narrow, xstar[1]) << "the case no longer tells double from float arithmetic";
}

struct LengthCase {
  int nreg;
  float spacing;
  double tau;
  int expected;
};

TEST(BlockLength, FollowsThePersistenceTimeAndStaysInRange) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // In the first case phi gives a ratio of 2.350; its power 2/3 is 1.768, and times the cube root
  // of 100, 4.642, that makes 8.2, rounded to 8. A tau that is zero, negative or not a number
  // fails the test tau > 0 and gives 1 without this arithmetic.
  const LengthCase cases[] = {
      {100, 1.0f, 2.0, 8},        // phi = 0.6065
      {100, 1.0f, 10.0, 25},
      {100, 1.0f, 0.5, 2},
      {100, 1.0f, 0.1, 1},        // 0.01 raised to 1
      {100, 1.0f, 1000.0, 99},    // 531 before the limit
      {500, 0.2f, 1.0, 26},
      {100, 1.0f, -999.999, 1},   // the failure mark of the persistence estimate
      {100, 1.0f, 0.0, 1},
      {100, 1.0f, nan, 1},
      {100, 1.0f, 1e30, 99},      // phi rounds to 1: the ratio is infinite
      {30, 0.0f, 5.0, 29},        // all times equal: phi = 1 as well
  };
  for (const LengthCase& c : cases) {
    std::vector<float> treg(c.nreg);
    for (int i = 0; i < c.nreg; ++i) treg[i] = static_cast<float>(i) * c.spacing;
    EXPECT_EQ(block_length(treg.data(), c.nreg, c.tau), c.expected)
        << "nreg = " << c.nreg << ", spacing = " << c.spacing << ", tau = " << c.tau;
  }
}

TEST(BlockLength, UsesTheMeanSpacingOfTheEndpointsOnly) {
  // Uneven inner times, and times in decreasing order, give the length of the even series.
  std::vector<float> uneven(100), reversed(100);
  for (int i = 0; i < 100; ++i) {
    // The last value is 99 * 99 / 99 = 99, so the endpoints give a mean step of 1 although the
    // steps grow. The reversed series spans -99, whose absolute value gives the same mean.
    uneven[i] = static_cast<float>(i * i) / 99.0f;
    reversed[i] = static_cast<float>(99 - i);
  }
  EXPECT_EQ(block_length(uneven.data(), 100, 2.0), 8);
  EXPECT_EQ(block_length(reversed.data(), 100, 2.0), 8);
}

}  // namespace
}  // namespace brelvan
