#pragma once

namespace brelvan {

using Objective = double (*)(double a, const double* t, const double* x, int n);

// AR(1) objective for unevenly spaced times.
double skl(double a, const double* t, const double* x, int n);
// Brent's minimiser over the bracket [min(c1,c3), max(c1,c3)] starting at c2; returns f at xmin.
double brent(double c1, double c2, double c3, Objective f, double tol, double& xmin,
             const double* t, const double* x, int n);
// AR(1) coefficient a and persistence time tau of x at times t; wt, wx: work arrays of n.
// tau = -999.999 marks no persistence. threads > 1 forms the objective's terms of a long series
// on that many threads (with n more doubles of work space); the results are the same bits for
// every count.
void rhoest(const float* t, const float* x, int n, double& a, double& tau, double* wt, double* wx,
            int threads = 1);

}  // namespace brelvan
