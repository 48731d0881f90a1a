#include "stats/stats.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stats/sort_stack.h"
#include "tests/support/near.h"

namespace brelvan {
namespace {

using testing::kDoubleRel;
using testing::kFloatRel;
using testing::near;

TEST(Avestd, GivesMeanTwoAndUnitVarianceForOneTwoThree) {
  const float data[] = {1.0f, 2.0f, 3.0f};
  float ave = 0.0f, sdev = 0.0f;
  double var = 0.0;
  avestd(data, 3, ave, sdev, var);
  EXPECT_EQ(ave, 2.0f);
  EXPECT_EQ(var, 1.0);
  EXPECT_EQ(sdev, 1.0f);
}

TEST(Avestd, GivesExactlyZeroVarianceForEqualValues) {
  const float data[] = {0.1f, 0.1f};
  float ave = 0.0f, sdev = 1.0f;
  double var = 1.0;
  avestd(data, 2, ave, sdev, var);
  EXPECT_EQ(ave, 0.1f);
  EXPECT_EQ(var, 0.0);
  EXPECT_EQ(sdev, 0.0f);
}

TEST(Avestd, GivesNotANumberSpreadForOneValue) {
  const float data[] = {4.5f};
  float ave = 0.0f, sdev = 0.0f;
  double var = 0.0;
  avestd(data, 1, ave, sdev, var);
  EXPECT_EQ(ave, 4.5f);
  EXPECT_TRUE(std::isnan(var));
  EXPECT_TRUE(std::isnan(sdev));
}

TEST(Avestd, SumsInDoubleWhereAFloatSumWouldLoseTheSmallValues) {
  // 2^24 + 1 + 1 = 16777218 is exact in double; a float sum would stay at 2^24 and give a mean
  // of 5592405.33 instead of 5592406.
  const float data[] = {16777216.0f, 1.0f, 1.0f};
  float ave = 0.0f, sdev = 0.0f;
  double var = 0.0;
  avestd(data, 3, ave, sdev, var);
  EXPECT_EQ(ave, 5592406.0f);
  // Deviations 2 * 5592405, -5592405, -5592405: variance 3 * 5592405^2.
  EXPECT_TRUE(near(var, 3.0 * 5592405.0 * 5592405.0, kDoubleRel));
}

TEST(Avestd, AgreesWithADirectTwoPassComputationOnRandomData) {
  std::mt19937 gen(12345);
  std::normal_distribution<float> dist(50.0f, 3.0f);
  std::vector<float> data(7000);
  for (float& x : data) x = dist(gen);
  float ave = 0.0f, sdev = 0.0f;
  double var = 0.0;
  avestd(data.data(), int(data.size()), ave, sdev, var);

  double sum = 0.0;
  for (float x : data) sum += x;
  const double mean = sum / double(data.size());
  double ss = 0.0;
  for (float x : data) ss += (x - mean) * (x - mean);
  const double ref = ss / double(data.size() - 1);
  EXPECT_EQ(ave, float(mean));
  EXPECT_TRUE(near(var, ref, kDoubleRel));
  // The double root is rounded once; a float root of the rounded variance can differ.
  EXPECT_EQ(sdev, float(std::sqrt(var)));
}

struct MinmaxCase {
  std::string name;
  std::vector<float> data;
  float xmin, xmax;
};

TEST(Minmax, ReportsTheTrueExtremesAndTheStartingBoundsForNoData) {
  const std::vector<MinmaxCase> cases = {
      {"above a million", {2000000.0f, 3000000.0f}, 2000000.0f, 3000000.0f},
      {"below minus a million", {-2000000.0f, -5000000.0f}, -5000000.0f, -2000000.0f},
      {"one value", {-0.25f}, -0.25f, -0.25f},
      {"mixed order", {3.0f, -1.0f, 7.5f, 0.0f, 7.5f, -1.0f}, -1.0f, 7.5f},
      {"empty", {}, 1000000.0f, -1000000.0f},
  };
  for (const MinmaxCase& c : cases) {
    float xmin = 0.0f, xmax = 0.0f;
    minmax(c.data.data(), int(c.data.size()), xmin, xmax);
    EXPECT_EQ(xmin, c.xmin) << c.name;
    EXPECT_EQ(xmax, c.xmax) << c.name;
  }
}

struct MedmadCase {
  std::string name;
  std::vector<float> data;
  float med, mad;
};

TEST(Medmad, GivesMedianAndUnscaledMadAndLeavesTheDataSorted) {
  const std::vector<MedmadCase> cases = {
      // Deviations 1.5, 0.5, 0.5, 1.5.
      {"even count", {4.0f, 1.0f, 3.0f, 2.0f}, 2.5f, 1.0f},
      // Third smallest is 5; deviations 4, 4, 2, 2, 0.
      {"odd count", {9.0f, 1.0f, 7.0f, 3.0f, 5.0f}, 5.0f, 2.0f},
      {"one value", {-3.0f}, -3.0f, 0.0f},
      // Median 2; deviations 1, 0, 0, 8.
      {"outlier", {1.0f, 2.0f, 2.0f, 10.0f}, 2.0f, 0.5f},
  };
  for (const MedmadCase& c : cases) {
    std::vector<float> data = c.data;
    std::vector<float> work(data.size());
    float med = 0.0f, mad = 0.0f;
    medmad(data.data(), work.data(), int(data.size()), med, mad);
    EXPECT_EQ(med, c.med) << c.name;
    EXPECT_EQ(mad, c.mad) << c.name;
    std::vector<float> sorted = c.data;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(data, sorted) << c.name;
  }
}

TEST(Sort, AgreesWithTheStandardSortForManySizesAndShapes) {
  std::mt19937 gen(2024);
  std::uniform_real_distribution<float> wide(-1000.0f, 1000.0f);
  std::uniform_int_distribution<int> few(0, 3);
  for (int n : {0, 1, 2, 3, 7, 8, 9, 15, 16, 100, 1001, 7000}) {
    std::vector<std::vector<float>> shapes(5);
    for (int i = 0; i < n; ++i) {
      shapes[0].push_back(wide(gen));           // random
      shapes[1].push_back(float(few(gen)));     // many ties
      shapes[2].push_back(float(i));            // ascending
      shapes[3].push_back(float(n - i));        // descending
      shapes[4].push_back(float((i * 7) % 5));  // saw-tooth
    }
    for (size_t s = 0; s < shapes.size(); ++s) {
      std::vector<float> got = shapes[s];
      std::vector<float> want = shapes[s];
      sort(n, got.data());
      std::sort(want.begin(), want.end());
      EXPECT_EQ(got, want) << "n = " << n << ", shape " << s;
    }
  }
}

TEST(Sort, LeavesSevenThousandEqualValuesAsTheyWere) {
  std::vector<float> data(7000, 1.25f);
  sort(int(data.size()), data.data());
  EXPECT_EQ(data, std::vector<float>(7000, 1.25f));
}

// Signed zeros compare equal, so where they end up shows which moves the sort made.
std::vector<bool> zero_signs(const std::vector<float>& a) {
  std::vector<bool> signs;
  for (float x : a)
    if (x == 0.0f) signs.push_back(std::signbit(x));
  return signs;
}

TEST(Sort, FinishesSevenElementsByStableInsertion) {
  std::vector<float> a = {0.0f, 2.0f, -0.0f, 1.0f, 0.0f, -1.0f, -0.0f};
  sort(7, a.data());
  EXPECT_EQ(a, (std::vector<float>{-1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 2.0f}));
  EXPECT_EQ(zero_signs(a), (std::vector<bool>{false, true, false, true}));
}

TEST(Sort, PartitionsEightElementsAroundTheMedianOfThree) {
  // Traced by hand: the middle element -0 goes next to the first, 3 and 2 swap, pivot 2; the
  // scan swaps 5 and the second +0; the right part 5, 4, 3 is sorted first and the left part
  // 1, -0, +0, +0 after it, which brings -0 to the front.
  std::vector<float> a = {3.0f, 0.0f, 5.0f, -0.0f, 1.0f, 0.0f, 4.0f, 2.0f};
  sort(8, a.data());
  EXPECT_EQ(a, (std::vector<float>{0.0f, 0.0f, 0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f}));
  // An insertion sort would keep the input order of the zeros: +0, -0, +0.
  EXPECT_EQ(zero_signs(a), (std::vector<bool>{true, false, false}));
}

TEST(Sort, PlacesSignedZerosAsTheQuicksortStepsDictate) {
  // 24 elements: several partitions, both ways of deferring a part, insertion at the leaves.
  // The zero signs were traced by a separate model of the sort written from its description;
  // any other pivot choice, swap order or deferral changes them.
  std::vector<float> a = {-0.0f, 5.0f, -2.0f, 0.0f,  -1.0f, 5.0f, 3.0f,  5.0f,
                          -0.0f, 5.0f, 0.0f,  3.0f,  1.0f,  -2.0f, -0.0f, -0.0f,
                          3.0f,  -2.0f, -2.0f, 3.0f, 2.0f,  0.0f,  -0.0f, 0.0f};
  sort(int(a.size()), a.data());
  std::vector<float> want = a;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(a, want);
  // Input order of the zeros: - + - + - - + - +.
  EXPECT_EQ(zero_signs(a),
            (std::vector<bool>{false, false, true, true, true, true, true, false, false}));
}

TEST(Sort, WarnsAndStillSortsWhenTheStackIsFull) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<float> dist(0.0f, 1.0f);
  std::vector<float> got(500);
  for (float& x : got) x = dist(gen);
  std::vector<float> want = got;
  std::sort(want.begin(), want.end());

  int istack[2];
  ::testing::internal::CaptureStdout();
  sort_bounded(int(got.size()), got.data(), istack, 2);
  const std::string said = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(got, want);
  EXPECT_EQ(said.substr(0, 26), " NSTACK too small in sort\n");
}

TEST(Sort, DefersTheLargerPartSoTenPairsOfBoundsSufficeForTheLargestSeries) {
  // Each deferral at least halves the part still being split, and parts below 8 elements are
  // not split: 7000 elements need at most log2(7000 / 4) < 11 pairs at once.
  std::mt19937 gen(99);
  std::uniform_real_distribution<float> dist(0.0f, 1.0f);
  for (int rep = 0; rep < 3; ++rep) {
    std::vector<float> a(7000);
    for (float& x : a) x = dist(gen);
    std::vector<float> b = a;
    int istack[20];
    ::testing::internal::CaptureStdout();
    sort_bounded(int(a.size()), a.data(), istack, 20);
    sort(int(b.size()), b.data());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << rep;
    EXPECT_TRUE(std::is_sorted(a.begin(), a.end())) << rep;
    EXPECT_EQ(a, b) << rep;
  }
}

TEST(Stats, SortsEachArrayOnItsOwnAndFillsTheGroupsInOrder) {
  float a[] = {3.0f, 1.0f, 2.0f};
  float b[] = {10.0f, 30.0f, 20.0f};
  float c[] = {2.0f, 2.0f, 1.0f};
  float d[] = {0.0f, 5.0f, 4.0f};
  float work[3];
  Bstats s;
  stats(a, b, c, d, work, 3, s);

  EXPECT_EQ(std::vector<float>(a, a + 3), (std::vector<float>{1.0f, 2.0f, 3.0f}));
  EXPECT_EQ(std::vector<float>(b, b + 3), (std::vector<float>{10.0f, 20.0f, 30.0f}));
  EXPECT_EQ(std::vector<float>(c, c + 3), (std::vector<float>{1.0f, 2.0f, 2.0f}));
  EXPECT_EQ(std::vector<float>(d, d + 3), (std::vector<float>{0.0f, 4.0f, 5.0f}));

  // a: mean 2, variance 1, median 2, deviations 1, 1, 0 so MAD 1, extremes 1 and 3.
  EXPECT_EQ(s.t1ave, 2.0f);
  EXPECT_EQ(s.t1std, 1.0f);
  EXPECT_EQ(s.t1med, 2.0f);
  EXPECT_EQ(s.t1mad, 1.0f);
  EXPECT_EQ(s.t1min, 1.0f);
  EXPECT_EQ(s.t1max, 3.0f);
  // b is a times 10: 20, 10, 20, 10, 10, 30.
  EXPECT_EQ(s.x1ave, 20.0f);
  EXPECT_EQ(s.x1std, 10.0f);
  EXPECT_EQ(s.x1med, 20.0f);
  EXPECT_EQ(s.x1mad, 10.0f);
  EXPECT_EQ(s.x1min, 10.0f);
  EXPECT_EQ(s.x1max, 30.0f);
  // c: mean 5/3, variance (1/9 + 1/9 + 4/9) / 2 = 1/3, deviations from 2 are 0, 0, 1.
  EXPECT_EQ(s.t2ave, float(5.0 / 3.0));
  EXPECT_TRUE(near(s.t2std, std::sqrt(1.0 / 3.0), kFloatRel));
  EXPECT_EQ(s.t2med, 2.0f);
  EXPECT_EQ(s.t2mad, 0.0f);
  EXPECT_EQ(s.t2min, 1.0f);
  EXPECT_EQ(s.t2max, 2.0f);
  // d: mean 3, variance (9 + 4 + 1) / 2 = 7, deviations from 4 are 4, 1, 0.
  EXPECT_EQ(s.x2ave, 3.0f);
  EXPECT_TRUE(near(s.x2std, std::sqrt(7.0), kFloatRel));
  EXPECT_EQ(s.x2med, 4.0f);
  EXPECT_EQ(s.x2mad, 1.0f);
  EXPECT_EQ(s.x2min, 0.0f);
  EXPECT_EQ(s.x2max, 5.0f);
}

}  // namespace
}  // namespace brelvan
