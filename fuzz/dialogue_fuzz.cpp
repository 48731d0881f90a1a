// Fuzz target: whole dialogues. The input is a small series file and the answer lines, split
// at the first NUL byte or, without one, at the first line "=="; the series goes into a fresh
// working directory as series.txt, whose name is typed first, and the answers follow it.
// The run is checked for what every session promises: status 0 or 2, on status 2 exactly one
// line on the error stream, no temporary file left behind, the result file after status 0, and
// a 1.tmp of whole lines.
//
// Runs are kept short: a block bootstrap of B resamples refits the ramp B times, at a cost that
// grows with the square of the series length, so the series is capped at 256 bytes (64 points
// at most) and the answers at 512 bytes, and the input ends (as if the user stopped typing) at
// an answer to the resamples prompt that would take the run past 2000 resamples in all.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>

#include "console/freeform.h"
#include "driver/program.h"
#include "plot/plot.h"

namespace {

constexpr std::size_t kMaxSeriesBytes = 256;  // at most 64 pairs
constexpr std::size_t kMaxAnswerBytes = 512;
constexpr long kMaxResamples = 2000;           // in all the bootstraps of one run

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "dialogue_fuzz: property broken: %s\n", what);
  std::abort();
}

// Swallows the screen (writing it out would slow fuzzing) but keeps the start of the line last
// completed: the prompt that the next answer answers.
class Screen : public std::streambuf {
 public:
  const std::string& last_line() const { return last_; }

 protected:
  int overflow(int c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    put(static_cast<char>(c));
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    for (std::streamsize i = 0; i < n; ++i) put(s[i]);
    return n;
  }

 private:
  void put(char c) {
    if (c == '\n') {
      if (!current_.empty()) last_ = current_;
      current_.clear();
    } else if (current_.size() < 8) {
      current_.push_back(c);
    }
  }
  std::string current_, last_;
};

// Hands the answers to the dialogue a line at a time, and ends them at an answer to the
// resamples prompt that would pass the resamples budget.
class Answers : public std::streambuf {
 public:
  Answers(std::string text, const Screen& screen) : text_(std::move(text)), screen_(screen) {}

 protected:
  int underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (pos_ >= text_.size()) return traits_type::eof();
    std::size_t end = text_.find('\n', pos_);
    end = end == std::string::npos ? text_.size() : end + 1;
    line_ = text_.substr(pos_, end - pos_);
    pos_ = end;
    if (screen_.last_line().rfind(" B:", 0) == 0) {
      const auto fields = brelvan::fields(line_);
      int b = 0;
      if (!fields.empty() && brelvan::parse_int(fields[0], b) && b >= 2 && b <= 2000) {
        resamples_ += b;
        if (resamples_ > kMaxResamples) {
          pos_ = text_.size();
          return traits_type::eof();
        }
      }
    }
    setg(line_.data(), line_.data(), line_.data() + line_.size());
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::string text_;
  const Screen& screen_;
  std::size_t pos_ = 0;
  std::string line_;
  long resamples_ = 0;
};

const std::set<std::string>& known_files() {
  static const std::set<std::string> names = {
      "series.txt",   "1.tmp",        "2.tmp",        "3.tmp",        "4.tmp",
      "5.tmp",        "rampaves.dat", "rampstds.dat", "rampstdp.dat", "rampstdc.dat",
      "brelvan.dat",  "ramphist.dat", "rampprob.dat", "rampbn.dat",   "rampbnt1.dat",
      "rampbnx1.dat", "rampbnt2.dat", "rampbnx2.dat", "rampci.dat",   "rampout.dat"};
  return names;
}

// One base directory per process; each run gets a fresh subdirectory of it.
const std::filesystem::path& base_directory() {
  static const std::filesystem::path base = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "brelvan-fuzz-XXXXXX").string();
    require(mkdtemp(pattern.data()) != nullptr, "a working directory can be made");
    std::atexit([] { std::filesystem::remove_all(base_directory()); });
    return std::filesystem::path(pattern);
  }();
  return base;
}

void check_directory(const std::filesystem::path& dir, int status) {
  bool result = false;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    require(known_files().count(name) == 1, "only the program's own files are left");
    if (name == "rampout.dat") result = true;
  }
  require(status != 0 || result, "status 0 comes after the result file");
  std::ifstream copy(dir / "1.tmp", std::ios::binary);
  std::string line;
  while (std::getline(copy, line)) require(line.size() == 43, "1.tmp holds whole lines");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::size_t split = bytes.find('\0');
  std::size_t rest = split + 1;
  if (split == std::string::npos) {
    split = bytes.rfind("==\n", 0) == 0 ? 0 : bytes.find("\n==\n");
    if (split == std::string::npos) return 0;
    if (split > 0) ++split;  // the series keeps its last line end
    rest = split + 3;
  }
  const std::string series = bytes.substr(0, split);
  const std::string answers = bytes.substr(rest);
  if (series.size() > kMaxSeriesBytes || answers.size() > kMaxAnswerBytes) return 0;

  const std::filesystem::path dir = base_directory() / "run";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directory(dir);
  const std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  {
    std::ofstream file("series.txt", std::ios::binary);
    file << series;
  }

  Screen screen;
  std::ostream out(&screen);
  Answers typed("series.txt\n" + answers, screen);
  std::istream in(&typed);
  std::ostringstream err;
  brelvan::Plotter plotter;
  plotter.command = "none";
  // The notes and numerical warnings that go straight to the standard streams are swallowed too.
  Screen elsewhere;
  std::streambuf* const old_cout = std::cout.rdbuf(&elsewhere);
  std::streambuf* const old_cerr = std::cerr.rdbuf(&elsewhere);
  const int status = brelvan::run_program(in, out, err, plotter, 1);
  std::cout.rdbuf(old_cout);
  std::cerr.rdbuf(old_cerr);

  require(status == 0 || status == 2, "the status is 0 or 2");
  const std::string message = err.str();
  if (status == 0) {
    require(message.empty(), "a complete run says nothing on the error stream");
  } else {
    require(message.rfind("brelvan: ", 0) == 0, "the failure line names the program");
    require(message.find('\n') == message.size() - 1, "a failure is exactly one line");
  }
  check_directory(dir, status);

  std::filesystem::current_path(old);
  std::filesystem::remove_all(dir);
  return 0;
}
