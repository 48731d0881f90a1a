/*
 * Compares the bootstrap loop, bit for bit, with a plain serial loop over bootm and rfit, and
 * checks its progress calls, final generator state, scratch growth and exception handling. A fixed
 * noisy ramp is the input. Both loops start from kBootstrapSeed, so their random sequences line up
 * draw for draw whatever the thread count. The thread setting is tested through the process
 * environment, which a fixture restores.
 */
#include "bootstrap/bootstrap.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "bootstrap/resample.h"
#include "regression/search.h"

namespace brelvan {
namespace {

// A ramp from 1 (up to t = 9) to 4 (from t = 19) at uneven times, with a fixed wobble as noise.
struct RampProblem {
  static constexpr int kN = 30;
  std::vector<float> treg, xreg, xfit, sreg, wreg, r;
  SrchI rectangle{1, kN, 1, kN};  // the whole interval for both change points

  RampProblem() : treg(kN), xreg(kN), xfit(kN), sreg(kN), wreg(kN), r(kN) {
    for (int i = 0; i < kN; ++i) {
      // The steps repeat as 1.25, 1.25 and 0.5, so the times rise strictly, from 0 to 29.5.
      treg[i] = static_cast<float>(i) + 0.25f * static_cast<float>(i % 3);
      const float t = treg[i];
      xfit[i] = t <= 9.0f ? 1.0f : t >= 19.0f ? 4.0f : 1.0f + (t - 9.0f) * 0.3f;
      sreg[i] = 0.5f + 0.01f * static_cast<float>(i);
      wreg[i] = 1.0f / (sreg[i] * sreg[i]);
      const float noise = 0.4f * static_cast<float>(std::sin(1.7 * i));
      xreg[i] = xfit[i] + noise;
      // bootm multiplies by sreg again, so the noise is rescaled to the deviation of the position
      // it lands on.
      r[i] = (xreg[i] - xfit[i]) / sreg[i];
    }
  }
};

using Calls = std::vector<std::pair<int, int>>;

// What one run leaves behind; entry k - 1 of the six arrays belongs to resample k.
struct Results {
  std::vector<float> t1b, x1b, t2b, x2b, durb, midb;
  Calls progress;  // (done, total) of every progress call, in order
  double final_state = 0.0;
};

// Records the progress calls and checks each where it is made: in the calling thread, with the
// resamples 1..done written (the results start as -1, which no estimate of the ramp is) and, on
// one thread, resample done + 1 not yet begun.
Results run(const RampProblem& p, int l, int B, int threads) {
  Results out;
  for (auto* v : {&out.t1b, &out.x1b, &out.t2b, &out.x2b, &out.durb, &out.midb}) v->assign(B, -1.0f);
  Ran7no gen{kBootstrapSeed};
  const std::thread::id caller = std::this_thread::get_id();
  const Progress progress = [&](int done, int total) {
    EXPECT_EQ(std::this_thread::get_id(), caller) << "done = " << done;
    // midb is the last array a resample writes, so a set entry means the other five are set too. A
    // failed ASSERT leaves only this callback, before the call is recorded.
    for (int k = 0; k < done; ++k) ASSERT_NE(out.midb[k], -1.0f) << "resample " << k + 1;
    // With more threads another worker may already be writing this entry, and reading it would be
    // a data race.
    if (threads == 1 && done < B) {
      EXPECT_EQ(out.midb[done], -1.0f) << "resample " << done + 1;
    }
    out.progress.emplace_back(done, total);
  };
  BootstrapScratch scratch = make_bootstrap_scratch(RampProblem::kN, threads);
  block_bootstrap(p.treg.data(), p.xfit.data(), p.sreg.data(), p.r.data(), p.wreg.data(),
                  RampProblem::kN, l, p.rectangle, B, gen, out.t1b.data(), out.x1b.data(),
                  out.t2b.data(), out.x2b.data(), out.durb.data(), out.midb.data(), progress,
                  threads, scratch);
  out.final_state = gen.state;
  return out;
}

// The resamples built one after another with bootm and refitted with rfit.
Results reference(const RampProblem& p, int l, int B) {
  Results out;
  const int n = RampProblem::kN;
  // One generator runs through all resamples without a jump between them: bootm takes n draws each
  // time, so resample k starts (k - 1) * n draws from the seed.
  Ran7no gen{kBootstrapSeed};
  std::vector<int> iboot(n);
  std::vector<float> xstar(n);
  for (int k = 0; k < B; ++k) {
    bootm(p.xfit.data(), p.sreg.data(), p.r.data(), iboot.data(), n, l, xstar.data(), gen);
    float t1, x1, t2, x2, ssq;
    rfit(p.treg.data(), xstar.data(), p.wreg.data(), n, p.rectangle, t1, x1, t2, x2, ssq);
    out.t1b.push_back(t1);
    out.x1b.push_back(x1);
    out.t2b.push_back(t2);
    out.x2b.push_back(x2);
    // The same float expressions as in block_bootstrap, since a different order of operations
    // could round to other bits.
    out.durb.push_back(t2 - t1);
    out.midb.push_back((t1 + t2) * 0.5f);
  }
  out.final_state = gen.state;
  return out;
}

// Compares bytes, so unlike with ==, 0.0 and -0.0 differ and a not-a-number equals its own copy. A
// failed ASSERT leaves only this helper; the test goes on to its next array.
void expect_same_bits(const std::vector<float>& a, const std::vector<float>& b, const char* what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (std::size_t k = 0; k < a.size(); ++k)
    ASSERT_EQ(std::memcmp(&a[k], &b[k], sizeof(float)), 0)
        << what << " of resample " << k + 1 << ": " << a[k] << " vs " << b[k];
}

TEST(BlockBootstrap, EveryThreadCountGivesTheResultsOfResamplesBuiltOneAfterAnother) {
  const RampProblem p;
  const int B = 23;  // a multiple of none of the thread counts
  // With l = 1 all 30 draws pick a residual; with l = 4 eight blocks cover the series and the
  // other 22 draws are skipped.
  for (int l : {1, 4}) {
    const Results expected = reference(p, l, B);
    // The resamples differ, so equal results are not trivially equal.
    EXPECT_NE(expected.x1b.front(), expected.x1b.back());
    for (int threads : {1, 2, 3, 8}) {
      SCOPED_TRACE("l = " + std::to_string(l) + ", threads = " + std::to_string(threads));
      const Results got = run(p, l, B, threads);
      expect_same_bits(got.t1b, expected.t1b, "t1b");
      expect_same_bits(got.x1b, expected.x1b, "x1b");
      expect_same_bits(got.t2b, expected.t2b, "t2b");
      expect_same_bits(got.x2b, expected.x2b, "x2b");
      expect_same_bits(got.durb, expected.durb, "durb");
      expect_same_bits(got.midb, expected.midb, "midb");
      // One thread arrives here resample by resample, several by one jump of 23 * 30 = 690 steps
      // from the start state.
      EXPECT_EQ(got.final_state, expected.final_state);
      // Calls are due when done + 1 is a multiple of 10 and done is below B: 9 and 19 qualify, 29
      // lies past 23.
      EXPECT_EQ(got.progress, (Calls{{9, 23}, {19, 23}}));
    }
  }
}

TEST(BlockBootstrap, LeavesTheGeneratorBTimesNDrawsOn) {
  const RampProblem p;
  Ran7no stepped{kBootstrapSeed};
  double u = 0.0;
  // 210 single steps, independent of ran7_jump, which the tested code relies on.
  for (int i = 0; i < 7 * RampProblem::kN; ++i) ran7(stepped, u);
  for (int threads : {1, 3}) EXPECT_EQ(run(p, 3, 7, threads).final_state, stepped.state);
}

struct ProgressCase {
  int B;
  Calls expected;
};

TEST(BlockBootstrap, ReportsBeforeEveryTenthResampleStartsTheSameForEveryThreadCount) {
  const RampProblem p;
  // At B = 9 the count 9 is no longer below B, so no call is due; at B = 10 it is. With B = 2 the
  // larger thread counts are cut to 2 workers.
  const ProgressCase cases[] = {
      {2, {}},
      {9, {}},
      {10, {{9, 10}}},
      {11, {{9, 11}}},
      {25, {{9, 25}, {19, 25}}},
      {30, {{9, 30}, {19, 30}, {29, 30}}},
  };
  for (const ProgressCase& c : cases)
    for (int threads : {1, 3, 8}) {
      EXPECT_EQ(run(p, 2, c.B, threads).progress, c.expected)
          << "B = " << c.B << ", threads = " << threads;
    }
}

TEST(BlockBootstrap, GrowsAScratchThatIsTooSmall) {
  const RampProblem p;
  const Results expected = reference(p, 5, 12);
  for (int threads : {1, 4}) {
    std::vector<float> t1b(12), x1b(12), t2b(12), x2b(12), durb(12), midb(12);
    Ran7no gen{kBootstrapSeed};
    BootstrapScratch scratch;  // no slots at all
    // The empty progress function is allowed: a call would be due after resample 9, but it is made
    // only if a function is set.
    block_bootstrap(p.treg.data(), p.xfit.data(), p.sreg.data(), p.r.data(), p.wreg.data(),
                    RampProblem::kN, 5, p.rectangle, 12, gen, t1b.data(), x1b.data(), t2b.data(),
                    x2b.data(), durb.data(), midb.data(), {}, threads, scratch);
    expect_same_bits(t1b, expected.t1b, "t1b");
    expect_same_bits(x2b, expected.x2b, "x2b");
    EXPECT_GE(scratch.npoints, RampProblem::kN);
    EXPECT_GE(static_cast<int>(scratch.xstar.size()), threads);
  }
}

// On one thread the exception simply leaves the loop. On three, workers may still be running when
// it is thrown in the calling thread; they must be joined during unwinding, since destroying a
// joinable std::thread ends the program.
TEST(BlockBootstrap, PassesOnAThrowingProgressCallbackAfterStoppingItsThreads) {
  const RampProblem p;
  for (int threads : {1, 3}) {
    int calls = 0;
    const Progress progress = [&calls](int, int) {
      ++calls;
      throw std::runtime_error("stop");
    };
    std::vector<float> t1b(25), x1b(25), t2b(25), x2b(25), durb(25), midb(25);
    Ran7no gen{kBootstrapSeed};
    BootstrapScratch scratch = make_bootstrap_scratch(RampProblem::kN, threads);
    EXPECT_THROW(block_bootstrap(p.treg.data(), p.xfit.data(), p.sreg.data(), p.r.data(),
                                 p.wreg.data(), RampProblem::kN, 2, p.rectangle, 25, gen,
                                 t1b.data(), x1b.data(), t2b.data(), x2b.data(), durb.data(),
                                 midb.data(), progress, threads, scratch),
                 std::runtime_error)
        << "threads = " << threads;
    // With B = 25 another call would be due at 19; the first exception must end the run before it.
    EXPECT_EQ(calls, 1) << "threads = " << threads;
  }
}

// Puts BRELVAN_THREADS back after a test, because the environment is shared by the whole process.
class BootstrapThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("BRELVAN_THREADS");
    // Unset and set to empty are different states to restore, so the flag is kept apart from the
    // text. The text is copied because a later setenv may invalidate the pointer from getenv.
    had_ = old != nullptr;
    if (had_) old_ = old;
  }
  void TearDown() override {
    if (had_)
      setenv("BRELVAN_THREADS", old_.c_str(), 1);
    else
      unsetenv("BRELVAN_THREADS");
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST_F(BootstrapThreads, TakesAPositiveWholeNumberUpToTheHardwareCountAndWarnsOfAnythingElse) {
  const unsigned hw = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the count is unknown; the default is then 1.
  const int fallback = hw == 0 ? 1 : static_cast<int>(hw);
  const std::string instead = "; the bootstrap uses the default, " + std::to_string(fallback) +
                              (fallback == 1 ? " thread" : " threads");
  unsetenv("BRELVAN_THREADS");
  std::string warning;
  EXPECT_EQ(bootstrap_threads(&warning), fallback);
  EXPECT_EQ(warning, "");
  struct Case {
    const char* setting;
    int expected;
    const char* problem;  // nullptr: no warning
  };
  const char* const not_positive = "is not a positive whole number";
  // A sign, space or letter fails the digit check before parsing, while 007 parses as 7. The long
  // row of nines passes that check but exceeds long long, hence its own message; 100000 is valid
  // and merely cut to the default.
  const Case cases[] = {
      {"1", 1, nullptr},
      {"2", std::min(2, fallback), nullptr},
      {"007", std::min(7, fallback), nullptr},
      {"100000", fallback, nullptr},
      {"", fallback, nullptr},
      {"99999999999999999999", fallback, "is out of range"},
      {"0", fallback, not_positive},
      {"-1", fallback, not_positive},
      {"+2", fallback, not_positive},
      {"8x", fallback, not_positive},
      {" 2", fallback, not_positive},
      {"two", fallback, not_positive},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("BRELVAN_THREADS=\"") + c.setting + '"');
    setenv("BRELVAN_THREADS", c.setting, 1);
    EXPECT_EQ(bootstrap_threads(), c.expected);
    // The preset text shows that a valid setting leaves the string alone; an empty one would not
    // reveal that it had been cleared.
    warning = "untouched";
    EXPECT_EQ(bootstrap_threads(&warning), c.expected);
    EXPECT_EQ(warning, c.problem == nullptr ? std::string("untouched")
                                            : std::string("BRELVAN_THREADS=\"") + c.setting +
                                                  "\" " + c.problem + instead);
  }
}

}  // namespace
}  // namespace brelvan
