#include "bootstrap/resample.h"

#include <cmath>
#include <cstdint>

namespace brelvan {

namespace {

constexpr double kModulus = 2147483647.0;
constexpr double kMultiplier = 16807.0;
constexpr std::uint64_t kModulusInt = 2147483647u;
constexpr std::uint64_t kMultiplierInt = 16807u;

// One draw turned into an index in 1..m: the uniform number is first rounded to float, and the
// product with m is exact in double for every m below 2^29 (a float has 24 significant bits).
// A float that rounded up to 1 would give m + 1; it is taken as m.
int draw_index(Ran7no& gen, int m) {
  double u = 0.0;
  ran7(gen, u);
  const float v = static_cast<float>(u);
  int index = static_cast<int>(static_cast<double>(v) * static_cast<double>(m)) + 1;
  if (index > m) index = m;
  return index;
}

}  // namespace

void ran7(Ran7no& gen, double& u) {
  // 16807 * state < 2^46 and the quotient is never within rounding distance of a whole number
  // (state is not a multiple of the modulus), so floor and both products are exact.
  const double product = kMultiplier * gen.state;
  gen.state = product - std::floor(product / kModulus) * kModulus;
  u = gen.state / kModulus;
}

void ran7_jump(Ran7no& gen, long long steps) {
  // 16807^(2^31 - 2) = 1 modulo the prime 2^31 - 1, so the exponent reduces modulo 2^31 - 2.
  const long long period = static_cast<long long>(kModulusInt - 1);
  long long e = steps % period;
  if (e < 0) e += period;
  std::uint64_t factor = 1;
  std::uint64_t base = kMultiplierInt;
  // Both operands stay below 2^31, so every product fits in 62 bits.
  for (auto k = static_cast<std::uint64_t>(e); k != 0; k >>= 1) {
    if (k & 1u) factor = factor * base % kModulusInt;
    base = base * base % kModulusInt;
  }
  const auto state = static_cast<std::uint64_t>(gen.state);
  gen.state = static_cast<double>(state * factor % kModulusInt);
}

void bootm(const float* xfit, const float* s, const float* r, int* iboot, int n, int l,
           float* xstar, Ran7no& gen) {
  if (n <= 0) return;
  if (l < 1) l = 1;
  if (l > n) l = n;
  // With l = 1 this is the ordinary bootstrap: K = n and every draw fills one position.
  const int k = n - l + 1;
  int pos = 0;  // next position to fill, 0-based
  int draws = 0;
  while (pos < n) {
    const int start = draw_index(gen, k);
    ++draws;
    for (int j = 0; j < l && pos < n; ++j, ++pos) {
      const int index = start + j;  // 1-based residual index
      if (iboot != nullptr) iboot[pos] = index;
      const double noise = static_cast<double>(s[pos]) * static_cast<double>(r[index - 1]);
      xstar[pos] = static_cast<float>(static_cast<double>(xfit[pos]) + noise);
    }
  }
  // The draws a covered series no longer needs, in one jump instead of one by one.
  ran7_jump(gen, n - draws);
}

int block_length(const float* treg, int nreg, double tau) {
  if (nreg < 2) return 1;
  if (!(tau > 0.0)) return 1;  // zero, negative, the failure mark and not-a-number
  const int longest = nreg - 1;
  const float d = std::fabs(treg[nreg - 1] - treg[0]) / static_cast<float>(nreg - 1);
  const float phi = static_cast<float>(std::exp(-static_cast<double>(d) / tau));
  const float ratio = 2.4494898f * phi / (1.0f - phi * phi);
  const float length = std::round(std::pow(ratio, 0.6666667f) *
                                  std::pow(static_cast<float>(nreg), 0.33333334f));
  // Compare in float before converting: an infinite or huge length has no int value.
  if (std::isnan(length)) return 1;
  if (length > static_cast<float>(longest)) return longest;
  if (length < 1.0f) return 1;
  return static_cast<int>(length);
}

}  // namespace brelvan
