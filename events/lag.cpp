#include "events/lag.h"

#include <algorithm>
#include <cstring>

#include "bootstrap/resample.h"
#include "events/distribution.h"
#include "model/groups.h"

namespace brelvan::events {

namespace {

// The lag of the resampled differences d[0..n-1] (n >= 1), its estimate given; d is left sorted.
Lag lag_sorting(float estimate, float* d, int n) {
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

std::vector<float> differences(const std::vector<float>& a, const std::vector<float>& b) {
  std::vector<float> d(a.size());
  for (std::size_t k = 0; k < a.size(); ++k) d[k] = b[k] - a[k];
  return d;
}

float median_of(std::vector<float> v) {
  std::sort(v.begin(), v.end());
  return engine::percentile(v.data(), static_cast<int>(v.size()), 0.5);
}

}  // namespace

Lag lag_of(float estimate_a, float estimate_b, const float* a, const float* b, int n) {
  std::vector<float> d(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) d[k] = b[k] - a[k];
  return lag_sorting(estimate_b - estimate_a, d.data(), n);
}

EventLags event_lags(const engine::Result& a, const engine::Result& b) {
  const engine::Bootstrap& ba = *a.bootstrap;
  const engine::Bootstrap& bb = *b.bootstrap;
  EventLags e;
  e.d_t1 = differences(ba.t1, bb.t1);
  e.d_t2 = differences(ba.t2, bb.t2);
  e.d_midpoint = differences(ba.midpoint, bb.midpoint);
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

bool rule_of_name(const std::string& name, CombineRule& rule) {
  for (const CombineRule r : {CombineRule::mean, CombineRule::product, CombineRule::median}) {
    if (name == rule_name(r)) {
      rule = r;
      return true;
    }
  }
  return false;
}

CombinedLags combine(const std::vector<EventLags>& events, CombineRule rule) {
  CombinedLags c;
  c.rule = rule;
  c.events = static_cast<int>(events.size());
  const std::size_t B = events.front().d_t1.size();
  const double count = static_cast<double>(events.size());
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
  auto product = [&](auto, auto draws) {
    std::vector<std::vector<float>> lags;
    for (const EventLags& e : events) lags.push_back(e.*draws);
    const DistributionSummary s = summarise(product_of_densities(lags, kProductGridPoints));
    Lag l;
    l.estimate = l.median = static_cast<float>(s.median);
    l.p5 = static_cast<float>(s.p5);
    l.p95 = static_cast<float>(s.p95);
    l.p2_5 = static_cast<float>(s.p2_5);
    l.p97_5 = static_cast<float>(s.p97_5);
    l.p_negative = s.p_negative;
    return l;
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
  r.a = engine::analyse_fit(a, request, boot.threads);
  r.b = engine::analyse_fit(b, request, boot.threads);
  const engine::Fit& fa = r.a.fit;
  const engine::Fit& fb = r.b.fit;
  r.joint = same_times(fa, fb);
  engine::BootstrapRequest boot_a = boot, boot_b = boot;
  if (r.joint) {
    if (!boot_a.block) {
      const int la = block_length(fa.treg.data(), fa.nreg, r.a.diagnostics.autoco.tau);
      const int lb = block_length(fb.treg.data(), fb.nreg, r.b.diagnostics.autoco.tau);
      boot_a.block = boot_b.block = std::max(la, lb);
    }
  } else {
    boot_b.seed = independent_seed(boot.seed);
  }
  engine::add_bootstrap(r.a, boot_a);
  engine::add_bootstrap(r.b, boot_b);
  r.lags = event_lags(r.a, r.b);
  return r;
}

bool same_times(const engine::Fit& a, const engine::Fit& b) {
  return a.treg.size() == b.treg.size() &&
         std::memcmp(a.treg.data(), b.treg.data(), a.treg.size() * sizeof(float)) == 0;
}

double independent_seed(double seed) {
  Ran7no gen{seed};
  ran7_jump(gen, 1LL << 30);
  return gen.state;
}

}  // namespace brelvan::events
