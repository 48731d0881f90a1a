// One run of a brelvan command in a test: its status and all it wrote, read back as text.
#pragma once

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
// draws "\rbrelvan: LABEL: resamples done K of B" of `bootstraps` bootstraps (brelvan lag draws a
// pair's two on one line) and then its newline. Each bootstrap is drawn once per percent, from 0
// to 100 at K = B: with B over 1000 the bootstrap reports more often than once per percent, so
// the redraws are thinned and yet no percent is missed.
inline void expect_progress_lines(const std::string& err, const std::vector<std::string>& labels,
                                  int bootstraps, long long B) {
  static const std::regex draw("brelvan: (.*): resamples done ([0-9]+) of ([0-9]+)");
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] == '\r') {
      lines.push_back(line.substr(1));
      EXPECT_FALSE(in.eof()) << "no newline after the last progress line";
    }
  }
  ASSERT_EQ(lines.size(), labels.size()) << err;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    std::vector<long long> percents;
    int finished = 0;
    std::istringstream draws(lines[k]);
    for (std::string text; std::getline(draws, text, '\r');) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(text, m, draw)) << "not a progress draw: " << text;
      EXPECT_EQ(m[1], labels[k]);
      EXPECT_EQ(std::stoll(m[3]), B) << text;
      percents.push_back(100 * std::stoll(m[2]) / B);
      if (std::stoll(m[2]) != B) continue;
      ++finished;
      for (std::size_t p = 0; p < percents.size(); ++p)
        EXPECT_EQ(percents[p], static_cast<long long>(p)) << labels[k] << ", bootstrap " << finished;
      percents.clear();
    }
    EXPECT_EQ(finished, bootstraps) << labels[k] << ": " << lines[k];
    EXPECT_TRUE(percents.empty()) << labels[k] << ": the line goes on after its last resample";
  }
}

inline Outcome fit(const std::vector<std::string>& args) {
  return run_command(brelvan::script::run_fit, args);
}

}  // namespace brelvan::testing
