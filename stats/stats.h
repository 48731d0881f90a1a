// Descriptive statistics over 32-bit arrays data[0..n-1] (the first point is data[0]).
#pragma once

#include "model/groups.h"

namespace brelvan {

// Mean and sample standard deviation (divisor n - 1), two passes, sums in double:
// mean = sum / n; var = (sum d^2 - (sum d)^2 / n) / (n - 1) with d = data - mean (unrounded mean);
// ave = float(mean), sdev = float(sqrt(var)), the double root rounded once. n = 1 gives var and
// sdev not-a-number; n <= 0 gives not-a-number everywhere.
void avestd(const float* data, int n, float& ave, float& sdev, double& var);

// Smallest and largest value, starting from data[0] (so any magnitude is reported truly; a
// not-a-number in data[0] stays, later ones are passed over). n <= 0 returns 1 000 000 and
// -1 000 000.
void minmax(const float* data, int n, float& xmin, float& xmax);

// Median and unscaled median absolute deviation, in float arithmetic: the median of an even
// count is (a + b) * 0.5f, the deviations are |data - med|. data is left sorted ascending, work
// is scratch of n entries. n <= 0 gives not-a-number for both and touches nothing.
void medmad(float* data, float* work, int n, float& med, float& mad);

// Ascending in-place quicksort (median of three, insertion below 8 elements, explicit stack of 50
// ints; a full stack prints " NSTACK too small in sort" and the sort still completes). Equal
// values may change places; n <= 1 leaves arr alone.
void sort(int n, float* arr);

// avestd, minmax and medmad of each of a, b, c, d (n values each) into the 24 fields of out;
// each array is left sorted on its own.
void stats(float* a, float* b, float* c, float* d, float* work, int n, Bstats& out);

}  // namespace brelvan
