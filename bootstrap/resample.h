// Random generator and moving block resampling of weighted residuals.
#pragma once

#include "model/groups.h"

namespace brelvan {

inline constexpr double kBootstrapSeed = 286761062.0;

// Minimal standard generator (multiplier 16807, modulus 2^31 - 1): advances gen.state in 64-bit
// floating point, which is exact for every state in [1, 2^31 - 2], and returns
// u = state / (2^31 - 1), strictly inside (0, 1). gen.state must hold such a whole number.
void ran7(Ran7no& gen, double& u);

// Advances gen.state by `steps` single ran7 steps at once: state * 16807^steps modulo 2^31 - 1
// in exact 64-bit integer arithmetic. steps = 0 leaves the state alone; a negative count steps
// backwards (the exponent is taken modulo the period 2^31 - 2).
void ran7_jump(Ran7no& gen, long long steps);

// One moving block resample of n points with block length l. Draws exactly n numbers from gen
// whatever l is: the first ceil(n / l) give the block starts in 1..n - l + 1 (iboot holds the
// 1-based residual index of each position, blocks never wrap), the rest are discarded so that
// later resamples see a fixed part of the sequence. l = 1 is the ordinary bootstrap of single
// residuals. xstar(i) = xfit(i) + s(i) * r(iboot(i)), formed in double and rounded once to
// float. Preconditions 1 <= l < n; an l below 1 is taken as 1 and one above n as n, so every
// index stays inside 1..n. n <= 0 draws nothing. iboot may be nullptr: only xstar is then
// written (the bootstrap needs no more).
void bootm(const float* xfit, const float* s, const float* r, int* iboot, int n, int l,
           float* xstar, Ran7no& gen);

// Suggested block length for nreg points at times treg with AR(1) persistence time tau:
// d = |treg(nreg) - treg(1)| / (nreg - 1) and phi = exp(-d / tau) rounded to float, then
// (sqrt 6 * phi / (1 - phi^2))^(2/3) * nreg^(1/3) in float, rounded half away from zero and
// clamped to [1, nreg - 1]. tau zero, negative (the failure mark) or not a number gives 1.
// When phi rounds to 1 (tau huge against the spacing, or all times equal) the ratio is
// infinite and the result is nreg - 1: such persistence asks for the longest blocks. A
// not-a-number length (non-finite times) gives 1. nreg < 2 gives 1.
int block_length(const float* treg, int nreg, double tau);

}  // namespace brelvan
