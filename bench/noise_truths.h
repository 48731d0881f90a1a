// The truths of the coverage benchmark whose noise is not AR(1): power-law noise, quasi-periodic
// noise, a spread that grows across the ramp, and a logistic transition in place of the ramp.
// Drawn here independently of the program's own noise models (spectral synthesis, the exact
// covariance), so that the benchmark does not test the models against themselves.
#pragma once

#include <cmath>
#include <string>
#include <vector>

struct NoiseTruth {
  enum Kind { ar1, power_law, oscillator, spread, logistic } kind = ar1;
  std::string label;
  double beta = 0.0;             // power law: spectrum 1 / f^beta
  double period = 0.0, damping = 0.0;  // oscillator: period and damping (e-folding) time
  double factor = 1.0;           // spread: the standard deviation after the ramp over before
};

inline std::vector<NoiseTruth> noise_truths() {
  std::vector<NoiseTruth> v;
  for (const double beta : {0.5, 1.0}) {
    NoiseTruth z;
    z.kind = NoiseTruth::power_law;
    z.beta = beta;
    z.label = beta == 0.5 ? "power law 0.5" : "power law 1";
    v.push_back(z);
  }
  NoiseTruth q;
  q.kind = NoiseTruth::oscillator;
  q.period = 10.0, q.damping = 10.0;
  q.label = "AR(2) period 10";
  v.push_back(q);
  NoiseTruth s;
  s.kind = NoiseTruth::spread;
  s.factor = 1.5;
  s.label = "spread x1.5";
  v.push_back(s);
  NoiseTruth l;
  l.kind = NoiseTruth::logistic;
  l.label = "logistic";
  v.push_back(l);
  return v;
}

// The noiseless signal at t: the ramp from (ta, 0) to (tb, 1), or for the logistic truth the
// logistic curve from 0 to 1 whose 5 % and 95 % points are ta and tb.
inline double truth_signal(const NoiseTruth& z, double t, double ta, double tb) {
  if (z.kind == NoiseTruth::logistic) {
    const double mid = 0.5 * (ta + tb), scale = 0.5 * (tb - ta) / std::log(19.0);
    return 1.0 / (1.0 + std::exp(-(t - mid) / scale));
  }
  return t <= ta ? 0.0 : t >= tb ? 1.0 : (t - ta) / (tb - ta);
}

// The noise at the times t (standard deviation sd; for the spread truth sd before ta, factor sd
// after tb and linear between), from the standard normal deviates z (one per point) and, for
// the power law, further deviates of `normal`.
template <class G>
std::vector<double> truth_noise(const NoiseTruth& z, const std::vector<double>& t, double sd,
                                double ta, double tb, const std::vector<double>& dev, G& normal) {
  const int n = int(t.size());
  std::vector<double> e(n, 0.0);
  if (z.kind == NoiseTruth::power_law) {
    // Spectral synthesis: frequencies j / L for a period L of four spans, up to 2 per mean
    // spacing, each with a Gaussian cosine and sine of variance f^-beta; scaled to variance sd^2.
    const double span = t[n - 1] - t[0], L = 4.0 * span;
    const int J = int(2.0 * L);
    double total = 0.0;
    std::vector<double> a(J), b(J), amp(J);
    for (int j = 0; j < J; ++j) {
      amp[j] = std::pow((j + 1) / L, -0.5 * z.beta);
      total += amp[j] * amp[j];
      a[j] = normal(), b[j] = normal();
    }
    const double scale = sd / std::sqrt(total);
    for (int k = 0; k < n; ++k) {
      const double w = 6.283185307179586 * (t[k] - t[0]) / L;
      const double c1 = std::cos(w), s1 = std::sin(w);
      double c = c1, s = s1, sum = 0.0;
      for (int j = 0; j < J; ++j) {
        sum += amp[j] * (a[j] * c + b[j] * s);
        const double cn = c * c1 - s * s1;
        s = s * c1 + c * s1, c = cn;
      }
      e[k] = scale * sum;
    }
    return e;
  }
  if (z.kind == NoiseTruth::oscillator) {
    // The exact covariance sd^2 e^(-h/d) (cos wh + sin wh / (w d)) and its Cholesky factor.
    const double w = 6.283185307179586 / z.period;
    std::vector<double> C(std::size_t(n) * n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        const double h = t[i] - t[j];
        C[std::size_t(i) * n + j] =
            sd * sd * std::exp(-h / z.damping) * (std::cos(w * h) + std::sin(w * h) / (w * z.damping));
      }
    for (int j = 0; j < n; ++j) {
      double dj = C[std::size_t(j) * n + j];
      for (int k = 0; k < j; ++k) dj -= C[std::size_t(j) * n + k] * C[std::size_t(j) * n + k];
      const double ljj = std::sqrt(dj);
      C[std::size_t(j) * n + j] = ljj;
      for (int i = j + 1; i < n; ++i) {
        double v = C[std::size_t(i) * n + j];
        for (int k = 0; k < j; ++k) v -= C[std::size_t(i) * n + k] * C[std::size_t(j) * n + k];
        C[std::size_t(i) * n + j] = v / ljj;
      }
    }
    for (int i = 0; i < n; ++i) {
      double v = 0.0;
      for (int k = 0; k <= i; ++k) v += C[std::size_t(i) * n + k] * dev[k];
      e[i] = v;
    }
    return e;
  }
  for (int k = 0; k < n; ++k) {
    double s = sd;
    if (z.kind == NoiseTruth::spread)
      s = t[k] <= ta ? sd : t[k] >= tb ? z.factor * sd : sd * (1.0 + (z.factor - 1.0) * (t[k] - ta) / (tb - ta));
    e[k] = s * dev[k];
  }
  return e;
}
