/*
 * Sizes and zeroes the arrays of the analysis state: series-length ones to the point count, at
 * least 1, bootstrap ones to kMaxResamples; earlier contents are lost.
 */
#include "driver/state.h"

#include <algorithm>

namespace brelvan {

void Analysis::size_arrays(int npoints) {
  const auto len = static_cast<std::size_t>(std::max(npoints, 1));
  for (auto* a : {&t, &x, &s, &xc, &treg, &xreg, &sreg, &wreg, &xfit, &r, &rs, &work1, &work2})
    a->assign(len, 0.0f);
  dumdp1.assign(len, 0.0);
  dumdp2.assign(len, 0.0);
  for (auto* a : {&t1b, &x1b, &t2b, &x2b, &durb, &midb, &bwork1, &bwork2})
    a->assign(kMaxResamples, 0.0f);
}

}  // namespace brelvan
