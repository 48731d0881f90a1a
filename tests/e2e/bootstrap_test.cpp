// The Bootstrap stage, its result dialogue and the result file, through the console.

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/fixtures.h"
#include "tests/e2e/harness.h"

namespace brelvan::testing {
namespace {

using BootstrapTest = SessionTest;

// From start-up to the Bootstrap menu.
std::string to_bootstrap_menu() { return to_regression_menu() + "c\nc\n"; }

// A block bootstrap keeping the suggested block length, then continue.
std::string bootstrap(int B) { return "b\nn\n" + std::to_string(B) + "\nc\n"; }

// The answers stop at the Bootstrap menu, so the session ends at the end of input rather than with
// x. That is why no exit status is checked here, nor in the other tests whose answers lack a final
// x.
TEST_F(BootstrapTest, MenuScreenHasNoEmptyLineBeforeItsTitle) {
  Outcome r = run(noisy_ramp(), to_bootstrap_menu());
  // A screen clear is fifty newlines. Searching from the back finds the last clear, so tail holds
  // just the final screen, starting at its first character that is not a newline.
  const std::string tail = r.out.substr(r.out.rfind(std::string(50, '\n')) + 50);
  EXPECT_EQ(tail.find(" Time interval:        [ "), 0u);
  EXPECT_NE(tail.find(" \n \n \n Part  IV : Bootstrap resampling\n\n"
                      " Block bootstrap                                     [b]\n"
                      " Part   I : Detection                                [1]\n"
                      " Part  II : Regression                               [2]\n"
                      " Part III : Residual diagnostics                     [3]\n"
                      " Output and exit                                     [x]\n"),
            std::string::npos)
      << tail;
}

// The number of progress lines is B divided by ten, rounded down: none for B = 2, one for 10, and
// nine for 95, the last of them at 90. The final five resamples of 95 pass without a line.
TEST_F(BootstrapTest, ProgressLinesAppearBeforeEveryTenthResample) {
  Outcome two = run(noisy_ramp(), to_bootstrap_menu() + bootstrap(2));
  EXPECT_EQ(count_of(two.out, " Simulation"), 0);
  Outcome ten = run(noisy_ramp(), to_bootstrap_menu() + bootstrap(10));
  EXPECT_EQ(count_of(ten.out, " Simulation"), 1);
  EXPECT_NE(ten.out.find(" Simulation    10 /     10\n"), std::string::npos);
  Outcome many = run(noisy_ramp(), to_bootstrap_menu() + bootstrap(95));
  EXPECT_EQ(count_of(many.out, " Simulation"), 9);
  EXPECT_NE(many.out.find(" Simulation    90 /     95\n"), std::string::npos);
  // Each run in a test overwrites the files of the one before, so these are the estimates of the
  // last session: one header line and 95 resamples.
  EXPECT_EQ(lines("rampbn.dat").size(), 96u);
  EXPECT_EQ(first_line("rampbn.dat"), "#_output_divaruvi.exe:_block_bootstrap_result");
  for (const char* f : {"rampbnt1.dat", "rampbnx1.dat", "rampbnt2.dat", "rampbnx2.dat"})
    EXPECT_TRUE(exists(f)) << f;
}

// The second session bootstraps twice and its second result replaces the first, so equal files
// mean that a bootstrap does not depend on one done earlier in the same session. Random numbers
// that simply ran on from the first bootstrap would change the estimates.
TEST_F(BootstrapTest, TwoBootstrapsInARowWriteIdenticalEstimates) {
  run(noisy_ramp(), to_bootstrap_menu() + bootstrap(30));
  const std::string first = file("rampbn.dat");
  Outcome r = run(noisy_ramp(), to_bootstrap_menu() + bootstrap(30) + bootstrap(30));
  // Two length lines prove that both bootstraps took place; without this check a session that
  // stopped after the first would pass the comparison below.
  EXPECT_EQ(count_of(r.out, " MBB length (Carlstein 1986, Sherman et al. 1998) l = "), 2);
  EXPECT_EQ(file("rampbn.dat"), first);
}

TEST_F(BootstrapTest, EveryThreadCountGivesTheSameFiles) {
  const char* files[] = {"rampbn.dat", "rampbnt1.dat", "rampbnx1.dat", "rampbnt2.dat",
                         "rampbnx2.dat", "rampci.dat",   "rampout.dat"};
  // 47 resamples cannot be shared out evenly among 2, 3 or 8 threads, so uneven shares are covered
  // too.
  const std::string answers = to_bootstrap_menu() + bootstrap(47) + "x\n";
  Outcome one = run(noisy_ramp(), answers, "BRELVAN_THREADS=1");
  ASSERT_EQ(one.status, 0) << one.err;
  std::vector<std::string> reference;
  // The contents are read into memory now because the later runs write the same file names in the
  // same directory.
  for (const char* f : files) reference.push_back(file(f));
  for (const char* threads : {"BRELVAN_THREADS=2", "BRELVAN_THREADS=3", "BRELVAN_THREADS=8"}) {
    Outcome r = run(noisy_ramp(), answers, threads);
    ASSERT_EQ(r.status, 0) << r.err;
    // The screen text has to match as well, which includes the order of the progress lines.
    EXPECT_EQ(r.out, one.out) << threads;
    for (std::size_t i = 0; i < reference.size(); ++i)
      EXPECT_EQ(file(files[i]), reference[i]) << files[i] << " with " << threads;
  }
}

TEST_F(BootstrapTest, BlockLengthAndResamplePromptsRefuseOutOfRangeValues) {
  // Each prompt gets two bad answers and then a good one, hence three showings of each: Y and q
  // before y, 0 and 40 before 39, 1 and 2001 before 5. Both limits of l are excluded, while B may
  // equal 2 or 2000.
  Outcome r = run(noisy_ramp(), to_bootstrap_menu() + "b\nY\nq\ny\n0\n40\n39\n1\n2001\n5\nc\n");
  EXPECT_EQ(count_of(r.out, " MBB length (Carlstein 1986, Sherman et al. 1998) l = "), 3);
  EXPECT_EQ(count_of(r.out, "\nl:                               0 < [INT] <       40\n"), 3);
  EXPECT_EQ(count_of(r.out, "\n B:                            2 <= [INT] <=       2000\n"), 3);
  EXPECT_NE(r.out.find("MBB,  B =     5,  l =   39\n"), std::string::npos);
}

TEST_F(BootstrapTest, PlotDialogueRefusesBadAnswersAndOrdersThePair) {
  // A bad first name is refused at once, without asking for the second, so the next line already
  // answers the continue-or-plot prompt. With C, seven times n and the final c, that prompt is
  // answered nine times, which is the count expected below.
  const std::string answers = to_bootstrap_menu() + "b\nn\n20\n" +
                              "C\n"           // refused: upper case
                              "n\nT1\n"       // refused: upper-case name
                              "n\nno\n"       // refused: no first parameter
                              "n\nt1\nt1\n"   // refused: the same twice
                              "n\nt\n"        // refused: one character
                              "n\nx2\nt1\n"   // scatter, exchanged to t1 against x2
                              "n\nx1\nt2\n"   // scatter, t2 against x1
                              "n\nt2\nno\n"   // histogram of t2
                              "c\n";
  Outcome r = run(noisy_ramp(), answers);
  // The table comes again after every refused answer and after every plot.
  EXPECT_EQ(count_of(r.out, " Continue [c] / plot block bootstrap result [n]\n"), 9);
  ASSERT_GE(r.scripts.size(), 3u);
  // Earlier stages draw plots too, so the three of this dialogue are counted from the end. The
  // size check before it keeps the unsigned subtraction from wrapping round.
  const std::size_t k = r.scripts.size() - 3;
  EXPECT_EQ(r.plots[k], "Nt1x2");
  EXPECT_NE(r.scripts[k].find(" set xlabel \"t1\"\n set ylabel \"x2\"\n set xrange ["),
            std::string::npos);
  // The columns of rampbn.dat are t1, x1, t2, x2 in that order, so t1 against x2 reads 1:4
  // although x2 was typed first.
  EXPECT_NE(r.scripts[k].find(" plot 'rampbn.dat' using 1:4 title 'B =    20' w points ls   13,"),
            std::string::npos);
  EXPECT_EQ(r.plots[k + 1], "Nt2x1");
  // Here x1 was typed first, yet the time t2 (column 3) still goes on the horizontal axis and x1
  // (column 2) on the vertical one.
  EXPECT_NE(r.scripts[k + 1].find("using 3:2"), std::string::npos);
  EXPECT_EQ(r.plots[k + 2], "Nt2");
  EXPECT_NE(r.scripts[k + 2].find(" set ylabel \"Frequency\"\n plot 'rampbnt2.dat' using 1:2"),
            std::string::npos);
  // Unlike the scatter plots, a histogram sets no horizontal range.
  EXPECT_EQ(r.scripts[k + 2].find("xrange"), std::string::npos);
  EXPECT_EQ(lines("5.tmp").size(), 2u);
  // After c the menu screen comes again.
  EXPECT_NE(r.out.rfind(" Part  IV : Bootstrap resampling"),
            r.out.find(" Part  IV : Bootstrap resampling"));
}

TEST_F(BootstrapTest, ResultFileCarriesTheTableOnlyAfterABootstrapOfThisVisit) {
  Outcome plain = run(noisy_ramp(), to_bootstrap_menu() + "x\n");
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(file("rampout.dat").find("MBB"), std::string::npos);
  EXPECT_NE(plain.out.find(" divaruvi output files:\n\n rampaves.dat: smoothed average\n"),
            std::string::npos);
  // This must be checked before the next session, which creates the file.
  EXPECT_FALSE(exists("rampci.dat"));

  Outcome after = run(noisy_ramp(), to_bootstrap_menu() + bootstrap(12) + "x\n");
  ASSERT_EQ(after.status, 0) << after.err;
  const std::string out = file("rampout.dat");
  EXPECT_NE(out.find("MBB,  B =    12,  l = "), std::string::npos);
  // The calibrated intervals: a header, then name, estimate, 95 % and 90 % bounds, method.
  const std::vector<std::string> ci = lines("rampci.dat");
  ASSERT_EQ(ci.size(), 7u);
  EXPECT_EQ(ci[0].rfind("#_output_divaruvi.exe:_calibrated_intervals:", 0), 0u) << ci[0];
  const char* names[] = {"t1", "x1", "t2", "x2", "duration", "midpoint"};
  for (int p = 0; p < 6; ++p) {
    std::istringstream row(ci[p + 1]);
    std::string name, method;
    double est = 0, lo95 = 0, hi95 = 0, lo90 = 0, hi90 = 0;
    ASSERT_TRUE(row >> name >> est >> lo95 >> hi95 >> lo90 >> hi90 >> method) << ci[p + 1];
    EXPECT_EQ(name, names[p]);
    EXPECT_EQ(method, "profile-inversion");
    // The intervals must be nested: the 95 % bounds enclose the 90 % bounds, and those enclose the
    // estimate. Equal values are allowed.
    EXPECT_TRUE(lo95 <= lo90 && lo90 <= est && est <= hi90 && hi90 <= hi95) << ci[p + 1];
  }

  // The session before left this file behind; unless it is removed, the last check could not tell
  // an old file from a new one.
  std::filesystem::remove(dir_ / "rampci.dat");
  // Answer 3 goes back to the diagnostics and c returns to the Bootstrap menu, so x now exits from
  // a new visit in which nothing was resampled.
  Outcome left = run(noisy_ramp(), to_bootstrap_menu() + bootstrap(12) + "3\nc\nx\n");
  ASSERT_EQ(left.status, 0) << left.err;
  EXPECT_EQ(file("rampout.dat").find("MBB"), std::string::npos);
  EXPECT_FALSE(exists("rampci.dat"));  // the bootstrap was of a fit since left behind
}

TEST_F(BootstrapTest, ResultFileHasItsBlocksInOrder) {
  Outcome r = run(noisy_ramp(), to_bootstrap_menu() + bootstrap(12) + "x\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string out = file("rampout.dat");
  // The file name is padded with blanks to 35 characters: series.txt has 10, which leaves 25.
  const std::string head = " #_output_divaruvi.exe: result\n input file: series.txt" +
                           std::string(25, ' ') + "\n  \n Total time interval: \n" +
                           " Time interval:        [ ";
  EXPECT_EQ(out.substr(0, head.size()), head);
  const char* blocks[] = {" Data file:     series.txt", " Standard deviation:",
                          " t-search -   t1:", " Current fit result:            t1 =",
                          " Weighted residuals:", "MBB,", "t1  ", "x2  "};
  std::size_t at = 0;
  for (const char* b : blocks) {
    // Each search starts at the previous match, which enforces the order and keeps short labels
    // such as the x2 row from matching text above the table.
    const std::size_t next = out.find(b, at);
    ASSERT_NE(next, std::string::npos) << b;
    at = next;
  }
  // Nothing reaches the screen after the file list and its empty line.
  EXPECT_EQ(r.out.substr(r.out.size() - 25), "\n  rampout.dat: result\n\n\n");
}

TEST_F(BootstrapTest, MenuAnswersOneAndTwoClearTheScreenOnce) {
  Outcome one = run(noisy_ramp(), to_bootstrap_menu() + "1\n");
  const std::string menu_end = "Output and exit                                     [x]\n";
  const std::string tail = one.out.substr(one.out.rfind(menu_end) + menu_end.size());
  // The 51st character must be the blank that opens the next screen; a second clear would put a
  // newline there.
  EXPECT_EQ(tail.substr(0, 51), std::string(50, '\n') + " ");
  EXPECT_EQ(tail.substr(50, 15), " Data file:    ");
  Outcome two = run(noisy_ramp(), to_bootstrap_menu() + "2\n");
  const std::string tail2 = two.out.substr(two.out.rfind(menu_end) + menu_end.size());
  EXPECT_EQ(tail2.substr(50, 15), " Time interval:");
  Outcome three = run(noisy_ramp(), to_bootstrap_menu() + "3\n");
  // H, I, J, L come twice: once on the way to the Bootstrap menu and again when answer 3 re-enters
  // the diagnostics. A, G and F are not drawn again.
  const std::vector<std::string> redrawn = {"A", "G", "F", "H", "I", "J", "L", "H", "I", "J", "L"};
  EXPECT_EQ(three.plots, redrawn);
  // An unknown answer shows the menu a second time instead of ending the session.
  Outcome other = run(noisy_ramp(), to_bootstrap_menu() + "q\n");
  EXPECT_EQ(count_of(other.out, " Part  IV : Bootstrap resampling"), 2);
}

}  // namespace
}  // namespace brelvan::testing
