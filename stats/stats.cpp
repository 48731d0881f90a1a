#include "stats/stats.h"

#include <cmath>
#include <iostream>
#include <limits>

#include "console/screen.h"
#include "stats/sort_stack.h"

namespace brelvan {

void avestd(const float* data, int n, float& ave, float& sdev, double& var) {
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += double(data[i]);
  const double mean = sum / n;

  // The sum of the deviations is not zero when the mean is rounded; subtracting its square
  // over n removes that round-off from the sum of squares.
  double sd = 0.0;
  double sd2 = 0.0;
  for (int i = 0; i < n; ++i) {
    const double d = double(data[i]) - mean;
    sd += d;
    sd2 += d * d;
  }
  var = (sd2 - sd * sd / n) / (n - 1);
  ave = float(mean);
  sdev = float(std::sqrt(var));
}

void minmax(const float* data, int n, float& xmin, float& xmax) {
  if (n <= 0) {
    xmin = 1000000.0f;
    xmax = -1000000.0f;
    return;
  }
  // Starting from the first value rather than from +-1 000 000 keeps values beyond a million
  // from being clipped to the starting bounds.
  xmin = data[0];
  xmax = data[0];
  for (int i = 1; i < n; ++i) {
    if (data[i] < xmin) xmin = data[i];
    if (data[i] > xmax) xmax = data[i];
  }
}

namespace {

// Median of sorted a[0..n-1], n >= 1, in float arithmetic.
float sorted_median(const float* a, int n) {
  if (n % 2 == 1) return a[n / 2];
  return (a[n / 2 - 1] + a[n / 2]) * 0.5f;
}

// Straight insertion of arr(l..ir) (1-based bounds; arr is 0-based storage). The inner scan may
// run past l down to position 1: everything left of l is already no larger than the subarray,
// so it stops at l - 1 at the latest.
void insertion(float* arr, int l, int ir) {
  for (int j = l + 1; j <= ir; ++j) {
    const float a = arr[j - 1];
    int i = j - 1;
    for (; i >= 1; --i) {
      if (arr[i - 1] <= a) break;
      arr[i] = arr[i - 1];
    }
    arr[i] = a;
  }
}

inline void swap_at(float* arr, int p, int q) {
  const float tmp = arr[p - 1];
  arr[p - 1] = arr[q - 1];
  arr[q - 1] = tmp;
}

}  // namespace

void sort_bounded(int n, float* arr, int* istack, int nstack) {
  constexpr int kInsertionBelow = 7;  // subarrays with ir - l < 7 (at most 7 elements)
  int jstack = 0;  // number of stack entries in use; the top pair is istack[jstack-2..jstack-1]
  int l = 1;
  int ir = n;
  // Finishes l..ir by insertion and takes the next deferred part; false when none is left.
  const auto finish_and_pop = [&] {
    insertion(arr, l, ir);
    if (jstack == 0) return false;
    ir = istack[jstack - 1];
    l = istack[jstack - 2];
    jstack -= 2;
    return true;
  };
  for (;;) {
    if (ir - l < kInsertionBelow) {
      if (!finish_and_pop()) return;
      continue;
    }
    const int k = (l + ir) / 2;
    swap_at(arr, k, l + 1);
    if (arr[l] > arr[ir - 1]) swap_at(arr, l + 1, ir);
    if (arr[l - 1] > arr[ir - 1]) swap_at(arr, l, ir);
    if (arr[l] > arr[l - 1]) swap_at(arr, l + 1, l);
    const float a = arr[l - 1];
    int i = l + 1;
    int j = ir;
    for (;;) {
      do ++i; while (arr[i - 1] < a);
      do --j; while (arr[j - 1] > a);
      if (j < i) break;
      swap_at(arr, i, j);
    }
    arr[l - 1] = arr[j - 1];
    arr[j - 1] = a;
    if (jstack + 2 > nstack) {
      // No room to defer the larger part: finish the whole subarray l..ir here so that the
      // result is still sorted, then carry on with what the stack holds.
      say(std::cout, "NSTACK too small in sort");
      if (!finish_and_pop()) return;
      continue;
    }
    jstack += 2;
    if (ir - i + 1 >= j - l) {
      istack[jstack - 1] = ir;
      istack[jstack - 2] = i;
      ir = j - 1;
    } else {
      istack[jstack - 1] = j - 1;
      istack[jstack - 2] = l;
      l = i;
    }
  }
}

void sort(int n, float* arr) {
  int istack[kSortStack];
  sort_bounded(n, arr, istack, kSortStack);
}

void medmad(float* data, float* work, int n, float& med, float& mad) {
  if (n <= 0) {
    med = std::numeric_limits<float>::quiet_NaN();
    mad = med;
    return;
  }
  sort(n, data);
  med = sorted_median(data, n);
  for (int i = 0; i < n; ++i) work[i] = std::fabs(data[i] - med);
  sort(n, work);
  mad = sorted_median(work, n);
}

void stats(float* a, float* b, float* c, float* d, float* work, int n, Bstats& out) {
  double var = 0.0;  // not reported
  avestd(a, n, out.t1ave, out.t1std, var);
  avestd(b, n, out.x1ave, out.x1std, var);
  avestd(c, n, out.t2ave, out.t2std, var);
  avestd(d, n, out.x2ave, out.x2std, var);
  minmax(a, n, out.t1min, out.t1max);
  minmax(b, n, out.x1min, out.x1max);
  minmax(c, n, out.t2min, out.t2max);
  minmax(d, n, out.x2min, out.x2max);
  medmad(a, work, n, out.t1med, out.t1mad);
  medmad(b, work, n, out.x1med, out.x1mad);
  medmad(c, work, n, out.t2med, out.t2mad);
  medmad(d, work, n, out.x2med, out.x2mad);
}

}  // namespace brelvan
