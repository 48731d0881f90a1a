// The dialogue in-process: what a terminal on standard error adds to a whole session.
#include "driver/program.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace brelvan {
namespace {

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct SessionRun {
  std::string screen, err, intervals, result;
  int status = 0;
};

// The bundled session (B = 400, its calibrated intervals at the end) in a directory of its own.
SessionRun bundled_session(const std::filesystem::path& dir, bool err_is_terminal) {
  const std::filesystem::path examples = std::filesystem::path(BRELVAN_SOURCE_DIR) / "examples";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(examples / "gisp2-yd-end.txt", dir / "gisp2-yd-end.txt");
  const std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  std::istringstream in(read_file(examples / "gisp2-yd-end.answers"));
  std::ostringstream out, err;
  Plotter plotter;
  plotter.command = "none";
  SessionRun r;
  r.status = run_program(in, out, err, plotter, 2, err_is_terminal);
  std::filesystem::current_path(here);
  r.screen = out.str();
  r.err = err.str();
  r.intervals = read_file(dir / "rampci.dat");
  r.result = read_file(dir / "rampout.dat");
  return r;
}

// On a terminal the intervals, which leave nothing on the screen, draw one line of progress on
// standard error, redrawn with a carriage return up to all their simulations and ended there;
// the screen and every file stay what they are without it.
TEST(Dialogue, DrawsTheIntervalsProgressOnATerminalAndChangesNothingElse) {
  const std::filesystem::path base = std::filesystem::temp_directory_path() /
                                     ("brelvan_program_test_" + std::to_string(::getpid()));
  const SessionRun plain = bundled_session(base / "plain", false);
  const SessionRun shown = bundled_session(base / "terminal", true);
  std::filesystem::remove_all(base);
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(plain.err.find("calibrated intervals"), std::string::npos);
  EXPECT_EQ(shown.screen, plain.screen);
  EXPECT_EQ(shown.intervals, plain.intervals);
  EXPECT_EQ(shown.result, plain.result);
  // 200 series of the bias correction, 1000 for the critical values, 4800 for the constrained
  // null: every draw starts with \r, the counts increase, the last is complete and ends the line.
  const std::string head = "\rbrelvan: calibrated intervals: simulations done ";
  ASSERT_FALSE(shown.err.empty());
  const std::string end = head + "6000 of 6000\n";
  ASSERT_GE(shown.err.size(), end.size());
  EXPECT_EQ(shown.err.substr(shown.err.size() - end.size()), end);
  int draws = 0;
  long last = -1;
  for (std::size_t at = shown.err.find(head); at != std::string::npos;
       at = shown.err.find(head, at + 1)) {
    const long done = std::stol(shown.err.substr(at + head.size()));
    EXPECT_GT(done, last);
    last = done;
    ++draws;
  }
  EXPECT_GE(draws, 50);   // about once per percent
  EXPECT_LE(draws, 102);
}

}  // namespace
}  // namespace brelvan
