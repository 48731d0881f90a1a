#include "events/lag.h"

#include <gtest/gtest.h>

#include "bootstrap/resample.h"

namespace brelvan::events {
namespace {

TEST(LagOf, TheEstimateFromTheFitsTheDistributionFromThePairsInResampleOrder) {
  // Sorted differences b - a: -2, -1, 0, 1, 2; pairing by sorted values instead of by
  // resample would give other differences.
  const float a[] = {5, 1, 0, 3, 2};
  const float b[] = {3, 2, 0, 5, 1};  // differences -2, 1, 0, 2, -1
  const Lag l = lag_of(10.0f, 7.5f, a, b, 5);
  EXPECT_EQ(l.estimate, -2.5f);
  EXPECT_EQ(l.median, 0.0f);
  EXPECT_EQ(l.p5, -1.8f);  // at position 0.2 between -2 and -1
  EXPECT_EQ(l.p95, 1.8f);
  EXPECT_EQ(l.p2_5, -1.9f);
  EXPECT_EQ(l.p97_5, 1.9f);
  EXPECT_EQ(l.p_negative, 0.4);
}

TEST(Combine, MeansTheEventsResampleByResampleAndTakesTheMedianOfTheirEstimates) {
  EventLags e1, e2, e3;
  e1.t1.estimate = -10.0f, e2.t1.estimate = 2.0f, e3.t1.estimate = -1.0f;
  e1.d_t1 = {-12.0f, -9.0f}, e2.d_t1 = {3.0f, 0.0f}, e3.d_t1 = {0.0f, -3.0f};
  for (EventLags* e : {&e1, &e2, &e3}) e->d_t2 = e->d_midpoint = e->d_t1;
  const CombinedLags c = combine({e1, e2, e3});
  EXPECT_EQ(c.events, 3);
  EXPECT_EQ(c.t1.estimate, -3.0f);
  EXPECT_EQ(c.t1.median, -3.5f);  // resample means -3 and -4
  EXPECT_EQ(c.t1.p5, -3.95f);
  EXPECT_EQ(c.t1.p_negative, 1.0);
  EXPECT_EQ(c.median_t1, -1.0f);
}

TEST(IndependentSeed, IsTheGeneratorStateTwoToTheThirtyStepsOnAndAValidSeed) {
  for (const double seed : {1.0, kBootstrapSeed, 2147483646.0}) {
    Ran7no gen{seed};
    ran7_jump(gen, 1LL << 29);
    ran7_jump(gen, 1LL << 29);
    const double s = independent_seed(seed);
    EXPECT_EQ(s, gen.state);
    EXPECT_NE(s, seed);
    EXPECT_GE(s, 1.0);
    EXPECT_LE(s, 2147483646.0);
  }
}

TEST(SameTimes, AskForEqualCountsAndEqualBits) {
  engine::Fit a, b;
  a.treg = {1.0f, 2.0f, 3.0f};
  b.treg = a.treg;
  EXPECT_TRUE(same_times(a, b));
  b.treg[2] = 3.0000002f;
  EXPECT_FALSE(same_times(a, b));
  b.treg = {1.0f, 2.0f};
  EXPECT_FALSE(same_times(a, b));
}

}  // namespace
}  // namespace brelvan::events
