/*
 * Evaluates one candidate pair of change points: the closed-form levels come first, and the
 * weighted squared residuals are then summed against them in one pass over the points.
 */
#include "regression/ramp.h"

namespace brelvan {

double candidate_ssq(const float* treg, const float* xreg, const float* wreg, int nreg, int i,
                     int j, double x1, double x2) {
  const double t1 = treg[i - 1];
  const double t2 = treg[j - 1];
  const double d = 1.0 / (t2 - t1);
  double ssq = 0.0;
  for (int k = 0; k < i; ++k) {
    const double r = x1 - double(xreg[k]);
    ssq += double(wreg[k]) * (r * r);
  }
  // Empty when j = i + 1. The product (x2 - x1) * d is grouped on its own because one_pass_many
  // must reproduce these bits.
  for (int k = i; k < j - 1; ++k) {
    const double r = (x1 + (double(treg[k]) - t1) * ((x2 - x1) * d)) - double(xreg[k]);
    ssq += double(wreg[k]) * (r * r);
  }
  for (int k = j - 1; k < nreg; ++k) {
    const double r = x2 - double(xreg[k]);
    ssq += double(wreg[k]) * (r * r);
  }
  return ssq;
}

CandidateFit candidate_fit(const float* treg, const float* xreg, const float* wreg, int nreg,
                           int i, int j, const SegmentSums& sums, double xall) {
  CandidateFit fit;
  candidate_levels(treg, i, j, sums, xall, fit.x1, fit.x2);
  fit.ssq = candidate_ssq(treg, xreg, wreg, nreg, i, j, fit.x1, fit.x2);
  return fit;
}

}  // namespace brelvan
