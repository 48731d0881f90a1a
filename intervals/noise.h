// The noise estimate of a series about a ramp: AR(1) on the uneven times, by the restricted
// likelihood about the ramp (its levels as fixed effects) or, for studies, by least squares on
// the weighted residuals. Internal to intervals/.
#pragma once

#include <memory>

#include "intervals/surface.h"

namespace brelvan::calibration {

struct Noise {
  double sigma = 0.0;  // spread of the weighted noise (least squares: divisor n - 4)
  double tau = 0.0;    // persistence time; 0 for none
  double lrv = 0.0;    // long-run variance sigma^2 (1 + phi) / (1 - phi), phi at the mean spacing
};

// The noise of the series x (centred at c in the sums) about its fitted ramp f, by the design's
// estimator (d.restricted): by restricted likelihood the persistence time is capped at the
// record's span, beyond which persistent noise and a level are one. In double; x is overwritten
// (by the weighted residuals) under least squares and left as it is otherwise.
// Preconditions: d.n >= 6, f.t1 < f.t2. Degenerate input (a fit through every point, noise
// whose persistence makes the spacings vanish) gives a sigma or lrv that is zero, infinite or
// not a number, which the caller must refuse.
Noise fitted_noise(const Design& d, double* x, double c, const Ramp& f);

// The restricted likelihood's AR(1) factors of the design at the coefficients its search scans
// first, which are the same for every series on the design: kept, they spare that part of every
// noise estimate its exp and division per point, to the same bits. Up to kMaxScanPoints points
// (2 kScanValues doubles per point); none beyond. For d.scan.
std::shared_ptr<const ScanFactors> scan_factors(const Design& d);

}  // namespace brelvan::calibration
