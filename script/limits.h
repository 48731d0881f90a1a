// What the commands say before an analysis that is too big or slow: the memory refusal and the
// notice of a long search with its clock on a terminal.
#pragma once

#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "engine/engine.h"
#include "script/options.h"

namespace brelvan::script {

// Throws FatalError ("LABEL: --bootstrap B needs about ... of memory, more than ...") when the
// analysis of n points with boot would not fit in what memory_available() gives.
// analyses: as engine::analysis_memory counts them (2 for the two series of a lag).
void check_memory(const std::string& label, std::uint64_t n, const engine::BootstrapRequest& boot,
                  int analyses = 1);

// Refuses with FatalError (naming label) an analysis of n points with an age model of `members`
// members at nd depths that would not fit in memory: the analysis itself (check_memory) and
// what the members add (engine::ensemble_memory), the members named as the cause when they take
// most of it.
void check_members_memory(const std::string& label, std::uint64_t n, std::uint64_t nd,
                          int members, const engine::BootstrapRequest& boot, int analyses = 1);

// Refuses with OptionError, before any series is read, resamples that alone would not fit in
// memory (the analyses of the series hold at least their estimates).
void check_resources(const Settings& settings, int analyses);

// Seconds per candidate pair of one search, from above: about 8 ns were measured on one core
// of the benchmark machine (docs/benchmark.md), up to 12 ns under load.
inline constexpr double kSecondsPerPair = 12e-9;
// A search estimated to take longer is announced.
inline constexpr double kSearchNoticeSeconds = 3.0;

// A duration as "40 s", "12 min", "3.5 h", "2.1 days".
std::string duration_text(double seconds);

// When the fit's searches of size, and the bootstrap's (one per resample, over boot.threads
// threads), are estimated together to take more than kSearchNoticeSeconds, says on err how
// large the search is and how long it will take: "brelvan: LABEL: the search rectangle holds N
// candidate pairs (t1, t2): about T for the fit, U for the B resamples of the bootstrap over K
// threads; --t1 and --t2 narrow it". Returns the estimated seconds of the fit's searches.
double announce_search(std::ostream& err, const std::string& label, const engine::SearchSize& size,
                       const engine::BootstrapRequest& boot);

// The clock of a long fit on a terminal: from a thread of its own, once a second, redraws
// "\rbrelvan: LABEL: searching, K s of about T s" on err until stop(), which blanks the line.
// Nothing is drawn unless active. Whoever writes to err meanwhile must stop it first.
class SearchClock {
 public:
  SearchClock(std::ostream& err, const std::string& label, double estimate, bool active);
  ~SearchClock();
  SearchClock(const SearchClock&) = delete;
  SearchClock& operator=(const SearchClock&) = delete;
  void stop();

 private:
  std::ostream& err_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::size_t width_ = 0;
  std::thread thread_;
};

}  // namespace brelvan::script
