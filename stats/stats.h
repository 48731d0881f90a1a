// Descriptive statistics over 32-bit arrays data[0..n-1] (the first point is data[0]).
#pragma once

#include "driver/groups.h"

namespace brelvan {

// Mean and sample standard deviation (divisor n - 1), two passes, sums in double:
// mean = sum / n; var = (sum d^2 - (sum d)^2 / n) / (n - 1) with d = data - mean (unrounded mean);
// ave = float(mean), sdev = float(sqrt(var)). n = 1 gives var and sdev not-a-number.
void avestd(const float* data, int n, float& ave, float& sdev, double& var);

// Smallest and largest value. n <= 0 returns 1 000 000 and -1 000 000.
void minmax(const float* data, int n, float& xmin, float& xmax);

// Median and unscaled median absolute deviation; data is left sorted ascending, work is scratch
// of n entries.
void medmad(float* data, float* work, int n, float& med, float& mad);

// Ascending in-place quicksort (median of three, insertion below 8 elements, explicit stack).
void sort(int n, float* arr);

// avestd, minmax and medmad of each of a, b, c, d (n values each) into the 24 fields of out;
// each array is left sorted on its own.
void stats(float* a, float* b, float* c, float* d, float* work, int n, Bstats& out);

}  // namespace brelvan
