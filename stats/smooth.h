#pragma once

namespace brelvan {

// Running nearest-neighbour smoother over windows of knn consecutive points of t, v (n points),
// by index whatever the spacing of the times.
// tave, vave: n - knn + 1 window mean times and results, in double with double running sums.
// kind 's' (series, rampstds.dat) and 'c' (detrended series, rampstdc.dat): vave holds each
// window's sample variance (divisor knn - 1), the first by avestd, the others by a constant-time
// update; the file gets its square root (not-a-number for a variance rounded below zero).
// Any other kind is the running mean, file rampaves.dat. A spread needs knn >= 2 (knn = 1 gives
// not-a-number and infinities, written as such). knn = n gives one window, the whole series.
// When knn < 1 or knn > n no window is formed: the file holds its header line only and tave,
// vave and the series are not touched.
void smooth(const float* t, const float* v, double* tave, double* vave, int n, char kind, int knn);

}  // namespace brelvan
