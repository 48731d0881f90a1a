// The Residual diagnostics stage through the console.

#include <sstream>
#include <string>

#include "tests/e2e/fixtures.h"
#include "tests/e2e/harness.h"

namespace brelvan::testing {
namespace {

using DiagnosticsTest = SessionTest;

// Extraction stops at the first token that is not a number, so a malformed column shortens the
// result and shows up in a size check.
std::vector<double> numbers(const std::string& line) {
  std::istringstream in(line);
  std::vector<double> v;
  for (double d; in >> d;) v.push_back(d);
  return v;
}

TEST_F(DiagnosticsTest, FitFileHoldsEachResidualBesideItsPredecessor) {
  Outcome r = run(noisy_ramp(), to_regression_menu() + "c\n");
  const auto fit = lines("brelvan.dat");
  // One header line plus the 40 points of noisy_ramp(); the rectangle of ±1e9 in
  // to_regression_menu() leaves none out.
  ASSERT_EQ(fit.size(), 41u);
  EXPECT_EQ(fit[0], "#_output_divaruvi.exe:_fit:_t_x_xfit_r(i)_r(i-1)_weighted-res");
  // Columns are 21 characters wide: the first point has no predecessor and so four columns (4 * 21
  // = 84), while later rows have five (105).
  EXPECT_EQ(fit[1].size(), 84u);
  EXPECT_EQ(numbers(fit[1]).size(), 4u);
  for (std::size_t i = 2; i < fit.size(); ++i) {
    ASSERT_EQ(fit[i].size(), 105u) << i;
    // Characters 84 to 104 are the fifth column and 63 to 83 the fourth, so the previous row's
    // residual must reappear as identical text, not just as a close number.
    EXPECT_EQ(fit[i].substr(84), fit[i - 1].substr(63, 21)) << i;
    // Column 4 is (x - xfit) / s with s = 1.
    const auto v = numbers(fit[i]);
    EXPECT_NEAR(v[3], v[1] - v[2], 1e-6);
  }
  const std::vector<std::string> expected = {"A", "G", "F", "H", "I", "J", "L"};
  EXPECT_EQ(r.plots, expected);
  EXPECT_EQ(first_line("ramphist.dat"), "#_output_divaruvi.exe:_e_histogram");
  EXPECT_EQ(lines("rampprob.dat").size(), 41u);
  ASSERT_GE(r.scripts.size(), 4u);
  // scripts runs parallel to plots, so index 3 is the 4.tmp of the fourth plot, H.
  EXPECT_NE(r.scripts[3].find("title 'n =       40'"), std::string::npos);
}

TEST_F(DiagnosticsTest, ReportShowsFitAndResidualBlocksBeforeTheMenu) {
  Outcome r = run(noisy_ramp(), to_regression_menu() + "c\n");
  // A run of 50 newlines precedes each screen; cutting after the last one leaves just the final
  // screen, which is why the next check expects its text at offset 0.
  const std::string tail = r.out.substr(r.out.rfind(std::string(50, '\n')) + 50);
  EXPECT_EQ(tail.find(" Time interval:"), 0u) << tail;
  EXPECT_NE(tail.find("\n Weighted residuals:          mean =   "), std::string::npos);
  EXPECT_NE(tail.find("\n                    standard error =   "), std::string::npos);
  EXPECT_NE(tail.find("\n                    AR(1) fit:   a =   "), std::string::npos);
  EXPECT_NE(tail.find(" \n \n \n\n Part III : Residual diagnostics\n\n"
                      " Part   I : Detection                                [1]\n"
                      " Part  II : Regression                               [2]\n"
                      " Continue                                            [c]\n"),
            std::string::npos)
      << tail;
}

TEST_F(DiagnosticsTest, FourAndFivePointsGoOnWithoutAMessage) {
  for (const char* series : {"1 1\n2 2.5\n3 2\n4 4\n", "1 1\n2 2.5\n3 2\n4 4\n5 4.5\n"}) {
    Outcome r = run(series, to_regression_menu() + "c\n");
    EXPECT_NE(r.out.find(" Part III : Residual diagnostics"), std::string::npos) << series;
    // Equal first and last positions mean at most one match, but also hold when there is none, so
    // the next line checks that the message is there.
    EXPECT_EQ(r.err.find("brelvan:"), r.err.rfind("brelvan:"));  // only the end-of-input line
    EXPECT_NE(r.err.find("end of input"), std::string::npos);
  }
}

TEST_F(DiagnosticsTest, MenuAnswersLeadBackOrOnToTheBootstrap) {
  Outcome one = run(noisy_ramp(), to_regression_menu() + "c\n1\n");
  EXPECT_NE(one.out.rfind(" Part   I : Detection\n\n Time interval"), std::string::npos);
  Outcome two = run(noisy_ramp(), to_regression_menu() + "c\n2\ns\ny\n5\nn\nc\n1\n");
  // Back in the Regression menu with the same fit: no new fit before the answer s.
  const std::vector<std::string> expected = {"A", "G", "F", "H", "I", "J", "L", "F", "F", "G", "F"};
  // The first seven plots come from the pass up to the diagnostics; the last four follow the
  // return to the Regression menu.
  EXPECT_EQ(two.plots, expected);
  // Either case of the letter, or an empty line, continues to Part IV.
  for (const char* answer : {"c\n", "C\n", "\n"}) {
    Outcome on = run(noisy_ramp(), to_regression_menu() + "c\n" + answer);
    EXPECT_NE(on.out.find(" Part  IV : Bootstrap resampling\n"), std::string::npos) << answer;
  }
}

}  // namespace
}  // namespace brelvan::testing
