/*
 * Pins down what a user is told before and during a long search: the announcement of its size and
 * expected time, the wording of durations, and the clock line redrawn on a terminal. Output goes
 * to string streams, so the tests compare exact bytes, carriage returns and blanks included. The
 * clock test runs against real time and sleeps for over two seconds in all.
 */
#include "script/limits.h"

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace brelvan::script {
namespace {

TEST(AnnounceSearch, SaysTheSizeAndTimesOnlyWhenTheyExceedAFewSeconds) {
  engine::BootstrapRequest boot;
  boot.B = 1000;
  boot.threads = 6;
  // With 6 threads, 1000 resamples of a 60 s search come to 60 * 1000 / 6 = 10000 s, the 2.8 h of
  // the second case.
  const struct {
    long long pairs;
    int searches;
    int B;
    std::string said;  // "" for silence
  } cases[] = {
      // 10^5 points, the whole record, the deviation from the residuals: 2 searches of 60 s.
      {4999950000LL, 2, 0,
       "brelvan: s.txt: the search rectangle holds 4999950000 candidate pairs (t1, t2): about "
       "2 min for the fit; --t1 and --t2 narrow it\n"},
      {4999950000LL, 1, 1000,
       "brelvan: s.txt: the search rectangle holds 4999950000 candidate pairs (t1, t2): about "
       "60 s for the fit, 2.8 h for the 1000 resamples of the bootstrap over 6 threads and more "
       "for the calibrated intervals; --t1 and --t2 narrow it\n"},
      {100000000LL, 1, 0, ""},                      // 1.2 s
      {2000000LL, 1, 1000, "brelvan: s.txt: the search rectangle holds 2000000 candidate"},
      {2000000LL, 1, 100, ""},                      // 0.02 + 0.4 s
  };
  for (const auto& c : cases) {
    boot.B = c.B;
    std::ostringstream err;
    const double fit = announce_search(err, "s.txt", engine::SearchSize{c.pairs, c.searches}, boot);
    EXPECT_DOUBLE_EQ(fit, static_cast<double>(c.pairs) * c.searches * kSecondsPerPair);
    // An empty prefix would match any output, so silence is checked against the whole stream.
    if (c.said.empty())
      EXPECT_EQ(err.str(), "") << c.pairs;
    else
      EXPECT_EQ(err.str().substr(0, c.said.size()), c.said) << c.pairs;
  }
}

TEST(AnnounceSearch, DurationsReadAsAPersonReadsThem) {
  const struct {
    double seconds;
    const char* text;
  } cases[] = {{4.4, "4 s"}, {89, "89 s"}, {600, "10 min"}, {9000, "2.5 h"}, {259200, "3.0 days"}};
  for (const auto& c : cases) EXPECT_EQ(duration_text(c.seconds), c.text);
}

TEST(SearchClock, DrawsTheElapsedTimeOnALineAndBlanksItAtTheEnd) {
  std::ostringstream err;
  {
    SearchClock clock(err, "s.txt", 60.0, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    clock.stop();
    const std::string line = "\rbrelvan: s.txt: searching, 1 s of about 60 s";
    EXPECT_EQ(err.str().substr(0, line.size()), line);
    // The line's leading carriage return takes no column, hence one blank fewer than its length.
    const std::string blank = "\r" + std::string(line.size() - 1, ' ') + "\r";
    // Ends the test if too little was written: the subtraction below would wrap round and substr
    // would throw.
    ASSERT_GE(err.str().size(), line.size() + blank.size());
    EXPECT_EQ(err.str().substr(err.str().size() - blank.size()), blank);
  }
  // Not a terminal, or not a long search: nothing.
  std::ostringstream quiet;
  {
    SearchClock not_terminal(quiet, "s.txt", 60.0, false);
    SearchClock short_search(quiet, "s.txt", 1.0, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  }
  EXPECT_EQ(quiet.str(), "");
}

}  // namespace
}  // namespace brelvan::script
