// Surprises in the input, the settings and the surroundings of a run, each told on standard
// error: one row per case, with the input, the expected status, one standard-error line that
// names the cause, and the files that must stay unchanged or be absent afterwards.

#include <cctype>
#include <cstdio>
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

// The times of noisy_ramp moved by offset, printed with all their digits.
std::string shifted_ramp(double offset, int npoints = 40) {
  std::string s;
  for (int i = 0; i < npoints; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "%.4f %d\n", offset + i + 0.25 * (i % 3), i < 20 ? 0 : 5);
    s += line;
  }
  return s;
}

const std::vector<std::string> kNoSeriesFiles = {"1.tmp", "rampaves.dat"};
const std::string kLoadOnly = "series.txt\n";  // the answers then end at the Detection menu

const SurpriseCase kLoadCases[] = {
    {"A comment half way down is told with its line and what was left unread",
     noisy_ramp(20) + "# core B\n" + noisy_ramp(20), kLoadOnly, "", 2,
     "brelvan: reading of series.txt stopped at line 21 \"# core B\", which is not a time-value "
     "pair: 20 points were read and the 20 lines after it were left unread",
     {}},
    {"A spreadsheet byte order mark is passed over", "\xEF\xBB\xBF" + noisy_ramp(40),
     kLoadOnly, "", 2, "brelvan: end of input while waiting for an answer to the Detection menu",
     {}},
    {"A UTF-16 file is refused as such",
     std::string("\xFF\xFE" "1\0 \0" "1\0\n\0" "2\0 \0" "2\0\n\0", 18), kLoadOnly, "", 2,
     "brelvan: the series file series.txt is in UTF-16 (two bytes per character): save it as "
     "plain text (UTF-8 or ASCII)",
     kNoSeriesFiles},
    {"Decimal commas are told with the pair they gave",
     "10000,5 -35,21\n10020,5 -36,1\n10040,5 -35,7\n10060,5 -34,9\n", kLoadOnly, "", 2,
     "brelvan: 4 lines of series.txt hold more than a time and a value; the first, line 1 "
     "\"10000,5 -35,21\", was read as the pair (10000, 5) and its 2 further fields were ignored "
     "(a comma separates numbers: decimals need a point)",
     {}},
    {"A value on the next line is told", "1\n0.5\n" + shifted_ramp(2, 8), kLoadOnly, "", 2,
     "brelvan: 1 pair of series.txt starts on a line holding a single number; the first, at "
     "line 1, was read as the pair (1, 0.5) with its value from line 2",
     {}},
    {"A file of one number per line is refused as such",
     "10000\n-35.51\n10020\n-36.05\n10040\n-35.65\n10060\n-34.9\n", kLoadOnly, "", 2,
     "brelvan: the series file series.txt holds one number per line (line 1: 10000), but each "
     "line must hold a time and a value",
     kNoSeriesFiles},
    {"Times that floats round together are told with the remedy", shifted_ramp(1e7), kLoadOnly,
     "", 2,
     "brelvan: 39 of the 39 time spacings in series.txt are lost or changed by more than 1 % when "
     "the times are stored as 32-bit numbers; the first, at line 2, is 1.25 in the file and 1 as "
     "stored (subtract a reference time, such as the first, from every time)",
     {}},
    {"Times that floats store as one are refused", shifted_ramp(1e9, 8), kLoadOnly, "", 2,
     "brelvan: the times of series.txt cannot be told apart as 32-bit numbers: all 8 are stored "
     "as 1000000000 (subtract a reference time, such as the first, from every time)",
     kNoSeriesFiles},
    {"Equal times are refused at loading", "5 1\n5 2\n5 3\n5 4\n5 5\n",
     "series.txt\nc\nc\n1\n-1e9 1e9 -1e9 1e9\n", "", 2,
     "brelvan: all 5 times of series.txt are equal (5): no ramp can be fitted to a series "
     "without a time span",
     kNoSeriesFiles},
};
INSTANTIATE_TEST_SUITE_P(Loading, SurpriseTest, ::testing::ValuesIn(kLoadCases), case_name);

// ---------------------------------------------------------------------------------------------
// Refused answers in the dialogue.

// (rows: const SurpriseCase kAnswerCases[] = {...}; INSTANTIATE_TEST_SUITE_P(Answers, SurpriseTest,
// ::testing::ValuesIn(kAnswerCases), case_name);)

// ---------------------------------------------------------------------------------------------
// Signals, standard output and the working directory.

// (rows: const SurpriseCase kRunCases[] = {...}; INSTANTIATE_TEST_SUITE_P(Runs, SurpriseTest,
// ::testing::ValuesIn(kRunCases), case_name);)

}  // namespace
}  // namespace brelvan::testing
