// The analysis engine: loading a series, the ramp fit for a chosen interval, noise prescription
// and search rectangle, the residual diagnostics and the block bootstrap, as plain values.
// Nothing here prints, asks or exits: a choice that cannot be used throws FatalError with one
// sentence naming it. The interactive stages call the shared steps below (fit_ramp,
// weighted_residuals in diagnostics/, summarise_bootstrap), so equal choices give equal bits in
// both front ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bootstrap/resample.h"
#include "intervals/intervals.h"
#include "intervals/residual_spectrum.h"
#include "intervals/spread.h"
#include "model/groups.h"
#include "model/parameters.h"
#include "model/progress.h"
#include "posterior/posterior.h"
#include "series/table.h"

namespace brelvan::engine {

// ---- Steps shared with the dialogue, over explicit arrays ----

// The ramp fit of the extracted interval over the rectangle srch_i: rfit, then
// ssqwn = ssq / (nreg - 4) and ssqwns = ssqwn / wmean with wmean the float mean of the weights
// (as avestd gives it). With nreg = 4 the divisor is zero and the quotient is kept as it comes.
// Precondition: srch_i admissible for nreg (search_rectangle returned true).
void fit_ramp(const float* treg, const float* xreg, const float* wreg, int nreg,
              const SrchI& srch_i, Fitres& fitres, Sumsqu& sumsqu, float& wmean);

// Statistics of B bootstrap estimates (B >= 1): stats() of t1b, x1b, t2b, x2b into bstats (each
// of the four arrays is left sorted), and the standard errors of durb and midb with divisor B
// (sums in double, the root rounded once to float). work: scratch of B floats.
void summarise_bootstrap(float* t1b, float* x1b, float* t2b, float* x2b, const float* durb,
                         const float* midb, float* work, int B, Bstats& bstats, Durmid& durmid);

// ---- The value API ----

struct Series {
  std::string path;                // as given
  std::vector<float> t, x;         // times increasing, n >= 4
  std::vector<std::string> notes;  // what the reader had to tell (pairs left out, ...)
};
// Reads the series file (series/load.h); a refused file throws FatalError naming it.
Series load(const std::string& path);
// Reads the series table (series/table.h: a pair per line, missing values left out, a header,
// chosen columns, reverse order); a refused file throws FatalError naming it.
Series load_table(const std::string& path, const TableOptions& columns);

// A series from arrays already in memory and already 32-bit (as the loader stores what it
// reads), under the table reader's rules (series/table.h): a pair whose value is not finite,
// or whose time is infinite (a gap, an overflow), is left out with a note, and so is one whose
// value equals a missing-value marker (rounded to float, as the arrays are); far values get a
// note; times decreasing throughout are taken in reverse order with a note. Refused with
// FatalError (one sentence; positions counted from 0): arrays of unequal length, a time that is
// not a number (it has no place in the order) or a marker, times out of order, fewer than 4
// pairs kept, all kept times equal. path stays empty.
Series series_from_arrays(std::vector<float> t, std::vector<float> x,
                          const std::vector<double>& missing = {});

struct Bounds {
  float lower = 0.0f;
  float upper = 0.0f;
};

enum class NoiseKind {
  automatic,  // the constant that makes the weighted residuals' standard deviation 1
  constant,   // sd for every point
  ramp,       // (t1s, s1) - (t2s, s2)
};
struct Noise {
  NoiseKind kind = NoiseKind::automatic;
  float sd = 0.0f;  // constant
  Stdpar ramp;      // ramp
};

// The estimator of the change points and levels beside the least-squares fit, which is always
// made: lsq alone, or also the exact posterior on the search grid (Result::posterior).
enum class Estimator { lsq, posterior };

struct FitRequest {
  std::optional<Bounds> interval;  // default: the whole series
  Noise noise;
  std::optional<Bounds> t1, t2;    // default: the whole interval
  Estimator estimator = Estimator::lsq;
  // With Estimator::posterior: also the log probability of every pair of the rectangle
  // (RampPosterior::pairs), as many as the rectangle has pairs.
  bool posterior_pairs = false;
};

struct Fit {
  Fitreg fitreg;  // the interval as used: bounds beyond the series clamped to its ends
  int nreg = 0;
  Stdpar stdpar;                 // the prescription as used (automatic: the constant found)
  NoiseKind noise_kind = NoiseKind::automatic;
  SrchT srch_t;                  // the rectangle after clamping and collapse
  SrchI srch_i;
  Fitres fitres;
  Sumsqu sumsqu;
  float wmean = 0.0f;            // mean weight
  float duration = 0.0f;         // t2 - t1 in float
  float midpoint = 0.0f;         // (t1 + t2) * 0.5f
  bool t1_on_bound = false;      // the change point sits on a bound of its search range
  bool t2_on_bound = false;
  std::vector<float> s;          // the prescribed sd of every series point
  std::vector<float> treg, xreg, sreg, wreg;  // the interval and its weights sreg^-2
  std::vector<float> xfit;       // the ramp at treg
  std::vector<float> r;          // weighted residuals (xreg - xfit) / sreg
  // With NoiseKind::automatic: the test of the constant fit's weighted residuals before t1
  // against those after t2 (intervals/spread.h), and whether it found their spreads different,
  // so that this fit is the one made with the ramp prescription from the two sides (stdpar).
  calibration::SpreadChange spread;
  bool sd_ramp_found = false;
};

// Fits the ramp. The interval is clamped to the series as the dialogue does (a lower bound
// below the first time, or not a number, gives the first time; likewise above); fewer than 4
// points inside it are refused. The noise prescription must be acceptable (acceptable_std,
// acceptable_ramp). The rectangle is clamped and collapsed by search_rectangle; one without an
// admissible pair is refused. With NoiseKind::automatic a fit with unit weights gives the
// residuals' standard deviation s (divisor nreg - 5, rounded to float), and the result is the
// fit with the constant s, bit for bit the fit a dialogue with "c" and s would give; an s that
// is not an acceptable standard deviation (nreg of 5 or less, a perfect fit) is refused.
// Then the spread of that fit's weighted residuals at or before t1 is tested against the spread
// at or after t2 (calibration::spread_change with the persistence time diagnose() finds, 1 %
// level). Where they differ, the ramp is fitted once more with the prescription (t1, s1) -
// (t2, s2), s1 and s2 the two sides' standard deviations of the residuals and t1, t2 the
// constant fit's change points, and that fit is the result (sd_ramp_found): its change points
// may move from those of the prescription, which is not estimated again, so that the fit
// reported is the one made with the weights reported. threads: for the persistence estimate.
Fit fit(const Series& series, const FitRequest& request, int threads = 1);

struct Diagnostics {
  Residu residu;           // mean and std (divisor nreg - 5) of the weighted residuals
  float sterr = 0.0f;      // rstd / sqrt(nreg) in float, as the report computes it
  Autoco autoco;           // AR(1) a and tau of the standardised residuals (tau -999.999: none)
  std::vector<float> rs;   // standardised residuals
};
// threads: for the AR(1) estimate of a long series; any count gives the same bits.
Diagnostics diagnose(const Fit& fit, int threads = 1);

struct BootstrapRequest {
  int B = 1000;                  // resamples, >= 2 (0: no bootstrap, analyse() skips it)
  std::optional<int> block;      // default: block_length() from tau; else 0 < l < nreg
  double seed = kBootstrapSeed;  // generator start, a whole number in [1, 2^31 - 2]
  int threads = 1;               // any count gives the same bits
  // Calibrated intervals (intervals/intervals.h) beside the bootstrap, from the same seed and
  // threads; only made when there is a bootstrap (B > 0).
  bool intervals = true;
  // Their critical values of the change points under the constrained null (false: the fixed
  // critical value of the simulations around the fit, three to four times cheaper).
  bool constrained_null = true;
  // Their simulated world's noise model (intervals/noise_choice.h): by default chosen by BIC
  // among AR(1), a power law and a damped oscillator.
  NoiseModelKind noise_model = NoiseModelKind::automatic;
  // The residuals' spectrum beside the spectra of series drawn from the intervals' noise model
  // (Result::spectrum); only with the calibrated intervals, whose world it is compared with.
  bool spectrum = false;
  // Called from the calling thread with (done, B) as block_bootstrap calls it (before every
  // tenth resample starts) and once more at the end with (B, B); may throw to stop it.
  Progress progress;
  // Called from the calling thread as the calibrated intervals' simulated series are done, as
  // calibrated_intervals says, last with (total, total); may throw to stop them.
  Progress intervals_progress;
  // With an age ensemble (engine/ensemble.h): called from the calling thread as its members are
  // fitted and resampled, as analyse_ensemble says; may throw to stop them.
  Progress members_progress;
};

// Mean, standard error (divisor B - 1 for t1..x2 as the report; divisor B for duration and
// midpoint, also as the report), median, MAD (unscaled), min, max and percentiles. A
// percentile p is interpolated linearly between the order statistics at (B - 1) * p, in
// double from the float values, rounded once to float.
struct ParameterSummary {
  float mean = 0.0f, se = 0.0f, median = 0.0f, mad = 0.0f, min = 0.0f, max = 0.0f;
  float p2_5 = 0.0f, p5 = 0.0f, p95 = 0.0f, p97_5 = 0.0f;
  // Why p2_5, p5, p95 and p97_5 are not determined by the data (intervals/bounds.h; 0: they
  // are). A percentile so marked is not a number, and a warning names it.
  unsigned unbounded[4] = {};
};
// The p-quantile (0 <= p <= 1) of sorted[0..n-1], n >= 1, as ParameterSummary defines it.
float percentile(const float* sorted, int n, double p);

struct Bootstrap {
  int B = 0;
  int l = 0;
  bool l_suggested = true;
  double seed = kBootstrapSeed;
  // The estimates in resample order.
  std::vector<float> t1, x1, t2, x2, duration, midpoint;
  Bstats bstats;  // as the report prints them
  Durmid durmid;
  PerParameter<ParameterSummary> summary;
};
Bootstrap bootstrap(const Fit& fit, const BootstrapRequest& request);
// The same with diagnose(fit) already at hand: its tau suggests the block length, so the AR(1)
// estimate, a few per cent of a bootstrap of a long series, is not made again. Equal bits.
Bootstrap bootstrap(const Fit& fit, const Diagnostics& diagnostics,
                    const BootstrapRequest& request);

// The persistence time of the posterior's noise: integrated over 20 values log-spaced from 0.1
// to 30 mean spacings, uniform over the values (log-uniform in tau). Not fixed at the
// restricted-likelihood estimate: fixed there, the levels' 95 % intervals covered only 85.5 to
// 86.6 % of simulated series of 100 points and tau 5 (bench/coverage.cpp, posterior-fixed),
// where integrated nothing on the benchmark's grid fell below 94.5 % (it over-covers instead).
posterior::TauChoice default_posterior_tau();

// The posterior of one fit (Estimator::posterior), computed after the fit from its treg, xreg,
// wreg, nreg and srch_i.
struct RampPosterior {
  posterior::TauChoice tau;     // as used: default_posterior_tau()
  posterior::Posterior summary; // summary.valid false: no pair had weight, the numbers NaN
  std::vector<posterior::PairWeight> pairs;  // when FitRequest::posterior_pairs, else empty
  // The edge rule: summary.edge_mass > kPosteriorEdgeFactor * prior_edge_mass and above
  // kPosteriorEdgeMass (the data put a change point at an end of its range).
  bool edge_warning = false;
};
inline constexpr double kPosteriorEdgeFactor = 2.0;
inline constexpr double kPosteriorEdgeMass = 0.05;

// The posterior of f on its rectangle with the tau grid of default_posterior_tau(), and the
// log probability of every pair when pairs is true. An input ramp_posterior cannot take
// (posterior_input_fault: tied times in the interval, ...) is refused with FatalError naming
// the cause.
RampPosterior posterior_of(const Fit& f, bool pairs);

// The spectrum of f's weighted residuals beside kSpectrumSimulations series drawn on its times
// from the noise model the intervals' world was drawn from: AR(1) with the world's
// (bias-corrected) tau and the fit's sigma, or the chosen power law or oscillator as fitted. Deterministic from seed,
// the same for any thread count. Not valid when the intervals are not numbers.
ResidualSpectrum residual_spectrum_of(const Fit& f, const CalibratedIntervals& intervals,
                                      std::uint64_t seed, int threads);

// Everything one analysis gives. warnings: the loader's notes and what the numbers should be
// read with (a change point on a search bound, a near-abrupt ramp, an interval bounded by the
// search rectangle, no persistence found, a posterior without weight or with its mass at an
// edge of the rectangle), one sentence each.
struct Result {
  Series series;
  Fit fit;
  Diagnostics diagnostics;
  std::optional<Bootstrap> bootstrap;  // none when B = 0
  std::optional<CalibratedIntervals> intervals;  // with a bootstrap, unless not requested
  std::optional<RampPosterior> posterior;        // with Estimator::posterior
  // With BootstrapRequest::spectrum and calibrated intervals (residual_spectrum_of).
  std::optional<ResidualSpectrum> spectrum;
  std::vector<std::string> warnings;
};
// load, fit, diagnose, (Estimator::posterior) the posterior and (B > 0) bootstrap and
// calibrated intervals. A refusal after loading throws FatalError with the path in front of its
// sentence ("PATH: the interval ..."); the loader's own name it already.
Result analyse(const std::string& path, const FitRequest& fit_request,
               const BootstrapRequest& bootstrap_request);
// The same on a series already in memory (times finite and not decreasing, values finite, as
// load() gives them); series.notes open the warnings. A refusal names series.path when it is
// not empty. Equal series and requests give the bits of analyse() on a file holding that series.
Result analyse(Series series, const FitRequest& fit_request,
               const BootstrapRequest& bootstrap_request);

// ---- Size and cost, before an analysis starts ----

// The bytes an analysis of a series of n points with these requests holds at its peak,
// estimated from above from its largest arrays: per point the series, the fit's arrays, the
// diagnostics and the session files' scratch (kBytesPerPoint), per point and thread the
// bootstrap's and the intervals' scratch, per resample the estimates, their sorted copies and
// the front ends' copies (kBytesPerResample), for each of `analyses` analyses that share the n
// points (the two series of a lag are 2). The posterior's table of pairs is not counted, nor the
// calibrated intervals' table of pair terms (intervals/surface.h, at most 40 MB).
inline constexpr std::uint64_t kBytesPerPoint = 128;
inline constexpr std::uint64_t kBytesPerThreadPoint = 96;
inline constexpr std::uint64_t kBytesPerResample = 112;
std::uint64_t analysis_memory(std::uint64_t n, const BootstrapRequest& request, int analyses = 1);

// "" when the analysis of n points fits in available bytes (memory_available()), else the
// sentence that refuses it, naming resamples (how the front end calls the count of resamples,
// "--bootstrap" or "bootstrap=") with the count when the resamples take most of it, and the
// amounts: "--bootstrap 2147483647 needs about 223 GB of memory, more than the 7.5 GB this
// process can have ...".
std::string memory_refusal(std::uint64_t n, const BootstrapRequest& request,
                           std::uint64_t available, const std::string& resamples,
                           int analyses = 1);

// The size of the change-point search the fit of series with request makes: the candidate
// pairs (t1 < t2) of its rectangle, and how many times it is searched (2 with the standard
// deviation found from the residuals, else 1; a third search where that fit's spread test
// prescribes a ramp is not known beforehand and not counted). 0 pairs where fit() would refuse
// the interval or the rectangle. O(n).
struct SearchSize {
  long long pairs = 0;
  int searches = 1;
};
SearchSize search_size(const Series& series, const FitRequest& request);

// analyse() in two steps, for a caller that chooses the bootstrap from the fit (the lag of two
// series): analyse_fit is analyse() with B = 0 (threads as BootstrapRequest::threads, for the
// diagnostics); add_bootstrap adds the bootstrap and calibrated intervals of request (B >= 2) to
// such a result and renews its warnings. Together they give the bits, warnings and refusals of
// analyse() with request, without fitting again.
Result analyse_fit(Series series, const FitRequest& fit_request, int threads);
void add_bootstrap(Result& result, const BootstrapRequest& request);

}  // namespace brelvan::engine
