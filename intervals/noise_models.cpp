#include "intervals/noise_models.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "intervals/golden.h"

namespace brelvan::calibration {

namespace {

constexpr double kTwoPi = 6.283185307179586;
// The length from which the models' likelihoods are evaluated on several threads: below it one
// evaluation costs less than starting a thread.
constexpr int kParallelPoints = 20000;
// The largest ratio of neighbouring persistence times of the power law: with 4, the sum of
// Lorentzian spectra ripples by a few per cent about the straight line on log-log axes.
constexpr double kTimeRatio = 4.0;
// The exponents of the power law searched, below the 2 at which the sum's variance would be
// carried by its longest component alone.
constexpr double kMaxBeta = 1.95;
// The BIC by which another model must beat the power law for the automatic choice to leave it:
// 2, below which a difference is not worth more than a bare mention on the usual scale.
constexpr double kLongMemoryMargin = 2.0;

// The sums of the restricted likelihood over the whitened columns: the series y and the two
// level columns c1 (1 - u) and c2 (u), u the ramp's rise, each innovation divided by its
// variance F (so no square root is needed), and the log of the innovation variances.
struct Sums {
  double A11 = 0.0, A12 = 0.0, A22 = 0.0, g1 = 0.0, g2 = 0.0, zz = 0.0, logdet = 0.0;
  void add(double ey, double e1, double e2, double F) {
    const double inv = 1.0 / F;
    A11 += e1 * e1 * inv, A12 += e1 * e2 * inv, A22 += e2 * e2 * inv;
    g1 += e1 * ey * inv, g2 += e2 * ey * inv, zz += ey * ey * inv;
    logdet += std::log(F);
  }
  // -2 log restricted likelihood with sigma^2 profiled (divisor m = n - 2) into *sigma2.
  double deviance(int n, double* sigma2) const {
    const double det = A11 * A22 - A12 * A12;
    const double b1 = (A22 * g1 - A12 * g2) / det, b2 = (A11 * g2 - A12 * g1) / det;
    const double rss = zz - (b1 * g1 + b2 * g2);
    const int m = n - 2;
    if (!(det > 0.0) || !(rss > 0.0) || !std::isfinite(rss) || !std::isfinite(logdet)) {
      *sigma2 = kNaN;
      return kInf;
    }
    *sigma2 = rss / m;
    return logdet + std::log(det) + m * std::log(*sigma2);
  }
};

// The three columns of point k: the weighted, centred value and the two level columns.
struct Columns {
  double y, c1, c2;
};
Columns columns(const Design& d, const double* x, double centre, double t1, double t2, int k) {
  const double t = d.t[k];
  const double u = t <= t1 ? 0.0 : t >= t2 ? 1.0 : (t - t1) / (t2 - t1);
  return {(x[k] - centre) * d.sw[k], (1.0 - u) * d.sw[k], u * d.sw[k]};
}

// The restricted deviance for a sum of independent AR(1) components of unit total variance:
// variances v[i], persistence times times[i] (0: white). A Kalman filter on the components'
// state, the observation their sum; O(n K^2).
double components_deviance(const Design& d, const double* x, double centre, double t1,
                           double t2, const std::vector<double>& times,
                           const std::vector<double>& v, double* sigma2) {
  const int K = int(times.size());
  std::vector<double> P(std::size_t(K * K), 0.0), my(K, 0.0), m1(K, 0.0), m2(K, 0.0), a(K),
      g(K);
  for (int i = 0; i < K; ++i) P[std::size_t(i * K + i)] = v[i];
  Sums s;
  for (int k = 0; k < d.n; ++k) {
    if (k > 0) {
      const double dt = d.t[k] - d.t[k - 1];
      for (int i = 0; i < K; ++i) a[i] = times[i] > 0.0 ? std::exp(-dt / times[i]) : 0.0;
      for (int i = 0; i < K; ++i) {
        my[i] *= a[i], m1[i] *= a[i], m2[i] *= a[i];
        for (int j = 0; j < K; ++j) P[std::size_t(i * K + j)] *= a[i] * a[j];
        P[std::size_t(i * K + i)] += v[i] * (1.0 - a[i] * a[i]);
      }
    }
    double F = 0.0, py = 0.0, p1 = 0.0, p2 = 0.0;
    for (int i = 0; i < K; ++i) {
      double gi = 0.0;
      for (int j = 0; j < K; ++j) gi += P[std::size_t(i * K + j)];
      g[i] = gi;
      F += gi;
      py += my[i], p1 += m1[i], p2 += m2[i];
    }
    if (!(F > 0.0) || !std::isfinite(F)) {
      *sigma2 = kNaN;
      return kInf;
    }
    const Columns c = columns(d, x, centre, t1, t2, k);
    const double ey = c.y - py, e1 = c.c1 - p1, e2 = c.c2 - p2;
    s.add(ey, e1, e2, F);
    const double inv = 1.0 / F;
    for (int i = 0; i < K; ++i) {
      const double gi = g[i] * inv;
      my[i] += gi * ey, m1[i] += gi * e1, m2[i] += gi * e2;
      for (int j = 0; j < K; ++j) P[std::size_t(i * K + j)] -= gi * g[j];
    }
  }
  return s.deviance(d.n, sigma2);
}

// The damped oscillator's (continuous-time AR(2)) transition over a step dt for damping rate
// alpha = 1 / tau and angular frequency omega, its state (x, x') of stationary covariance
// diag(1, omega0^2), omega0^2 = alpha^2 + omega^2: the matrix phi (row-major) and the
// covariance q (q11, q12, q22) the step adds.
void oscillator_step(double alpha, double omega, double dt, double phi[4], double q[3]) {
  const double e = std::exp(-alpha * dt), c = std::cos(omega * dt), s = std::sin(omega * dt);
  const double w02 = alpha * alpha + omega * omega;
  phi[0] = e * (c + alpha / omega * s);
  phi[1] = e * (s / omega);
  phi[2] = -e * (w02 / omega * s);
  phi[3] = e * (c - alpha / omega * s);
  // q = Sigma - phi Sigma phi', Sigma = diag(1, w02).
  q[0] = 1.0 - (phi[0] * phi[0] + w02 * phi[1] * phi[1]);
  q[1] = -(phi[0] * phi[2] + w02 * phi[1] * phi[3]);
  q[2] = w02 - (phi[2] * phi[2] + w02 * phi[3] * phi[3]);
}

double oscillator_deviance(const Design& d, const double* x, double centre, double t1,
                           double t2, double tau, double period, double* sigma2) {
  const double alpha = 1.0 / tau, omega = kTwoPi / period;
  const double w02 = alpha * alpha + omega * omega;
  double P[3] = {1.0, 0.0, w02};  // P11, P12, P22
  double my[2] = {0.0, 0.0}, m1[2] = {0.0, 0.0}, m2[2] = {0.0, 0.0};
  Sums s;
  for (int k = 0; k < d.n; ++k) {
    if (k > 0) {
      double f[4], q[3];
      oscillator_step(alpha, omega, d.t[k] - d.t[k - 1], f, q);
      for (double* m : {my, m1, m2}) {
        const double u = f[0] * m[0] + f[1] * m[1], w = f[2] * m[0] + f[3] * m[1];
        m[0] = u, m[1] = w;
      }
      // phi P phi' + q
      const double a11 = f[0] * P[0] + f[1] * P[1], a12 = f[0] * P[1] + f[1] * P[2];
      const double a21 = f[2] * P[0] + f[3] * P[1], a22 = f[2] * P[1] + f[3] * P[2];
      P[0] = a11 * f[0] + a12 * f[1] + q[0];
      P[1] = a11 * f[2] + a12 * f[3] + q[1];
      P[2] = a21 * f[2] + a22 * f[3] + q[2];
    }
    const double F = P[0];
    if (!(F > 1e-300) || !std::isfinite(F)) {
      *sigma2 = kNaN;
      return kInf;
    }
    const Columns c = columns(d, x, centre, t1, t2, k);
    const double ey = c.y - my[0], e1 = c.c1 - m1[0], e2 = c.c2 - m2[0];
    s.add(ey, e1, e2, F);
    const double k0 = P[0] / F, k1 = P[1] / F;
    my[0] += k0 * ey, my[1] += k1 * ey;
    m1[0] += k0 * e1, m1[1] += k1 * e1;
    m2[0] += k0 * e2, m2[1] += k1 * e2;
    const double p11 = P[0], p12 = P[1];
    P[0] -= k0 * p11;
    P[1] -= k0 * p12;
    P[2] -= k1 * p12;
  }
  return s.deviance(d.n, sigma2);
}

// f at every value of xs, on up to `threads` threads (a value on one thread, its result at its
// index): f must be safe to call at once from several. A short series' evaluations cost less
// than starting a thread, and are made on the calling thread. Equal bits for any count.
template <class F>
std::vector<double> values_at(const F& f, const std::vector<double>& xs, int threads, int n) {
  std::vector<double> v(xs.size());
  const int T = n >= kParallelPoints ? std::min<int>(threads, int(xs.size())) : 1;
  if (T <= 1) {
    for (std::size_t i = 0; i < xs.size(); ++i) v[i] = f(xs[i]);
    return v;
  }
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < xs.size();) v[i] = f(xs[i]);
  };
  std::vector<std::thread> pool;
  for (int k = 1; k < T; ++k) pool.emplace_back(work);
  work();
  for (std::thread& th : pool) th.join();
  return v;
}

// The minimum of f over [lo, hi]: a scan of `scan` equally spaced values (on up to `threads`
// threads, f safe to call from several at once; n the series' length), then golden sections
// between the neighbours of the best. Gives the argument.
template <class F>
double scan_golden(const F& f, double lo, double hi, int scan, int steps, int threads, int n) {
  std::vector<double> xs(scan);
  for (int k = 0; k < scan; ++k) xs[k] = lo + (hi - lo) * k / (scan - 1);
  const std::vector<double> v = values_at(f, xs, threads, n);
  int best = 0;
  double f_best = kInf;
  for (int k = 0; k < scan; ++k)
    if (v[k] < f_best) f_best = v[k], best = k;
  const double h = (hi - lo) / (scan - 1);
  const double c = golden_sections(f, std::max(lo, lo + h * (best - 1)),
                                   std::min(hi, lo + h * (best + 1)), steps);
  return f(c) <= f_best ? c : lo + h * best;
}

double span_of(const Design& d) { return d.t[d.n - 1] - d.t[0]; }

NoiseModelFit finish(NoiseModelFit m, double deviance, double sigma2, int n) {
  m.deviance = deviance;
  m.sigma = std::sqrt(sigma2);
  m.valid = std::isfinite(deviance) && m.sigma > 0.0 && std::isfinite(m.sigma);
  m.bic = m.valid ? deviance + m.parameters * std::log(double(n - 2)) : kInf;
  return m;
}

NoiseModelFit fit_power_law(const Design& d, const double* x, double centre, const Ramp& f,
                            int threads) {
  const std::vector<double> times = power_law_times(d);
  const auto deviance = [&](double beta, double* sigma2) {
    return components_deviance(d, x, centre, f.t1, f.t2, times, power_law_weights(times, beta),
                               sigma2);
  };
  const auto search = [&](double beta) {
    double sigma2 = kNaN;
    return deviance(beta, &sigma2);
  };
  NoiseModelFit m;
  m.kind = NoiseModelKind::power_law;
  m.parameters = 2;
  m.beta = scan_golden(search, 0.0, kMaxBeta, 14, 24, threads, d.n);
  double sigma2 = kNaN;
  const double dev = deviance(m.beta, &sigma2);
  return finish(m, dev, sigma2, d.n);
}

NoiseModelFit fit_oscillator(const Design& d, const double* x, double centre, const Ramp& f,
                             int threads) {
  // Searched in logarithms: the period from two mean spacings (the shortest the sampling
  // resolves) to the span, the damping time from half a spacing to twice the span.
  const double span = span_of(d);
  const double p_lo = std::log(2.0 * d.mean_spacing), p_hi = std::log(span);
  const double t_lo = std::log(0.5 * d.mean_spacing), t_hi = std::log(2.0 * span);
  const auto deviance_of = [&](double lp, double lt, double* sigma2) {
    return oscillator_deviance(d, x, centre, f.t1, f.t2, std::exp(lt), std::exp(lp), sigma2);
  };
  const auto deviance = [&](double lp, double lt) {
    double sigma2 = kNaN;
    return deviance_of(lp, lt, &sigma2);
  };
  constexpr int kGrid = 10;
  // The grid's values on the threads (its cell a * kGrid + b coded as a number), then its best
  // in the order a, b.
  std::vector<double> cells(kGrid * kGrid);
  for (int k = 0; k < kGrid * kGrid; ++k) cells[k] = k;
  const auto grid_lp = [&](int a) { return p_lo + (p_hi - p_lo) * a / (kGrid - 1); };
  const auto grid_lt = [&](int b) { return t_lo + (t_hi - t_lo) * b / (kGrid - 1); };
  const std::vector<double> grid = values_at(
      [&](double k) { return deviance(grid_lp(int(k) / kGrid), grid_lt(int(k) % kGrid)); },
      cells, threads, d.n);
  double bp = p_lo, bt = t_lo, best = kInf;
  for (int a = 0; a < kGrid; ++a)
    for (int b = 0; b < kGrid; ++b) {
      const double v = grid[a * kGrid + b];
      if (v < best) best = v, bp = grid_lp(a), bt = grid_lt(b);
    }
  // Coordinate refinements within a grid step of the best, each a golden section search.
  const double hp = (p_hi - p_lo) / (kGrid - 1), ht = (t_hi - t_lo) / (kGrid - 1);
  for (int cycle = 0; cycle < 3; ++cycle) {
    const double np = scan_golden([&](double lp) { return deviance(lp, bt); },
                                  std::max(p_lo, bp - hp), std::min(p_hi, bp + hp), 3, 14,
                                  threads, d.n);
    if (deviance(np, bt) < best) best = deviance(np, bt), bp = np;
    const double nt = scan_golden([&](double lt) { return deviance(bp, lt); },
                                  std::max(t_lo, bt - ht), std::min(t_hi, bt + ht), 3, 14,
                                  threads, d.n);
    if (deviance(bp, nt) < best) best = deviance(bp, nt), bt = nt;
  }
  NoiseModelFit m;
  m.kind = NoiseModelKind::oscillator;
  m.parameters = 3;
  m.period = std::exp(bp);
  m.tau = std::exp(bt);
  double sigma2 = kNaN;
  const double dev = deviance_of(bp, bt, &sigma2);
  return finish(m, dev, sigma2, d.n);
}

}  // namespace

std::vector<double> power_law_times(const Design& d) {
  const double lo = 0.05 * d.mean_spacing, hi = std::max(span_of(d), 2.0 * lo);
  const int K = std::max(2, int(std::ceil(std::log(hi / lo) / std::log(kTimeRatio))) + 1);
  std::vector<double> times(K);
  for (int i = 0; i < K; ++i) times[i] = lo * std::exp(std::log(hi / lo) * i / (K - 1));
  return times;
}

std::vector<double> power_law_weights(const std::vector<double>& times, double beta) {
  std::vector<double> v(times.size());
  double sum = 0.0;
  for (std::size_t i = 0; i < times.size(); ++i) {
    v[i] = std::exp((beta - 1.0) * std::log(times[i] / times.back()));
    sum += v[i];
  }
  for (double& x : v) x /= sum;
  return v;
}

double model_deviance(const Design& d, const double* x, double centre, double t1, double t2,
                      const NoiseModelFit& m, double* sigma2) {
  switch (m.kind) {
    case NoiseModelKind::power_law: {
      const std::vector<double> times = power_law_times(d);
      return components_deviance(d, x, centre, t1, t2, times, power_law_weights(times, m.beta),
                                 sigma2);
    }
    case NoiseModelKind::oscillator:
      return oscillator_deviance(d, x, centre, t1, t2, m.tau, m.period, sigma2);
    default:
      return components_deviance(d, x, centre, t1, t2, {m.tau}, {1.0}, sigma2);
  }
}

NoiseModelChoice choose_noise(const Design& d, const double* x, double centre, const Ramp& f,
                              double ar1_sigma, double ar1_tau, NoiseModelKind requested,
                              int threads) {
  NoiseModelChoice out;
  out.requested = requested;
  NoiseModelFit ar1;
  ar1.kind = NoiseModelKind::ar1;
  ar1.parameters = 2;
  ar1.tau = ar1_tau;
  double sigma2 = kNaN;
  const double deviance = model_deviance(d, x, centre, f.t1, f.t2, ar1, &sigma2);
  ar1 = finish(ar1, deviance, sigma2, d.n);
  ar1.sigma = ar1_sigma;  // the world's, as the AR(1) fit gave it
  out.candidates = {ar1};
  const bool power_law = requested == NoiseModelKind::automatic ||
                         requested == NoiseModelKind::power_law;
  const bool oscillator = requested == NoiseModelKind::automatic ||
                          requested == NoiseModelKind::oscillator;
  if (power_law && oscillator && threads > 1 && d.n >= kParallelPoints) {
    // The two fits at once, the threads shared between them; each fit's bits are its own.
    NoiseModelFit osc;
    const int osc_threads = threads / 2;
    std::thread other([&] { osc = fit_oscillator(d, x, centre, f, osc_threads); });
    NoiseModelFit pl;
    try {
      pl = fit_power_law(d, x, centre, f, threads - osc_threads);
    } catch (...) {
      other.join();
      throw;
    }
    other.join();
    out.candidates.push_back(pl);
    out.candidates.push_back(osc);
  } else {
    if (power_law) out.candidates.push_back(fit_power_law(d, x, centre, f, threads));
    if (oscillator) out.candidates.push_back(fit_oscillator(d, x, centre, f, threads));
  }
  out.chosen = NoiseModelKind::ar1;
  double best = kInf;
  for (const NoiseModelFit& m : out.candidates)
    if (requested == NoiseModelKind::automatic ? m.valid && m.bic < best
                                               : m.kind == requested && m.valid)
      best = m.bic, out.chosen = m.kind;
  // Long memory unless the data speak against it: the likelihood hears the noise's fast part,
  // the levels' error its slow part, and a record too short to tell a weak power law from
  // AR(1) by BIC gives the levels of the AR(1) world two to three times too short an interval.
  if (requested == NoiseModelKind::automatic && out.candidates.size() > 1 &&
      out.candidates[1].valid && out.candidates[1].bic < best + kLongMemoryMargin)
    out.chosen = NoiseModelKind::power_law;
  return out;
}

NoiseWorld make_world(const Design& d, const NoiseModelFit& m) {
  NoiseWorld w;
  w.model = m;
  if (m.kind == NoiseModelKind::power_law) {
    const std::vector<double> times = power_law_times(d);
    w.weight = power_law_weights(times, m.beta);
    const int K = w.dim = int(times.size());
    w.step.assign(std::size_t(d.n) * K * 2, 0.0);
    for (int k = 1; k < d.n; ++k)
      for (int i = 0; i < K; ++i) {
        const double a = std::exp(-(d.t[k] - d.t[k - 1]) / times[i]);
        w.step[(std::size_t(k) * K + i) * 2] = a;
        w.step[(std::size_t(k) * K + i) * 2 + 1] = std::sqrt(w.weight[i] * (1.0 - a * a));
      }
    return w;
  }
  // The oscillator: per step phi (4 values) and the Cholesky factor (l11, l21, l22) of the
  // covariance the step adds.
  w.dim = 2;
  const double alpha = 1.0 / m.tau, omega = kTwoPi / m.period;
  w.weight = {1.0, std::sqrt(alpha * alpha + omega * omega)};
  w.step.assign(std::size_t(d.n) * 7, 0.0);
  for (int k = 1; k < d.n; ++k) {
    double f[4], q[3];
    oscillator_step(alpha, omega, d.t[k] - d.t[k - 1], f, q);
    double* s = &w.step[std::size_t(k) * 7];
    const double l11 = std::sqrt(std::max(q[0], 0.0));
    const double l21 = l11 > 0.0 ? q[1] / l11 : 0.0;
    const double l22 = std::sqrt(std::max(q[2] - l21 * l21, 0.0));
    s[0] = f[0], s[1] = f[1], s[2] = f[2], s[3] = f[3], s[4] = l11, s[5] = l21, s[6] = l22;
  }
  return w;
}

void draw_noise(const NoiseWorld& w, int n, Stream& rng, double* e) {
  const double sigma = w.model.sigma;
  if (w.model.kind == NoiseModelKind::power_law) {
    const int K = w.dim;
    std::vector<double> state(K);
    for (int k = 0; k < n; ++k) {
      double sum = 0.0;
      for (int i = 0; i < K; ++i) {
        const double z = rng.normal();
        if (k == 0) {
          state[i] = std::sqrt(w.weight[i]) * z;
        } else {
          const double* s = &w.step[(std::size_t(k) * K + i) * 2];
          state[i] = s[0] * state[i] + s[1] * z;
        }
        sum += state[i];
      }
      e[k] = sigma * sum;
    }
    return;
  }
  double x = 0.0, v = 0.0;
  for (int k = 0; k < n; ++k) {
    const double z1 = rng.normal(), z2 = rng.normal();
    if (k == 0) {
      x = z1, v = w.weight[1] * z2;
    } else {
      const double* s = &w.step[std::size_t(k) * 7];
      const double nx = s[0] * x + s[1] * v + s[4] * z1;
      const double nv = s[2] * x + s[3] * v + s[5] * z1 + s[6] * z2;
      x = nx, v = nv;
    }
    e[k] = sigma * x;
  }
}

}  // namespace brelvan::calibration

namespace brelvan {

const char* noise_model_name(NoiseModelKind kind) {
  switch (kind) {
    case NoiseModelKind::automatic: return "auto";
    case NoiseModelKind::ar1: return "ar1";
    case NoiseModelKind::power_law: return "power-law";
    default: return "oscillator";
  }
}

bool noise_model_of(const std::string& name, NoiseModelKind& kind) {
  for (const NoiseModelKind k : {NoiseModelKind::automatic, NoiseModelKind::ar1,
                                 NoiseModelKind::power_law, NoiseModelKind::oscillator})
    if (name == noise_model_name(k)) {
      kind = k;
      return true;
    }
  return false;
}

}  // namespace brelvan
