#pragma once

#include "driver/groups.h"

namespace brelvan {

inline constexpr double kBootstrapSeed = 286761062.0;

// Minimal standard generator: advances gen and returns u in (0, 1).
void ran7(Ran7no& gen, double& u);
// Moving block resample of n points with block length l (1 <= l < n); n draws whatever l is.
void bootm(const float* xfit, const float* s, const float* r, int* iboot, int n, int l,
           float* xstar, Ran7no& gen);
// Suggested block length for nreg points at times treg and persistence time tau.
int block_length(const float* treg, int nreg, double tau);

}  // namespace brelvan
