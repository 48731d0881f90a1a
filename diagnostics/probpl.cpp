#include "diagnostics/probpl.h"

#include <cmath>
#include <iostream>
#include <string>

#include "console/format.h"
#include "console/outfile.h"
#include "console/screen.h"
#include "stats/stats.h"

namespace brelvan {

// Closed-form standard normal quantile of p, accurate to about 0.005 over (0, 1); computed in
// double and rounded once to float. The constant 1.238 is the float one, 0.0262 the double one.
// Odd about p = 0.5, where it gives negative zero (sqrt(-log(1)) = sqrt(-0.0)). For p outside
// (0, 1), not-a-number included, it writes " domain error in function zp" to standard output
// and returns what the formula gives (infinite or not a number).
float zp(double p) {
  if (!(p > 0.0 && p < 1.0)) say(numeric_warnings(), "domain error in function zp");
  const double q = 4.0 * p - 4.0 * p * p;
  const double r = std::sqrt(-std::log(q));
  const double sigma = (p - 0.5 < 0.0) ? -1.0 : 1.0;
  return float(sigma * double(1.238f) * r * (1.0 + 0.0262 * r));
}

// Normal probability plot of values[0..n-1]: sorted receives them in ascending order,
// quantiles[i] = zp((i + 0.5) / n) with the plotting position in double. Writes rampprob.dat
// (header and one line per value); n = 0 writes the header only. Throws FatalError when the
// file cannot be written.
void probpl(const float* values, float* sorted, float* quantiles, int n) {
  for (int i = 0; i < n; ++i) sorted[i] = values[i];
  sort(n, sorted);
  for (int i = 1; i <= n; ++i) quantiles[i - 1] = zp((double(i) - 0.5) / double(n));

  OutFile out("rampprob.dat");
  out << text("#_output_divaruvi.exe:_e_normal_probability_plot") << "\n";
  FieldWriter rows(out.buffer());
  for (int i = 0; i < n; ++i) {
    rows.put(' ');
    rows.real(20, 10, sorted[i]);
    rows.put(' ');
    rows.real(20, 10, quantiles[i]);
    rows.put(" \n");
    out.spill();
  }
  out.commit();
}

}  // namespace brelvan
