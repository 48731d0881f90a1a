/*
 * Forms weighted residuals, then standardises them with the mean and squared deviations from
 * mean_and_squares; rs is computed before the statistics are rounded into residu.
 */
#include "diagnostics/residuals.h"

#include <cmath>

namespace brelvan {

MeanAndSquares mean_and_squares(const float* v, int n) {
  MeanAndSquares m;
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += static_cast<double>(v[i]);
  m.mean = sum / n;
  // The deviations need the finished mean, hence a second pass. With n = 0 the mean is 0/0, not a
  // number, and squares stays 0.
  for (int i = 0; i < n; ++i) {
    const double d = static_cast<double>(v[i]) - m.mean;
    m.squares += d * d;
  }
  return m;
}

void weighted_residuals(const float* xreg, const float* xfit, const float* sreg, int nreg,
                        float* r) {
  for (int i = 0; i < nreg; ++i) r[i] = (xreg[i] - xfit[i]) / sreg[i];
}

void residual_statistics(const float* r, int nreg, float* rs, Residu& residu) {
  const auto [rmean, squares] = mean_and_squares(r, nreg);
  const double rstd = std::sqrt(squares / (nreg - 5));
  for (int i = 0; i < nreg; ++i)
    rs[i] = static_cast<float>((static_cast<double>(r[i]) - rmean) / rstd);
  residu.rmean = static_cast<float>(rmean);
  residu.rstd = static_cast<float>(rstd);
}

}  // namespace brelvan
