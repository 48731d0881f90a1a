#pragma once

namespace brelvan {

// Approximate standard normal quantile; prints " domain error in function zp" for p outside (0,1).
float zp(double p);
// Sorted copy and quantiles zp((i - 0.5)/n); writes rampprob.dat.
void probpl(const float* values, float* sorted, float* quantiles, int n);

}  // namespace brelvan
