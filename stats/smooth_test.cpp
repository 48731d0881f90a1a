/*
 * Checks smooth() through its two results, the text file it writes and the mean times and values
 * it leaves in the caller's arrays. Series owns the input and output arrays, its run() hands them
 * to smooth(), and read_lines then picks up the file by the fixed name that goes with the kind.
 * Most expected numbers are worked by hand from short series; the last test instead recomputes
 * each window of a long random series from scratch, to bound the drift of the running update.
 */
#include "stats/smooth.h"

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/near.h"
#include "tests/support/tempdir.h"

namespace brelvan {
namespace {

using testing::InTempDir;
using testing::near;
using testing::read_lines;

// The running update of a window variance adds a few rounding errors of the squared values per
// step; over a few hundred steps on data of unit spread around 10 they stay far below this.
constexpr double kRunningUpdateRel = 1e-10;

const std::string kAveHeader = "#_output_divaruvi.exe:_smoothed_average_knn=";
const std::string kStdHeader = "#_output_divaruvi.exe:_smoothed_standard_deviation_knn=";
// The four blanks inside the word belong to the header that smooth() writes, so they have to stay
// in step with the literal in file_for().
const std::string kStcHeader =
    "#_output_divaruvi.exe:_smoothed_standard_deviation-brelvan_co    rrected_knn=";

// One row as laid out by hand: a blank, then two fields of 20 characters each followed by a
// blank.
std::string row(const std::string& a, const std::string& b) {
  // Neither field may exceed 20 characters, since 20 - size() is unsigned and would wrap to a huge
  // count. "2.0000000000" has 12 characters and gets 8 blanks in front.
  return " " + std::string(20 - a.size(), ' ') + a + " " + std::string(20 - b.size(), ' ') + b +
         " ";
}

// Input and output arrays for one call. The outputs have one entry more than the points and start
// at -99, so even with knn = 1, which fills n entries, a marker remains behind the last window.
struct Series {
  std::vector<float> t, v;
  std::vector<double> tave, vave;
  explicit Series(std::vector<float> values) : v(std::move(values)) {
    // Times 1, 2, ..., n make the mean time of 0-based window i equal to i + (knn + 1) / 2, for
    // example i + 2 for knn = 3.
    for (size_t i = 0; i < v.size(); ++i) t.push_back(float(i + 1));
    tave.assign(v.size() + 1, -99.0);
    vave.assign(v.size() + 1, -99.0);
  }
  int n() const { return int(v.size()); }
  void run(char kind, int knn) { smooth(t.data(), v.data(), tave.data(), vave.data(), n(), kind, knn); }
};

using Smooth = InTempDir;

TEST_F(Smooth, RunningMeanOfOneToFiveOverThreeWritesHeaderAndThreeRows) {
  Series s({1.0f, 2.0f, 3.0f, 4.0f, 5.0f});
  s.run('m', 3);
  EXPECT_EQ(read_lines("rampaves.dat"),
            (std::vector<std::string>{kAveHeader + "0003", row("2.0000000000", "2.0000000000"),
                                      row("3.0000000000", "3.0000000000"),
                                      row("4.0000000000", "4.0000000000")}));
  // Exact comparison is sound here: the sums 6, 9 and 12 and their thirds are all exact in double.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(s.tave[i], i + 2.0);
    EXPECT_EQ(s.vave[i], i + 2.0);
  }
  EXPECT_EQ(s.tave[3], -99.0) << "nothing is written past the last window";
}

TEST_F(Smooth, RunningSpreadOfOneToFiveOverThreeIsOneForEveryWindow) {
  Series s({1.0f, 2.0f, 3.0f, 4.0f, 5.0f});
  s.run('s', 3);
  EXPECT_EQ(read_lines("rampstds.dat"),
            (std::vector<std::string>{kStdHeader + "0003", row("2.0000000000", "1.0000000000"),
                                      row("3.0000000000", "1.0000000000"),
                                      row("4.0000000000", "1.0000000000")}));
  // The update leaves the variance at 1 because its two terms cancel. For the second window e = 4,
  // f = 1 and the shared sum is 2 + 3 = 5, giving 15 / 3 - 2 * 5 * 3 / 6 = 0.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.vave[i], 1.0) << "window " << i + 1;
}

TEST_F(Smooth, StepFromOnesToFivesGivesZeroSpreadAtBothEndsAndEqualMiddles) {
  Series s({1.0f, 1.0f, 1.0f, 5.0f, 5.0f, 5.0f});
  s.run('s', 3);
  // Windows 1,1,5 and 1,5,5 both have sample variance 16/3.
  EXPECT_EQ(s.vave[0], 0.0);
  EXPECT_TRUE(near(s.vave[1], 16.0 / 3.0, testing::kDoubleRel));
  // Between the middle windows the shared values are 1 and 5, so the increment is 24 / 3 - 2 * 6 *
  // 4 / 6 = 8 - 8. Both terms are exact, hence equality and no tolerance.
  EXPECT_EQ(s.vave[2], s.vave[1]);
  EXPECT_EQ(s.vave[3], 0.0);
  const std::vector<std::string> lines = read_lines("rampstds.dat");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1], row("2.0000000000", "0.0000000000"));
  EXPECT_EQ(lines[2], row("3.0000000000", "2.3094010768"));  // sqrt(16/3)
  EXPECT_EQ(lines[3], row("4.0000000000", "2.3094010768"));
  EXPECT_EQ(lines[4], row("5.0000000000", "0.0000000000"));
}

TEST_F(Smooth, VarianceRoundedBelowZeroIsWrittenAsNotANumber) {
  // For 9, 9, 9, 5, 5, 5 the update ends at -2^-49 instead of 0 (worked out separately in
  // double arithmetic): its root is not-a-number and the row says so.
  Series s({9.0f, 9.0f, 9.0f, 5.0f, 5.0f, 5.0f});
  s.run('s', 3);
  // Each step here contains (25 - 81) / 3 = -56 / 3, which double cannot hold exactly, whereas the
  // rising step 1 to 5 has 24 / 3 = 8. The exact residue depends on the order of operations in the
  // update, so regrouping its terms can change this value.
  ASSERT_EQ(s.vave[3], -0x1p-49);
  const std::vector<std::string> lines = read_lines("rampstds.dat");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[4], row("5.0000000000", "NaN"));
}

TEST_F(Smooth, RowsCarryTheDoubleMeanNotItsFloatRounding) {
  // 7/3 = 2.3333333333 to ten decimals; the float nearest to it prints as 2.3333332539.
  Series s({1.0f, 2.0f, 4.0f, 0.0f});
  s.run('m', 3);
  const std::vector<std::string> lines = read_lines("rampaves.dat");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], row("2.0000000000", "2.3333333333"));
  EXPECT_EQ(lines[2], row("3.0000000000", "2.0000000000"));
}

TEST_F(Smooth, RunningSumDropsTheLeavingValueBeforeAddingTheEnteringOne) {
  // Window 1: 2^53 + 1 rounds to 2^53. Window 2: (2^53 - 2^53) + 1 = 1, mean 0.5; adding first
  // would give (2^53 + 1) - 2^53 = 0.
  Series s({9007199254740992.0f, 1.0f, 1.0f});
  s.run('m', 2);
  EXPECT_EQ(s.vave[0], 4503599627370496.0);
  EXPECT_EQ(s.vave[1], 0.5);
}

TEST_F(Smooth, WindowOfAllButOnePointGivesTwoRowsForEveryKind) {
  struct Case {
    char kind;
    const char* file;
  };
  // Each kind has its own file name, so no case can pass on a file left by another.
  for (const Case c : {Case{'m', "rampaves.dat"}, Case{'s', "rampstds.dat"},
                       Case{'c', "rampstdc.dat"}}) {
    Series s({3.0f, 1.0f, 4.0f, 1.0f, 5.0f, 9.0f, 2.0f});
    s.run(c.kind, s.n() - 1);
    EXPECT_EQ(read_lines(c.file).size(), 3u) << c.kind;
    EXPECT_EQ(s.tave[0], 3.5) << c.kind;  // times 1..6
    EXPECT_EQ(s.tave[1], 4.5) << c.kind;  // times 2..7
    EXPECT_EQ(s.tave[2], -99.0) << c.kind;
  }
}

TEST_F(Smooth, DetrendedSpreadHeaderEndsInSixBlanksAndTheWindow) {
  std::vector<float> values(12);
  for (size_t i = 0; i < values.size(); ++i) values[i] = float(i % 3);
  Series s(values);
  s.run('c', 10);
  const std::vector<std::string> lines = read_lines("rampstdc.dat");
  ASSERT_EQ(lines.size(), 4u);
  // The file is compared with this constant, so its length is pinned separately, inner blanks
  // included.
  EXPECT_EQ(kStcHeader.size(), 77u);
  EXPECT_EQ(lines[0], kStcHeader + "      10");
  EXPECT_EQ(lines[0].substr(lines[0].size() - 8), "      10");
}

TEST_F(Smooth, WindowOfTheWholeSeriesGivesOneRowForEveryKind) {
  // Values 1..5: mean 3, sample standard deviation sqrt(2.5).
  struct Case {
    char kind;
    const char* file;
    std::string header;
    std::string value;
  };
  // With a single window the update loop never runs, so the spread comes straight from avestd():
  // (4 + 1 + 0 + 1 + 4) / 4 = 2.5. The window is zero-filled to four digits for 'm' and 's' but
  // blank-filled to eight characters for 'c'.
  const std::vector<Case> cases = {
      {'m', "rampaves.dat", kAveHeader + "0005", "3.0000000000"},
      {'s', "rampstds.dat", kStdHeader + "0005", "1.5811388301"},
      {'c', "rampstdc.dat", kStcHeader + "       5", "1.5811388301"},
  };
  for (const Case& c : cases) {
    Series s({1.0f, 2.0f, 3.0f, 4.0f, 5.0f});
    s.run(c.kind, 5);
    EXPECT_EQ(read_lines(c.file),
              (std::vector<std::string>{c.header, row("3.0000000000", c.value)}))
        << c.kind;
    EXPECT_EQ(s.tave[0], 3.0) << c.kind;
    EXPECT_EQ(s.tave[1], -99.0) << c.kind;
  }
}

TEST_F(Smooth, WindowLongerThanTheSeriesWritesTheHeaderOnly) {
  struct Case {
    char kind;
    int knn;
    const char* file;
    std::string header;
  };
  // A window of 6 is the smallest that 5 points refuse. The second 'm' case reuses rampaves.dat,
  // so it also needs the new file to replace the old one.
  const std::vector<Case> cases = {
      {'m', 6, "rampaves.dat", kAveHeader + "0006"},
      {'m', 10, "rampaves.dat", kAveHeader + "0010"},
      {'s', 6, "rampstds.dat", kStdHeader + "0006"},
      {'c', 10, "rampstdc.dat", kStcHeader + "      10"},
  };
  for (const Case& c : cases) {
    Series s({1.0f, 2.0f, 3.0f, 4.0f, 5.0f});
    s.run(c.kind, c.knn);
    EXPECT_EQ(read_lines(c.file), std::vector<std::string>{c.header}) << c.kind << c.knn;
    EXPECT_EQ(s.tave[0], -99.0) << c.kind << c.knn;
    EXPECT_EQ(s.vave[0], -99.0) << c.kind << c.knn;
  }
}

TEST_F(Smooth, IrregularTimesChangeOnlyTheMeanTimes) {
  const std::vector<float> values = {0.5f, 2.25f, -1.0f, 3.5f, 3.0f, 0.125f, 7.0f, 4.0f};
  const std::vector<float> irregular = {0.0f, 0.1f, 2.0f, 2.5f, 10.0f, 10.25f, 30.0f, 31.0f};
  for (char kind : {'m', 's'}) {
    Series even(values);
    Series uneven(values);
    // The replacement must hold as many times as there are values, because n() counts v only.
    uneven.t = irregular;
    even.run(kind, 4);
    uneven.run(kind, 4);
    for (int i = 0; i < 5; ++i) {
      // Times never enter the computation of vave, so the two runs must agree to the last bit.
      EXPECT_EQ(uneven.vave[i], even.vave[i]) << kind << " window " << i + 1;
      const double direct = (double(irregular[i]) + irregular[i + 1] + irregular[i + 2] +
                             irregular[i + 3]) / 4.0;
      // The running time sum adds and drops values such as 0.1f and can round differently from a
      // direct sum, hence the tolerance.
      EXPECT_TRUE(near(uneven.tave[i], direct, testing::kDoubleRel)) << kind << " window " << i + 1;
    }
  }
}

TEST_F(Smooth, RunningSampleVarianceMatchesATwoPassVarianceOfEveryWindow) {
  // The seed fixes the generator, but the standard leaves the algorithm of normal_distribution to
  // the library, so the values may differ between platforms and the tolerance has to hold for any
  // such draw.
  std::mt19937 gen(31);
  std::normal_distribution<float> dist(10.0f, 1.0f);
  // The shortest window takes the most updates, 397 for knn = 3 on 400 points.
  for (int knn : {3, 4, 10, 37}) {
    std::vector<float> values(400);
    for (float& x : values) x = dist(gen);
    Series s(values);
    s.run('s', knn);
    const int nwin = s.n() - knn + 1;
    const std::vector<std::string> lines = read_lines("rampstds.dat");
    ASSERT_EQ(int(lines.size()), nwin + 1) << knn;
    for (int i = 0; i < nwin; ++i) {
      double sum = 0.0;
      for (int j = i; j < i + knn; ++j) sum += values[j];
      const double mean = sum / knn;
      double ss = 0.0;
      for (int j = i; j < i + knn; ++j) ss += (values[j] - mean) * (values[j] - mean);
      // Stops at the first bad window, since each variance is built on the one before and the
      // later ones would inherit the error.
      ASSERT_TRUE(near(s.vave[i], ss / (knn - 1), kRunningUpdateRel))
          << "knn " << knn << ", window " << i + 1;
    }
  }
}

}  // namespace
}  // namespace brelvan
