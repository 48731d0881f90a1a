#include "diagnostics/hist.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/error.h"
#include "tests/support/near.h"
#include "tests/support/tempdir.h"

namespace brelvan {
namespace {

using testing::kFloatRel;
using testing::near;
using testing::read_lines;

// A value written with ten decimals is exact to half a unit of the tenth decimal.
constexpr double kTenDecimals = 0.5e-10;

struct Histogram {
  std::vector<float> centres;
  std::vector<float> counts;
  float ytop = 0.0f;
  std::vector<std::string> lines;  // the file, header first
  int bins() const { return int(lines.size() - 1) / 4; }
  // Numbers of a data line (1-based line number of the file).
  std::vector<double> numbers(int line) const {
    std::istringstream in(lines.at(line - 1));
    std::vector<double> v;
    for (double d; in >> d;) v.push_back(d);
    return v;
  }
};

// Runs hist with output arrays of exactly n entries, as the bin count never exceeds n.
Histogram run(const std::vector<float>& values, const char* tag = " e ") {
  Histogram h;
  const int n = int(values.size());
  h.centres.assign(n, -7.0f);
  h.counts.assign(n, -7.0f);
  hist(values.data(), h.centres.data(), h.counts.data(), n, tag, h.ytop);
  const std::string tagged(tag);
  h.lines = read_lines(tagged == " e " ? "ramphist.dat" : "rampb" + tagged + ".dat");
  return h;
}

double total(const Histogram& h) {
  double s = 0.0;
  for (int i = 0; i < h.bins(); ++i) s += h.counts[i];
  return s;
}

// A field real 20.10 for a value whose ten-decimal text is given.
std::string field(const std::string& digits) {
  return std::string(20 - digits.size(), ' ') + digits;
}

std::string line_of(std::initializer_list<const char*> digits) {
  std::string s = " ";
  for (const char* d : digits) s += field(d) + " ";
  return s;
}

class Hist : public testing::InTempDir {};

TEST_F(Hist, OneValueGivesOneBarOfZeroWidthAtTheValue) {
  const Histogram h = run({3.5f});
  EXPECT_EQ(h.centres[0], 3.5f);
  EXPECT_EQ(h.counts[0], 1.0f);
  EXPECT_EQ(h.ytop, 1.25f);
  const std::vector<std::string> expected = {
      "#_output_divaruvi.exe:_e_histogram",
      line_of({"3.5000000000", "0.0000000000", "3.5000000000", "0.0000000000", "3.5000000000",
               "0.0000000000"}),
      line_of({"3.5000000000", "1.0000000000", "3.5000000000", "1.2500000000", "3.5000000000",
               "1.2500000000"}),
      line_of({"3.5000000000", "1.0000000000"}),
      line_of({"3.5000000000", "0.0000000000"}),
  };
  EXPECT_EQ(h.lines, expected);
}

TEST_F(Hist, DegenerateSetsGiveASingleBinHoldingEveryValue) {
  struct Case {
    const char* name;
    std::vector<float> values;
    float centre;
    float width;
  };
  const Case cases[] = {
      {"equal values", {-0.25f, -0.25f, -0.25f, -0.25f, -0.25f}, -0.25f, 0.0f},
      // The rule gives 2^(1/3) * 2 / (3.49 * sqrt 2) = 0.51 bins, which rounds to one.
      {"two values", {3.0f, 1.0f}, 2.0f, 2.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Histogram h = run(c.values);
    const float n = float(c.values.size());
    ASSERT_EQ(h.bins(), 1);
    EXPECT_EQ(h.centres[0], c.centre);
    EXPECT_EQ(h.counts[0], n);
    EXPECT_EQ(h.ytop, 1.25f * n);
    const std::vector<double> left = h.numbers(3);
    const std::vector<double> right = h.numbers(4);
    ASSERT_EQ(left.size(), 6u);
    ASSERT_EQ(right.size(), 2u);
    EXPECT_TRUE(near(right[0] - left[0], c.width, 0.0, 2 * kTenDecimals));
    EXPECT_EQ(left[1], n);
    EXPECT_EQ(left[3], 1.25 * n);
  }
}

TEST_F(Hist, OneToHundredGivesFiveBinsOfTwenty) {
  std::vector<float> values;
  for (int i = 1; i <= 100; ++i) values.push_back(float(i));
  const Histogram h = run(values);
  ASSERT_EQ(h.bins(), 5);
  const double width = 99.0 / 5.0;
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(near(h.centres[i], 1.0 + (i + 0.5) * width, kFloatRel));
    EXPECT_EQ(h.counts[i], 20.0f);
  }
  EXPECT_EQ(h.ytop, 25.0f);
  ASSERT_EQ(h.lines.size(), 21u);
  // Outline of the first bar and the axis-range corners half the range beyond each end.
  const std::vector<double> foot = h.numbers(2);
  const std::vector<double> top = h.numbers(3);
  EXPECT_TRUE(near(foot[0], 1.0, kFloatRel));
  EXPECT_TRUE(near(foot[2], 1.0 - 49.5, kFloatRel));
  EXPECT_TRUE(near(foot[4], 100.0 + 49.5, kFloatRel));
  EXPECT_EQ(top[1], 20.0);
  EXPECT_EQ(top[3], 25.0);
  EXPECT_EQ(top[5], 25.0);
  // The last bar ends at the largest value, which it holds.
  const std::vector<double> end = h.numbers(21);
  EXPECT_TRUE(near(end[0], 100.0, kFloatRel));
  EXPECT_EQ(end[1], 0.0);
  EXPECT_EQ(h.numbers(20)[1], 20.0);
}

TEST_F(Hist, ValueOnAnInteriorEdgeGoesToTheUpperBin) {
  // 0, 0.5, ..., 8: s = sqrt(6.375), the rule gives 2.33 bins, so two bins of exact width 4
  // whose common edge 4 is one of the values.
  std::vector<float> values;
  for (int i = 0; i <= 16; ++i) values.push_back(0.5f * float(i));
  const Histogram h = run(values);
  ASSERT_EQ(h.bins(), 2);
  EXPECT_EQ(h.centres[0], 2.0f);
  EXPECT_EQ(h.centres[1], 6.0f);
  EXPECT_EQ(h.counts[0], 8.0f);  // 0 .. 3.5
  EXPECT_EQ(h.counts[1], 9.0f);  // 4 .. 8
  const std::vector<std::string> second_bar = {
      line_of({"4.0000000000", "0.0000000000"}),
      line_of({"4.0000000000", "9.0000000000"}),
      line_of({"8.0000000000", "9.0000000000"}),
      line_of({"8.0000000000", "0.0000000000"}),
  };
  EXPECT_EQ(std::vector<std::string>(h.lines.begin() + 5, h.lines.end()), second_bar);
}

TEST_F(Hist, TagChoosesFileNameAndHeader) {
  struct Case {
    const char* tag;
    const char* file;
    const char* header;
  };
  const Case cases[] = {
      {" e ", "ramphist.dat", "#_output_divaruvi.exe:_e_histogram"},
      {"nt1", "rampbnt1.dat", "#_output_divaruvi.exe:_bootstrap_histogram_nt1"},
      {"nx2", "rampbnx2.dat", "#_output_divaruvi.exe:_bootstrap_histogram_nx2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    const Histogram h = run({1.0f, 2.0f, 4.0f}, c.tag);
    ASSERT_TRUE(std::filesystem::exists(c.file));
    ASSERT_FALSE(h.lines.empty());
    EXPECT_EQ(h.lines[0], c.header);
  }
  EXPECT_EQ(std::string("#_output_divaruvi.exe:_bootstrap_histogram_nx2").size(), 46u);
}

TEST_F(Hist, CountsAddUpToNForRandomData) {
  std::mt19937 gen(20240611);
  std::normal_distribution<float> normal(5.0f, 2.0f);
  std::exponential_distribution<float> exponential(0.3f);
  std::uniform_int_distribution<int> digits(0, 9);  // many values on or near the edges
  std::uniform_int_distribution<int> sizes(2, 40);
  for (int trial = 0; trial < 60; ++trial) {
    SCOPED_TRACE(trial);
    const int n = trial < 3 ? 7000 : sizes(gen);
    std::vector<float> values(n);
    for (float& v : values) {
      switch (trial % 3) {
        case 0: v = normal(gen); break;
        case 1: v = exponential(gen); break;
        default: v = float(digits(gen)); break;
      }
    }
    const Histogram h = run(values);
    ASSERT_GE(h.bins(), 1);
    ASSERT_LE(h.bins(), n);
    EXPECT_EQ(total(h), double(n));
    for (int i = 1; i < h.bins(); ++i) EXPECT_GT(h.centres[i], h.centres[i - 1]);
  }
}

TEST_F(Hist, ValuesBeyondAMillionNeverGiveMoreBinsThanValues) {
  // Were the extremes clipped to +-1 000 000, the range here would be a million against a spread
  // of 0.7 and the rule alone would ask for half a million bins.
  const Histogram h = run({2000000.0f, 2000001.0f});
  ASSERT_LE(h.bins(), 2);
  EXPECT_EQ(total(h), 2.0);
  EXPECT_EQ(h.counts[h.bins() - 1], 2.0f);
}

TEST_F(Hist, NonFiniteInputKeepsOneBinOverTheFiniteExtremes) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<float> values;
    float counted;
  };
  const Case cases[] = {
      {"infinity", {1.0f, inf, 2.0f}, 3.0f},
      {"not a number", {1.0f, nan, 2.0f}, 2.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Histogram h = run(c.values);
    ASSERT_EQ(h.bins(), 1);
    EXPECT_EQ(h.counts[0], c.counted);
    EXPECT_EQ(h.ytop, 1.25f * c.counted);
  }
}

TEST_F(Hist, UnwritableFileStops) {
  std::filesystem::create_directory("ramphist.dat");
  const float values[] = {1.0f, 2.0f};
  float centres[2];
  float counts[2];
  float ytop = 0.0f;
  EXPECT_THROW(hist(values, centres, counts, 2, " e ", ytop), FatalError);
}

}  // namespace
}  // namespace brelvan
