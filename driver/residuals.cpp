/*
 * Centres the residuals on their mean and divides them by their spread, summing in double and
 * rounding to float on storing.
 */
#include "driver/residuals.h"

#include <cmath>

namespace brelvan {

void residual_statistics(const float* r, int nreg, float* rs, Residu& residu) {
  double sum = 0.0;
  for (int i = 0; i < nreg; ++i) sum += static_cast<double>(r[i]);
  const double rmean = sum / nreg;
  double squares = 0.0;
  for (int i = 0; i < nreg; ++i) {
    const double d = static_cast<double>(r[i]) - rmean;
    squares += d * d;
  }
  // The divisor takes off the ramp's four parameters and the mean, so a usable spread needs nreg
  // of at least 6; fit() refuses fewer when it has to find the deviation itself.
  const double rstd = std::sqrt(squares / (nreg - 5));
  for (int i = 0; i < nreg; ++i) rs[i] = static_cast<float>((static_cast<double>(r[i]) - rmean) / rstd);
  residu.rmean = static_cast<float>(rmean);
  residu.rstd = static_cast<float>(rstd);
}

}  // namespace brelvan
