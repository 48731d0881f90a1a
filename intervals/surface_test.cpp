// The candidates of the surface from the design's table of pair terms against those computed
// pair by pair: the same bits, the same pairs left out, the same order.
#include "intervals/surface.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <tuple>
#include <vector>

#include "intervals/simulate.h"

namespace brelvan::calibration {
namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Times with uneven gaps (and two equal ones, whose pairs have a singular normal matrix when
// nothing lies between them), weights that vary, values of a noisy ramp.
struct Problem {
  std::vector<float> t, w;
  std::vector<double> x;
};

Problem problem(int n, double t0) {
  Problem p;
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> gap(0.5, 1.5), noise(-0.4, 0.4);
  double tk = t0;
  for (int k = 0; k < n; ++k) {
    tk += gap(rng);
    p.t.push_back(float(tk));
    p.w.push_back(k % 4 == 0 ? 9.0f : k % 4 == 1 ? 1.0f : 0.3f);
    p.x.push_back((k < n / 3 ? 2.0 : k > n / 2 ? 5.0 : 2.0 + 3.0 * (k - n / 3) / (n / 6.0)) +
                  noise(rng));
  }
  return p;
}

TEST(PairTerms, GiveEveryCandidateTheBitsOfTheCandidateComputedPairByPair) {
  // A rectangle whose windows overlap (pairs with j = i + 1), and one whose windows are apart;
  // times near 0 and far from it (the design centres them).
  for (const double t0 : {0.0, 3e4}) {
    for (const SrchI r : {SrchI{40, 90, 60, 120}, SrchI{10, 30, 140, 170}}) {
      SCOPED_TRACE(testing::Message() << "t0 " << t0 << ", i " << r.i1l << ".." << r.i1r
                                      << ", j " << r.i2l << ".." << r.i2r);
      const Problem p = problem(180, t0);
      const Design with = make_design(p.t.data(), p.w.data(), 180, r);
      ASSERT_NE(with.pairs, nullptr);
      Design without = with;
      without.pairs = nullptr;
      Values v;
      load_values(with, p.x.data(), v);
      std::vector<std::tuple<int, int, Candidate>> a, b;
      for_each_candidate(with, v, [&](int i, int j, const Candidate& c) { a.emplace_back(i, j, c); });
      for_each_candidate(without, v,
                         [&](int i, int j, const Candidate& c) { b.emplace_back(i, j, c); });
      ASSERT_EQ(a.size(), b.size());
      ASSERT_GT(a.size(), 600u);
      for (std::size_t k = 0; k < a.size(); ++k) {
        const auto& [i, j, c] = a[k];
        const auto& [i0, j0, c0] = b[k];
        ASSERT_EQ(i, i0);
        ASSERT_EQ(j, j0);
        EXPECT_TRUE(same_bits(c.S, c0.S) && same_bits(c.x1, c0.x1) && same_bits(c.x2, c0.x2) &&
                    same_bits(c.v11, c0.v11) && same_bits(c.v22, c0.v22))
            << "pair (" << i << ", " << j << ")";
      }
    }
  }
}

TEST(PairTerms, LeaveOutThePairsWhoseLevelsCannotBeSolved) {
  // Three equal times: a pair of two of them with nothing between has no ramp to fit.
  Problem p = problem(60, 0.0);
  p.t[21] = p.t[20];
  p.t[22] = p.t[20];
  const SrchI r{15, 30, 16, 40};
  const Design d = make_design(p.t.data(), p.w.data(), 60, r);
  ASSERT_NE(d.pairs, nullptr);
  Design without = d;
  without.pairs = nullptr;
  Values v;
  load_values(d, p.x.data(), v);
  int with_count = 0, without_count = 0;
  bool pair_kept = false;
  for_each_candidate(d, v, [&](int i, int j, const Candidate&) {
    ++with_count;
    pair_kept = pair_kept || (i == 21 && j == 22);
  });
  for_each_candidate(without, v, [&](int, int, const Candidate&) { ++without_count; });
  EXPECT_EQ(with_count, without_count);
  EXPECT_FALSE(pair_kept);
}

TEST(PairTerms, GiveTheSimulatedSeriesTheStatisticsOfTheCandidateByCandidatePass) {
  // The row-by-row minima of the table against the pass that tests every candidate, on series
  // drawn around a ramp with jittered change points (truths between data times, so that every
  // side of every parameter is reached), a window pair that overlaps and one apart.
  for (const SrchI r : {SrchI{40, 90, 60, 120}, SrchI{50, 70, 100, 130}}) {
    SCOPED_TRACE(testing::Message() << "i " << r.i1l << ".." << r.i1r << ", j " << r.i2l
                                    << ".." << r.i2r);
    const Problem p = problem(180, 0.0);
    Design with = make_design(p.t.data(), p.w.data(), 180, r);
    with.restricted = true;
    ASSERT_NE(with.pairs, nullptr);
    Design without = with;
    without.pairs = nullptr;
    const int i_c = (r.i1l + r.i1r) / 2, j_c = (r.i2l + r.i2r) / 2;
    const Ramp centre{with.t[i_c - 1], 2.0, with.t[j_c - 1], 5.0};
    Scratch a, b;
    for (std::uint64_t k = 0; k < 40; ++k) {
      Stream ra(7, k), rb(7, k);
      double sa[kParams], ea[kParams], sb[kParams], eb[kParams];
      simulate_statistics(with, centre, i_c, j_c, 0.4, 2.0, true, ra, a, sa, ea);
      simulate_statistics(without, centre, i_c, j_c, 0.4, 2.0, true, rb, b, sb, eb);
      for (int q = 0; q < kParams; ++q)
        EXPECT_TRUE(same_bits(sa[q], sb[q]) && same_bits(ea[q], eb[q]))
            << "series " << k << ", parameter " << q << ": " << sa[q] << " against " << sb[q];
    }
  }
}

TEST(PairTerms, AreNotKeptForARectangleOfMoreThanTheirCap) {
  const int n = 2100;  // 1025 x 1025 pairs, a little above 2^20
  std::vector<float> t(n), w(n, 1.0f);
  for (int k = 0; k < n; ++k) t[k] = float(k);
  EXPECT_EQ(make_design(t.data(), w.data(), n, SrchI{1, 1025, 1026, 2050}).pairs, nullptr);
  EXPECT_NE(make_design(t.data(), w.data(), n, SrchI{1, 1000, 1026, 2050}).pairs, nullptr);
}

}  // namespace
}  // namespace brelvan::calibration
