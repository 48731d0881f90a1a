#include "intervals/simulate.h"

#include "intervals/blocks.h"
#include "intervals/noise_models.h"

namespace brelvan::calibration {

namespace {

// The bias correction may at most triple a persistence time: beyond that the estimate carries no
// information on the truth and the correction would only amplify noise.
constexpr double kMaxTauFactor = 3.0;
// The bias correction's series are drawn in batches of this many, its stopping rule checked
// after each: the batches are fixed, so where it stops does not depend on the thread count.
constexpr int kBiasBatch = 20;

// Draws the series truth + AR(1)(sigma, tau) noise / sqrt(w) into s.x, or the noise of the
// design's world when it has one.
void simulate(const Design& d, const Ramp& truth, double sigma, double tau, Stream& rng,
              Scratch& s) {
  s.x.resize(d.n);
  if (d.world != nullptr) {
    draw_noise(*d.world, d.n, rng, s.x.data());
    for (int k = 0; k < d.n; ++k) s.x[k] = ramp_at(truth, d.t[k]) + s.x[k] / d.sw[k];
    return;
  }
  double e = 0.0;
  for (int k = 0; k < d.n; ++k) {
    const double z = rng.normal();
    if (k == 0 || !(tau > 0.0)) {
      e = sigma * z;
    } else {
      const double a = std::exp(-(d.t[k] - d.t[k - 1]) / tau);
      e = a * e + sigma * std::sqrt(1.0 - a * a) * z;
    }
    s.x[k] = ramp_at(truth, d.t[k]) + e / d.sw[k];
  }
}

// The least-squares ramp of the loaded series and its noise estimates.
struct Fit {
  int i = 0, j = 0;
  double x1 = 0.0, x2 = 0.0, Smin = kInf;
  Noise noise;
};

// The best candidate of the series loaded into s and its noise (s.x overwritten); f.i == 0
// when no candidate is a number.
Fit best_fit(const Design& d, Scratch& s) {
  Fit f;
  for_each_candidate(d, s.v, [&](int i, int j, const Candidate& c) {
    if (c.S < f.Smin) f.Smin = c.S, f.i = i, f.j = j, f.x1 = c.x1, f.x2 = c.x2;
  });
  if (f.i == 0) return f;
  f.noise = fitted_noise(d, s.x.data(), s.v.c,
                         Ramp{d.t[f.i - 1], f.x1 + s.v.c, d.t[f.j - 1], f.x2 + s.v.c});
  return f;
}

// The least of `side` and S + e^2 / v, the sum with the level held at the truth. Where v > 0
// that sum is at least S and need not be formed when S alone does not go below `side`: the
// same minimum, without a division for most candidates.
inline void lower_to(double& side, double S, double e, double v) {
  if (S < side || !(v > 0.0)) side = std::min(side, S + e * e / v);
}

// The minima simulate_statistics takes over the surface of the series loaded into s, from the
// design's table of pair terms (d.pairs set), row by row: the best candidate f (the first of
// least S in the order of for_each_candidate), and for each parameter the least S (the levels:
// the least sum with the level held at the truth) over the pairs whose value lies at or below
// the truth (below) and at or above it (above). A row's times t2, duration and midpoint do not
// decrease with j, so the pairs at or below the truth are a first part of the row and those at
// or above a last part: their least S is read off the row's running minima from each end. The
// same minima, to the bit, as one pass that tests every candidate.
// One row of the surface into S, X1 and X2 (S infinite where the pair has no candidate): the
// series' sums of series_sums in its order and solve_candidate, over arrays, so that the compiler
// may take two pairs at a time; each lane's operations are a scalar's.
__attribute__((optimize("tree-vectorize", "vect-cost-model=dynamic", "fp-contract=off")))
void surface_row(const PairTerms& p, std::size_t k0, int m, double t1, double Yi, double TYi,
                 const double* __restrict Yj, const double* __restrict TYj, double Yn, double YY,
                 double* __restrict S, double* __restrict X1, double* __restrict X2) {
  const double* __restrict dd = p.dd.data() + k0;
  const double* __restrict H11 = p.H11.data() + k0;
  const double* __restrict H12 = p.H12.data() + k0;
  const double* __restrict H22 = p.H22.data() + k0;
  const double* __restrict inv = p.inv.data() + k0;
  for (int q = 0; q < m; ++q) {
    const double Sy = Yj[q] - Yi, Sty = TYj[q] - TYi;
    const double YR = Yn - Yj[q];
    const double B1 = dd[q] * (Sty - t1 * Sy);
    Candidate c;
    // Not a number where the pair is not usable (its inv is not a number): no candidate.
    const bool finite = solve_candidate(YY, H11[q], H12[q], H22[q], inv[q], Yi, Sy, YR, B1, c);
    S[q] = finite ? c.S : kInf;
    X1[q] = c.x1;
    X2[q] = c.x2;
  }
}

void surface_minima(const Design& d, Scratch& s, const double truth_of[kParams],
                    double below[kParams], double above[kParams], Fit& f) {
  const SrchI& r = d.rect;
  const PairTerms& p = *d.pairs;
  const double a1 = truth_of[1] - s.v.c, a2 = truth_of[3] - s.v.c;
  // The minima in locals, which the row's stores cannot alias.
  double below1 = below[1], above1 = above[1], below3 = below[3], above3 = above[3];
  Fit best = f;
  for (int i = r.i1l; i <= r.i1r; ++i) {
    const int j0 = std::max(i + 1, r.i2l), m = r.i2r - j0 + 1;
    if (m <= 0) continue;
    s.row.resize(std::size_t(m));
    s.lower.resize(std::size_t(m));
    double* __restrict row = s.row.data();
    const std::size_t k0 = p.row_start[std::size_t(i - r.i1l)];
    s.x1.resize(std::size_t(m));
    s.x2.resize(std::size_t(m));
    surface_row(p, k0, m, d.tau[i - 1], s.v.YA[i - s.v.a0], s.v.TYA[i - s.v.a0],
                s.v.YB.data() + (j0 - 1 - s.v.b0), s.v.TYB.data() + (j0 - 1 - s.v.b0), s.v.Yn,
                s.v.YY, row, s.x1.data(), s.x2.data());
    double row_min = kInf;
    for (int q = 0; q < m; ++q) {
      const double S = row[q];
      if (!(S < kInf)) continue;  // no candidate: lowers no minimum
      const int j = j0 + q;
      const std::size_t k = k0 + std::size_t(q);
      const double x1 = s.x1[std::size_t(q)], x2 = s.x2[std::size_t(q)];
      if (S < best.Smin) best.Smin = S, best.i = i, best.j = j, best.x1 = x1, best.x2 = x2;
      row_min = std::min(row_min, S);
      const double e1 = x1 - a1, e2 = x2 - a2;
      // The levels' variances as solve_candidate forms them, only where they are read.
      if (e1 <= 0.0) below1 = std::min(below1, S); else lower_to(below1, S, e1, p.H22[k] * p.inv[k]);
      if (e1 >= 0.0) above1 = std::min(above1, S); else lower_to(above1, S, e1, p.H22[k] * p.inv[k]);
      if (e2 <= 0.0) below3 = std::min(below3, S); else lower_to(below3, S, e2, p.H11[k] * p.inv[k]);
      if (e2 >= 0.0) above3 = std::min(above3, S); else lower_to(above3, S, e2, p.H11[k] * p.inv[k]);
    }
    const double ta = d.t[i - 1];
    if (ta <= truth_of[0]) below[0] = std::min(below[0], row_min);
    if (ta >= truth_of[0]) above[0] = std::min(above[0], row_min);
    // The pair's value of t2, duration and midpoint, as time_range computes it.
    const auto value = [&](int q, int param) {
      const double tb = d.t[j0 + q - 1];
      return param == 2 ? tb : param == 4 ? tb - ta : 0.5 * (ta + tb);
    };
    double* lower = s.lower.data();
    double run = kInf;
    for (int q = 0; q < m; ++q) lower[q] = run = std::min(run, row[q]);
    for (const int param : {2, 4, 5}) {
      // The last pair at or below the truth: the first part of the row up to it.
      int lo = 0, hi = m;  // value(q) <= truth for q < lo; > truth for q >= hi
      while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (value(mid, param) <= truth_of[param]) lo = mid + 1; else hi = mid;
      }
      if (lo > 0) below[param] = std::min(below[param], lower[lo - 1]);
    }
    run = kInf;
    for (int q = m - 1; q >= 0; --q) lower[q] = run = std::min(run, row[q]);
    for (const int param : {2, 4, 5}) {
      // The first pair at or above the truth: the last part of the row from it.
      int lo = 0, hi = m;  // value(q) < truth for q < lo; >= truth for q >= hi
      while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (value(mid, param) >= truth_of[param]) hi = mid; else lo = mid + 1;
      }
      if (lo < m) above[param] = std::min(above[param], lower[lo]);
    }
  }
  below[1] = below1, above[1] = above1, below[3] = below3, above[3] = above3;
  f = best;
}

}  // namespace

void block_values(const Design& d, const BlockPlan& plan, const Ramp& truth, double sigma,
                  double tau, Stream& rng, Scratch& s) {
  s.x.resize(d.n);
  struct Sums {
    double N1 = 0.0, N2 = 0.0, end = 0.0;
  };
  const auto draw = [&](const StretchLaw& law, double e0) {
    Sums out;
    if (law.count() <= 0) return out;
    double z[3];
    for (double& v : z) v = rng.normal();
    double S[3];
    for (int r = 0; r < 3; ++r) {
      double v = 0.0;
      for (int q = 0; q <= r; ++q) v += law.chol[r][q] * z[q];
      S[r] = law.mean[r] * e0 + sigma * v;
    }
    out.N1 = S[0];
    out.N2 = S[1] + law.tbar * S[0];
    out.end = S[2];
    return out;
  };
  const auto step = [&](int k, double e) {
    const double z = rng.normal();
    if (!(tau > 0.0)) return sigma * z;
    const double a = std::exp(-(d.t[k] - d.t[k - 1]) / tau);
    return a * e + sigma * std::sqrt(1.0 - a * a) * z;
  };
  double e = sigma * rng.normal();
  s.x[plan.a0] = ramp_at(truth, d.t[plan.a0]) + e / d.sw[plan.a0];
  const Sums left = draw(plan.left, e);
  for (int k = plan.a0 + 1; k <= plan.a1; ++k) {
    e = step(k, e);
    s.x[k] = ramp_at(truth, d.t[k]) + e / d.sw[k];
  }
  const bool two = plan.middle.count() > 0;
  Sums middle;
  if (two) {
    middle = draw(plan.middle, e);
    e = middle.end;
    for (int k = plan.b0; k <= plan.b1; ++k) {
      e = step(k, e);
      s.x[k] = ramp_at(truth, d.t[k]) + e / d.sw[k];
    }
  }
  const Sums right = draw(plan.right, e);

  // The ramp on a stretch as alpha + beta tau (tau the design's centred times): a level before
  // the first window and after the second, the slope between them.
  const double beta = two ? (truth.x2 - truth.x1) / (truth.t2 - truth.t1) : 0.0;
  const double alpha_mid = truth.x1 + (plan.tc - truth.t1) * beta;
  const auto W = [&](const StretchLaw& l) { return d.W[l.last + 1] - d.W[l.first]; };
  const auto T = [&](const StretchLaw& l) { return d.T[l.last + 1] - d.T[l.first]; };
  const auto TT = [&](const StretchLaw& l) { return d.TT[l.last + 1] - d.TT[l.first]; };
  double total = 0.0;
  if (plan.left.count() > 0) total += truth.x1 * W(plan.left) + left.N1;
  for (int k = plan.a0; k <= plan.a1; ++k) total += d.w[k] * s.x[k];
  if (two) {
    total += alpha_mid * W(plan.middle) + beta * T(plan.middle) + middle.N1;
    for (int k = plan.b0; k <= plan.b1; ++k) total += d.w[k] * s.x[k];
  }
  if (plan.right.count() > 0) total += truth.x2 * W(plan.right) + right.N1;
  Values& v = s.v;
  size_values(d, v);
  v.c = total / d.W[d.n];
  const int a1 = d.rect.i1r, b1 = d.rect.i2r - 1;
  double Y = 0.0, TY = 0.0, YY = 0.0;
  const auto keep = [&](int m) {
    if (m >= v.a0 && m <= a1) v.YA[m - v.a0] = Y, v.TYA[m - v.a0] = TY;
    if (m >= v.b0 && m <= b1) v.YB[m - v.b0] = Y, v.TYB[m - v.b0] = TY;
  };
  const auto add_stretch = [&](const StretchLaw& l, const Sums& n, double alpha, double b) {
    if (l.count() <= 0) return;
    const double a = alpha - v.c, w = W(l), t = T(l), tt = TT(l);
    Y += a * w + b * t + n.N1;
    TY += a * t + b * tt + n.N2;
    YY += a * a * w + 2.0 * a * b * t + b * b * tt + 2.0 * (a * n.N1 + b * n.N2) +
          sigma * sigma * double(l.count());
  };
  const auto add_points = [&](int from, int to) {
    for (int k = from; k <= to; ++k) {
      const double y = s.x[k] - v.c;
      Y += d.w[k] * y;
      TY += d.w[k] * d.tau[k] * y;
      YY += d.w[k] * y * y;
      keep(k + 1);
    }
  };
  add_stretch(plan.left, left, truth.x1, 0.0);
  keep(plan.a0);
  add_points(plan.a0, plan.a1);
  if (two) {
    add_stretch(plan.middle, middle, alpha_mid, beta);
    keep(plan.b0);
    add_points(plan.b0, plan.b1);
  }
  add_stretch(plan.right, right, truth.x2, 0.0);
  v.Yn = Y;
  v.YY = YY;
}

double long_run_variance(const Design& d, double sigma, double tau) {
  const double phi = tau > 0.0 ? std::exp(-d.mean_spacing / tau) : 0.0;
  return sigma * sigma * (1.0 + phi) / (1.0 - phi);
}

void simulate_statistics(const Design& d, const Ramp& centre, int i_c, int j_c, double sigma,
                         double tau, bool jitter, Stream& rng, Scratch& s, double stat[kParams],
                         double error[kParams]) {
  auto half_gap = [&](int k, int step) {
    const int m = k + step;  // 1-based neighbour
    return m < 1 || m > d.n ? 0.0 : 0.5 * (d.t[m - 1] - d.t[k - 1]);
  };
  Ramp truth = centre;
  const double lo1 = half_gap(i_c, -1), hi1 = half_gap(i_c, 1);
  const double lo2 = half_gap(j_c, -1), hi2 = half_gap(j_c, 1);
  if (jitter) {
    truth.t1 = d.t[i_c - 1] + lo1 + (hi1 - lo1) * rng.uniform();
    truth.t2 = d.t[j_c - 1] + lo2 + (hi2 - lo2) * rng.uniform();
  }
  if (!(truth.t1 < truth.t2)) truth.t1 = truth.t2 = 0.5 * (truth.t1 + truth.t2);
  const BlockPlan* plan = d.blocks != nullptr && d.blocks->used ? d.blocks : nullptr;
  if (plan != nullptr) {
    block_values(d, *plan, truth, sigma, tau, rng, s);
  } else {
    simulate(d, truth, sigma, tau, rng, s);
    load_values(d, s.x.data(), s.v);
  }
  const double truth_of[kParams] = {truth.t1, truth.x1, truth.t2, truth.x2, truth.t2 - truth.t1,
                                    0.5 * (truth.t1 + truth.t2)};
  // For each parameter the least sum reaching the truth from below and from above: the hull of
  // the confidence set holds the truth when the critical value exceeds the larger of the two.
  double below[kParams], above[kParams];
  std::fill(below, below + kParams, kInf);
  std::fill(above, above + kParams, kInf);
  Fit f;
  const double a1 = truth.x1 - s.v.c, a2 = truth.x2 - s.v.c;
  if (d.pairs != nullptr) {
    surface_minima(d, s, truth_of, below, above, f);
  } else {
    // Inlined: it runs for every candidate of every simulated series.
    for_each_candidate(d, s.v, [&](int i, int j, const Candidate& c) __attribute__((always_inline)) {
      if (c.S < f.Smin) f.Smin = c.S, f.i = i, f.j = j, f.x1 = c.x1, f.x2 = c.x2;
      // The times of the pair (time_range without `whole`): each is a single value.
      const double ta = d.t[i - 1], tb = d.t[j - 1];
      const double value[4] = {ta, tb, tb - ta, 0.5 * (ta + tb)};
      for (int q = 0; q < 4; ++q) {
        const int p = kTimeParams[q];
        if (value[q] <= truth_of[p] && c.S < below[p]) below[p] = c.S;
        if (value[q] >= truth_of[p] && c.S < above[p]) above[p] = c.S;
      }
      const double e1 = c.x1 - a1, e2 = c.x2 - a2;
      if (e1 <= 0.0) below[1] = std::min(below[1], c.S); else lower_to(below[1], c.S, e1, c.v11);
      if (e1 >= 0.0) above[1] = std::min(above[1], c.S); else lower_to(above[1], c.S, e1, c.v11);
      if (e2 <= 0.0) below[3] = std::min(below[3], c.S); else lower_to(below[3], c.S, e2, c.v22);
      if (e2 >= 0.0) above[3] = std::min(above[3], c.S); else lower_to(above[3], c.S, e2, c.v22);
    });
  }
  if (f.i == 0) {  // no candidate of a number: the simulated series counts as a miss
    std::fill(stat, stat + kParams, kInf);
    std::fill(error, error + kParams, kInf);
    return;
  }
  Noise z;
  if (plan != nullptr) {
    // The noise estimate of a series drawn by stretches: the world's long-run variance times
    // the ratio one full simulation of the world left, drawn at random from those kept.
    const std::vector<double>& ratios = plan->lrv_ratios;
    const int pick = std::min(int(rng.uniform() * double(ratios.size())), int(ratios.size()) - 1);
    z.lrv = long_run_variance(d, sigma, tau) * ratios[size_t(pick)];
  } else {
    z = fitted_noise(d, s.x.data(), s.v.c,
                     Ramp{d.t[f.i - 1], f.x1 + s.v.c, d.t[f.j - 1], f.x2 + s.v.c});
  }
  if (!(z.lrv > 0.0) || !std::isfinite(z.lrv)) {  // no spread to divide by
    std::fill(stat, stat + kParams, kInf);
    std::fill(error, error + kParams, kInf);
    return;
  }
  const double est[kParams] = {d.t[f.i - 1], f.x1 + s.v.c, d.t[f.j - 1], f.x2 + s.v.c,
                               d.t[f.j - 1] - d.t[f.i - 1], 0.5 * (d.t[f.i - 1] + d.t[f.j - 1])};
  for (int p = 0; p < kParams; ++p) {
    stat[p] = (std::max(below[p], above[p]) - f.Smin) / z.lrv;
    error[p] = est[p] - truth_of[p];
  }
}

void bias_corrected_noise(const Design& d, const Ramp& fitted, const Noise& observed, int rounds,
                          int simulations, double tolerance, std::uint64_t seed, int threads,
                          Tally& tally, double& sigma, double& tau, std::vector<double>* ratios) {
  sigma = observed.sigma, tau = observed.tau;
  if (ratios != nullptr) ratios->clear();
  for (int round = 0; round < rounds && simulations > 0; ++round) {
    const int m0 = simulations;
    std::vector<double> sig(m0), ta(m0), lrv(m0);
    // Batches of kBiasBatch series, each a stage of tally; after each, the rule below may stop.
    int done = 0;
    double ms = 0.0, mt = 0.0;
    while (done < m0) {
      const int from = done, count = std::min(kBiasBatch, m0 - done);
      parallel_for(count, threads, tally, [&](int b, Scratch& s) {
        const int k = from + b;
        Stream rng(seed, (std::uint64_t(round) + 1) << 40 | std::uint64_t(k));
        simulate(d, fitted, sigma, tau, rng, s);
        load_values(d, s.x.data(), s.v);
        const Fit f = best_fit(d, s);
        sig[k] = f.noise.sigma;
        ta[k] = f.noise.tau;
        lrv[k] = f.i == 0 ? kInf : f.noise.lrv;
      });
      done += count;
      // The means in index order, as they were summed when every series was run.
      ms = 0.0, mt = 0.0;
      for (int k = 0; k < done; ++k) ms += sig[k], mt += ta[k];
      ms /= done;
      mt /= done;
      if (done < m0 && tolerance > 0.0 && done >= 2) {
        // The relative standard errors of both means: stop once each is within tolerance.
        double vs = 0.0, vt = 0.0;
        for (int k = 0; k < done; ++k)
          vs += (sig[k] - ms) * (sig[k] - ms), vt += (ta[k] - mt) * (ta[k] - mt);
        const double se_s = std::sqrt(vs / (done - 1) / done) / ms;
        const double se_t = std::sqrt(vt / (done - 1) / done) / mt;
        if (se_s <= tolerance && (!(tau > 0.0) || se_t <= tolerance)) {
          tally.done += m0 - done;  // the series not drawn count as drawn
          break;
        }
      }
    }
    if (ratios != nullptr && round + 1 == rounds) {
      const double world = long_run_variance(d, sigma, tau);
      for (int k = 0; k < done; ++k) ratios->push_back(lrv[k] / world);
    }
    if (ms > 0.0) sigma *= observed.sigma / ms;
    if (tau > 0.0 && mt > 0.0) tau = std::min(tau * observed.tau / mt, kMaxTauFactor * observed.tau);
  }
}

int bias_simulation_count(int rounds, int simulations) {
  return rounds > 0 && simulations > 0 ? rounds * simulations : 0;
}

}  // namespace brelvan::calibration
