#pragma once

#include "model/groups.h"

namespace brelvan {

// Mean of v[0..n-1] and the sum of squared deviations from it, both summed in double in index
// order.
struct MeanAndSquares {
  double mean = 0.0;
  double squares = 0.0;
};
MeanAndSquares mean_and_squares(const float* v, int n);

// Weighted residuals r = (xreg - xfit) / sreg, in float, of the nreg points of the interval.
void weighted_residuals(const float* xreg, const float* xfit, const float* sreg, int nreg,
                        float* r);

// Mean and spread of the weighted residuals r[0..nreg-1], in double: rmean = sum / nreg,
// rstd = sqrt(sum (r - rmean)^2 / (nreg - 5)); rs = (r - rmean) / rstd from the double values.
// residu keeps both rounded to float. For nreg of 4 or 5 the divisor is not positive and the
// results are infinite, not-a-number or zero, used as they come.
void residual_statistics(const float* r, int nreg, float* rs, Residu& residu);

}  // namespace brelvan
