#include "posterior/student.h"

#include <gtest/gtest.h>

#include <cmath>

namespace brelvan::posterior {
namespace {

TEST(Student, TableAgreesWithTheClosedFormAcrossTheRange) {
  // The closed form sums nu / 2 terms and is itself good to a few 1e-16 only up to a few hundred.
  for (int nu : {31, 48, 200}) {
    const Student s = make_student(nu);
    for (double z = -45.0; z <= 45.0; z += 0.0371) {
      ASSERT_NEAR(student_cdf(s, z), student_cdf_closed_form(nu, z), 2e-15) << nu << " " << z;
    }
  }
}

TEST(Student, TableIsExactForManyDegreesOfFreedom) {
  // Reference values from the regularised incomplete beta function in 40-digit arithmetic: the
  // table's density constant (a difference of large log-gamma values) must not drift.
  const struct {
    int nu;
    double z, cdf;
  } cases[] = {
      {2000, -3.2, 0.00069790515417759223375}, {2000, -1.3, 0.096875384239857922457},
      {2000, 0.4, 0.65540038346468485953},     {2000, 2.7, 0.99650381475471466193},
      {9998, -3.2, 0.00068928407329773581248}, {9998, -1.3, 0.096815469087956000268},
      {9998, 0.4, 0.65541746888303986517},     {9998, 2.7, 0.9965271915348190016},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(student_cdf(make_student(c.nu), c.z), c.cdf, 3e-16) << c.nu << " " << c.z;
  }
}

TEST(Student, ClosedFormMatchesKnownLawsAndQuantilesInvertIt) {
  // nu = 1 is Cauchy, nu = 2 has F(z) = 1/2 + z / (2 sqrt(2 + z^2)).
  for (double z : {-30.0, -2.5, -0.3, 0.0, 0.7, 4.0}) {
    EXPECT_NEAR(student_cdf_closed_form(1, z), 0.5 + std::atan(z) / 3.141592653589793, 1e-15);
    EXPECT_NEAR(student_cdf_closed_form(2, z), 0.5 + z / (2.0 * std::sqrt(2.0 + z * z)), 1e-15);
  }
  for (int nu : {1, 5, 30, 31, 500}) {
    const Student s = make_student(nu);
    for (double p : {0.025, 0.05, 0.5, 0.95, 0.975}) {
      const double z = student_quantile(s, p);
      EXPECT_NEAR(student_cdf_closed_form(nu, z), p, 1e-14) << nu << " " << p;
    }
  }
}

}  // namespace
}  // namespace brelvan::posterior
