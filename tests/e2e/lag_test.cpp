// brelvan lag as a newcomer runs it on the bundled NEEM pairs: per-event and combined lags on
// the screen, JSON Lines and the figure through the real plotting program.

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/tempdir.h"

namespace brelvan::testing {
namespace {

namespace fs = std::filesystem;

int run(const std::string& cmd) {
  const int raw = std::system(cmd.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

class LagRun : public InTempDir {};

TEST_F(LagRun, TheBundledPairsGiveEveryEventTheCombinedLagAndTheFigure) {
  if (run("gnuplot --version > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "gnuplot is not installed (CI installs it)";
  const std::string pairs = std::string(BRELVAN_SOURCE_DIR) + "/examples/neem/pairs.csv";
  ASSERT_EQ(run("'" BRELVAN_BINARY "' lag --pairs '" + pairs +
                "' --bootstrap 200 --plot lags.png > summary.txt 2> err.txt"),
            0)
      << read_file("err.txt");
  ASSERT_EQ(run("'" BRELVAN_BINARY "' lag --pairs '" + pairs +
                "' --bootstrap 200 --json lags.jsonl 2> /dev/null"),
            0);
  const std::string summary = read_file("summary.txt");
  int events = 0;
  for (std::size_t at = 0; (at = summary.find("lags B - A", at)) != std::string::npos; ++at)
    ++events;
  EXPECT_EQ(events, 16);
  EXPECT_NE(summary.find("combined over 16 of 16 events"), std::string::npos) << summary;
  const std::vector<std::string> lines = read_lines("lags.jsonl");
  ASSERT_EQ(lines.size(), 17u);
  const nlohmann::json c = nlohmann::json::parse(lines.back())["combined"];
  EXPECT_EQ(c["events"], 16);
  // The mean onset lag of Ca against Na is negative, as published, in the summary and the JSON.
  EXPECT_LT(c["mean"]["t1"]["95"][1].get<double>(), 0.0);
  EXPECT_EQ(c["mean"]["t1"]["precedes"], "b");
  EXPECT_GT(fs::file_size("lags.png"), 4000u);
  // The notes of the published files: missing values and the reverse order, told per file.
  EXPECT_NE(read_file("err.txt").find("read in reverse order"), std::string::npos);
}

}  // namespace
}  // namespace brelvan::testing
