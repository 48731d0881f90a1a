// Surprises in the input, the settings and the surroundings of a run, each told on standard
// error: one row per case, with the input, the expected status, one standard-error line that
// names the cause, and the files that must stay unchanged or be absent afterwards.

#include <cctype>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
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

// A whole session: start-up, a constant prescription, a fit, a block bootstrap of 20 resamples,
// the result report.
std::string whole_session() { return to_regression_menu() + "c\nc\nb\nn\n20\nc\nx\n"; }

const SurpriseCase kPlotCases[] = {
    {"A plotting program that is not installed is named with its setting", noisy_ramp(),
     whole_session(), "BRELVAN_GNUPLOT=brelvan-no-such-plotter", 0,
     "brelvan: cannot start the plotting program \"brelvan-no-such-plotter\" (setting "
     "BRELVAN_GNUPLOT): No such file or directory; the analysis goes on without plots",
     {}},
    {"A plotting program path with a typo is named with its setting", noisy_ramp(),
     whole_session(), "BRELVAN_GNUPLOT=/usr/bin/gnuplott", 0,
     "cannot start the plotting program \"/usr/bin/gnuplott\" (setting BRELVAN_GNUPLOT)", {}},
    {"A plot directory whose parent is missing is named with its setting", noisy_ramp(),
     whole_session(), "BRELVAN_PLOTS=no/plots", 0,
     "brelvan: cannot write plots into the directory \"no/plots\" (setting BRELVAN_PLOTS): No "
     "such file or directory; the analysis goes on without plots",
     {"no", "rec"}},
    {"A plot directory that is a file is named with its setting", noisy_ramp(), whole_session(),
     "BRELVAN_PLOTS=series.txt", 0,
     "cannot write plots into the directory \"series.txt\" (setting BRELVAN_PLOTS)", {"rec"}},
    {"A negative thread count is named with the count used instead", noisy_ramp(),
     whole_session(), "BRELVAN_THREADS=-1", 0,
     "brelvan: BRELVAN_THREADS=\"-1\" is not a positive whole number; the bootstrap uses the "
     "default, ",
     {}},
    {"A thread count with a letter is named with the count used instead", noisy_ramp(),
     whole_session(), "BRELVAN_THREADS=8x", 0,
     "brelvan: BRELVAN_THREADS=\"8x\" is not a positive whole number; the bootstrap uses the "
     "default, ",
     {}},
    {"A thread count of twenty digits is named with the count used instead", noisy_ramp(),
     whole_session(), "BRELVAN_THREADS=99999999999999999999", 0,
     "brelvan: BRELVAN_THREADS=\"99999999999999999999\" is out of range; the bootstrap uses the "
     "default, ",
     {}},
    {"A thread count of zero is named with the count used instead", noisy_ramp(),
     whole_session(), "BRELVAN_THREADS=0", 0,
     "brelvan: BRELVAN_THREADS=\"0\" is not a positive whole number", {}},
};
INSTANTIATE_TEST_SUITE_P(Plots, SurpriseTest, ::testing::ValuesIn(kPlotCases), case_name);

// Every file a session leaves in its directory, by name, apart from the harness's own.
class PlotSettingsTest : public SessionTest {
 protected:
  std::map<std::string, std::string> session_files() {
    const std::set<std::string> harness = {"record.sh", "reader.sh", "answers.txt",
                                           "stderr.txt"};
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (entry.is_regular_file() && harness.count(name) == 0) files[name] = file(name);
    }
    return files;
  }
  std::map<std::string, std::string> files_without_plots() {
    run(noisy_ramp(), whole_session(), "BRELVAN_GNUPLOT=none");
    return session_files();
  }
  // File by file, so that a difference names its file.
  void expect_files(const std::map<std::string, std::string>& want) {
    const auto got = session_files();
    std::vector<std::string> got_names, want_names;
    for (const auto& [name, content] : got) got_names.push_back(name);
    for (const auto& [name, content] : want) want_names.push_back(name);
    EXPECT_EQ(got_names, want_names);
    for (const auto& [name, content] : want)
      if (got.count(name)) {
        EXPECT_EQ(got.at(name), content) << name;
      }
  }
};

TEST_F(PlotSettingsTest, APlottingProgramThatReadsALineTakesNoneOfThePipedAnswers) {
  const auto want = files_without_plots();
  ASSERT_EQ(want.count("rampout.dat"), 1u);
  // Like a windowless gnuplot at its closing pause: it waits for a line of its input.
  write_text(dir_ / "reader.sh",
             "#!/bin/sh\nif read -r line; then printf '%s\\n' \"$line\" >> taken; fi\n");
  fs::permissions(dir_ / "reader.sh", fs::perms::owner_all);
  write_text(dir_ / "answers.txt", whole_session());
  // The answers arrive one by one, as typed, so that each is there to be taken when a plot
  // starts; all at once, the program would have read them all before its first plot.
  const std::string cmd = "cd '" + dir_.string() +
                          "' && while IFS= read -r a; do printf '%s\\n' \"$a\"; sleep 0.1; done"
                          " < answers.txt | env -u BRELVAN_PLOTS BRELVAN_GNUPLOT=./reader.sh '" +
                          BRELVAN_BINARY "' > stdout.txt 2> stderr.txt";
  const int raw = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 0) << file("stderr.txt");
  EXPECT_FALSE(exists("taken")) << "the plotting program took: " << file("taken");
  expect_files(want);
}

TEST_F(PlotSettingsTest, TroubleWithThePlotsIsToldOnceAndTheFilesAreThoseOfARunWithoutPlots) {
  const auto want = files_without_plots();
  struct Case {
    std::string env, told;
  };
  const Case cases[] = {
      {"BRELVAN_GNUPLOT=brelvan-no-such-plotter", "cannot start the plotting program"},
      {"BRELVAN_PLOTS=no/plots", "cannot write plots into the directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env);
    const Outcome r = run(noisy_ramp(), whole_session(), c.env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_of(r.err, c.told), 1) << r.err;
    EXPECT_EQ(r.plots.size(), 0u);
    expect_files(want);
  }
}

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
