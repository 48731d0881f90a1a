#pragma once

namespace brelvan {

// Running nearest-neighbour smoother over windows of knn consecutive points of t, v (n points).
// tave, vave: n - knn + 1 window mean times and results (64-bit). kind 'm': running mean, file
// rampaves.dat; 's': running standard deviation of the series, rampstds.dat; 'c': of the
// detrended series, rampstdc.dat. When knn >= n the file holds its header line only.
void smooth(const float* t, const float* v, double* tave, double* vave, int n, char kind, int knn);

}  // namespace brelvan
