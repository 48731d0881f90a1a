// Times the lag analysis of a real record set: the NEEM calcium and sodium windows of every
// event with both proxies (examples/neem/pairs.csv), 2000 resamples per series, on all hardware
// threads (BRELVAN_THREADS may lower their number) and on one, with the two outputs compared.
//
//   brelvan_lag_bench [PAIRS.csv [B]]
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "bootstrap/bootstrap.h"
#include "script/lag_command.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
  double seconds = 0.0;
  int status = 0;
  std::string json, err;
};

Run run(const std::string& pairs, const std::string& B, int threads) {
  std::ostringstream out, err;
  const auto start = Clock::now();
  Run r;
  r.status = brelvan::script::run_lag({"--pairs", pairs, "--bootstrap", B, "--json", "-"}, out,
                                      err, false, threads);
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.json = out.str();
  r.err = err.str();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string pairs = argc > 1 ? argv[1] : BRELVAN_SOURCE_DIR "/examples/neem/pairs.csv";
  const std::string B = argc > 2 ? argv[2] : "2000";
  const int threads = brelvan::bootstrap_threads();
  const Run all = run(pairs, B, threads);
  if (all.status != 0) {
    std::fprintf(stderr, "%s", all.err.c_str());
    return 1;
  }
  std::printf("lags of %s, %s resamples per series: %.2f s on %d threads\n", pairs.c_str(),
              B.c_str(), all.seconds, threads);
  const Run one = run(pairs, B, 1);
  std::printf("the same on 1 thread: %.2f s, output %s\n", one.seconds,
              one.json == all.json ? "identical" : "DIFFERENT");
  return one.json == all.json ? 0 : 1;
}
