// Times the stages of an interactive session on a large generated series: the whole dialogue
// runs as the program runs it (plots off, the screen discarded), and the time from each answer
// to the request of the next is the work that answer set off. Prints seconds per stage and the
// peak resident memory of the process.
//
//   brelvan_stages [--n N] [--half H] [--B B] [--threads T] [--dir DIR]
//
// N points (default 1000000) at uneven times (gaps 0.5 to 1.5), a ramp from 0 to 2 between 0.35
// and 0.6 of the span, AR(1) noise of standard deviation 0.5 and persistence time 3 (fixed
// seed). The search rectangle holds 2H + 1 data times around each end of the ramp (default
// H = 1, so that the search, timed by brelvan_bench, stays out of the figures; H = 50 is the
// 101 x 101 rectangle). B resamples (default 200) on T threads (default: as the program
// chooses). The session runs in DIR (default: a fresh directory under /tmp, removed
// afterwards), which receives every data file.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <istream>
#include <ostream>
#include <random>
#include <streambuf>
#include <string>
#include <vector>

#include "bootstrap/bootstrap.h"
#include "bootstrap/resample.h"
#include "driver/program.h"
#include "plot/plot.h"

namespace {

using Clock = std::chrono::steady_clock;

// Hands the dialogue one answer at a time and notes when each is asked for.
class TimedAnswers : public std::streambuf {
 public:
  explicit TimedAnswers(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  const std::vector<Clock::time_point>& asked() const { return asked_; }

 protected:
  int_type underflow() override {
    if (gptr() != egptr()) return traits_type::to_int_type(*gptr());
    asked_.push_back(Clock::now());
    if (next_ == lines_.size()) return traits_type::eof();
    current_ = lines_[next_++] + "\n";
    setg(current_.data(), current_.data(), current_.data() + current_.size());
    return traits_type::to_int_type(current_[0]);
  }

 private:
  std::vector<std::string> lines_;
  std::size_t next_ = 0;
  std::string current_;
  std::vector<Clock::time_point> asked_;
};

// A screen nobody reads.
class Discard : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

struct Answer {
  std::string line;
  const char* stage;  // what the program does after this answer, until it asks again; 0: little
};

std::string time_text(float t) {
  char s[32];
  std::snprintf(s, sizeof s, "%.9g", static_cast<double>(t));
  return s;
}

constexpr double kTau = 3.0;

// Writes the series file; returns its times as the program stores them.
std::vector<float> write_series(const std::string& path, int n) {
  std::mt19937_64 rng(15);
  std::uniform_real_distribution<double> gap(0.5, 1.5);
  std::normal_distribution<double> noise(0.0, 0.5);
  std::vector<float> t(static_cast<std::size_t>(n));
  double tk = 0.0;
  for (float& v : t) {
    tk += gap(rng);
    v = static_cast<float>(tk);
  }
  const double ta = 0.35 * tk, tb = 0.6 * tk;
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) {
    std::perror(path.c_str());
    std::exit(1);
  }
  double e = 0.0, previous = t[0];
  for (const float v : t) {
    const double ramp = v <= ta ? 0.0 : v >= tb ? 2.0 : 2.0 * (v - ta) / (tb - ta);
    // Persistent noise, as the records have: AR(1) at uneven times, persistence time kTau.
    const double phi = std::exp(-(v - previous) / kTau);
    e = phi * e + std::sqrt(1.0 - phi * phi) * noise(rng);
    previous = v;
    // The stored float, written so that it reads back as itself.
    std::fprintf(f, "%.9g %.6f\n", static_cast<double>(v), ramp + e);
  }
  std::fclose(f);
  return t;
}

long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  int n = 1000000, half = 1, B = 200, threads = brelvan::bootstrap_threads();
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--n" && has_value) n = std::atoi(argv[++i]);
    else if (a == "--half" && has_value) half = std::atoi(argv[++i]);
    else if (a == "--B" && has_value) B = std::atoi(argv[++i]);
    else if (a == "--threads" && has_value) threads = std::atoi(argv[++i]);
    else if (a == "--dir" && has_value) dir = argv[++i];
    else {
      std::fprintf(stderr, "usage: brelvan_stages [--n N] [--half H] [--B B] [--threads T] [--dir DIR]\n");
      return 2;
    }
  }
  if (n < 1000 || half < 0 || B < 2 || threads < 1) {
    std::fprintf(stderr, "brelvan_stages: N >= 1000, H >= 0, B >= 2, T >= 1\n");
    return 2;
  }
  const bool own_dir = dir.empty();
  if (own_dir) {
    char pattern[] = "/tmp/brelvan-stages.XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      std::perror("mkdtemp");
      return 1;
    }
    dir = pattern;
  }
  std::filesystem::create_directories(dir);
  if (chdir(dir.c_str()) != 0) {
    std::perror(dir.c_str());
    return 1;
  }

  std::vector<float> t = write_series("series.txt", n);
  const int a1 = static_cast<int>(0.35 * n), a2 = static_cast<int>(0.6 * n);
  const std::string rectangle = time_text(t[a1 - half]) + " " + time_text(t[a1 + half]) + " " +
                                time_text(t[a2 - half]) + " " + time_text(t[a2 + half]);
  std::vector<float>().swap(t);  // the generator's memory does not count against the session
  const std::vector<Answer> answers = {
      {"series.txt", "file name to the first menu (load, 1.tmp, rampaves.dat, report)"},
      {"m", nullptr},
      {"100", "running mean, knn 100 (rampaves.dat)"},
      {"s", nullptr},
      {"100", "running standard deviation, knn 100 (rampstds.dat)"},
      {"c", nullptr},
      {"c", nullptr},
      {"0.5", "noise prescription (rampstdp.dat) and interval extraction"},
      {rectangle, "search, fit files, detrended running sd (rampstdc.dat)"},
      {"c", "diagnostics (histogram, probability plot, brelvan.dat, AR(1))"},
      {"c", nullptr},
      {"b", nullptr},
      {"n", nullptr},
      {std::to_string(B), "bootstrap: resamples, rampbn.dat, histograms, summary"},
      {"c", nullptr},
      {"x", "output and exit (calibrated intervals: rampci.dat; rampout.dat)"},
  };
  std::vector<std::string> lines;
  for (const Answer& a : answers) lines.push_back(a.line);
  TimedAnswers timed(lines);
  std::istream in(&timed);
  Discard discard;
  std::ostream screen(&discard);
  brelvan::Plotter plotter;
  plotter.command = "none";
  const long rss_before = peak_rss_kib();
  const int status = brelvan::run_program(in, screen, std::cerr, plotter, threads);
  const Clock::time_point end = Clock::now();
  const long rss_after = peak_rss_kib();

  std::printf("n = %d, rectangle %d x %d, B = %d, %d thread%s\n", n, 2 * half + 1, 2 * half + 1,
              B, threads, threads == 1 ? "" : "s");
  const std::vector<Clock::time_point>& asked = timed.asked();
  double other = 0.0;
  for (std::size_t k = 0; k < answers.size(); ++k) {
    // The answer k was handed over at asked[k]; the next request, or the end, closes its work.
    if (k >= asked.size()) break;
    const Clock::time_point until = k + 1 < asked.size() ? asked[k + 1] : end;
    const double s = std::chrono::duration<double>(until - asked[k]).count();
    if (answers[k].stage != nullptr)
      std::printf("  %-72s %8.3f s\n", answers[k].stage, s);
    else
      other += s;
  }
  std::printf("  %-72s %8.3f s\n", "the other answers together", other);

  // The linear part of every resample on its own: the block draw and the resampled series.
  {
    const auto m = static_cast<std::size_t>(n);
    std::vector<float> xfit(m, 1.0f), s(m, 0.5f), r(m, 0.25f), xstar(m);
    brelvan::Ran7no gen{brelvan::kBootstrapSeed};
    const int reps = 20;
    const Clock::time_point a = Clock::now();
    for (int k = 0; k < reps; ++k)
      brelvan::bootm(xfit.data(), s.data(), r.data(), nullptr, n, 30, xstar.data(), gen);
    const double per = std::chrono::duration<double>(Clock::now() - a).count() / reps;
    std::printf("  %-72s %8.4f s\n", "one resample's block draw alone (bootm, l = 30)", per);
  }
  std::printf("  peak resident memory: %.1f MB (%.1f MB before the session)\n",
              rss_after / 1024.0, rss_before / 1024.0);
  if (own_dir) std::filesystem::remove_all(dir);
  return status;
}
