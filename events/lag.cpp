/*
 * Forms the lag b - a between the transitions of two fitted series, and combines such lags over
 * several events. analyse_pair fits both sides, decides whether they can be resampled jointly,
 * adds the bootstraps and takes one of two routes: differences of paired resamples, or differences
 * of posterior distributions rescaled for the noise the sides share. Both routes fill an
 * EventLags, whose draws stay in resample order while percentiles are taken from sorted copies.
 * The mean and median rules of combine rely on that order, since they join the k-th draw of one
 * event with the k-th of the others.
 */
#include "events/lag.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <tuple>
#include <utility>

#include "bootstrap/resample.h"
#include "console/error.h"
#include "events/distribution.h"
#include "intervals/intervals.h"
#include "model/groups.h"
#include "posterior/posterior.h"

namespace brelvan::events {

namespace {

// The lag of the resampled differences d[0..n-1] (n >= 1), its estimate given; d is left sorted.
Lag lag_sorting(float estimate, float* d, int n) {
  // A lag of exactly zero does not count as negative: the differences -2, 0, 1, 3 give 1 / 4 =
  // 0.25.
  int negative = 0;
  for (int k = 0; k < n; ++k)
    if (d[k] < 0.0f) ++negative;
  std::sort(d, d + n);
  Lag l;
  l.estimate = estimate;
  l.median = engine::percentile(d, n, 0.5);
  l.p5 = engine::percentile(d, n, 0.05);
  l.p95 = engine::percentile(d, n, 0.95);
  l.p2_5 = engine::percentile(d, n, 0.025);
  l.p97_5 = engine::percentile(d, n, 0.975);
  l.p_negative = static_cast<double>(negative) / static_cast<double>(n);
  return l;
}

// The lag of differences in resample order, which stay so in the caller.
Lag lag_of_differences(float estimate, std::vector<float> d) {
  return lag_sorting(estimate, d.data(), static_cast<int>(d.size()));
}

// The length is a's, so b must hold at least as many resamples; entry k pairs the k-th resample of
// both.
std::vector<float> differences(const std::vector<float>& a, const std::vector<float>& b) {
  std::vector<float> d(a.size());
  for (std::size_t k = 0; k < a.size(); ++k) d[k] = b[k] - a[k];
  return d;
}

// Sorts its own copy, so callers can pass a buffer they go on using in its original order.
float median_of(std::vector<float> v) {
  std::sort(v.begin(), v.end());
  return engine::percentile(v.data(), static_cast<int>(v.size()), 0.5);
}

// The lag of a distribution's summary: estimate and median its median, every limit rounded
// once to float.
Lag lag_of_summary(const DistributionSummary& s) {
  Lag l;
  l.estimate = l.median = static_cast<float>(s.median);
  l.p5 = static_cast<float>(s.p5);
  l.p95 = static_cast<float>(s.p95);
  l.p2_5 = static_cast<float>(s.p2_5);
  l.p97_5 = static_cast<float>(s.p97_5);
  l.p_negative = s.p_negative;
  return l;
}

// The distribution of (value, mass) items, sorted stably by value and merged; items of no mass
// left out.
LagDistribution distribution_of(std::vector<std::pair<double, double>> items) {
  // Written as a negated comparison so that a NaN mass is dropped along with zero and negative
  // ones.
  std::erase_if(items, [](const auto& x) { return !(x.second > 0.0); });
  std::stable_sort(items.begin(), items.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  return merged_distribution(items);
}

// d with every value moved to its nearest multiple of step, equal multiples merged (masses
// summed in ascending order): the support mean_distribution convolves, at most range / step + 1
// values.
LagDistribution on_grid(const LagDistribution& d, double step) {
  std::vector<std::pair<double, double>> items;
  items.reserve(d.value.size());
  // With step 3 the value 7.4 becomes 2 * 3 = 6. Values with the same multiple come out of the
  // same product bit for bit, which is what lets them merge as equal.
  for (std::size_t i = 0; i < d.value.size(); ++i)
    items.emplace_back(std::nearbyint(d.value[i] / step) * step, d.mass[i]);
  return distribution_of(std::move(items));
}

// The median of one draw per event from the distributions' quantile functions (cumulative masses
// cum[e]), draws times; the k-th the median of the k-th draw of every event.
std::vector<float> median_draws(const std::vector<const LagDistribution*>& events, double seed,
                                int draws) {
  std::vector<std::vector<double>> cum(events.size());
  for (std::size_t e = 0; e < events.size(); ++e) {
    double c = 0.0;
    for (const double m : events[e]->mass) cum[e].push_back(c += m);
  }
  // One generator serves the events in turn within a draw, so the result depends on the seed and
  // also on the order of the events.
  Ran7no gen{seed};
  std::vector<float> d(static_cast<std::size_t>(draws)), at_k(events.size());
  for (int k = 0; k < draws; ++k) {
    for (std::size_t e = 0; e < events.size(); ++e) {
      double u = 0.0;
      ran7(gen, u);
      // Scaling by the last cumulative mass means the masses need not sum to exactly 1.
      const double p = u * cum[e].back();
      // Picks the first value whose cumulative mass reaches p: masses 0.2, 0.5, 0.3 accumulate to
      // 0.2, 0.7, 1.0, so p = 0.6 selects the second value. The fallback below keeps the index in
      // range.
      const auto it = std::lower_bound(cum[e].begin(), cum[e].end(), p);
      const std::size_t i = it == cum[e].end() ? cum[e].size() - 1
                                               : static_cast<std::size_t>(it - cum[e].begin());
      at_k[e] = static_cast<float>(events[e]->value[i]);
    }
    d[k] = median_of(at_k);
  }
  return d;
}

}  // namespace

Lag lag_of_distribution(const LagDistribution& d) { return lag_of_summary(summarise(d)); }

PosteriorMarginals posterior_marginals(const engine::Fit& f, const engine::RampPosterior& p) {
  const SrchI& r = f.srch_i;
  const posterior::Posterior& s = p.summary;
  // The search indices count from 1 while treg counts from 0, hence the - 1.
  const auto time = [&](int i) { return static_cast<double>(f.treg[i - 1]); };
  std::vector<std::pair<double, double>> t1, t2, mid;
  // The mass arrays start at the left end of their search range, not at the first point of the
  // series, so the index is shifted by i1l here and by i2l for t2.
  for (int i = r.i1l; i <= r.i1r; ++i) t1.emplace_back(time(i), s.t1_mass[i - r.i1l]);
  for (int j = r.i2l; j <= r.i2r; ++j) t2.emplace_back(time(j), s.t2_mass[j - r.i2l]);
  mid.reserve(p.pairs.size());
  // The weights are stored as logarithms. Different pairs can share a midpoint, such as (100, 140)
  // and (110, 130) with 120, and distribution_of then merges them.
  for (const posterior::PairWeight& w : p.pairs)
    mid.emplace_back(0.5 * (time(w.i) + time(w.j)), std::exp(w.log_probability));
  PosteriorMarginals m;
  m.t1 = distribution_of(std::move(t1));
  m.t2 = distribution_of(std::move(t2));
  m.midpoint = distribution_of(std::move(mid));
  return m;
}

namespace {

// The lags of the posteriors pa of a and pb of b as posterior_event_lags forms them.
EventLags difference_lags(const engine::Result& a, const engine::RampPosterior* pa,
                          const engine::Result& b, const engine::RampPosterior* pb) {
  // Filled in the order a, b, so sides[0] is a's and sides[1] is b's in the differences below.
  std::vector<PosteriorMarginals> sides;
  for (const auto& [r, p] : {std::pair{&a, pa}, std::pair{&b, pb}}) {
    const std::string who = r->series.path.empty() ? std::string() : r->series.path + ": ";
    if (!p) fatal(who + "the posterior lag needs the posterior of the fit");
    if (!p->summary.valid)
      fatal(who + "no pair of the posterior has weight: the posterior lag cannot be formed");
    if (p->pairs.empty()) fatal(who + "the posterior lag needs the pairs' weights");
    sides.push_back(posterior_marginals(r->fit, *p));
    // Later steps read the first and last value of a distribution, as posterior_mean_step does, so
    // an empty marginal has to stop here.
    if (sides.back().t1.value.empty() || sides.back().t2.value.empty() ||
        sides.back().midpoint.value.empty())
      fatal(who + "the posterior's marginals have no mass: the posterior lag cannot be formed");
  }
  EventLags e;
  // The resampled differences are carried along when both sides have a bootstrap, but the lags
  // below come from the posteriors alone.
  if (a.bootstrap && b.bootstrap) {
    e.d_t1 = differences(a.bootstrap->t1, b.bootstrap->t1);
    e.d_t2 = differences(a.bootstrap->t2, b.bootstrap->t2);
    e.d_midpoint = differences(a.bootstrap->midpoint, b.bootstrap->midpoint);
  }
  e.posterior = true;
  e.method = kPosteriorDifference;
  // The difference is formed from the two marginals only, so noise common to both sides is not yet
  // allowed for; shared_noise_lags does that afterwards by rescaling.
  e.p_t1 = difference_distribution(sides[0].t1, sides[1].t1);
  e.p_t2 = difference_distribution(sides[0].t2, sides[1].t2);
  e.p_midpoint = difference_distribution(sides[0].midpoint, sides[1].midpoint);
  e.t1 = lag_of_distribution(e.p_t1);
  e.t2 = lag_of_distribution(e.p_t2);
  e.midpoint = lag_of_distribution(e.p_midpoint);
  return e;
}

}  // namespace

// A missing posterior is passed as null, which difference_lags turns into a refusal naming the
// series.
EventLags posterior_event_lags(const engine::Result& a, const engine::Result& b) {
  return difference_lags(a, a.posterior ? &*a.posterior : nullptr, b,
                         b.posterior ? &*b.posterior : nullptr);
}

// Computes the posterior of a ramp fit with tau held at the given value instead of integrated
// over. The input is checked first and a fault is thrown as FatalError without the series' name,
// which the caller has to add.
engine::RampPosterior fixed_tau_posterior(const engine::Fit& f, double tau) {
  engine::RampPosterior p;
  p.tau.integrate = false;
  p.tau.fixed = tau;
  if (const char* fault = posterior::posterior_input_fault(
          f.treg.data(), f.xreg.data(), f.wreg.data(), f.nreg, f.srch_i, p.tau))
    fatal(std::string("the posterior cannot be computed: ") + fault);
  posterior::LevelOptions levels;
  levels.compute = false;
  // The pairs must be requested as well as the summary: difference_lags refuses a posterior
  // without them, and the midpoint's distribution is built from them.
  p.summary = posterior::ramp_posterior(f.treg.data(), f.xreg.data(), f.wreg.data(), f.nreg,
                                        f.srch_i, p.tau, &p.pairs, levels);
  return p;
}

// Estimates the noise only with at least 6 points and a ramp of positive length, t1 < t2. In other
// cases tau ends as 0.
brelvan::RampNoise lag_noise(const engine::Fit& f) {
  brelvan::RampNoise noise{NAN, 0.0};
  if (f.nreg >= 6 && f.fitres.t1 < f.fitres.t2)
    noise = restricted_noise(f.treg.data(), f.xreg.data(), f.wreg.data(), f.nreg, f.srch_i,
                             f.fitres);
  // The negated test catches NaN and infinity as well as zero and negative values, so callers
  // receive a finite tau of 0 or more.
  if (!(std::isfinite(noise.tau) && noise.tau > 0.0)) noise.tau = 0.0;
  return noise;
}

EventLags shared_noise_lags(const engine::Result& a, const engine::Result& b) {
  const brelvan::RampNoise na = lag_noise(a.fit), nb = lag_noise(b.fit);
  std::optional<engine::RampPosterior> pa, pb;
  // The tuples hold pointers, so assigning through p fills pa and pb themselves.
  for (const auto& [r, noise, p] : {std::tuple{&a, &na, &pa}, std::tuple{&b, &nb, &pb}}) {
    try {
      *p = fixed_tau_posterior(r->fit, noise->tau);
    } catch (const FatalError& e) {
      // Rethrown with the series' path in front, because fixed_tau_posterior sees only the fit.
      fatal((r->series.path.empty() ? std::string() : r->series.path + ": ") + e.what());
    }
  }
  // Uses the posteriors just computed at fixed tau, not those the results may already carry.
  EventLags e = difference_lags(a, &*pa, b, &*pb);
  e.method = kPosteriorSharedNoise;
  e.tau_a = na.tau;
  e.tau_b = nb.tau;
  e.cross_correlation = residual_cross_correlation(a.fit, na.tau, b.fit, nb.tau);
  e.shares = cancelled_shares(a.fit, posterior_mean_influence(a.fit, *pa, na.tau), na, b.fit,
                              posterior_mean_influence(b.fit, *pb, nb.tau), nb,
                              e.cross_correlation);
  // The share acts on the variance, so the width shrinks by a square root: a share of 0.36 leaves
  // sqrt(0.64) = 0.8 of it. A share of 0 changes nothing, and one above 1 is held at a scale of 0.
  const auto scale = [](double share) { return std::sqrt(std::max(0.0, 1.0 - share)); };
  e.scale_t1 = scale(e.shares.t1);
  e.scale_t2 = scale(e.shares.t2);
  e.scale_midpoint = scale(e.shares.midpoint);
  e.p_t1 = scaled_about_median(e.p_t1, e.scale_t1);
  e.p_t2 = scaled_about_median(e.p_t2, e.scale_t2);
  e.p_midpoint = scaled_about_median(e.p_midpoint, e.scale_midpoint);
  // Computed again because difference_lags summarised the distributions before scaling. The
  // resampled differences d_t1, d_t2 and d_midpoint are left unscaled.
  e.t1 = lag_of_distribution(e.p_t1);
  e.t2 = lag_of_distribution(e.p_t2);
  e.midpoint = lag_of_distribution(e.p_midpoint);
  return e;
}

// Chooses the grid step for the mean of the events' distributions. The finest spacing found in the
// events is used unless it is too fine: the lower limit ranges / kMeanGridPoints keeps the summed
// ranges within kMeanGridPoints steps, which bounds the cost of the convolution. The distributions
// must not be empty.
double posterior_mean_step(const std::vector<LagDistribution>& events) {
  double spacing = INFINITY, ranges = 0.0;
  for (const LagDistribution& d : events) {
    ranges += d.value.back() - d.value.front();
    for (std::size_t i = 1; i < d.value.size(); ++i)
      spacing = std::min(spacing, d.value[i] - d.value[i - 1]);
  }
  // No spacing exists when the distributions hold a single value each, and a finite step is still
  // needed to divide by.
  if (spacing == INFINITY) return 1.0;
  return std::max(spacing, ranges / kMeanGridPoints);
}

// The estimate is the difference of the two given estimates, not a statistic of the resamples.
// Sorting happens in a local copy, so a and b keep their order; n must be at least 1.
Lag lag_of(float estimate_a, float estimate_b, const float* a, const float* b, int n) {
  std::vector<float> d(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) d[k] = b[k] - a[k];
  return lag_sorting(estimate_b - estimate_a, d.data(), n);
}

// Both results must already hold their bootstrap, with equally many resamples.
EventLags event_lags(const engine::Result& a, const engine::Result& b) {
  const engine::Bootstrap& ba = *a.bootstrap;
  const engine::Bootstrap& bb = *b.bootstrap;
  EventLags e;
  e.d_t1 = differences(ba.t1, bb.t1);
  e.d_t2 = differences(ba.t2, bb.t2);
  e.d_midpoint = differences(ba.midpoint, bb.midpoint);
  // The differences are passed by value: the copy gets sorted, while e.d_t1 keeps the resample
  // order combine needs.
  e.t1 = lag_of_differences(b.fit.fitres.t1 - a.fit.fitres.t1, e.d_t1);
  e.t2 = lag_of_differences(b.fit.fitres.t2 - a.fit.fitres.t2, e.d_t2);
  e.midpoint = lag_of_differences(b.fit.midpoint - a.fit.midpoint, e.d_midpoint);
  return e;
}

const char* rule_name(CombineRule rule) {
  switch (rule) {
    case CombineRule::product: return "product";
    case CombineRule::median: return "median";
    case CombineRule::mean: break;
  }
  return "mean";
}

// Compares against rule_name, so the spelling lives in one place; a new rule must also join this
// list. On an unknown name rule is left untouched.
bool rule_of_name(const std::string& name, CombineRule& rule) {
  for (const CombineRule r : {CombineRule::mean, CombineRule::product, CombineRule::median}) {
    if (name == rule_name(r)) {
      rule = r;
      return true;
    }
  }
  return false;
}

namespace {

// combine() with the posterior: the rules on the events' distributions.
CombinedLags combine_posterior(const std::vector<EventLags>& events, CombineRule rule,
                               double seed) {
  CombinedLags c;
  c.rule = rule;
  c.events = static_cast<int>(events.size());
  c.posterior = true;
  // Runs the rule for one quantity, chosen by member pointers to its lag and its distribution.
  // Only the mean rule gets as far as setting step.
  auto one = [&](auto lag, auto dist, double& step) {
    std::vector<LagDistribution> d;
    for (const EventLags& e : events) d.push_back(e.*dist);
    switch (rule) {
      case CombineRule::product:
        return lag_of_summary(summarise(product_of_densities(d, kProductGridPoints)));
      case CombineRule::median: {
        std::vector<float> medians;
        std::vector<const LagDistribution*> pointers;
        for (const EventLags& e : events) {
          medians.push_back((e.*lag).median);
          pointers.push_back(&(e.*dist));
        }
        // The three quantities start from the same seed, so draw k uses the same uniform numbers
        // for t1, t2 and the midpoint.
        std::vector<float> draws = median_draws(pointers, seed, kMedianDraws);
        return lag_sorting(median_of(medians), draws.data(), kMedianDraws);
      }
      case CombineRule::mean: break;
    }
    step = posterior_mean_step(d);
    // The events must share one step, so that sums of their values fall on the same grid when
    // convolved.
    for (LagDistribution& x : d) x = on_grid(x, step);
    return lag_of_distribution(mean_distribution(d, step));
  };
  c.t1 = one(&EventLags::t1, &EventLags::p_t1, c.step_t1);
  c.t2 = one(&EventLags::t2, &EventLags::p_t2, c.step_t2);
  c.midpoint = one(&EventLags::midpoint, &EventLags::p_midpoint, c.step_midpoint);
  if (rule != CombineRule::mean) c.step_t1 = c.step_t2 = c.step_midpoint = 0.0;
  auto estimates_median = [&](auto lag) {
    std::vector<float> estimates;
    for (const EventLags& e : events) estimates.push_back((e.*lag).estimate);
    return median_of(estimates);
  };
  c.median_t1 = estimates_median(&EventLags::t1);
  c.median_t2 = estimates_median(&EventLags::t2);
  c.median_midpoint = estimates_median(&EventLags::midpoint);
  return c;
}

}  // namespace

// The first event decides the route and the number of draws, so the list must not be empty, the
// events must be of one kind, and none may have fewer draws than the first.
CombinedLags combine(const std::vector<EventLags>& events, CombineRule rule, double seed) {
  if (events.front().posterior) return combine_posterior(events, rule, seed);
  CombinedLags c;
  c.rule = rule;
  c.events = static_cast<int>(events.size());
  const std::size_t B = events.front().d_t1.size();
  const double count = static_cast<double>(events.size());
  // Averages the k-th draws across events, then takes percentiles of those averages. Sums run in
  // double and are rounded to float once; estimates 10, 20 and 60 give 30.
  auto mean = [&](auto lag, auto draws) {
    double sum = 0.0;
    for (const EventLags& e : events) sum += static_cast<double>((e.*lag).estimate);
    const float estimate = static_cast<float>(sum / count);
    std::vector<float> d(B);
    for (std::size_t k = 0; k < B; ++k) {
      double s = 0.0;
      for (const EventLags& e : events) s += static_cast<double>((e.*draws)[k]);
      d[k] = static_cast<float>(s / count);
    }
    return lag_sorting(estimate, d.data(), static_cast<int>(B));
  };
  // The estimate is the median of the events' median lags, not of their estimates; those are
  // summarised separately in median_t1 and its siblings.
  auto median = [&](auto lag, auto draws) {
    std::vector<float> medians, at_k(events.size());
    for (const EventLags& e : events) medians.push_back((e.*lag).median);
    std::vector<float> d(B);
    for (std::size_t k = 0; k < B; ++k) {
      for (std::size_t i = 0; i < events.size(); ++i) at_k[i] = (events[i].*draws)[k];
      d[k] = median_of(at_k);
    }
    return lag_sorting(median_of(medians), d.data(), static_cast<int>(B));
  };
  // The lag argument goes unused: the estimate is the median of the combined density, set by
  // lag_of_summary.
  auto product = [&](auto, auto draws) {
    std::vector<std::vector<float>> lags;
    for (const EventLags& e : events) lags.push_back(e.*draws);
    return lag_of_summary(summarise(product_of_densities(lags, kProductGridPoints)));
  };
  auto by_rule = [&](auto lag, auto draws) {
    switch (rule) {
      case CombineRule::product: return product(lag, draws);
      case CombineRule::median: return median(lag, draws);
      case CombineRule::mean: break;
    }
    return mean(lag, draws);
  };
  auto estimates_median = [&](auto lag) {
    std::vector<float> estimates;
    for (const EventLags& e : events) estimates.push_back((e.*lag).estimate);
    return median_of(estimates);
  };
  c.t1 = by_rule(&EventLags::t1, &EventLags::d_t1);
  c.t2 = by_rule(&EventLags::t2, &EventLags::d_t2);
  c.midpoint = by_rule(&EventLags::midpoint, &EventLags::d_midpoint);
  c.median_t1 = estimates_median(&EventLags::t1);
  c.median_t2 = estimates_median(&EventLags::t2);
  c.median_midpoint = estimates_median(&EventLags::midpoint);
  return c;
}

PairAnalysis analyse_pair(const engine::Series& a, const engine::Series& b,
                          const engine::FitRequest& request, const engine::BootstrapRequest& boot) {
  // The fits first: whether the two cover the same times decides the resampling.
  PairAnalysis r;
  const bool posterior = request.estimator == engine::Estimator::posterior;
  r.a = engine::analyse_fit(a, request, boot.threads);
  r.b = engine::analyse_fit(b, request, boot.threads);
  const engine::Fit& fa = r.a.fit;
  const engine::Fit& fb = r.b.fit;
  r.joint = same_times(fa, fb);
  engine::BootstrapRequest boot_a = boot, boot_b = boot;
  if (r.joint) {
    // A block length given by the caller stands for both sides. Otherwise both take the longer
    // one, so lengths 4 and 7 give 7, and with the common seed the two resamplings draw the same
    // blocks.
    if (!boot_a.block) {
      const int la = block_length(fa.treg.data(), fa.nreg, r.a.diagnostics.autoco.tau);
      const int lb = block_length(fb.treg.data(), fb.nreg, r.b.diagnostics.autoco.tau);
      boot_a.block = boot_b.block = std::max(la, lb);
    }
  } else {
    // Different times cannot be resampled in step, so b gets a stream of its own and the two sides
    // vary independently.
    boot_b.seed = independent_seed(boot.seed);
  }
  // With B = 0 no bootstrap is added; the posterior route then leaves the resampled differences
  // empty.
  if (boot.B > 0) {
    engine::add_bootstrap(r.a, boot_a);
    engine::add_bootstrap(r.b, boot_b);
  }
  r.lags = posterior ? shared_noise_lags(r.a, r.b) : event_lags(r.a, r.b);
  return r;
}

// Compares bits, not values, so 0.0 and -0.0 count as different times. The size test comes first
// and keeps memcmp within both arrays.
bool same_times(const engine::Fit& a, const engine::Fit& b) {
  return a.treg.size() == b.treg.size() &&
         std::memcmp(a.treg.data(), b.treg.data(), a.treg.size() * sizeof(float)) == 0;
}

// Jumps the generator 2^30 = 1073741824 steps ahead and returns its state as a seed. The result is
// reproducible, and the two streams do not overlap while the first takes fewer draws than that.
double independent_seed(double seed) {
  Ran7no gen{seed};
  ran7_jump(gen, 1LL << 30);
  return gen.state;
}

}  // namespace brelvan::events
