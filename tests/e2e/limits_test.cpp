// brelvan fit and brelvan lag at the limits: numbers at the edge of float's range, fits too
// small for a spread, analyses too big for the memory (under a small address-space limit, not
// a real exhaustion), a binary file as a series, and an --out directory that is rewritten or
// interrupted. Each case: the files it starts from, the command, the exit status, the one line
// of standard error that names the cause, the files that must be unchanged or absent after it.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/tempdir.h"

namespace brelvan::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Four and five points of a step, and a step at times beyond half of float's range.
const char* const kFour = "1 0\n2 0.1\n3 1\n4 1.2\n";
const char* const kFive = "1 0\n2 0.1\n3 1\n4 1.2\n5 0.9\n";

std::string huge_times() {
  std::ostringstream s;
  for (int i = 0; i < 40; ++i) s << 2e38 + i * 2.5e36 << ' ' << (i < 20 ? 0 : 1) << '\n';
  return s.str();
}

std::string gisp2() { return read_file(fs::path(BRELVAN_SOURCE_DIR) / "examples/gisp2-yd-end.txt"); }

// A file the case starts from: its text, or with sparse_size a file of that many NUL bytes
// that takes no room on the disk.
struct Input {
  std::string name;
  std::string text;
  std::uintmax_t sparse_size = 0;
};

struct LimitCase {
  const char* name;
  std::vector<Input> inputs;
  std::vector<std::string> args;  // after the program
  int status;
  std::string stderr_line;        // a text that exactly one line of standard error holds
  std::vector<std::string> unchanged;  // inputs whose bytes must stay as they were
  std::vector<std::string> absent;
  std::uint64_t address_limit = 0;     // RLIMIT_AS of the run in bytes, 0: none
  // Checks of the JSON in out.json (its first line), when given.
  std::function<void(const json&)> check = nullptr;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

const std::vector<Input> kOldSession = {{"o/rampout.dat", "old report\n"},
                                        {"o/rampci.dat", "old intervals\n"},
                                        {"o/rampbn.dat", "old estimates\n"},
                                        {"o/notes.txt", "mine\n"}};

std::vector<LimitCase> cases() {
  const std::string bigB = "2147483647";
  return {
      {"MidpointOfTimesBeyondHalfOfFloatsRange",
       {{"s.txt", huge_times()}},
       {"fit", "s.txt", "--sd", "1", "--bootstrap", "20", "--json", "out.json"},
       0,
       "",
       {"s.txt"},
       {},
       0,
       [](const json& j) {
         const double t1 = j["fit"]["t1"].get<double>(), t2 = j["fit"]["t2"].get<double>();
         ASSERT_TRUE(j["fit"]["midpoint"].is_number());
         EXPECT_EQ(j["fit"]["midpoint"].get<float>(), static_cast<float>((t1 + t2) / 2));
         const json& m = j["bootstrap"]["midpoint"];
         for (const char* k : {"mean", "median", "mad", "p2.5", "p97.5"})
           EXPECT_TRUE(m[k].is_number()) << k;
         EXPECT_TRUE(j["bootstrap"]["t1"]["median"].is_number());
       }},
      {"FourPointsWithAConstantSdSayWhatIsNotANumber",
       {{"s.txt", kFour}},
       {"fit", "s.txt", "--sd", "1", "--bootstrap", "20", "--json", "out.json"},
       0,
       "ssqwn and ssqwns are not numbers: the 4 points of the interval leave no degree of freedom",
       {"s.txt"},
       {},
       0,
       [](const json& j) {
         EXPECT_TRUE(j["fit"]["ssqwn"].is_null());
         EXPECT_TRUE(j["residuals"]["std"].is_null());
         EXPECT_TRUE(j["residuals"]["tau"].is_null());
         EXPECT_NE(j["residuals"].value("tau_note", "").find("no AR(1) persistence"),
                   std::string::npos);
         const std::string all = j["warnings"].dump();
         EXPECT_NE(all.find("residuals' std and standard error are not numbers"), std::string::npos);
         EXPECT_NE(all.find("they need at least 6 points in the interval, it holds 4"),
                   std::string::npos);
       }},
      {"FivePointsWithAConstantSdHaveNoSpread",
       {{"s.txt", kFive}},
       {"fit", "s.txt", "--sd", "1", "--bootstrap", "0", "--json", "out.json"},
       0,
       "the residuals' std and standard error are not numbers: the 5 points of the interval leave "
       "one degree",
       {"s.txt"},
       {},
       0,
       [](const json& j) {
         EXPECT_TRUE(j["fit"]["ssqwn"].is_number());
         EXPECT_TRUE(j["residuals"]["std"].is_null());
       }},
      {"FourPointsCannotGiveTheirOwnSd",
       {{"s.txt", kFour}},
       {"fit", "s.txt", "--bootstrap", "0"},
       2,
       "brelvan: s.txt: the standard deviation cannot be found from the residuals: 4 points in the "
       "interval leave none beyond the ramp's four parameters",
       {"s.txt"},
       {}},
      {"FivePointsCannotGiveTheirOwnSd",
       {{"s.txt", kFive}},
       {"fit", "s.txt", "--bootstrap", "0"},
       2,
       "5 points in the interval leave one beyond the ramp's four parameters, and their spread "
       "needs at least two (6 points): give the standard deviation with --sd",
       {"s.txt"},
       {}},
      {"ResamplesBeyondTheMachinesMemoryAreRefusedBeforeAnyReading",
       {{"s.txt", kFive}, {"out.json", "old\n"}},
       {"fit", "s.txt", "--sd", "1", "--bootstrap", bigB, "--json", "out.json", "--out", "o"},
       2,
       "brelvan fit: --bootstrap 2147483647 needs about ",
       {"s.txt", "out.json"},
       {"o"}},
      {"ResamplesOfALagBeyondTheMachinesMemory",
       {{"a.txt", kFive}},
       {"lag", "a.txt", "a.txt", "--bootstrap", bigB},
       2,
       "brelvan lag: --bootstrap 2147483647 needs about ",
       {"a.txt"},
       {}},
      {"ResamplesBeyondAnAddressSpaceLimit",
       {{"s.txt", gisp2()}},
       {"fit", "s.txt", "--sd", "0.6", "--bootstrap", "5000000", "--threads", "2", "--out", "o"},
       2,
       "--bootstrap 5000000 needs about 5",
       {"s.txt"},
       {"o"},
       400u << 20},
      {"AnAnalysisWithinTheSameLimitGoesThrough",
       {{"s.txt", gisp2()}},
       {"fit", "s.txt", "--sd", "0.6", "--bootstrap", "200", "--threads", "2", "--intervals",
        "none", "--json", "out.json"},
       0,
       "",
       {"s.txt"},
       {},
       400u << 20,
       [](const json& j) { EXPECT_EQ(j["bootstrap"]["B"], 200); }},
      // Reading the 2 GB of zeros whole would not fit under the limit: the refusal comes from
      // its first piece.
      {"AFileOfNulBytesIsRefusedAtTheFirst",
       {{"zeros.txt", "", std::uintmax_t{2} << 30}},
       {"fit", "zeros.txt", "--json", "out.json"},
       2,
       "brelvan: the series file zeros.txt holds NUL bytes, so it is not plain text",
       {},
       {},
       400u << 20},
      // The older run's report and the files this run does not write go; files that are no
      // session's stay.
      {"OutReplacesAnOlderRunWhole",
       [] {
         std::vector<Input> in = kOldSession;
         in.push_back({"s.txt", gisp2()});
         return in;
       }(),
       {"fit", "s.txt", "--sd", "0.6", "--bootstrap", "0", "--out", "o"},
       0,
       "",
       {"s.txt", "o/notes.txt"},
       {"o/rampci.dat", "o/rampbn.dat"}},
  };
}

class LimitTest : public InTempDir, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(LimitTest, EndsWithItsStatusAndCauseAndLeavesTheFilesAsSaid) {
  const LimitCase& c = GetParam();
  if (c.address_limit != 0 && kAddressSanitizer)
    GTEST_SKIP() << "the address sanitizer reserves terabytes of address space";
  if (c.address_limit != 0 && std::system("command -v prlimit > /dev/null") != 0)
    GTEST_SKIP() << "prlimit is not installed";
  for (const Input& in : c.inputs) {
    if (fs::path(in.name).has_parent_path()) fs::create_directories(fs::path(in.name).parent_path());
    std::ofstream(in.name, std::ios::binary) << in.text;
    if (in.sparse_size != 0) fs::resize_file(in.name, in.sparse_size);
  }
  std::string cmd;
  if (c.address_limit != 0) cmd = "prlimit --as=" + std::to_string(c.address_limit) + " ";
  cmd += "'" BRELVAN_BINARY "'";
  for (const std::string& a : c.args) cmd += " '" + a + "'";
  cmd += " > stdout.txt 2> stderr.txt";
  const int raw = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(raw)) << "ended by a signal: " << raw;
  const std::string err = read_file("stderr.txt");
  EXPECT_EQ(WEXITSTATUS(raw), c.status) << err;
  if (!c.stderr_line.empty()) {
    int holding = 0;
    for (const std::string& line : read_lines("stderr.txt"))
      holding += line.find(c.stderr_line) != std::string::npos;
    EXPECT_EQ(holding, 1) << err;
  }
  for (const std::string& name : c.unchanged)
    for (const Input& in : c.inputs)
      if (in.name == name) {
        EXPECT_EQ(fs::file_size(name), in.sparse_size ? in.sparse_size : in.text.size()) << name;
        if (!in.sparse_size) {
          EXPECT_EQ(read_file(name), in.text) << name;
        }
      }
  for (const std::string& name : c.absent) EXPECT_FALSE(fs::exists(name)) << name;
  for (const auto& e : fs::recursive_directory_iterator("."))
    EXPECT_EQ(e.path().filename().string().find(".dat."), std::string::npos) << e.path();
  if (c.check) {
    const std::vector<std::string> lines = read_lines("out.json");
    ASSERT_FALSE(lines.empty());
    c.check(json::parse(lines[0]));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LimitTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<LimitCase>& info) {
                           return std::string(info.param.name);
                         });

// A termination request while --out writes its files: the directory holds the older run or
// this one, never this run's files beside the older report. The request is sent as soon as a
// first file of the older run has been replaced, so that it lands between two of the writes.
class InterruptedOutTest : public InTempDir {};

ino_t inode_of(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST_F(InterruptedOutTest, NeverLeavesNewFilesBesideAnOlderReport) {
  {
    // Long enough for the writes to take a while, searched in a small rectangle.
    std::ofstream s("s.txt");
    for (int i = 0; i < 200000; ++i) s << i << ' ' << (i < 100000 ? 0 : 1) + 0.01 * (i % 7) << '\n';
  }
  const std::vector<std::string> names = {"rampout.dat", "brelvan.dat", "rampaves.dat",
                                          "rampstdp.dat", "rampstdc.dat", "ramphist.dat",
                                          "rampprob.dat"};
  int interrupted = 0;
  for (int attempt = 0; attempt < 5 && interrupted == 0; ++attempt) {
    fs::remove_all("o");
    fs::create_directories("o");
    std::map<std::string, ino_t> old;
    for (const std::string& n : names) {
      std::ofstream("o/" + n) << "old\n";
      old[n] = inode_of("o/" + n);
    }
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execl(BRELVAN_BINARY, BRELVAN_BINARY, "fit", "s.txt", "--sd", "0.1", "--t1", "99950",
            "99999", "--t2", "100000", "100050", "--bootstrap", "0", "--out", "o",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    int raw = 0;
    bool sent = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(pid, &raw, WNOHANG) == 0) {
      if (!sent)
        for (const std::string& n : names)
          if (n != "rampout.dat" && inode_of("o/" + n) != 0 && inode_of("o/" + n) != old[n]) {
            kill(pid, SIGTERM);
            sent = true;
            break;
          }
      if (std::chrono::steady_clock::now() > deadline) kill(pid, SIGKILL);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    const bool finished = WIFEXITED(raw) && WEXITSTATUS(raw) == 0;
    ASSERT_TRUE(finished || (WIFSIGNALED(raw) && WTERMSIG(raw) == SIGTERM)) << raw;
    interrupted += !finished;
    // With a report there, every file is of the run that wrote it.
    if (fs::exists("o/rampout.dat")) {
      const bool old_report = read_file("o/rampout.dat") == "old\n";
      for (const std::string& n : names)
        if (fs::exists("o/" + n)) {
          EXPECT_EQ(read_file("o/" + n) == "old\n", old_report) << n << (finished ? "" : " (ended)");
        }
    }
    for (const auto& e : fs::directory_iterator("o"))
      EXPECT_EQ(e.path().filename().string().find(".dat."), std::string::npos) << e.path();
  }
  EXPECT_GT(interrupted, 0) << "every run finished before the request: nothing was interrupted";
}

}  // namespace
}  // namespace brelvan::testing
