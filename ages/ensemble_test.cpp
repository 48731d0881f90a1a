/*
 * Checks the reader through small files with known outcomes, the numeric helpers against
 * hand-worked values, and the counting-error draws by their statistics over many members. Refusals
 * are tested by the message text, so rewording a message means changing the table of cases here.
 * The random tests use fixed seeds and give the same result on each run, but a change to the
 * mixing or to the order of draws gives them new numbers.
 */
#include "ages/ensemble.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "console/error.h"
#include "tests/support/tempdir.h"

namespace brelvan::ages {
namespace {

class AgeEnsembleFile : public testing::InTempDir {
 protected:
  AgeEnsemble read(const std::string& text) {
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is read. Binary mode keeps CRLF and LF exactly as the test spells them.
    std::ofstream("ens.csv", std::ios::binary) << text;
    return read_age_ensemble("ens.csv");
  }
};

TEST_F(AgeEnsembleFile, MembersTurningBackOrWithMissingAgesAreLeftOutAndCounted) {
  // m2 turns back at depth 2, m4 misses an age; m5's hiatus (equal ages) is kept.
  const AgeEnsemble e = read(
      "depth (mm),m1,m2,m3,m4,m5\r\n"
      "0,10,10,12,10,10\r\n"
      "# a comment\r\n"
      "1,20,30,22,NA,20\r\n"
      "\r\n"
      "2,30,25,32,30,20\r\n"
      "3,40,45,42,40,40\r\n");
  EXPECT_EQ(e.depth, (std::vector<double>{0, 1, 2, 3}));
  EXPECT_EQ(e.names, (std::vector<std::string>{"m1", "m3", "m5"}));
  EXPECT_EQ(e.not_monotonic, 1);
  EXPECT_EQ(e.incomplete, 1);
  EXPECT_TRUE(e.ages_increase);
  // Index 1 is m3, because m2 was left out: members and names are packed together without gaps.
  EXPECT_EQ(e.members[1], (std::vector<double>{12, 22, 32, 42}));
}

TEST_F(AgeEnsembleFile, DecreasingDepthsAreReversedAndTheMajorityDecidesTheDirection) {
  // Years CE fall with depth; the one member that rises is the one left out.
  const AgeEnsemble e = read(
      "depth;a;b;c\n"
      "3;1700;1690;1200\n"
      "2;1800;1790;1100\n"
      "1;1900;1890;1000\n");
  // Once reversed, a and b fall from the least depth and c rises from 1000 to 1200, so the vote is
  // two to one for decreasing.
  EXPECT_EQ(e.depth, (std::vector<double>{1, 2, 3}));
  EXPECT_FALSE(e.ages_increase);
  EXPECT_EQ(e.not_monotonic, 1);
  EXPECT_EQ(e.members[0], (std::vector<double>{1900, 1800, 1700}));
}

TEST_F(AgeEnsembleFile, AFileItCannotUseIsRefusedNamingTheCause) {
  struct Case {
    const char* text;
    const char* said;
  };
  // Each text breaks one rule. In "0, 2, 1" the ends still suggest increasing, so the last line is
  // blamed. In the final case a runs 1, 0, 3: it votes for increasing, then fails its own
  // direction, while b lacks an age.
  const Case cases[] = {
      {"", "is empty"},
      {"0,1,2\n1,2,3\n", "needs a header"},
      {"depth\n0\n1\n", "no member column"},
      {"depth,a,b\n0,1,2\n1,2\n", "line 3: 2 fields where the header has 3"},
      {"depth,a\n0,1\nx,2\n", "line 3: the depth 'x'"},
      {"depth,a\n0,1\n2,2\n1,3\n", "line 4: the depths must strictly increase"},
      {"depth,a\n0,1\n0,2\n", "line 3: the depths must strictly increase"},
      {"depth,a\n0,1\n", "at least 2 depths"},
      {"depth,a,b\n0,1,NA\n1,0,2\n2,3,3\n", "no member of the age ensemble is usable (1 with "
                                             "missing ages, 1 not monotonic in depth)"},
  };
  for (const Case& c : cases) {
    try {
      read(c.text);
      // Reached only when the reader throws nothing.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const FatalError& e) {
      EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << e.what();
      // rfind from position 0 can match only at the start, so the message must begin with the
      // path.
      EXPECT_EQ(std::string(e.what()).rfind("ens.csv", 0), 0u) << e.what();
    }
  }
}

TEST(InterpolateAges, AgesAreLinearInDepthAndThoseOfTheFileAtItsDepths) {
  const double depth[] = {0.0, 10.0, 30.0};
  const double ages[] = {100.0, 200.0, 1000.0};
  // Covers both ends, an inner depth and points between, deliberately out of order. At 29 the
  // weight is 0.95, giving 200 + 760 = 960 after rounding to float.
  const float at[] = {0.0f, 10.0f, 30.0f, 5.0f, 20.0f, 2.5f, 29.0f};
  float out[7];
  interpolate_ages(depth, ages, 3, at, 7, out);
  EXPECT_EQ(out[0], 100.0f);
  EXPECT_EQ(out[1], 200.0f);
  EXPECT_EQ(out[2], 1000.0f);
  EXPECT_EQ(out[3], 150.0f);
  EXPECT_EQ(out[4], 600.0f);
  EXPECT_EQ(out[5], 125.0f);
  EXPECT_EQ(out[6], 960.0f);
}

TEST(InterpolateAges, TheFirstDepthOutsideTheRangeIsFound) {
  const double depth[] = {1.0, 2.0};
  const float inside[] = {1.0f, 1.5f, 2.0f};
  EXPECT_FALSE(first_outside(depth, 2, inside, 3));
  // Two values lie outside; the earlier index, 2, must be returned.
  const float beyond[] = {1.5f, 2.0f, 2.0001f, 0.5f};
  EXPECT_EQ(first_outside(depth, 2, beyond, 4), 2);
  const float nan[] = {1.5f, NAN};
  EXPECT_EQ(first_outside(depth, 2, nan, 2), 1);
}

TEST(MedianAges, IsThePointwiseMedianForOddAndEvenCounts) {
  const std::vector<std::vector<double>> odd = {{0, 10, 20}, {2, 11, 40}, {1, 30, 31}};
  EXPECT_EQ(median_ages(odd), (std::vector<double>{1, 11, 31}));
  // The columns sort to 0, 1, 2, 5 and 10, 11, 12, 30, with middle pairs averaging 1.5 and 11.5.
  const std::vector<std::vector<double>> even = {{0, 10}, {2, 11}, {1, 30}, {5, 12}};
  EXPECT_EQ(median_ages(even), (std::vector<double>{1.5, 11.5}));
}

TEST(ResampleShare, SharesAddUpToBAndDifferByOneAtMost) {
  // Includes even splits (1001 over 7 is 143 each), a remainder (5 over 3 gives 2, 2, 1) and a
  // single member taking everything.
  for (const auto& [B, m] : {std::pair{1000, 1000}, {2000, 1000}, {1001, 7}, {5, 3}, {2, 1}}) {
    int sum = 0, least = B, most = 0;
    for (int k = 0; k < m; ++k) {
      const int s = resample_share(B, m, k);
      sum += s;
      least = std::min(least, s);
      most = std::max(most, s);
    }
    EXPECT_EQ(sum, B) << B << " over " << m;
    EXPECT_GE(least, 1);
    EXPECT_LE(most - least, 1);
  }
}

TEST(MemberSeed, SeedsAreValidStartsAndDifferBetweenMembersAndRuns) {
  std::set<double> seen;
  // The first and last seeds are the ends of the permitted range.
  for (const double seed : {1.0, 286761062.0, 2147483646.0})
    for (int k = 0; k < 1000; ++k) {
      const double s = member_seed(seed, k);
      EXPECT_TRUE(s >= 1.0 && s <= 2147483646.0 && s == std::floor(s)) << s;
      seen.insert(s);
    }
  // Mapping 64 bits onto about 2^31 values cannot rule out collisions, so this holds for these
  // 3000 starts and not by construction.
  EXPECT_EQ(seen.size(), 3000u);
  EXPECT_EQ(member_seed(5.0, 3), member_seed(5.0, 3));
}

}  // namespace
}  // namespace brelvan::ages

namespace brelvan::ages {
namespace {

TEST(CountingErrorMembers, DrawsStayInOrderWithTheColumnsSpreadAndTheCountedMean) {
  // Ages 20 years apart whose error grows as 5 % of the age, and stays at its largest where the
  // column falls back (the last two samples).
  const int n = 52;
  std::vector<double> ages, sd;
  for (int i = 0; i < n; ++i) {
    ages.push_back(1000.0 + 20.0 * i);
    // The sd climbs from 50 to 99 at sample 49, then drops to 10, so the last two samples add no
    // variance.
    sd.push_back(i < 50 ? 0.05 * ages.back() : 10.0);
  }
  const int m = 4000;
  const auto members = counting_error_members(ages.data(), sd.data(), n, m, 7.0);
  ASSERT_EQ(members.size(), static_cast<std::size_t>(m));
  for (const auto& a : members)
    for (int i = 1; i < n; ++i) ASSERT_GT(a[i], a[i - 1]) << i;
  // Only samples where sd is still the running maximum; at 50 and 51 the spread stays near 99, not
  // 10.
  for (const int i : {0, 25, 49}) {
    double sum = 0.0, squares = 0.0;
    for (const auto& a : members) {
      sum += a[i] - ages[i];
      squares += (a[i] - ages[i]) * (a[i] - ages[i]);
    }
    const double mean = sum / m, spread = std::sqrt(squares / m - mean * mean);
    // Four standard errors of the mean: at sample 0, 4 * 50 / sqrt(4000) is about 3.2 years.
    EXPECT_NEAR(mean, 0.0, 4.0 * sd[i] / std::sqrt(m)) << i;
    EXPECT_NEAR(spread, sd[i], 0.05 * sd[i]) << i;
  }
  // Where the error grows no more, the spans are the counted ones.
  for (const auto& a : members) EXPECT_NEAR(a[51] - a[50], 20.0, 1e-9);
  // Asking for 3 members instead of 4000 must leave member 2 unchanged, to the last bit.
  EXPECT_EQ(counting_error_members(ages.data(), sd.data(), n, 3, 7.0)[2], members[2]);
  EXPECT_NE(counting_error_members(ages.data(), sd.data(), n, 3, 8.0)[2], members[2]);
}

}  // namespace
}  // namespace brelvan::ages
