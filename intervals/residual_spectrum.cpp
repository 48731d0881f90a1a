#include "intervals/residual_spectrum.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

#include "diagnostics/spectrum.h"
#include "intervals/noise_models.h"
#include "intervals/simulate.h"
#include "intervals/surface.h"

namespace brelvan {

namespace {

using calibration::NoiseWorld;
using calibration::Stream;

constexpr int kBlock = 512;  // points whose sines and cosines a thread holds at once
// The streams of the spectrum's series, apart from those of the intervals' own simulations.
constexpr std::uint64_t kStreamBase = 0x5350ull << 48;

// A world's noise drawn a block at a time: the values draw_noise gives for the whole series,
// from the same stream, in pieces.
struct NoiseDraw {
  const NoiseWorld* w;
  Stream rng;
  int k = 0;                   // the next point
  std::vector<double> state;   // the components (power law), or value and slope (oscillator)
  NoiseDraw(const NoiseWorld& world, Stream stream)
      : w(&world), rng(stream), state(std::size_t(std::max(world.dim, 2)), 0.0) {}
  void next(int count, double* e) {
    const double sigma = w->model.sigma;
    if (w->model.kind == NoiseModelKind::power_law) {
      const int K = w->dim;
      for (int q = 0; q < count; ++q, ++k) {
        double sum = 0.0;
        for (int i = 0; i < K; ++i) {
          const double z = rng.normal();
          if (k == 0) {
            state[i] = std::sqrt(w->weight[i]) * z;
          } else {
            const double* s = &w->step[(std::size_t(k) * K + i) * 2];
            state[i] = s[0] * state[i] + s[1] * z;
          }
          sum += state[i];
        }
        e[q] = sigma * sum;
      }
      return;
    }
    for (int q = 0; q < count; ++q, ++k) {
      const double z1 = rng.normal(), z2 = rng.normal();
      double& x = state[0];
      double& v = state[1];
      if (k == 0) {
        x = z1, v = w->weight[1] * z2;
      } else {
        const double* s = &w->step[std::size_t(k) * 7];
        const double nx = s[0] * x + s[1] * v + s[4] * z1;
        const double nv = s[2] * x + s[3] * v + s[5] * z1 + s[6] * z2;
        x = nx, v = nv;
      }
      e[q] = sigma * x;
    }
  }
};

// AR(1) noise as a power-law world of one component: its step coefficient e^(-dt / tau) (0,
// white, for no persistence) and the innovation that keeps the variance 1.
NoiseWorld ar1_world(const std::vector<double>& t, const NoiseModelFit& m) {
  NoiseWorld w;
  w.model = m;
  w.model.kind = NoiseModelKind::power_law;
  w.dim = 1;
  w.weight = {1.0};
  w.step.assign(t.size() * 2, 0.0);
  for (std::size_t k = 1; k < t.size(); ++k) {
    const double a = m.tau > 0.0 ? std::exp(-(t[k] - t[k - 1]) / m.tau) : 0.0;
    w.step[k * 2] = a;
    w.step[k * 2 + 1] = std::sqrt(1.0 - a * a);
  }
  return w;
}

// The sums of one column: its Fourier sums and those the two levels' fit needs.
struct ColumnSums {
  std::vector<double> C, S;
  double sum = 0.0, b1 = 0.0, b2 = 0.0;  // sum v, sum v b1w, sum v b2w
  explicit ColumnSums(int m) : C(m), S(m) {}
  void add(const double* ct, const double* st, int n, int m, const double* v, const double* b1w,
           const double* b2w) {
    add_column_sums(ct, st, n, m, v, C.data(), S.data());
    for (int k = 0; k < n; ++k) {
      sum += v[k];
      b1 += v[k] * b1w[k];
      b2 += v[k] * b2w[k];
    }
  }
};

// What every series' residual is formed from: the times' sums, the level columns' sums and
// their normal matrix.
struct Basis {
  TimeSums t;
  ColumnSums one, two;  // the columns sqrt(w) b1 and sqrt(w) b2
  int n = 0;
  double spacing = 0.0;
  explicit Basis(int m) : t(m), one(m), two(m) {}
};

// The periodogram of the residual of column v after the weighted fit of the two levels,
// its mean removed: the fit and the mean are linear, so they come off the sums.
void residual_power(const Basis& b, const ColumnSums& v, const std::vector<double>& f,
                    double* power) {
  const double g11 = b.one.b1, g12 = b.one.b2, g22 = b.two.b2;
  const double det = g11 * g22 - g12 * g12;
  const double a1 = (g22 * v.b1 - g12 * v.b2) / det, a2 = (g11 * v.b2 - g12 * v.b1) / det;
  const double mean = (v.sum - a1 * b.one.sum - a2 * b.two.sum) / double(b.n);
  for (std::size_t j = 0; j < f.size(); ++j) {
    const double C = v.C[j] - a1 * b.one.C[j] - a2 * b.two.C[j] - mean * b.t.c[j];
    const double S = v.S[j] - a1 * b.one.S[j] - a2 * b.two.S[j] - mean * b.t.s[j];
    power[j] = 2.0 * b.spacing * lomb_scargle_power(b.t, int(j), C, S);
  }
}

}  // namespace

ResidualSpectrum residual_spectrum(const float* treg, const float* xreg, const float* wreg,
                                   int nreg, const SrchI& srch_i, const Fitres& fit,
                                   const NoiseModelFit& model, int simulations,
                                   std::uint64_t seed, int threads) {
  ResidualSpectrum out;
  out.model = model;
  if (nreg < 6) return out;
  const int n = nreg;
  std::vector<double> t(n), sw(n), b1w(n), b2w(n), y(n);
  const double t1 = fit.t1, t2 = fit.t2;
  for (int k = 0; k < n; ++k) {
    t[k] = treg[k];
    sw[k] = std::sqrt(double(wreg[k]));
    const double b1 = t[k] <= t1 ? 1.0 : t[k] >= t2 ? 0.0 : (t2 - t[k]) / (t2 - t1);
    b1w[k] = sw[k] * b1;
    b2w[k] = sw[k] * (1.0 - b1);
    y[k] = sw[k] * double(xreg[k]);
  }
  const std::vector<double> f = spectrum_frequencies(t.data(), n, kSpectrumFrequencies);
  if (f.empty()) return out;
  const int m = int(f.size());

  // The data's pass: the times' and level columns' sums and the data's own.
  Basis basis(m);
  basis.n = n;
  basis.spacing = (t[n - 1] - t[0]) / double(n - 1);
  ColumnSums data(m);
  {
    std::vector<double> ct(std::size_t(kBlock) * m), st(ct.size());
    for (int from = 0; from < n; from += kBlock) {
      const int b = std::min(kBlock, n - from);
      trig_table(&t[from], b, t[0], f.data(), m, ct.data(), st.data());
      add_time_sums(ct.data(), st.data(), b, m, basis.t);
      basis.one.add(ct.data(), st.data(), b, m, &b1w[from], &b1w[from], &b2w[from]);
      basis.two.add(ct.data(), st.data(), b, m, &b2w[from], &b1w[from], &b2w[from]);
      data.add(ct.data(), st.data(), b, m, &y[from], &b1w[from], &b2w[from]);
    }
  }
  if (!(basis.one.b1 * basis.two.b2 - basis.one.b2 * basis.one.b2 > 0.0)) return out;
  out.frequency = f;
  out.power.assign(m, 0.0);
  residual_power(basis, data, f, out.power.data());
  out.slope = spectral_slope(f.data(), out.power.data(), m);
  if (!std::isfinite(out.slope)) return out;

  // The model's series, each with its own stream; a thread takes every T-th series and walks
  // the points once for all of them.
  calibration::Design d = calibration::make_design(treg, wreg, nreg, srch_i);
  const NoiseWorld world = model.kind == NoiseModelKind::ar1 ? ar1_world(t, model)
                                                             : calibration::make_world(d, model);
  const int M = std::max(simulations, 1);
  const int T = std::clamp(threads, 1, M);
  std::vector<double> powers(std::size_t(M) * m);
  auto work = [&](int first) {
    std::vector<int> mine;
    for (int s = first; s < M; s += T) mine.push_back(s);
    std::vector<NoiseDraw> draws;
    std::vector<ColumnSums> sums;
    for (const int s : mine) {
      draws.emplace_back(world, Stream(seed, kStreamBase | std::uint64_t(s)));
      sums.emplace_back(m);
    }
    std::vector<double> ct(std::size_t(kBlock) * m), st(ct.size()), e(kBlock);
    for (int from = 0; from < n; from += kBlock) {
      const int b = std::min(kBlock, n - from);
      trig_table(&t[from], b, t[0], f.data(), m, ct.data(), st.data());
      for (std::size_t q = 0; q < mine.size(); ++q) {
        draws[q].next(b, e.data());
        sums[q].add(ct.data(), st.data(), b, m, e.data(), &b1w[from], &b2w[from]);
      }
    }
    for (std::size_t q = 0; q < mine.size(); ++q)
      residual_power(basis, sums[q], f, &powers[std::size_t(mine[q]) * m]);
  };
  {
    std::vector<std::thread> pool;
    for (int k = 1; k < T; ++k) pool.emplace_back(work, k);
    work(0);
    for (std::thread& th : pool) th.join();
  }

  const double lo = 0.5 * (1.0 - out.level), hi = 1.0 - lo;
  std::vector<double> slopes(M), column(M);
  for (int s = 0; s < M; ++s) slopes[s] = spectral_slope(f.data(), &powers[std::size_t(s) * m], m);
  out.model_power.assign(m, 0.0);
  out.model_lower.assign(m, 0.0);
  out.model_upper.assign(m, 0.0);
  for (int j = 0; j < m; ++j) {
    double mean = 0.0;
    for (int s = 0; s < M; ++s) {
      column[s] = powers[std::size_t(s) * m + j];
      mean += column[s];
    }
    out.model_power[j] = mean / double(M);
    out.model_lower[j] = quantile(column.data(), M, lo);
    out.model_upper[j] = quantile(column.data(), M, hi);
  }
  // A simulated series whose slope is not a number (no spread) is left out of the slopes.
  const int finite = int(std::partition(slopes.begin(), slopes.end(),
                                        [](double v) { return std::isfinite(v); }) -
                         slopes.begin());
  if (finite < 2) return out;
  out.simulations = M;
  out.model_median = quantile(slopes.data(), finite, 0.5);
  out.model_lower_slope = quantile(slopes.data(), finite, lo);
  out.model_upper_slope = quantile(slopes.data(), finite, hi);
  out.slope_lower = out.slope - (out.model_upper_slope - out.model_median);
  out.slope_upper = out.slope + (out.model_median - out.model_lower_slope);
  out.reproduced = out.model_lower_slope <= out.slope && out.slope <= out.model_upper_slope;
  out.valid = true;
  return out;
}

std::string spectrum_warning(const ResidualSpectrum& s) {
  if (!s.valid || s.reproduced) return {};
  char text[512];
  const bool steeper = s.slope < s.model_lower_slope;
  std::snprintf(text, sizeof text,
                "The residuals' spectral slope %.3g lies outside the central %.0f %% (%.3g to "
                "%.3g) of the slopes of %d series drawn from the %s noise model the intervals "
                "are calibrated with: the residuals hold %s slow variation than that model, "
                "whose intervals may then be too %s; another --noise-model may fit them better.",
                s.slope, 100.0 * s.level, s.model_lower_slope, s.model_upper_slope,
                s.simulations, noise_model_name(s.model.kind), steeper ? "more" : "less",
                steeper ? "short" : "wide");
  return text;
}

}  // namespace brelvan
