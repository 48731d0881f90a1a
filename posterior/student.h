// Student's t law with a whole number of degrees of freedom: the conditional law of a ramp's
// level given its change points, which the posterior mixes over the pairs.
#pragma once

#include <vector>

namespace brelvan::posterior {

// The standard t law of nu degrees of freedom, ready for many evaluations. Up to
// kClosedFormDegrees its distribution function is the closed-form finite sum; above, a table of
// the upper tail on z = 0, h, ..., kTableEnd (h = 1/128) read by quintic Hermite interpolation,
// because the sum costs nu / 2 terms and the levels' mixtures evaluate it millions of times.
struct Student {
  int nu = 0;
  double log_density_scale = 0.0;        // log of the density at 0
  std::vector<double> tail, dtail, ddtail;  // Q(z) = P(T > z) and its two derivatives at the nodes
};

constexpr int kClosedFormDegrees = 30;
constexpr double kTableEnd = 40.0;

// The law of nu >= 1 degrees of freedom. The table's tail beyond kTableEnd (below 1e-27 for
// nu > kClosedFormDegrees) is taken as zero; each cell's integral is 5-point Gauss-Legendre,
// summed from the far end down with compensation, and the whole scaled to a mass of 1/2 above 0.
Student make_student(int nu);

// The density at z, in double to a few units in the last place.
double student_density(const Student& s, double z);

// The distribution function P(T <= z), in double with an absolute error below about 1e-15 (the
// closed form loses relative precision far in the lower tail, where only absolute error matters
// to the mixtures; the table is good to about 1e-16). Infinite z gives 0 or 1; not-a-number
// gives not-a-number.
double student_cdf(const Student& s, double z);

// The distribution function and the density at z together, the density to about 1e-12
// relative from the table's interpolant (for Newton steps, not for masses).
void student_cdf_density(const Student& s, double z, double& cdf, double& density);

// The quantile: the z with student_cdf(z) = p for 0 < p < 1, by bisection on student_cdf down to
// adjacent doubles (or 200 halvings). p outside (0, 1) gives not-a-number.
double student_quantile(const Student& s, double p);

// The closed-form distribution function for any nu >= 1: nu / 2 terms, whose rounding grows with
// nu (1e-14 at nu = 10^4), so it serves only up to kClosedFormDegrees and as a check.
double student_cdf_closed_form(int nu, double z);

}  // namespace brelvan::posterior
