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

// (rows: const SurpriseCase kAnswerCases[] = {...}; INSTANTIATE_TEST_SUITE_P(Answers, SurpriseTest,
// ::testing::ValuesIn(kAnswerCases), case_name);)

// ---------------------------------------------------------------------------------------------
// Signals, standard output and the working directory.

// (rows: const SurpriseCase kRunCases[] = {...}; INSTANTIATE_TEST_SUITE_P(Runs, SurpriseTest,
// ::testing::ValuesIn(kRunCases), case_name);)

}  // namespace
}  // namespace brelvan::testing
