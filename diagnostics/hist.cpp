#include "diagnostics/hist.h"

#include <cmath>
#include <string>

#include "console/format.h"
#include "console/outfile.h"
#include "stats/stats.h"

namespace brelvan {

namespace {

// Number of bins by Scott's rule, all in float and grouped as ((p * range) / (3.49 * s)), with
// the float power: its last bit decides the bin count in borderline cases. Returns 0 when the
// rule gives no usable count (fewer than half a bin, or not a number: only non-finite input).
// For the true range of finite values the rule stays far below n bins; the count is still capped
// at n, because the callers' arrays are sized for the values and a wider range from any other
// source must not run past them.
int scott_bins(int n, float range, float s) {
  const float p = std::pow(float(n), 0.3333333f);
  const float kf = (p * range) / (3.49f * s);
  if (!(kf >= 0.5f)) return 0;
  if (kf >= float(n)) return n;
  return int(std::lround(kf));
}

// The 1-based bin of v among k bins with lower edges xmin + float(i - 1) * w: the largest i
// whose lower edge is at most v. The edges are compared as floats, so a value on an interior
// edge lands in the upper bin, and the edges are non-decreasing in i, so bisection is exact.
int bin_of(float v, float xmin, float w, int k) {
  int lo = 1;  // lower(lo) <= v
  int hi = k;
  while (lo < hi) {
    const int mid = lo + (hi - lo + 1) / 2;
    if (xmin + float(mid - 1) * w <= v)
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo;
}

}  // namespace

// Histogram of values[0..n-1] by Scott's rule (n >= 1), float throughout. Fills centres[0..k-1]
// and counts[0..k-1] (k <= n, so arrays of n entries suffice) and ytop = 1.25 * largest count,
// and writes ramphist.dat (tag " e ") or rampb<tag>.dat as a bar outline. Equal values (or a
// zero standard deviation) give one bin of width range holding all of them. Non-finite input,
// for which the rule gives no bin count, is binned as one bin from xmin to xmax of width range:
// every value between the extremes is still counted; a not-a-number value is never counted (and
// a not-a-number extreme, as minmax reports when the first value is one, counts nothing).
// Throws FatalError when the file cannot be written.
void hist(const float* values, float* centres, float* counts, int n, std::string_view tag,
          float& ytop) {
  float xmin = 0.0f;
  float xmax = 0.0f;
  minmax(values, n, xmin, xmax);
  float ave = 0.0f;
  float s = 0.0f;
  double var = 0.0;
  avestd(values, n, ave, s, var);
  const float range = xmax - xmin;

  int k = 1;
  float w = range;
  if (!(xmin == xmax || s == 0.0f)) {
    const int bins = scott_bins(n, range, s);
    if (bins >= 1) {
      k = bins;
      w = range / float(k);
    }
  }

  for (int i = 1; i <= k; ++i) {
    centres[i - 1] = xmin + (float(i) - 0.5f) * w;
    counts[i - 1] = 0.0f;
  }
  for (int j = 0; j < n; ++j) {
    const float v = values[j];
    if (!(v >= xmin && v <= xmax)) continue;
    counts[bin_of(v, xmin, w, k) - 1] += 1.0f;
  }

  float hmax = counts[0];
  for (int i = 1; i < k; ++i)
    if (counts[i] > hmax) hmax = counts[i];
  ytop = 1.25f * hmax;

  const bool residual = tag == " e ";
  const std::string name = residual ? "ramphist.dat" : "rampb" + std::string(tag) + ".dat";
  const std::string header = residual ? "#_output_divaruvi.exe:_e_histogram"
                                      : "#_output_divaruvi.exe:_bootstrap_histogram_" +
                                            std::string(tag);
  const float hw = w * 0.5f;
  const float lo = xmin - 0.5f * range;
  const float hi = xmax + 0.5f * range;
  const float top = 1.25f * hmax;

  OutFile out(name);
  out << text(header) << "\n";
  const float left1 = centres[0] - hw;
  const float right1 = centres[0] + hw;
  out << blanks(1) << real(20, 10, left1) << blanks(1) << real(20, 10, 0.0f) << blanks(1)
      << real(20, 10, lo) << blanks(1) << real(20, 10, 0.0f) << blanks(1) << real(20, 10, hi)
      << blanks(1) << real(20, 10, 0.0f) << blanks(1) << "\n";
  out << blanks(1) << real(20, 10, left1) << blanks(1) << real(20, 10, counts[0]) << blanks(1)
      << real(20, 10, lo) << blanks(1) << real(20, 10, top) << blanks(1) << real(20, 10, hi)
      << blanks(1) << real(20, 10, top) << blanks(1) << "\n";
  out << blanks(1) << real(20, 10, right1) << blanks(1) << real(20, 10, counts[0]) << blanks(1)
      << "\n";
  out << blanks(1) << real(20, 10, right1) << blanks(1) << real(20, 10, 0.0f) << blanks(1)
      << "\n";
  FieldWriter rows(out.buffer());
  for (int j = 2; j <= k; ++j) {
    const float left = centres[j - 1] - hw;
    const float right = centres[j - 1] + hw;
    const float h = counts[j - 1];
    const float corners[4][2] = {{left, 0.0f}, {left, h}, {right, h}, {right, 0.0f}};
    for (const auto& c : corners) {
      rows.put(' ');
      rows.real(20, 10, c[0]);
      rows.put(' ');
      rows.real(20, 10, c[1]);
      rows.put(" \n");
    }
    out.spill();
  }
  out.commit();
}

}  // namespace brelvan
