// rfit against rfit_reference: the same five floats, bit for bit, on ordinary and on hostile
// series.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "regression/search.h"

namespace brelvan {
namespace {

struct Series {
  std::vector<float> t, x, w;
  int n() const { return static_cast<int>(t.size()); }
};

std::uint32_t bits(float v) {
  std::uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

void expect_same(const Series& s, const SrchI& r) {
  float a[5], b[5];
  rfit_reference(s.t.data(), s.x.data(), s.w.data(), s.n(), r, a[0], a[1], a[2], a[3], a[4]);
  rfit(s.t.data(), s.x.data(), s.w.data(), s.n(), r, b[0], b[1], b[2], b[3], b[4]);
  const char* names[5] = {"t1", "x1", "t2", "x2", "ssq"};
  for (int k = 0; k < 5; ++k)
    EXPECT_EQ(bits(b[k]), bits(a[k])) << names[k] << ": fast " << b[k] << ", reference " << a[k]
                                      << " (n " << s.n() << ", rectangle " << r.i1l << " "
                                      << r.i1r << " " << r.i2l << " " << r.i2r << ")";
}

// A rectangle of random index ranges (admissible), or the whole interval.
SrchI random_rectangle(std::mt19937& rng, int n, bool full) {
  if (full) return SrchI{1, n, 1, n};
  std::uniform_int_distribution<int> pos(1, n);
  while (true) {
    int a = pos(rng), b = pos(rng), c = pos(rng), d = pos(rng);
    if (a > b) std::swap(a, b);
    if (c > d) std::swap(c, d);
    const SrchI r{a, b, c, d};
    if (d > a) return r;
  }
}

// Uneven times: gaps drawn from an exponential law, so that some are tiny.
std::vector<float> uneven_times(std::mt19937& rng, int n, float start, float mean_gap) {
  std::exponential_distribution<float> gap(1.0f / mean_gap);
  std::vector<float> t;
  float tk = start;
  for (int k = 0; k < n; ++k) {
    tk += gap(rng) + 1e-3f * mean_gap;
    t.push_back(tk);
  }
  return t;
}

// A ramp between 0.2 and 0.7 of the span, plus Gaussian noise.
Series noisy_ramp(std::mt19937& rng, int n, float x1, float x2, float sigma) {
  Series s;
  s.t = uneven_times(rng, n, 0.0f, 1.0f);
  const float ta = s.t.front() + 0.2f * (s.t.back() - s.t.front());
  const float tb = s.t.front() + 0.7f * (s.t.back() - s.t.front());
  std::normal_distribution<float> noise(0.0f, sigma);
  std::uniform_real_distribution<float> wt(0.2f, 5.0f);
  for (const float t : s.t) {
    const float ramp = t <= ta ? x1 : t >= tb ? x2 : x1 + ((t - ta) * (x2 - x1)) / (tb - ta);
    s.x.push_back(ramp + noise(rng));
    s.w.push_back(wt(rng));
  }
  return s;
}

TEST(FastRfit, MatchesTheReferenceOnRandomSeries) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> small(4, 40);
  for (int trial = 0; trial < 300; ++trial) {
    const int n = trial % 10 == 9 ? 100 + 30 * (trial % 7) : small(rng);
    std::uniform_real_distribution<float> level(-5.0f, 5.0f), sd(0.01f, 3.0f);
    const Series s = noisy_ramp(rng, n, level(rng), level(rng), sd(rng));
    for (int rep = 0; rep < 3; ++rep) expect_same(s, random_rectangle(rng, n, rep == 0));
    if (HasFailure()) return;
  }
}

TEST(FastRfit, MatchesTheReferenceOnAFewHundredPoints) {
  std::mt19937 rng(31);
  for (const int n : {300, 450}) {
    const Series s = noisy_ramp(rng, n, 1.0f, 4.0f, 0.5f);
    expect_same(s, SrchI{1, n, 1, n});
    expect_same(s, random_rectangle(rng, n, false));
  }
}

TEST(FastRfit, MatchesTheReferenceOnHostileSeries) {
  std::mt19937 rng(99);
  struct Case {
    const char* what;
    Series s;
  };
  std::vector<Case> cases;
  // 200 points and more make the search start from a good candidate found beforehand.
  for (const int n : {4, 9, 60, 200}) {
    {  // values exactly on a ramp whose change points are data times
      Series s;
      for (int k = 0; k < n; ++k) s.t.push_back(float(k));
      const float ta = float(n / 4), tb = float(3 * n / 4);
      for (const float t : s.t) {
        s.x.push_back(t <= ta ? 2.0f : t >= tb ? 7.0f : 2.0f + ((t - ta) * 5.0f) / (tb - ta));
        s.w.push_back(1.0f);
      }
      cases.push_back({"noise-free ramp", s});
    }
    {  // one constant value: every candidate fits up to rounding
      Series s;
      s.t = uneven_times(rng, n, 10.0f, 2.0f);
      s.x.assign(n, 3.7f);
      std::uniform_real_distribution<float> wt(0.5f, 2.0f);
      for (int k = 0; k < n; ++k) s.w.push_back(wt(rng));
      cases.push_back({"constant series", s});
    }
    {  // all zero: every candidate has the sum 0 exactly
      Series s;
      s.t = uneven_times(rng, n, 0.0f, 1.0f);
      s.x.assign(n, 0.0f);
      s.w.assign(n, 1.0f);
      cases.push_back({"zero series", s});
    }
    {  // a large offset with tiny noise: the centring must keep the cancellation small
      Series s = noisy_ramp(rng, n, 0.0f, 2e-3f, 1e-3f);
      for (float& x : s.x) x += 1e4f;
      cases.push_back({"offset 1e4, noise 1e-3", s});
    }
    {  // weights over thirty orders of magnitude
      Series s = noisy_ramp(rng, n, -1.0f, 1.0f, 0.3f);
      std::uniform_real_distribution<float> e(-15.0f, 15.0f);
      for (float& w : s.w) w = std::pow(10.0f, e(rng));
      cases.push_back({"weights 1e-15 to 1e15", s});
    }
    {  // times far from zero: the centring of the times matters
      Series s = noisy_ramp(rng, n, 5.0f, 6.0f, 0.2f);
      for (float& t : s.t) t = 1e5f + 0.5f * t;
      cases.push_back({"times near 1e5", s});
    }
    {  // times from 1e-6 to 1e6: no float centre leaves every difference exact
      Series s = noisy_ramp(rng, n, 0.0f, 1.0f, 0.1f);
      for (int k = 0; k < n; ++k) s.t[k] = std::pow(10.0f, -6.0f + 12.0f * k / (n - 1));
      cases.push_back({"times from 1e-6 to 1e6", s});
    }
    {  // equal neighbouring times: candidates with t1 = t2 are not a number
      Series s = noisy_ramp(rng, n, 0.0f, 3.0f, 0.4f);
      for (int k = 1; k < n; k += 3) s.t[k] = s.t[k - 1];
      cases.push_back({"equal neighbouring times", s});
    }
    {  // all times equal: every candidate is not a number
      Series s = noisy_ramp(rng, n, 0.0f, 3.0f, 0.4f);
      s.t.assign(n, 5.0f);
      cases.push_back({"all times equal", s});
    }
    {  // times out of order (outside what the driver gives, still plain arithmetic)
      Series s = noisy_ramp(rng, n, 0.0f, 3.0f, 0.4f);
      std::shuffle(s.t.begin(), s.t.end(), rng);
      cases.push_back({"shuffled times", s});
    }
    {  // weightless points and a clean step: exact ties at several pairs
      Series s;
      for (int k = 0; k < n; ++k) {
        s.t.push_back(float(k));
        s.x.push_back(k < n / 2 ? 0.0f : 1.0f);
        s.w.push_back(k % 3 == 1 ? 0.0f : 1.0f);
      }
      cases.push_back({"step with weightless points", s});
    }
    {  // a series mirrored about its middle: pairs and their mirrors fit alike
      Series s;
      std::uniform_real_distribution<float> v(-1.0f, 1.0f);
      for (int k = 0; k < n; ++k) s.t.push_back(float(k));
      for (int k = 0; k < n; ++k) s.x.push_back(k < (n + 1) / 2 ? v(rng) : s.x[n - 1 - k]);
      s.w.assign(n, 1.0f);
      cases.push_back({"mirrored series", s});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int n = c.s.n();
    expect_same(c.s, SrchI{1, n, 1, n});
    for (int rep = 0; rep < 4; ++rep) expect_same(c.s, random_rectangle(rng, n, false));
  }
}

TEST(FastRfit, MatchesTheReferenceOnWeightsTheScreenCannotUse) {
  // Negative and not-a-number weights, and an inadmissible rectangle.
  std::mt19937 rng(5);
  Series s = noisy_ramp(rng, 20, 0.0f, 1.0f, 0.2f);
  Series negative = s;
  negative.w[4] = -1.0f;
  expect_same(negative, SrchI{1, 20, 1, 20});
  Series nan = s;
  nan.w[7] = std::nanf("");
  expect_same(nan, SrchI{1, 20, 1, 20});
  Series nan_value = s;
  nan_value.x[3] = std::nanf("");
  expect_same(nan_value, SrchI{2, 15, 4, 20});
  expect_same(s, SrchI{5, 4, 1, 20});
}

// Long series, where the reference is affordable only on narrow rectangles: 10^5 points.
TEST(FastRfit, MatchesTheReferenceOnLongSeriesInNarrowRectangles) {
  constexpr int kN = 100000;
  std::mt19937 rng(1234);
  struct Case {
    const char* what;
    Series s;
  };
  std::vector<Case> cases;
  cases.push_back({"noisy ramp", noisy_ramp(rng, kN, 0.0f, 2.0f, 0.5f)});
  {  // every candidate fits up to rounding: the one-pass sums decide nearly everywhere
    Series s = noisy_ramp(rng, kN, 0.0f, 1.0f, 0.1f);
    s.x.assign(kN, 3.7f);
    cases.push_back({"constant series", s});
  }
  {  // pure noise: a flat landscape of sums
    Series s = noisy_ramp(rng, kN, 1.0f, 1.0f, 1.0f);
    cases.push_back({"noise without a ramp", s});
  }
  {  // a large offset and weights over six orders of magnitude
    Series s = noisy_ramp(rng, kN, 0.0f, 0.3f, 0.1f);
    std::uniform_real_distribution<float> e(-3.0f, 3.0f);
    for (float& x : s.x) x += 1e4f;
    for (float& w : s.w) w = std::pow(10.0f, e(rng));
    cases.push_back({"offset 1e4, weights 1e-3 to 1e3", s});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The noisy ramp changes between 0.2 and 0.7 of the span, near these indices.
    const int a = kN / 5, b = 7 * kN / 10;
    const SrchI rects[] = {
        {a - 4, a + 4, b - 4, b + 4},   // around the change points
        {a, a + 10, a, a + 10},         // t1 and t2 ranges overlap
        {1, 6, kN - 5, kN},             // at both ends
        {a - 20, a + 20, b, b},         // a single row
        {kN / 2, kN / 2, kN / 2 + 1, kN / 2 + 30},  // a single column, neighbouring times
    };
    for (const SrchI& r : rects) expect_same(c.s, r);
  }
}

// The record the program is asked to take at its longest: times 1 .. n, each a float exactly,
// a ramp of `length` points in the middle and Gaussian noise of sd, weights 1 / sd^2.
Series short_ramp(std::mt19937& rng, int n, int length, float sd) {
  Series s;
  s.t.resize(n), s.x.resize(n), s.w.assign(n, 1.0f / (sd * sd));
  std::normal_distribution<float> noise(0.0f, sd);
  const int a = n / 2 - length / 2, b = a + length;
  for (int k = 1; k <= n; ++k) {
    s.t[k - 1] = float(k);
    s.x[k - 1] = (k <= a ? 0.0f : k >= b ? 2.0f : 2.0f * float(k - a) / float(length)) + noise(rng);
  }
  return s;
}

// 10^7 points, narrow rectangles where the reference is still affordable (about a second for
// 25 candidates): the prefix sums, the head start's first walk and the marks of the partial
// sums all span ten million points here. A slow test.
TEST(FastRfit, MatchesTheReferenceOnTenMillionPointsInNarrowRectangles) {
  constexpr int kN = 10000000;
  std::mt19937 rng(2027);
  Series s = short_ramp(rng, kN, 20, 0.3f);
  const int a = kN / 2 - 10, b = kN / 2 + 10;
  const SrchI rects[] = {
      {a - 2, a + 2, b - 2, b + 2},      // around the change points
      {a, a + 4, a + 2, a + 6},          // t1 and t2 ranges overlap
      {1, 3, kN - 2, kN},                // at both ends: one segment spans the record
      {a - 12, a + 12, b, b},            // a single row
  };
  for (const SrchI& r : rects) expect_same(s, r);
}

TEST(FastRfit, DecidesAlmostEveryCandidateWithoutItsOnePassSumAtEveryLength) {
  // A ramp as the benchmark draws it and a 101 x 101 rectangle around the change points: the
  // screen must leave at most 1 % of the candidates to the one-pass sum at every length (its
  // bounds widen with n while the sums of neighbouring candidates draw closer), yet the final
  // best always takes one. The reference checks a 41 x 41 rectangle where it is affordable.
  constexpr long long kMaxShare = 100;  // at most one candidate in kMaxShare
  for (const int n : {1000, 10000, 100000, 1000000}) {
    SCOPED_TRACE(n);
    std::mt19937 rng(77);
    Series s;
    std::uniform_real_distribution<float> gap(0.5f, 1.5f);
    std::normal_distribution<float> noise(0.0f, 0.5f);
    float t = 0.0f;
    for (int k = 0; k < n; ++k) s.t.push_back(t += gap(rng));
    const float ta = 0.35f * t, tb = 0.6f * t;
    int ia = 0, ib = 0;
    for (int k = 0; k < n; ++k) {
      const float tk = s.t[k];
      if (tk <= ta) ia = k + 1;
      if (tk <= tb) ib = k + 1;
      s.x.push_back((tk <= ta ? 0.0f : tk >= tb ? 2.0f : 2.0f * (tk - ta) / (tb - ta)) +
                    noise(rng));
      s.w.push_back(4.0f);
    }
    const SrchI r{ia - 50, ia + 50, ib - 50, ib + 50};
    float out[5];
    SearchStats stats;
    rfit(s.t.data(), s.x.data(), s.w.data(), n, r, out[0], out[1], out[2], out[3], out[4],
         &stats);
    EXPECT_EQ(stats.candidates, 101LL * 101LL);
    EXPECT_GE(stats.one_pass, 1);
    EXPECT_LE(stats.one_pass * kMaxShare, stats.candidates);
    if (n <= 100000) expect_same(s, SrchI{ia - 20, ia + 20, ib - 20, ib + 20});
  }
  // A ramp only 20 points long on times 1 .. n and a 101 x 101 rectangle around it: the middle
  // segments lie millions of time units from the record's ends, which the bounds of their sums
  // must not feel (centred at the record's mean, 8 % of the candidates took the one-pass sum
  // at 10^6 and all of them at 10^7).
  for (const int n : {100000, 1000000, 10000000}) {
    SCOPED_TRACE(n);
    std::mt19937 rng(5);
    const Series s = short_ramp(rng, n, 20, 0.3f);
    const int a = n / 2 - 10, b = n / 2 + 10;
    const SrchI r{a - 50, a + 50, b - 50, b + 50};
    float out[5];
    SearchStats stats;
    rfit(s.t.data(), s.x.data(), s.w.data(), n, r, out[0], out[1], out[2], out[3], out[4],
         &stats);
    EXPECT_GE(stats.one_pass, 1);
    EXPECT_LE(stats.one_pass * kMaxShare, stats.candidates);
    if (n <= 100000) expect_same(s, SrchI{a - 20, a + 20, b - 20, b + 20});
  }
}

}  // namespace
}  // namespace brelvan
