#include "posterior/posterior.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "posterior/marginal.h"
#include "posterior/student.h"

namespace brelvan::posterior {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kLimits[5] = {0.5, 0.05, 0.95, 0.025, 0.975};

// A running log of a sum of exponentials, in a fixed order: the largest term seen is factored
// out, so that no term overflows and the largest never underflows.
struct LogSum {
  double top = -kInf, scaled = 0.0;
  void add(double l) {
    if (!(l > -kInf)) return;
    if (l > top) {
      scaled = scaled * std::exp(top - l) + 1.0;
      top = l;
    } else {
      scaled += std::exp(l - top);
    }
  }
  double value() const { return top > -kInf ? top + std::log(scaled) : -kInf; }
};

// Prior widths of the cells of positions lo..hi (1-based) of the times t, as in ramp_posterior.
std::vector<double> cell_widths(const double* t, int lo, int hi) {
  std::vector<double> w(hi - lo + 1, 1.0);
  if (lo == hi) return w;
  for (int i = lo; i <= hi; ++i) {
    const double left = i == lo ? t[i - 1] : 0.5 * (t[i - 2] + t[i - 1]);
    const double right = i == hi ? t[i - 1] : 0.5 * (t[i - 1] + t[i]);
    w[i - lo] = right - left;
  }
  return w;
}

// The quantiles kLimits of a discrete law: values ascending, masses beside them.
Quantiles discrete_quantiles(const std::vector<std::pair<double, double>>& law) {
  double total = 0.0;
  for (const auto& e : law) total += e.second;
  double q[5];
  for (int k = 0; k < 5; ++k) {
    const double target = kLimits[k] * total;
    double cum = 0.0;
    q[k] = law.empty() ? kNaN : law.back().first;
    for (const auto& e : law) {
      cum += e.second;
      if (cum >= target) {
        q[k] = e.first;
        break;
      }
    }
  }
  return {q[0], q[1], q[2], q[3], q[4]};
}

Quantiles no_quantiles() { return {kNaN, kNaN, kNaN, kNaN, kNaN}; }

}  // namespace

const char* posterior_input_fault(const float* treg, const float* xreg, const float* wreg,
                                  int nreg, const SrchI& r, const TauChoice& tau) {
  if (nreg < 3) return "fewer than three points";
  for (int k = 0; k < nreg; ++k) {
    if (!std::isfinite(treg[k]) || !std::isfinite(xreg[k])) return "a time or value not finite";
    if (!(wreg[k] > 0.0f) || !std::isfinite(wreg[k])) return "a weight not positive and finite";
    if (k > 0 && !(treg[k] > treg[k - 1])) return "times not strictly increasing";
  }
  if (r.i1l < 1 || r.i1l > r.i1r || r.i1r > nreg || r.i2l < 1 || r.i2l > r.i2r || r.i2r > nreg)
    return "rectangle outside the series";
  if (r.i1l >= r.i2r) return "rectangle without a pair i < j";
  if (!tau.integrate && !(tau.fixed >= 0.0 && std::isfinite(tau.fixed)))
    return "persistence time negative or not finite";
  if (tau.integrate && (tau.count < 1 || !(tau.lo > 0.0) || !(tau.lo <= tau.hi) ||
                        !std::isfinite(tau.hi)))
    return "persistence grid empty or not increasing";
  return nullptr;
}

Posterior ramp_posterior(const float* treg, const float* xreg, const float* wreg, int nreg,
                         const SrchI& r, const TauChoice& tau, std::vector<PairWeight>* grid) {
  Posterior out;
  const int n = nreg;
  std::vector<double> t(treg, treg + n), x(xreg, xreg + n), w(wreg, wreg + n);
  const double spacing = (t[n - 1] - t[0]) / (n - 1);

  // The persistence times and their log priors.
  std::vector<double> log_prior_tau;
  if (!tau.integrate) {
    out.taus = {tau.fixed};
    log_prior_tau = {0.0};
  } else {
    const int g = tau.count + (tau.with_white ? 1 : 0);
    if (tau.with_white) out.taus.push_back(0.0);
    const double a = std::log(tau.lo), b = std::log(tau.hi);
    for (int k = 0; k < tau.count; ++k)
      out.taus.push_back(spacing *
                         std::exp(tau.count == 1 ? a : a + (b - a) * k / (tau.count - 1.0)));
    log_prior_tau.assign(g, -std::log(double(g)));
  }
  const int G = int(out.taus.size());
  std::vector<Whitened> white(G);
  for (int g = 0; g < G; ++g) whiten(t.data(), x.data(), w.data(), n, r, out.taus[g], white[g]);

  const std::vector<double> w1 = cell_widths(t.data(), r.i1l, r.i1r);
  const std::vector<double> w2 = cell_widths(t.data(), r.i2l, r.i2r);
  const auto near_edge = [&](int pos, int lo, int hi) {
    return t[pos - 1] - t[lo - 1] <= spacing || t[hi - 1] - t[pos - 1] <= spacing;
  };

  // First pass: every pair's log weight over tau, the total and the per-tau totals.
  std::vector<double> pair_log;  // unnormalised, pairs in order
  LogSum total;
  std::vector<LogSum> per_tau(G);
  double prior_total = 0.0, prior_edge = 0.0;
  long long components = 0;
  PairFit f;
  for (int i = r.i1l; i <= r.i1r; ++i) {
    for (int j = std::max(i + 1, r.i2l); j <= r.i2r; ++j) {
      const double prior = w1[i - r.i1l] * w2[j - r.i2l];
      prior_total += prior;
      if (near_edge(i, r.i1l, r.i1r) || near_edge(j, r.i2l, r.i2r)) prior_edge += prior;
      const double log_prior = std::log(prior);
      LogSum pair;
      for (int g = 0; g < G; ++g) {
        if (!fit_pair(white[g], i, j, f)) {
          ++out.degenerate;
          continue;
        }
        const double l = log_prior + log_prior_tau[g] + f.log_evidence;
        pair.add(l);
        per_tau[g].add(l);
        ++components;
      }
      pair_log.push_back(pair.value());
      total.add(pair_log.back());
    }
  }
  const double L = total.value();
  out.prior_edge_mass = prior_edge / prior_total;
  out.t1_mass.assign(r.i1r - r.i1l + 1, 0.0);
  out.t2_mass.assign(r.i2r - r.i2l + 1, 0.0);
  out.tau_mass.assign(G, 0.0);
  if (grid) grid->clear();
  out.valid = L > -kInf && L < kInf;
  if (!out.valid) {
    out.t1 = out.t2 = out.duration = out.midpoint = out.x1 = out.x2 = no_quantiles();
    out.edge_mass_t1 = out.edge_mass_t2 = out.edge_mass = out.log_evidence = kNaN;
    if (grid)
      for (int i = r.i1l, p = 0; i <= r.i1r; ++i)
        for (int j = std::max(i + 1, r.i2l); j <= r.i2r; ++j, ++p) grid->push_back({i, j, kNaN});
    return out;
  }
  out.log_evidence = L - std::log(prior_total);
  for (int g = 0; g < G; ++g) out.tau_mass[g] = std::exp(per_tau[g].value() - L);

  // The time summaries from the pairs' probabilities.
  std::vector<std::pair<double, double>> duration, midpoint;
  duration.reserve(pair_log.size());
  midpoint.reserve(pair_log.size());
  {
    std::size_t p = 0;
    for (int i = r.i1l; i <= r.i1r; ++i) {
      for (int j = std::max(i + 1, r.i2l); j <= r.i2r; ++j, ++p) {
        const double lp = pair_log[p] - L, mass = std::exp(lp);
        if (grid) grid->push_back({i, j, lp});
        out.t1_mass[i - r.i1l] += mass;
        out.t2_mass[j - r.i2l] += mass;
        const bool e1 = near_edge(i, r.i1l, r.i1r), e2 = near_edge(j, r.i2l, r.i2r);
        if (e1) out.edge_mass_t1 += mass;
        if (e2) out.edge_mass_t2 += mass;
        if (e1 || e2) out.edge_mass += mass;
        duration.push_back({t[j - 1] - t[i - 1], mass});
        midpoint.push_back({0.5 * (t[i - 1] + t[j - 1]), mass});
      }
    }
  }
  const auto by_value = [](std::vector<std::pair<double, double>>& law) {
    // Ties of value keep the order of the pairs, so the cumulative sums are the same every time.
    std::stable_sort(law.begin(), law.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  };
  by_value(duration);
  by_value(midpoint);
  out.duration = discrete_quantiles(duration);
  out.midpoint = discrete_quantiles(midpoint);
  std::vector<std::pair<double, double>> law1, law2;
  for (int i = r.i1l; i <= r.i1r; ++i) law1.push_back({t[i - 1], out.t1_mass[i - r.i1l]});
  for (int j = r.i2l; j <= r.i2r; ++j) law2.push_back({t[j - 1], out.t2_mass[j - r.i2l]});
  out.t1 = discrete_quantiles(law1);
  out.t2 = discrete_quantiles(law2);

  // The levels: the Student t mixture, recomputed pass by pass rather than kept per pair and tau.
  const Student law = make_student(n - 2);
  const double skip = kDroppedMass / double(std::max(components, 1LL));
  const auto sweep = [&](auto&& visit) {
    std::size_t p = 0;
    for (int i = r.i1l; i <= r.i1r; ++i) {
      for (int j = std::max(i + 1, r.i2l); j <= r.i2r; ++j, ++p) {
        if (!(pair_log[p] - L >= std::log(skip))) continue;  // each component weighs no more
        const double log_prior = std::log(w1[i - r.i1l] * w2[j - r.i2l]);
        for (int g = 0; g < G; ++g) {
          if (!fit_pair(white[g], i, j, f)) continue;
          const double weight = std::exp(log_prior + log_prior_tau[g] + f.log_evidence - L);
          if (weight >= skip) visit(f, weight);
        }
      }
    }
    ++out.level_sweeps;
  };
  constexpr int kTargets = 10;  // five limits of x1, then of x2
  double zq[5];
  for (int k = 0; k < 5; ++k) zq[k] = student_quantile(law, kLimits[k]);
  double lo[kTargets], hi[kTargets], at[kTargets], kept = 0.0, scale[2] = {0.0, 0.0};
  std::fill(lo, lo + kTargets, kInf);
  std::fill(hi, hi + kTargets, -kInf);
  std::fill(at, at + kTargets, 0.0);
  // Every component's own quantile q_c has F_c(q_c) = p, so the mixture's lies between the
  // smallest and the largest of them, however far apart.
  sweep([&](const PairFit& c, double weight) {
    kept += weight;
    scale[0] += weight * c.s1;
    scale[1] += weight * c.s2;
    for (int q = 0; q < kTargets; ++q) {
      const double v = q < 5 ? c.x1 + c.s1 * zq[q] : c.x2 + c.s2 * zq[q - 5];
      lo[q] = std::min(lo[q], v);
      hi[q] = std::max(hi[q], v);
      at[q] += weight * v;
    }
  });
  double result[kTargets];
  bool done[kTargets] = {};
  for (int q = 0; q < kTargets; ++q) {
    at[q] = std::clamp(at[q] / kept, lo[q], hi[q]);
    result[q] = at[q];
    if (lo[q] == hi[q]) done[q] = true;
  }
  scale[0] /= kept;
  scale[1] /= kept;
  // Rounds of Newton steps from one evaluation (distribution and density) per target, inside
  // the bracket (bisection when a step leaves it); a step below a quarter of the tolerance is
  // followed by a round that checks the two ends q -+ d/2 and ends the target's search.
  bool checking[kTargets] = {};
  for (int round = 0; round < 400; ++round) {
    double half[kTargets], F[kTargets] = {}, dF[kTargets] = {}, Fa[kTargets] = {},
                           Fb[kTargets] = {};
    bool any = false;
    for (int q = 0; q < kTargets; ++q) {
      half[q] = 0.5 * kLevelTolerance * std::max(std::fabs(at[q]), scale[q / 5]);
      any = any || !done[q];
    }
    if (!any) break;
    sweep([&](const PairFit& c, double weight) {
      for (int q = 0; q < kTargets; ++q) {
        if (done[q]) continue;
        const double m = q < 5 ? c.x1 : c.x2, s = q < 5 ? c.s1 : c.s2;
        if (checking[q]) {
          Fa[q] += weight * student_cdf(law, (at[q] - half[q] - m) / s);
          Fb[q] += weight * student_cdf(law, (at[q] + half[q] - m) / s);
        } else {
          double cdf, density;
          student_cdf_density(law, (at[q] - m) / s, cdf, density);
          F[q] += weight * cdf;
          dF[q] += weight * density / s;
        }
      }
    });
    for (int q = 0; q < kTargets; ++q) {
      if (done[q]) continue;
      const double p = kLimits[q % 5] * kept;
      double next;
      if (checking[q]) {
        const double a = at[q] - half[q], b = at[q] + half[q];
        if (Fa[q] < p && p <= Fb[q]) {
          result[q] = at[q];
          done[q] = true;
          continue;
        }
        if (Fa[q] < p) lo[q] = std::max(lo[q], a); else hi[q] = std::min(hi[q], a);
        if (Fb[q] < p) lo[q] = std::max(lo[q], b); else hi[q] = std::min(hi[q], b);
        const double slope = (Fb[q] - Fa[q]) / (b - a);
        next = at[q] - (0.5 * (Fa[q] + Fb[q]) - p) / slope;
        checking[q] = false;
      } else {
        if (F[q] < p) lo[q] = std::max(lo[q], at[q]); else hi[q] = std::min(hi[q], at[q]);
        next = at[q] - (F[q] - p) / dF[q];
        checking[q] = std::fabs(next - at[q]) <= 0.5 * half[q];
      }
      // A converged step may round onto an end of the bracket; the check round decides it.
      if (checking[q]) next = std::clamp(next, lo[q], hi[q]);
      else if (!(next > lo[q] && next < hi[q])) next = 0.5 * (lo[q] + hi[q]);
      at[q] = next;
      result[q] = next;
      if (!(hi[q] - lo[q] > 2.0 * half[q])) done[q] = true;  // the bracket itself is narrow enough
    }
  }
  out.x1 = {result[0], result[1], result[2], result[3], result[4]};
  out.x2 = {result[5], result[6], result[7], result[8], result[9]};
  return out;
}

}  // namespace brelvan::posterior
