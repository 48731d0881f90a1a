/*
 * Judges an analysis before it runs: refuses what would not fit in memory and announces a search
 * that would take long. The checks compare the engine's estimates with memory_available();
 * check_resources needs just the settings and throws OptionError, while the other two need the
 * number of points and end in fatal(). announce_search and SearchClock share the threshold
 * kSearchNoticeSeconds. The clock's thread and stop() share stopping_ under mutex_, and stop()
 * reads width_ after joining the thread.
 */
#include "script/limits.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "console/error.h"
#include "console/resources.h"
#include "engine/ensemble.h"

namespace brelvan::script {

void check_memory(const std::string& label, std::uint64_t n,
                  const engine::BootstrapRequest& boot, int analyses) {
  const std::string why =
      engine::memory_refusal(n, boot, memory_available(), "--bootstrap", analyses);
  // An empty text means that the analysis fits.
  if (!why.empty()) fatal(label.empty() ? why : label + ": " + why);
}

void check_members_memory(const std::string& label, std::uint64_t n, std::uint64_t nd,
                          int members, const engine::BootstrapRequest& boot, int analyses) {
  const std::uint64_t own = engine::analysis_memory(n, boot, analyses);
  const std::uint64_t added = engine::ensemble_memory(n, nd, members);
  const std::uint64_t available = memory_available();
  if (own + added <= available) return;
  // The larger share is named as the cause. With 8 GB available, 7 for the analysis and 3 for the
  // members, the bootstrap is refused against the remaining 5. The min keeps the unsigned
  // subtraction from wrapping.
  const std::string why =
      added >= own ? "the " + std::to_string(members) +
                         " members of the age model need about " + memory_text(own + added) +
                         " of memory with the analysis, more than the " +
                         memory_text(available) +
                         " this process can have (the machine's memory, or less under a limit "
                         "such as ulimit -v): give fewer members or a shorter interval"
                   : engine::memory_refusal(n, boot, available - std::min(added, available),
                                            "--bootstrap", analyses);
  fatal(label.empty() ? why : label + ": " + why);
}

void check_resources(const Settings& settings, int analyses) {
  // No series is read yet, so n is 0 and the resamples alone are counted.
  const std::string why =
      engine::memory_refusal(0, settings.boot, memory_available(), "--bootstrap", analyses);
  if (!why.empty()) throw OptionError{why};
}

std::string duration_text(double seconds) {
  char text[32];
  if (seconds < 90.0)
    std::snprintf(text, sizeof text, "%.0f s", seconds);
  else if (seconds < 5400.0)
    std::snprintf(text, sizeof text, "%.0f min", seconds / 60.0);
  else if (seconds < 172800.0)
    std::snprintf(text, sizeof text, "%.1f h", seconds / 3600.0);
  else
    std::snprintf(text, sizeof text, "%.1f days", seconds / 86400.0);
  return text;
}

double announce_search(std::ostream& err, const std::string& label, const engine::SearchSize& size,
                       const engine::BootstrapRequest& boot) {
  const double one = static_cast<double>(size.pairs) * kSecondsPerPair;
  const double fit = one * size.searches;
  // At most one thread per resample and at least one, so B = 0 does not divide by zero.
  const int threads = std::max(1, std::min(boot.threads, std::max(boot.B, 1)));
  const double resamples = one * std::max(boot.B, 0) / threads;
  // The estimate is returned even when nothing is announced.
  if (fit + resamples <= kSearchNoticeSeconds) return fit;
  err << "brelvan: " << label << ": the search rectangle holds " << size.pairs
      << " candidate pairs (t1, t2): about " << duration_text(fit) << " for the fit";
  if (boot.B > 0)
    err << ", " << duration_text(resamples) << " for the " << boot.B
        << " resamples of the bootstrap over " << threads << " thread" << (threads == 1 ? "" : "s")
        << (boot.intervals ? " and more for the calibrated intervals" : "");
  err << "; --t1 and --t2 narrow it\n" << std::flush;
  return fit;
}

SearchClock::SearchClock(std::ostream& err, const std::string& label, double estimate,
                         bool active)
    : err_(err) {
  // Without a thread, stop() has nothing to do.
  if (!active || estimate <= kSearchNoticeSeconds) return;
  thread_ = std::thread([this, label, estimate] {
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    // A timeout returns false and redraws; stop() makes it return true and ends the loop.
    while (!changed_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_; })) {
      const double elapsed =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const std::string text = "brelvan: " + label + ": searching, " + duration_text(elapsed) +
                               " of about " + duration_text(estimate);
      err_ << '\r' << text;
      // Blanks cover the rest of a longer text, as when "90 min" becomes "1.5 h".
      if (text.size() < width_) err_ << std::string(width_ - text.size(), ' ');
      width_ = std::max(width_, text.size());
      err_ << std::flush;
    }
  });
}

void SearchClock::stop() {
  if (!thread_.joinable()) return;
  {
    // Released before join(), as the thread needs the mutex to wake and finish.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
  if (width_ > 0) err_ << '\r' << std::string(width_, ' ') << '\r' << std::flush;
}

// Destroying a std::thread that is still joinable would terminate the program; after an earlier
// stop() this does nothing.
SearchClock::~SearchClock() { stop(); }

}  // namespace brelvan::script
