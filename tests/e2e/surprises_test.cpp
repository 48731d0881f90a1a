// Surprises in the input, the settings and the surroundings of a run, each told on standard
// error: one row per case, with the input, the expected status, one standard-error line that
// names the cause, and the files that must stay unchanged or be absent afterwards.

#include <cctype>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/fixtures.h"
#include "tests/e2e/harness.h"

namespace brelvan::testing {
namespace {

namespace fs = std::filesystem;

struct SurpriseCase {
  const char* name;        // a sentence, used as the test's name
  std::string series;      // written to series.txt ("" writes nothing)
  std::string answers;     // standard input
  std::string env;         // further NAME=value words for the environment
  int status;              // expected exit status
  std::string stderr_has;  // one line of standard error must contain this
  std::vector<std::string> absent;  // files that must not exist afterwards
};

[[maybe_unused]] std::string case_name(const ::testing::TestParamInfo<SurpriseCase>& info) {
  std::string s;
  for (const char* p = info.param.name; *p; ++p)
    if (std::isalnum(static_cast<unsigned char>(*p))) s += *p;
  return s;
}

void PrintTo(const SurpriseCase& c, std::ostream* os) { *os << c.name; }

class SurpriseTest : public SessionTest, public ::testing::WithParamInterface<SurpriseCase> {};
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SurpriseTest);

TEST_P(SurpriseTest, IsToldOnStandardErrorAndLosesNothing) {
  const SurpriseCase& c = GetParam();
  const Outcome r = run(c.series, c.answers, c.env);
  EXPECT_EQ(r.status, c.status) << r.err;
  bool named = false;
  for (std::size_t at = 0; at < r.err.size();) {
    const std::size_t end = r.err.find('\n', at);
    const std::string line = r.err.substr(at, end == std::string::npos ? end : end - at);
    if (line.find(c.stderr_has) != std::string::npos) named = true;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  EXPECT_TRUE(named) << "no line of standard error contains \"" << c.stderr_has << "\":\n"
                     << r.err;
  for (const std::string& name : c.absent) EXPECT_FALSE(exists(name)) << name;
}

// ---------------------------------------------------------------------------------------------
// The plotting program and the plot settings.

// (rows: const SurpriseCase kPlotCases[] = {...}; INSTANTIATE_TEST_SUITE_P(Plots, SurpriseTest,
// ::testing::ValuesIn(kPlotCases), case_name);)

// ---------------------------------------------------------------------------------------------
// Loading: times that floats cannot tell apart, a series cut short, files that look like
// something else, a series that cannot be fitted.

// (rows: const SurpriseCase kLoadCases[] = {...}; INSTANTIATE_TEST_SUITE_P(Loading, SurpriseTest,
// ::testing::ValuesIn(kLoadCases), case_name);)

// ---------------------------------------------------------------------------------------------
// Refused answers in the dialogue.

// From the answer after the rectangle to the end: both menus continue, then output and exit.
const std::string kFinish = "c\nc\nx\n";
const std::string kRectangle = "-1e9 1e9 -1e9 1e9\n";
// Up to the Bootstrap menu of the 40-point ramp, whose fit interval holds every point.
const std::string kToBootstrap = to_regression_menu() + "c\nc\n";

const SurpriseCase kAnswerCases[] = {
    {"A mean window out of range names the sizes accepted", noisy_ramp(),
     "series.txt\nm\n1\n40\n5\nc\nc\n1\n" + kRectangle + kFinish, "", 0,
     "brelvan: knn = 1 refused: the window size must be a whole number from 2 to 39", {}},
    {"A standard deviation window out of range names the sizes accepted", noisy_ramp(),
     "series.txt\ns\n2\n3\nc\nc\n1\n" + kRectangle + kFinish, "", 0,
     "brelvan: knn = 2 refused: the window size must be a whole number from 3 to 39", {}},
    {"A whole number beyond 32 bits is out of range", noisy_ramp(), "series.txt\nm\n99999999999\n",
     "", 2,
     "brelvan: \"99999999999\" is out of range (whole numbers run from -2147483648 to 2147483647",
     {"rampout.dat"}},
    {"A standard deviation of zero is not positive", noisy_ramp(),
     "series.txt\nc\nc\n0\n1\n" + kRectangle + kFinish, "", 0,
     "brelvan: s = 0 refused: it is not positive; the standard deviation must be a number from "
     "5.4210115e-20 to 1.8446743e+19",
     {}},
    {"A standard deviation too small to weigh says why", noisy_ramp(),
     "series.txt\nc\nc\n1e-30\n1\n" + kRectangle + kFinish, "", 0,
     "brelvan: s = 1e-30 refused: it is so small that its weight 1/s^2 overflows", {}},
    {"A standard deviation that is not a number says so", noisy_ramp(),
     "series.txt\nc\nc\nnan\n1\n" + kRectangle + kFinish, "", 0,
     "brelvan: s = nan refused: it is not a number", {}},
    {"A prescription answer before any prescription names c and r", noisy_ramp(),
     "series.txt\nc\nq\nc\n1\n" + kRectangle + kFinish, "", 0,
     "brelvan: \"q\" refused: no standard deviation is prescribed yet; c (constant) or r (ramp) "
     "is expected",
     {}},
    {"A ramp prescription with reversed times names both", noisy_ramp(),
     "series.txt\nc\nr\n20 1 10 2\n0 1 40 2\n" + kRectangle + kFinish, "", 0,
     "brelvan: ramp prescription refused: t1s = 20 lies after t2s = 10; s1 and s2 must be numbers "
     "from 5.4210115e-20 to 1.8446743e+19, t1s and t2s finite numbers with t1s <= t2s",
     {}},
    {"A ramp prescription with an unusable s2 names it", noisy_ramp(),
     "series.txt\nc\nr\n0 1 40 -2\n0 1 40 2\n" + kRectangle + kFinish, "", 0,
     "brelvan: ramp prescription refused: s2 = -2 is not positive", {}},
    {"A ramp prescription with an infinite time names it", noisy_ramp(),
     "series.txt\nc\nr\n-inf 1 40 2\n0 1 40 2\n" + kRectangle + kFinish, "", 0,
     "brelvan: ramp prescription refused: t1s = -inf is not a finite number", {}},
    {"A t1 range between two data times says it holds none", noisy_ramp(),
     "series.txt\nc\nc\n1\n1.3 2.4 10 20\n" + kRectangle + kFinish, "", 0,
     "brelvan: search rectangle refused: no data time lies between t1l = 1.3 and t1r = 2.4; each "
     "range must hold a data time of the fit interval (the fit interval runs from 0 to 39)",
     {}},
    {"A t2 range typed backwards names its bounds", noisy_ramp(),
     "series.txt\nc\nc\n1\n1 10 30 20\n" + kRectangle + kFinish, "", 0,
     "brelvan: search rectangle refused: t2l = 30 lies after t2r = 20", {}},
    {"Crossing ranges name the data times where they cross", noisy_ramp(),
     "series.txt\nc\nc\n1\n20 30 1 10\n" + kRectangle + kFinish, "", 0,
     "brelvan: search rectangle refused: the ranges cross: the t2 range ends at data time 9, the "
     "t1 range starts at data time 20.5",
     {}},
    {"A bound that is not a number is named", noisy_ramp(),
     "series.txt\nc\nc\n1\n1 10 nan 30\n" + kRectangle + kFinish, "", 0,
     "brelvan: search rectangle refused: t2l is not a number", {}},
    {"A refused rectangle that is never corrected loses the result file", noisy_ramp(),
     "series.txt\nc\nc\n1\n20 30 1 10\n", "", 2,
     "brelvan: search rectangle refused: the ranges cross", {"rampout.dat", "brelvan.dat"}},
    {"An answer other than y or n to the block length question is named", noisy_ramp(),
     kToBootstrap + "b\nq\nn\n10\nc\nx\n", "", 0,
     "brelvan: \"q\" refused: y or n is expected", {}},
    {"A block length of zero names the lengths accepted", noisy_ramp(),
     kToBootstrap + "b\ny\n0\n5\n10\nc\nx\n", "", 0,
     "brelvan: l = 0 refused: the block length must be a whole number from 1 to 39", {}},
    {"A block length as long as the interval is refused", noisy_ramp(),
     kToBootstrap + "b\ny\n40\n5\n10\nc\nx\n", "", 0,
     "brelvan: l = 40 refused: the block length must be a whole number from 1 to 39", {}},
    {"Too few resamples name the numbers accepted", noisy_ramp(),
     kToBootstrap + "b\nn\n1\n10\nc\nx\n", "", 0,
     "brelvan: B = 1 refused: the number of resamples must be a whole number from 2 to 2000", {}},
    {"Too many resamples name the numbers accepted", noisy_ramp(),
     kToBootstrap + "b\nn\n2001\n10\nc\nx\n", "", 0,
     "brelvan: B = 2001 refused: the number of resamples must be a whole number from 2 to 2000",
     {}},
    {"An answer other than c or n after the bootstrap is named", noisy_ramp(),
     kToBootstrap + "b\nn\n10\nC\nc\nx\n", "", 0,
     "brelvan: \"C\" refused: c (continue) or n (plot the bootstrap result) is expected", {}},
    {"An unknown variable to plot is named", noisy_ramp(),
     kToBootstrap + "b\nn\n10\nn\nT1\nc\nx\n", "", 0,
     "brelvan: variable \"T1\" refused: t1, x1, t2 or x2 is expected", {}},
    {"The same variable twice is refused", noisy_ramp(),
     kToBootstrap + "b\nn\n10\nn\nt1\nt1\nc\nx\n", "", 0,
     "brelvan: variable \"t1\" refused: it is variable 1 as well; another variable or no is "
     "expected",
     {}},
};
INSTANTIATE_TEST_SUITE_P(Answers, SurpriseTest, ::testing::ValuesIn(kAnswerCases), case_name);

// ---------------------------------------------------------------------------------------------
// Signals, standard output and the working directory.

// (rows: const SurpriseCase kRunCases[] = {...}; INSTANTIATE_TEST_SUITE_P(Runs, SurpriseTest,
// ::testing::ValuesIn(kRunCases), case_name);)

}  // namespace
}  // namespace brelvan::testing
