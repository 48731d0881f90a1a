/*
 * Evaluates Student's t distribution: density, distribution function and quantile. make_student
 * sets the log scale of the density and, above kClosedFormDegrees, integrates that density into a
 * table of the upper tail; an empty tail vector is what later sends the distribution calls to the
 * closed form. Table lookups work on |z| and use symmetry for the sign. student_quantile goes
 * through student_cdf, so it inverts whichever form the struct selects.
 */
#include "posterior/student.h"

#include <cmath>
#include <limits>

namespace brelvan::posterior {

namespace {

constexpr double kStep = 1.0 / 128.0;
// 40 * 128 + 1 = 5121 nodes, both ends included, bounding 5120 cells.
constexpr int kNodes = int(kTableEnd * 128.0) + 1;
constexpr double kPi = 3.141592653589793;

// Quintic Hermite interpolation of f on a cell of width h from the values, first and second
// derivatives at its two ends, at the fraction u of the way.
double hermite5(double u, double h, double f0, double d0, double e0, double f1, double d1,
                double e1) {
  const double u2 = u * u, u3 = u2 * u, u4 = u3 * u, u5 = u4 * u;
  const double h00 = 1.0 - 10.0 * u3 + 15.0 * u4 - 6.0 * u5;
  const double h10 = u - 6.0 * u3 + 8.0 * u4 - 3.0 * u5;
  const double h20 = 0.5 * (u2 - 3.0 * u3 + 3.0 * u4 - u5);
  const double h01 = 10.0 * u3 - 15.0 * u4 + 6.0 * u5;
  const double h11 = -4.0 * u3 + 7.0 * u4 - 3.0 * u5;
  const double h21 = 0.5 * (u3 - 2.0 * u4 + u5);
  // The basis is in u, so first derivatives carry a factor h and second derivatives h * h.
  return h00 * f0 + h10 * h * d0 + h20 * h * h * e0 + h01 * f1 + h11 * h * d1 + h21 * h * h * e1;
}

// The derivative in u of hermite5, divided by h.
double hermite5_slope(double u, double h, double f0, double d0, double e0, double f1, double d1,
                      double e1) {
  const double u2 = u * u, u3 = u2 * u, u4 = u3 * u;
  const double h00 = -30.0 * u2 + 60.0 * u3 - 30.0 * u4;
  const double h10 = 1.0 - 18.0 * u2 + 32.0 * u3 - 15.0 * u4;
  const double h20 = 0.5 * (2.0 * u - 9.0 * u2 + 12.0 * u3 - 5.0 * u4);
  const double h11 = -12.0 * u2 + 28.0 * u3 - 15.0 * u4;
  const double h21 = 0.5 * (3.0 * u2 - 8.0 * u3 + 5.0 * u4);
  // The weight of f1 is minus that of f0, hence the difference; dividing by h turns a slope in u
  // into one in z.
  return (h00 * (f0 - f1) + h10 * h * d0 + h20 * h * h * e0 + h11 * h * d1 + h21 * h * h * e1) / h;
}

}  // namespace

double student_cdf_closed_form(int nu, double z) {
  if (std::isnan(z)) return z;
  // The formulas below would give inf / inf here.
  if (std::isinf(z)) return z > 0.0 ? 1.0 : 0.0;
  const double c2 = nu / (nu + z * z);  // cos^2 of theta = atan(z / sqrt(nu))
  const double sn = z / std::sqrt(nu + z * z);
  double a;
  if (nu % 2 == 1) {
    const double theta = std::atan(z / std::sqrt(double(nu)));
    double term = 1.0, sum = 0.0;
    // Empty for nu = 1, leaving 2 / pi * theta, the Cauchy law; nu = 3 adds the single term 1.
    for (int k = 1; 2 * k + 1 <= nu; ++k) {
      sum += term;
      term *= c2 * (2.0 * k) / (2.0 * k + 1.0);
    }
    a = 2.0 / kPi * (theta + sn * std::sqrt(c2) * sum);
  } else {
    double term = 1.0, sum = 0.0;
    for (int k = 1; 2 * k <= nu; ++k) {
      sum += term;
      term *= c2 * (2.0 * k - 1.0) / (2.0 * k);
    }
    a = sn * sum;
  }
  // a is P(|T| < |z|) with the sign of z.
  return 0.5 + 0.5 * a;
}

Student make_student(int nu) {
  Student s;
  s.nu = nu;
  s.log_density_scale =
      std::lgamma(0.5 * (nu + 1.0)) - std::lgamma(0.5 * nu) - 0.5 * std::log(nu * kPi);
  // Leaves the vectors empty, the mark of the closed form.
  if (nu <= kClosedFormDegrees) return s;
  s.tail.assign(kNodes, 0.0);
  s.dtail.assign(kNodes, 0.0);
  s.ddtail.assign(kNodes, 0.0);
  static const double kX[5] = {-0.9061798459386640, -0.5384693101056831, 0.0,
                               0.5384693101056831, 0.9061798459386640};
  static const double kW[5] = {0.2369268850561891, 0.4786286704993665, 0.5688888888888889,
                               0.4786286704993665, 0.2369268850561891};
  double sum = 0.0, carry = 0.0;  // compensated: 5000 cells, each far smaller than the total
  for (int m = kNodes - 1; m >= 0; --m) {
    const double z = m * kStep;
    if (m < kNodes - 1) {
      double cell = 0.0;
      // student_density already works on the half-built struct because nu and log_density_scale
      // are set above.
      for (int q = 0; q < 5; ++q) cell += kW[q] * student_density(s, z + 0.5 * kStep * (1.0 + kX[q]));
      cell *= 0.5 * kStep;
      const double y = cell - carry;
      const double t = sum + y;
      carry = (t - sum) - y;
      sum = t;
    }
    const double f = student_density(s, z);
    s.tail[m] = sum;
    // Q' = -f and Q'' = -f', written through f itself.
    s.dtail[m] = -f;
    s.ddtail[m] = f * (nu + 1.0) * z / (nu + z * z);
  }
  // The density's constant comes from a difference of two log-gamma values near nu ln(nu) / 2,
  // absolute error a few units of that size: 2e-12 relative at nu = 10^4. Half the mass lies
  // above 0, so the integral itself corrects it.
  const double fix = 0.5 / s.tail[0];
  // The density and all three columns take the same factor, so they stay consistent.
  s.log_density_scale += std::log(fix);
  for (int m = 0; m < kNodes; ++m) s.tail[m] *= fix, s.dtail[m] *= fix, s.ddtail[m] *= fix;
  return s;
}

double student_density(const Student& s, double z) {
  // log1p keeps the digits of a small z * z / nu that the large factor nu + 1 would otherwise
  // magnify as error.
  return std::exp(s.log_density_scale - 0.5 * (s.nu + 1.0) * std::log1p(z * z / s.nu));
}

double student_cdf(const Student& s, double z) {
  if (s.tail.empty()) return student_cdf_closed_form(s.nu, z);
  // Without this, not-a-number would fail both comparisons below and return 0.
  if (std::isnan(z)) return z;
  const double a = std::fabs(z);
  double q = 0.0;
  if (a < kTableEnd) {
    // For a = 1.3, a * 128 = 166.4 gives m = 166 and u = 0.4. As a < 40, m is at most 5119 and m +
    // 1 stays in the table.
    const int m = int(a * 128.0);
    const double u = a * 128.0 - m;
    q = hermite5(u, kStep, s.tail[m], s.dtail[m], s.ddtail[m], s.tail[m + 1], s.dtail[m + 1],
                 s.ddtail[m + 1]);
  }
  // The lower tail is returned directly, not as 1 minus something, so small probabilities keep
  // their digits.
  return z >= 0.0 ? 1.0 - q : q;
}

void student_cdf_density(const Student& s, double z, double& cdf, double& density) {
  if (s.tail.empty()) {
    cdf = student_cdf_closed_form(s.nu, z);
    density = student_density(s, z);
    return;
  }
  const double a = std::fabs(z);
  // Negated so that not-a-number also enters and never reaches the conversion to int.
  if (!(a < kTableEnd)) {
    cdf = std::isnan(z) ? z : z > 0.0 ? 1.0 : 0.0;
    density = 0.0;
    return;
  }
  const int m = int(a * 128.0);
  const double u = a * 128.0 - m;
  const double* q = s.tail.data() + m;
  const double* d = s.dtail.data() + m;
  const double* e = s.ddtail.data() + m;
  const double tail = hermite5(u, kStep, q[0], d[0], e[0], q[1], d[1], e[1]);
  cdf = z >= 0.0 ? 1.0 - tail : tail;
  // The slope of the tail is minus the density, which is even in z, so no sign correction is
  // needed.
  density = -hermite5_slope(u, kStep, q[0], d[0], e[0], q[1], d[1], e[1]);
}

double student_quantile(const Student& s, double p) {
  if (!(p > 0.0 && p < 1.0)) return std::numeric_limits<double>::quiet_NaN();
  // The bracket keeps cdf(lo) < p <= cdf(hi). For nu = 500 and p = 0.975, hi doubles once to 2 and
  // lo stays at -1.
  double lo = -1.0, hi = 1.0;
  while (student_cdf(s, lo) >= p) lo *= 2.0;
  while (student_cdf(s, hi) < p) hi *= 2.0;
  for (int k = 0; k < 200; ++k) {
    const double mid = 0.5 * (lo + hi);
    // The midpoint rounds onto an end once no double lies between them.
    if (mid <= lo || mid >= hi) break;
    (student_cdf(s, mid) < p ? lo : hi) = mid;
  }
  return hi;
}

}  // namespace brelvan::posterior
