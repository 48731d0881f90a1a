// One run of a brelvan command in a test: its status and all it wrote, read back as text.
#pragma once

#include <algorithm>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "script/fit_command.h"

namespace brelvan::testing {

struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs command (run_fit, run_lag) on args, with err not a terminal (so without progress) unless
// err_is_terminal, and two threads unless args give --threads.
template <class Command>
Outcome run_command(Command command, const std::vector<std::string>& args,
                    bool err_is_terminal = false) {
  std::ostringstream out, err;
  Outcome r;
  r.status = command(args, out, err, err_is_terminal, 2);
  r.out = out.str();
  r.err = err.str();
  return r;
}

// Checks the progress lines a run drew on a terminal: one line per label, in order, each the
// draws of `analyses` analyses (brelvan lag draws a pair's two on one line) and then its
// newline. An analysis draws "brelvan: LABEL: resamples done K of B" and then, with intervals,
// its last draw followed by ", intervals' simulations done K of N". Each count is drawn once per
// percent, from 0 to 100 at its end: with B over 1000 the bootstrap, like the intervals, reports
// more often than once per percent, so the redraws are thinned and yet no percent is missed. A
// draw is padded with blanks to the widest before it, so that none leaves another's end behind.
inline void expect_progress_lines(const std::string& err, const std::vector<std::string>& labels,
                                  int analyses, long long B, bool intervals = true) {
  static const std::regex draw(
      "brelvan: (.*): resamples done ([0-9]+) of ([0-9]+)"
      "(, intervals' simulations done ([0-9]+) of ([0-9]+))? *");
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] == '\r') {
      lines.push_back(line.substr(1));
      EXPECT_FALSE(in.eof()) << "no newline after the last progress line";
    }
  }
  ASSERT_EQ(lines.size(), labels.size()) << err;
  const auto expect_every_percent = [](const std::vector<long long>& percents,
                                       const std::string& what) {
    EXPECT_EQ(percents.size(), 101u) << what;
    for (std::size_t p = 0; p < percents.size(); ++p)
      EXPECT_EQ(percents[p], static_cast<long long>(p)) << what;
  };
  for (std::size_t k = 0; k < lines.size(); ++k) {
    std::vector<long long> percents;  // of the count being drawn
    bool at_intervals = false;        // the analysis drawn has finished its bootstrap
    long long total = 0;              // its intervals' simulations
    std::size_t width = 0;
    int finished = 0;
    std::istringstream draws(lines[k]);
    for (std::string text; std::getline(draws, text, '\r');) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(text, m, draw)) << "not a progress draw: " << text;
      EXPECT_EQ(m[1], labels[k]);
      EXPECT_EQ(std::stoll(m[3]), B) << text;
      EXPECT_GE(text.size(), width) << "shorter than a draw before it: " << text;
      width = std::max(width, text.size());
      const std::string what = labels[k] + ", analysis " + std::to_string(finished + 1);
      if (!m[4].matched) {
        ASSERT_FALSE(at_intervals) << what << ": the bootstrap drawn after its intervals began";
        percents.push_back(100 * std::stoll(m[2]) / B);
        if (std::stoll(m[2]) != B) continue;
        expect_every_percent(percents, what + ", bootstrap");
        percents.clear();
        if (intervals)
          at_intervals = true;
        else
          ++finished;
        continue;
      }
      ASSERT_TRUE(intervals && at_intervals) << what << ": intervals drawn unasked or too early";
      EXPECT_EQ(std::stoll(m[2]), B) << text;
      if (percents.empty()) total = std::stoll(m[6]);
      EXPECT_EQ(std::stoll(m[6]), total) << text;
      percents.push_back(100 * std::stoll(m[5]) / total);
      if (std::stoll(m[5]) != total) continue;
      expect_every_percent(percents, what + ", intervals");
      percents.clear();
      at_intervals = false;
      ++finished;
    }
    EXPECT_EQ(finished, analyses) << labels[k] << ": " << lines[k];
    EXPECT_TRUE(percents.empty() && !at_intervals)
        << labels[k] << ": the line goes on after its last step";
  }
}

inline Outcome fit(const std::vector<std::string>& args) {
  return run_command(brelvan::script::run_fit, args);
}

}  // namespace brelvan::testing
