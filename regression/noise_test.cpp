/*
 * Checks the noise prescription from the validity of a single standard deviation up to the
 * weighted points handed to a fit. Tables of cases run std_fault and ramp_fault and compare the
 * two inline predicates with them; fill_std is then tested on series small enough to work out by
 * hand. write_stdp is tested by reading its file back line by line. asstx gets hand-made arrays,
 * and in one test the output of fill_std, which is the order a real run needs because the weights
 * come from the filled values. Floats are compared for exact equality throughout, so a change in
 * the order of operations can fail a test.
 */
#include "regression/noise.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/tempdir.h"

namespace brelvan {
namespace {

using testing::InTempDir;
using testing::read_lines;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The order of the checks shows in two rows: not a number also fails s > 0, and minus infinity is
// also infinite, yet the first is not_a_number and the second not_positive.
TEST(StdFault, NamesWhatKeepsAValueFromAUsableWeight) {
  const struct {
    float s;
    StdFault fault;
  } cases[] = {{0.0f, StdFault::not_positive},     {-0.0f, StdFault::not_positive},
               {-1.0f, StdFault::not_positive},    {-kInf, StdFault::not_positive},
               {kNaN, StdFault::not_a_number},     {kInf, StdFault::infinite},
               {1e30f, StdFault::weight_zero},     {1e-30f, StdFault::weight_infinite},
               {1.0f, StdFault::none},             {0.5f, StdFault::none},
               {1e-10f, StdFault::none},           {1e10f, StdFault::none}};
  for (const auto& c : cases) {
    EXPECT_EQ(std_fault(c.s), c.fault) << c.s;
    EXPECT_EQ(acceptable_std(c.s), c.fault == StdFault::none) << c.s;
  }
}

// nextafter gives the adjacent float, so the limits are pinned to the last bit. One step below
// kLeastStd is 2^-64, and one step above kGreatestStd is 2^64, whose square 2^128 no longer fits
// in a float.
TEST(StdFault, AcceptsExactlyTheRangeItAnnounces) {
  EXPECT_EQ(std_fault(kLeastStd), StdFault::none);
  EXPECT_EQ(std_fault(std::nextafter(kLeastStd, 0.0f)), StdFault::weight_infinite);
  EXPECT_EQ(std_fault(kGreatestStd), StdFault::none);
  EXPECT_EQ(std_fault(std::nextafter(kGreatestStd, kInf)), StdFault::weight_zero);
}

// The Stdpar initialisers run t1s, s1, t2s, s2, so {10, 1, 20, 3} rises from 1 at time 10 to 3 at
// time 20.
TEST(RampFault, NamesTheFirstPartThatCannotBeUsed) {
  const struct {
    const char* what;
    Stdpar p;
    RampFault fault;
  } cases[] = {
      {"ordinary", {10, 1, 20, 3}, RampFault::none},
      {"a step at one time", {15, 1, 15, 3}, RampFault::none},
      {"times reversed", {20, 1, 10, 3}, RampFault::t1s_after_t2s},
      {"s1 zero", {10, 0, 20, 3}, RampFault::s1},
      {"s2 negative", {10, 1, 20, -3}, RampFault::s2},
      {"s2 too large to weigh", {10, 1, 20, 1e30f}, RampFault::s2},
      {"t1s not a number", {kNaN, 1, 20, 3}, RampFault::t1s_not_finite},
      {"t2s infinite", {10, 1, kInf, 3}, RampFault::t2s_not_finite},
      {"both stds bad: s1 is named", {10, -1, 20, 0}, RampFault::s1},
      {"bad s2 before reversed times", {20, 1, 10, 0}, RampFault::s2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ramp_fault(c.p), c.fault) << c.what;
    EXPECT_EQ(acceptable_ramp(c.p), c.fault == RampFault::none) << c.what;
  }
}

// In the last case the ramp covers the whole series: time 15 gives 2 + (25 * 2) / 80 = 2.625. In
// the step case time 15 meets both the first and the last rule, and the last one stands.
TEST(FillStd, AppliesTheThreeRulesInOrder) {
  const std::vector<float> t = {0, 10, 15, 20, 30};
  const struct {
    const char* what;
    Stdpar p;
    std::vector<float> want;
  } cases[] = {
      {"ramp", {10, 1, 20, 3}, {1, 1, 2, 3, 3}},
      {"step at one time gives s2 there", {15, 1, 15, 3}, {1, 1, 3, 3, 3}},
      {"ramp beyond the series", {-10, 2, 70, 4}, {2.25f, 2.5f, 2.625f, 2.75f, 3}},
  };
  for (const auto& c : cases) {
    // No wanted value is negative, so an element that fill_std failed to write would show up as
    // -1.
    std::vector<float> s(t.size(), -1.0f);
    fill_std(t.data(), s.data(), 5, c.p);
    EXPECT_EQ(s, c.want) << c.what;
  }
}

// With s1 equal to s2 the difference is exactly zero, so the slope term vanishes before any
// rounding. A blend such as (1 - u) * s1 + u * s2 could miss s1 by a bit.
TEST(FillStd, AConstantPrescriptionGivesItsValueEverywhere) {
  // Uneven times and a value with a long mantissa: the ramp rule must add exactly nothing.
  const std::vector<float> t = {0.3f, 1.7f, 2.0f, 9.1f, 12.25f, 40.0f};
  for (const float s1 : {0.5f, 0.1f, 3.3333333f, 1e-10f}) {
    std::vector<float> s(t.size());
    fill_std(t.data(), s.data(), 6, Stdpar{t.front(), s1, t.back(), s1});
    for (const float v : s) EXPECT_EQ(v, s1);
  }
}

class WriteStdp : public InTempDir {};

// Fields are right-aligned in 20 columns. The text must not exceed 20 characters, since the
// unsigned subtraction would wrap round.
std::string row(const char* a, const char* b) {
  auto field = [](const char* v) { return std::string(20 - std::string(v).size(), ' ') + v; };
  return " " + field(a) + " " + field(b) + " ";
}

// A point lying on a corner is written by its own loop and again as the corner, so three points
// give five rows after the heading.
TEST_F(WriteStdp, TracesAConstantPrescriptionWithBothEndsTwice) {
  const std::vector<float> t = {1, 2, 3}, s = {0.5f, 0.5f, 0.5f};
  write_stdp(t.data(), s.data(), 3, Stdpar{1, 0.5f, 3, 0.5f});
  const std::vector<std::string> want = {
      "#_output_divaruvi.exe:_pre-defined_std",  row("1.0000000000", "0.5000000000"),
      row("1.0000000000", "0.5000000000"),       row("2.0000000000", "0.5000000000"),
      row("3.0000000000", "0.5000000000"),       row("3.0000000000", "0.5000000000")};
  EXPECT_EQ(read_lines("rampstdp.dat"), want);
}

// Only the row at time 15 takes its value from s; the others use s1 or s2 of the prescription.
TEST_F(WriteStdp, TracesARampWithItsCorners) {
  const std::vector<float> t = {0, 10, 15, 20, 30}, s = {1, 1, 2, 3, 3};
  write_stdp(t.data(), s.data(), 5, Stdpar{10, 1, 20, 3});
  const std::vector<std::string> want = {
      "#_output_divaruvi.exe:_pre-defined_std",
      row("0.0000000000", "1.0000000000"),  row("10.0000000000", "1.0000000000"),
      row("10.0000000000", "1.0000000000"), row("15.0000000000", "2.0000000000"),
      row("20.0000000000", "3.0000000000"), row("20.0000000000", "3.0000000000"),
      row("30.0000000000", "3.0000000000")};
  EXPECT_EQ(read_lines("rampstdp.dat"), want);
}

// Bounds 1.5 and 4.5 give ileft = 2 and iright = 4, hence three points. Bounds 2.2 and 2.8 fall in
// one gap and give 3 and 2, which counts as empty.
TEST(Asstx, ExtractsThePointsInsideTheBoundsWithTheirWeights) {
  const std::vector<float> t = {1, 2, 3, 4, 5}, x = {10, 20, 30, 40, 50},
                           s = {0.5f, 1, 2, 0.25f, 4};
  const struct {
    const char* what;
    float tleft, tright;
    int first, count;  // first: 1-based series index
  } cases[] = {
      {"whole series", 1, 5, 1, 5},
      {"bounds on data times include those points", 2, 4, 2, 3},
      {"bounds between times include the points strictly inside", 1.5f, 4.5f, 2, 3},
      {"one point", 3, 3, 3, 1},
      {"bounds beyond both ends", 0, 9, 1, 5},
      {"left bound after the last time", 5.5f, 9, 0, 0},
      {"right bound before the first time", -3, 0.5f, 0, 0},
      {"left bound after the right one", 4, 2, 0, 0},
      {"no point between the bounds", 2.2f, 2.8f, 0, 0},
      {"bound not a number", kNaN, 4, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> treg(5, -9), xreg(5, -9), sreg(5, -9), wreg(5, -9);
    // Starting from -1 proves that asstx itself sets the count to 0 for an empty interval.
    int nreg = -1;
    asstx(t.data(), x.data(), s.data(), 5, Fitreg{c.tleft, c.tright}, treg.data(), xreg.data(),
          sreg.data(), wreg.data(), nreg);
    ASSERT_EQ(nreg, c.count);
    for (int k = 0; k < nreg; ++k) {
      const int i = c.first - 1 + k;
      EXPECT_EQ(treg[k], t[i]);
      EXPECT_EQ(xreg[k], x[i]);
      EXPECT_EQ(sreg[k], s[i]);
      EXPECT_EQ(wreg[k], 1.0f / (s[i] * s[i]));
    }
  }
}

TEST(Asstx, AConstantStdOfOneHalfGivesWeightFour) {
  const std::vector<float> t = {1, 2, 3, 4}, x = {0, 0, 0, 0};
  std::vector<float> s(4);
  fill_std(t.data(), s.data(), 4, Stdpar{1, 0.5f, 4, 0.5f});
  std::vector<float> treg(4), xreg(4), sreg(4), wreg(4);
  int nreg = 0;
  asstx(t.data(), x.data(), s.data(), 4, Fitreg{1, 4}, treg.data(), xreg.data(), sreg.data(),
        wreg.data(), nreg);
  ASSERT_EQ(nreg, 4);
  for (const float w : wreg) EXPECT_EQ(w, 4.0f);
}

// The left bound 2 matches only the pair (1, 2) and the right bound 3 only the pair (3, 4), so the
// interval runs from the second point to the fifth and keeps both duplicates.
TEST(Asstx, EqualNeighbouringTimesAtABoundAreBothInside) {
  const std::vector<float> t = {1, 2, 2, 3, 3, 4}, x = {1, 2, 3, 4, 5, 6}, s(6, 1.0f);
  std::vector<float> treg(6), xreg(6), sreg(6), wreg(6);
  int nreg = 0;
  asstx(t.data(), x.data(), s.data(), 6, Fitreg{2, 3}, treg.data(), xreg.data(), sreg.data(),
        wreg.data(), nreg);
  ASSERT_EQ(nreg, 4);
  EXPECT_EQ(xreg[0], 2.0f);
  EXPECT_EQ(xreg[3], 5.0f);
}

}  // namespace
}  // namespace brelvan
