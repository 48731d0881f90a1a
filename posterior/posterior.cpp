#include "posterior/posterior.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "posterior/marginal.h"
#include "posterior/student.h"

namespace brelvan::posterior {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kLimits[5] = {0.5, 0.05, 0.95, 0.025, 0.975};

// A running log of a sum of exponentials, in a fixed order: the largest term seen is factored
// out, so that no term overflows and the largest never underflows.
struct LogSum {
  double top = -kInf, scaled = 0.0;
  void add(double l) {
    if (!(l > -kInf)) return;
    if (l > top) {
      scaled = scaled * std::exp(top - l) + 1.0;
      top = l;
    } else {
      scaled += std::exp(l - top);
    }
  }
  double value() const { return top > -kInf ? top + std::log(scaled) : -kInf; }
};

// Prior widths of the cells of positions lo..hi (1-based) of the times t, as in ramp_posterior:
// a range of one time has the width 1.
std::vector<double> cell_widths(const std::vector<TimeCell>& cells) {
  std::vector<double> w(cells.size(), 1.0);
  if (cells.size() == 1) return w;
  for (std::size_t k = 0; k < cells.size(); ++k) w[k] = cells[k].right - cells[k].left;
  return w;
}


Quantiles no_quantiles() { return {kNaN, kNaN, kNaN, kNaN, kNaN}; }

// The levels' mixture: components (pair, tau) by mass, ordered by bins of e-fold mass.
constexpr int kMassBins = 768;  // bin b holds relative masses in (e^-(b+1), e^-b]; the last all below
constexpr long long kBlock = 2048;  // components evaluated for every target in turn
constexpr int kStages = 3;      // nested subsets of the heaviest components, the last all kept
constexpr double kStageDropped[kStages - 1] = {1e-2, 1e-4};  // mass the first stages leave out
// A step below this share of the mean scale ends a stage: no more precision than the mass the
// stage leaves out allows (the last stage ends only by its test).
constexpr double kStageStep[kStages] = {1e-2, 1e-4, 0.0};

// One component of the levels' mixture: its mass relative to the whole, the levels and the
// reciprocals of their scales.
struct Component {
  double w, m1, r1, m2, r2;
};

// The components kept from the first pass (log mass unnormalised, levels, scales), when active.
struct Store {
  bool active = false;
  std::vector<double> l, x1, r1, x2, r2;
  std::vector<std::uint16_t> tau;  // the index of its persistence time
};

// Two doubles side by side, the operations lane by lane: each lane's results are those of the
// same scalar operations in the same order (IEEE arithmetic, no contraction), on any machine;
// where the machine has two-double registers the compiler uses them.
typedef double Pair2 __attribute__((vector_size(16)));
typedef long long Bits2 __attribute__((vector_size(16)));

// The standard t law of the levels (n - 2 degrees of freedom) for many evaluations: above
// kClosedFormDegrees the Student table's quintic Hermite cells as polynomials in the fraction
// of the cell (Estrin's scheme), the same interpolant to rounding; below, the closed form.
class LevelLaw {
 public:
  explicit LevelLaw(int nu) : s_(make_student(nu)) {
    if (s_.tail.empty()) return;
    const double h = 1.0 / 128.0;
    const std::size_t cells = s_.tail.size() - 1;
    c_.assign(8 * (cells + 1), 0.0);  // and a zero cell beyond the end
    for (std::size_t m = 0; m < cells; ++m) {
      const double F0 = s_.tail[m], D0 = h * s_.dtail[m], E0 = h * h * s_.ddtail[m];
      const double F1 = s_.tail[m + 1], D1 = h * s_.dtail[m + 1], E1 = h * h * s_.ddtail[m + 1];
      double* c = c_.data() + 8 * m;
      c[0] = F0;
      c[1] = D0;
      c[2] = 0.5 * E0;
      c[3] = -10.0 * F0 - 6.0 * D0 - 1.5 * E0 + 10.0 * F1 - 4.0 * D1 + 0.5 * E1;
      c[4] = 15.0 * F0 + 8.0 * D0 + 1.5 * E0 - 15.0 * F1 + 7.0 * D1 - E1;
      c[5] = -6.0 * F0 - 3.0 * D0 - 0.5 * E0 + 6.0 * F1 - 3.0 * D1 + 0.5 * E1;
    }
  }
  const Student& student() const { return s_; }
  // P(T <= z), absolute error about 1e-16 (closed form: 1e-15).
  [[gnu::always_inline]] double cdf(double z) const {
    if (c_.empty()) return student_cdf_closed_form(s_.nu, z);
    // Without branches on z: |z| >= kTableEnd reads the zero cell past the table's end.
    const double a = std::min(std::fabs(z), kTableEnd);
    const int m = int(a * 128.0);
    const double u = a * 128.0 - m;
    const double* c = c_.data() + 8 * m;
    const double u2 = u * u;  // Estrin's scheme: shorter chains than Horner's
    const double q = (c[0] + u * c[1]) + u2 * ((c[2] + u * c[3]) + u2 * (c[4] + u * c[5]));
    return 0.5 + std::copysign(1.0, z) * (0.5 - q);
  }
  // The distribution function, the density and its slope at z.
  [[gnu::always_inline]] void eval(double z, double& cdf, double& density, double& slope) const {
    if (c_.empty()) {
      cdf = student_cdf_closed_form(s_.nu, z);
      density = student_density(s_, z);
      slope = -density * (s_.nu + 1.0) * z / (s_.nu + z * z);
      return;
    }
    const double a = std::min(std::fabs(z), kTableEnd);
    const int m = int(a * 128.0);
    const double u = a * 128.0 - m;
    const double* c = c_.data() + 8 * m;
    const double u2 = u * u;
    const double q = (c[0] + u * c[1]) + u2 * ((c[2] + u * c[3]) + u2 * (c[4] + u * c[5]));
    const double dq = (c[1] + u * (2.0 * c[2])) + u2 * ((3.0 * c[3] + u * (4.0 * c[4])) + u2 * (5.0 * c[5]));
    const double ddq = (2.0 * c[2] + u * (6.0 * c[3])) + u2 * (12.0 * c[4] + u * (20.0 * c[5]));
    const double sign = std::copysign(1.0, z);
    cdf = 0.5 + sign * (0.5 - q);
    density = -128.0 * dq;
    slope = -16384.0 * sign * ddq;
  }
  // eval for two points at once, each lane's results the bits of eval on that lane's z.
  [[gnu::always_inline]] void eval2(Pair2 z, Pair2& cdf, Pair2& density, Pair2& slope) const {
    if (c_.empty()) {
      for (int l = 0; l < 2; ++l) {
        double c, d, e;
        eval(z[l], c, d, e);
        cdf[l] = c, density[l] = d, slope[l] = e;
      }
      return;
    }
    const Bits2 sign_bit = {std::numeric_limits<long long>::min(),
                            std::numeric_limits<long long>::min()};
    const Bits2 zb = (Bits2)z;
    Pair2 a = (Pair2)(zb & ~sign_bit);  // |z|
    a = a < kTableEnd ? a : Pair2{kTableEnd, kTableEnd};
    const Pair2 scaled = a * 128.0;
    const int m0 = int(scaled[0]), m1 = int(scaled[1]);
    const Pair2 u = scaled - Pair2{double(m0), double(m1)};
    const double* c = c_.data() + 8 * m0;
    const double* d = c_.data() + 8 * m1;
    const Pair2 c0 = {c[0], d[0]}, c1 = {c[1], d[1]}, c2 = {c[2], d[2]}, c3 = {c[3], d[3]},
                c4 = {c[4], d[4]}, c5 = {c[5], d[5]};
    const Pair2 u2 = u * u;
    const Pair2 q = (c0 + u * c1) + u2 * ((c2 + u * c3) + u2 * (c4 + u * c5));
    const Pair2 dq = (c1 + u * (2.0 * c2)) + u2 * ((3.0 * c3 + u * (4.0 * c4)) + u2 * (5.0 * c5));
    const Pair2 ddq = (2.0 * c2 + u * (6.0 * c3)) + u2 * (12.0 * c4 + u * (20.0 * c5));
    const Bits2 one = (Bits2)Pair2{1.0, 1.0};
    const Pair2 sign = (Pair2)((zb & sign_bit) | one);  // copysign(1, z)
    cdf = 0.5 + sign * (0.5 - q);
    density = -128.0 * dq;
    slope = -16384.0 * sign * ddq;
  }

 private:
  Student s_;
  std::vector<double> c_;  // six coefficients per cell of h = 1/128, padded to eight
};

}  // namespace

Quantiles cell_quantiles(const std::vector<TimeCell>& cells, const std::vector<double>& mass) {
  double total = 0.0;
  for (const double m : mass) total += m;
  double q[5];
  for (int k = 0; k < 5; ++k) {
    const double target = kLimits[k] * total;
    double cum = 0.0;
    q[k] = kNaN;
    for (std::size_t c = 0; c < cells.size(); ++c) {
      if (!(mass[c] > 0.0)) continue;
      if (cum + mass[c] >= target) {
        const double share = std::clamp((target - cum) / mass[c], 0.0, 1.0);
        const double width = cells[c].right - cells[c].left;
        q[k] = std::min(cells[c].left + share * width, cells[c].right);
        break;
      }
      cum += mass[c];
      q[k] = cells[c].right;  // reached only by rounding: the last cell of mass
    }
  }
  return {q[0], q[1], q[2], q[3], q[4]};
}

// The law of U + V summed over pairs, U uniform on [u0, u1] and V on [v0, v1] for each pair
// (independent, with the pair's mass): the duration is -t1 + t2, the midpoint t1 / 2 + t2 / 2.
// Each pair's law is a trapezoid: its density a sum of ramps starting at the four corners
// u0 + v0 (+), u1 + v0 (-), u0 + v1 (-), u1 + v1 (+), each of slope mass / (wu wv); when one
// width is 0 the law is uniform (two steps of the density), when both are, one value. Every
// pair has the same kind, as a width is 0 only for a range of one time.
void UniformSums::at(double x, double& F, double& f, double& s) const {
  F = f = s = 0.0;
  for (std::size_t p = 0; p < mass.size(); ++p) {
    const double m = mass[p], k1 = u0[p] + v0[p];
    if (x < k1) continue;
    if (kind == point) {
      F += m;
      continue;
    }
    const double k4 = u1[p] + v1[p];
    if (x >= k4) {
      F += m;
      continue;
    }
    if (kind == uniform) {
      const double c = m / (k4 - k1);
      F += c * (x - k1);
      f += c;
      continue;
    }
    const double c = m / ((u1[p] - u0[p]) * (v1[p] - v0[p]));
    const double k2 = u1[p] + v0[p], k3 = u0[p] + v1[p];
    const double y1 = x - k1;
    double pF = y1 * y1, pf = y1, ps = 1.0;
    if (x >= k2) {
      const double y = x - k2;
      pF -= y * y, pf -= y, ps -= 1.0;
    }
    if (x >= k3) {
      const double y = x - k3;
      pF -= y * y, pf -= y, ps -= 1.0;
    }
    F += 0.5 * c * pF;
    f += c * pf;
    s += c * ps;
  }
}


Quantiles UniformSums::quantiles() const {
  std::vector<Corner> corners;
  corners.reserve(mass.size() * (kind == trapezoid ? 4 : kind == uniform ? 2 : 1));
  for (std::size_t p = 0; p < mass.size(); ++p) {
    const double m = mass[p], k1 = u0[p] + v0[p], k4 = u1[p] + v1[p];
    if (kind == point) {
      corners.push_back({k1, m});
    } else if (kind == uniform) {
      const double c = m / (k4 - k1);
      corners.push_back({k1, c});
      corners.push_back({k4, -c});
    } else {
      const double c = m / ((u1[p] - u0[p]) * (v1[p] - v0[p]));
      corners.push_back({k1, c});
      corners.push_back({u1[p] + v0[p], -c});
      corners.push_back({u0[p] + v1[p], -c});
      corners.push_back({k4, c});
    }
  }
  return quantiles(std::move(corners));
}

Quantiles UniformSums::quantiles(std::vector<Corner> corners) const {
  double total = 0.0;
  for (const double m : mass) total += m;
  // A total order (equal corners are interchangeable), so any sort gives the same sums.
  std::sort(corners.begin(), corners.end(), [](const Corner& a, const Corner& b) {
    return a.pos < b.pos || (a.pos == b.pos && a.coef < b.coef);
  });
  constexpr int order[5] = {3, 1, 0, 2, 4};  // kLimits ascending
  double q[5] = {kNaN, kNaN, kNaN, kNaN, kNaN};
  double F = 0.0, f = 0.0, s = 0.0;
  int next = 0;
  std::size_t e = 0;
  while (e < corners.size() && next < 5) {
    const double x0 = corners[e].pos;
    for (; e < corners.size() && corners[e].pos == x0; ++e) {
      if (kind == point) F += corners[e].coef;
      else if (kind == uniform) f += corners[e].coef;
      else s += corners[e].coef;
    }
    const bool last = e == corners.size();
    const double dx = last ? 0.0 : corners[e].pos - x0;
    const double F1 = F + dx * (f + 0.5 * s * dx);
    while (next < 5 && (last || F1 >= kLimits[order[next]] * total)) {
      const double target = kLimits[order[next]] * total;
      double F0, f0, s0;
      at(x0, F0, f0, s0);
      double u = 0.0;
      if (F0 < target) {
        const double r = target - F0, disc = f0 * f0 + 2.0 * s0 * r;
        const double denominator = f0 + std::sqrt(std::max(disc, 0.0));
        u = denominator > 0.0 ? std::min(2.0 * r / denominator, dx) : dx;
      }
      q[order[next++]] = x0 + u;
    }
    F = F1;
    f += s * dx;
  }
  return {q[0], q[1], q[2], q[3], q[4]};
}

std::vector<TimeCell> time_cells(const double* t, int count) {
  std::vector<TimeCell> cells(std::size_t(count), TimeCell{0.0, 0.0});
  for (int k = 0; k < count; ++k) {
    cells[k].left = k == 0 ? t[0] : 0.5 * (t[k - 1] + t[k]);
    cells[k].right = k + 1 == count ? t[k] : 0.5 * (t[k] + t[k + 1]);
  }
  return cells;
}

const char* posterior_input_fault(const float* treg, const float* xreg, const float* wreg,
                                  int nreg, const SrchI& r, const TauChoice& tau) {
  if (nreg < 3) return "fewer than three points";
  for (int k = 0; k < nreg; ++k) {
    if (!std::isfinite(treg[k]) || !std::isfinite(xreg[k])) return "a time or value not finite";
    if (!(wreg[k] > 0.0f) || !std::isfinite(wreg[k])) return "a weight not positive and finite";
    if (k > 0 && !(treg[k] > treg[k - 1])) return "times not strictly increasing";
  }
  if (r.i1l < 1 || r.i1l > r.i1r || r.i1r > nreg || r.i2l < 1 || r.i2l > r.i2r || r.i2r > nreg)
    return "rectangle outside the series";
  if (r.i1l >= r.i2r) return "rectangle without a pair i < j";
  if (!tau.integrate && !(tau.fixed >= 0.0 && std::isfinite(tau.fixed)))
    return "persistence time negative or not finite";
  if (tau.integrate && (tau.count < 1 || !(tau.lo > 0.0) || !(tau.lo <= tau.hi) ||
                        !std::isfinite(tau.hi)))
    return "persistence grid empty or not increasing";
  return nullptr;
}

Posterior ramp_posterior(const float* treg, const float* xreg, const float* wreg, int nreg,
                         const SrchI& r, const TauChoice& tau, std::vector<PairWeight>* grid,
                         const LevelOptions& levels) {
  Posterior out;
  const int n = nreg;
  std::vector<double> t(treg, treg + n), x(xreg, xreg + n), w(wreg, wreg + n);
  const double spacing = (t[n - 1] - t[0]) / (n - 1);

  // The persistence times and their log priors.
  std::vector<double> log_prior_tau;
  if (!tau.integrate) {
    out.taus = {tau.fixed};
    log_prior_tau = {0.0};
  } else {
    const int g = tau.count + (tau.with_white ? 1 : 0);
    if (tau.with_white) out.taus.push_back(0.0);
    const double a = std::log(tau.lo), b = std::log(tau.hi);
    for (int k = 0; k < tau.count; ++k)
      out.taus.push_back(spacing *
                         std::exp(tau.count == 1 ? a : a + (b - a) * k / (tau.count - 1.0)));
    log_prior_tau.assign(g, -std::log(double(g)));
  }
  const int G = int(out.taus.size());
  std::vector<Whitened> white(G);
  for (int g = 0; g < G; ++g) whiten(t.data(), x.data(), w.data(), n, r, out.taus[g], white[g]);

  const std::vector<TimeCell> c1 = time_cells(t.data() + r.i1l - 1, r.i1r - r.i1l + 1);
  const std::vector<TimeCell> c2 = time_cells(t.data() + r.i2l - 1, r.i2r - r.i2l + 1);
  const std::vector<double> w1 = cell_widths(c1), w2 = cell_widths(c2);
  const auto near_edge = [&](int pos, int lo, int hi) {
    return t[pos - 1] - t[lo - 1] <= spacing || t[hi - 1] - t[pos - 1] <= spacing;
  };

  // First pass: every pair's log weight over tau, the total and the per-tau totals.
  std::vector<double> pair_log;  // unnormalised, pairs in order
  LogSum total;
  std::vector<LogSum> per_tau(G);
  double prior_total = 0.0, prior_edge = 0.0;
  PairFit f;
  long long pair_count = 0;
  for (int i = r.i1l; i <= r.i1r; ++i) pair_count += std::max(0, r.i2r - std::max(i + 1, r.i2l) + 1);
  Store store;
  store.active = levels.compute && G <= 65536 &&
                 pair_count * G <= std::min<long long>(levels.store_cap, 1LL << 32);
  if (store.active) {
    for (auto* v : {&store.l, &store.x1, &store.r1, &store.x2, &store.r2})
      v->reserve(std::size_t(pair_count * G));
    store.tau.reserve(std::size_t(pair_count * G));
  }
  for (int i = r.i1l; i <= r.i1r; ++i) {
    for (int j = std::max(i + 1, r.i2l); j <= r.i2r; ++j) {
      const double prior = w1[i - r.i1l] * w2[j - r.i2l];
      prior_total += prior;
      if (near_edge(i, r.i1l, r.i1r) || near_edge(j, r.i2l, r.i2r)) prior_edge += prior;
      const double log_prior = std::log(prior);
      LogSum pair;
      for (int g = 0; g < G; ++g) {
        if (!fit_pair(white[g], i, j, f)) {
          ++out.degenerate;
          continue;
        }
        const double l = log_prior + log_prior_tau[g] + f.log_evidence;
        pair.add(l);
        if (!store.active) per_tau[g].add(l);  // else from the stored masses, for free
        if (store.active) {  // the scales, inverted once L is known
          store.tau.push_back(std::uint16_t(g));
          store.l.push_back(l);
          store.x1.push_back(f.x1);
          store.r1.push_back(f.s1);
          store.x2.push_back(f.x2);
          store.r2.push_back(f.s2);
        }
      }
      pair_log.push_back(pair.value());
      total.add(pair_log.back());
    }
  }
  const double L = total.value();
  out.prior_edge_mass = prior_edge / prior_total;
  out.t1_mass.assign(r.i1r - r.i1l + 1, 0.0);
  out.t2_mass.assign(r.i2r - r.i2l + 1, 0.0);
  out.tau_mass.assign(G, 0.0);
  if (grid) grid->clear();
  out.valid = L > -kInf && L < kInf;
  if (!out.valid) {
    out.t1 = out.t2 = out.duration = out.midpoint = out.x1 = out.x2 = no_quantiles();
    out.edge_mass_t1 = out.edge_mass_t2 = out.edge_mass = out.log_evidence = kNaN;
    if (grid)
      for (int i = r.i1l, p = 0; i <= r.i1r; ++i)
        for (int j = std::max(i + 1, r.i2l); j <= r.i2r; ++j, ++p) grid->push_back({i, j, kNaN});
    return out;
  }
  out.log_evidence = L - std::log(prior_total);
  if (!store.active)
    for (int g = 0; g < G; ++g) out.tau_mass[g] = std::exp(per_tau[g].value() - L);

  // The time summaries from the pairs' probabilities, each spread over its joint cell.
  UniformSums duration, midpoint;
  duration.kind = midpoint.kind =
      c1.size() == 1 && c2.size() == 1 ? UniformSums::point
      : c1.size() == 1 || c2.size() == 1 ? UniformSums::uniform
                                         : UniformSums::trapezoid;
  for (auto* law : {&duration, &midpoint})
    for (auto* v : {&law->u0, &law->u1, &law->v0, &law->v1, &law->mass}) v->reserve(pair_log.size());
  {
    std::size_t p = 0;
    for (int i = r.i1l; i <= r.i1r; ++i) {
      for (int j = std::max(i + 1, r.i2l); j <= r.i2r; ++j, ++p) {
        const double lp = pair_log[p] - L, mass = std::exp(lp);
        if (grid) grid->push_back({i, j, lp});
        out.t1_mass[i - r.i1l] += mass;
        out.t2_mass[j - r.i2l] += mass;
        const bool e1 = near_edge(i, r.i1l, r.i1r), e2 = near_edge(j, r.i2l, r.i2r);
        if (e1) out.edge_mass_t1 += mass;
        if (e2) out.edge_mass_t2 += mass;
        if (e1 || e2) out.edge_mass += mass;
        if (!(mass > 0.0)) continue;
        const TimeCell a = c1[i - r.i1l], b = c2[j - r.i2l];
        duration.u0.push_back(-a.right), duration.u1.push_back(-a.left);
        duration.v0.push_back(b.left), duration.v1.push_back(b.right);
        duration.mass.push_back(mass);
        midpoint.u0.push_back(0.5 * a.left), midpoint.u1.push_back(0.5 * a.right);
        midpoint.v0.push_back(0.5 * b.left), midpoint.v1.push_back(0.5 * b.right);
        midpoint.mass.push_back(mass);
      }
    }
  }
  if (duration.kind == UniformSums::trapezoid) {
    // The pairs' corners lie on the grid of cell edges (a cell's right edge is the next one's
    // left): summed there in pair order, a quarter as many corners to sort.
    const std::size_t n1 = c1.size(), n2 = c2.size();
    std::vector<double> e1(n1 + 1), e2(n2 + 1);
    for (std::size_t a = 0; a < n1; ++a) e1[a] = c1[a].left;
    e1[n1] = c1[n1 - 1].right;
    for (std::size_t b = 0; b < n2; ++b) e2[b] = c2[b].left;
    e2[n2] = c2[n2 - 1].right;
    std::vector<double> dc((n1 + 1) * (n2 + 1), 0.0), mc((n1 + 1) * (n2 + 1), 0.0);
    std::vector<unsigned char> used((n1 + 1) * (n2 + 1), 0);
    std::size_t p = 0;
    for (int i = r.i1l; i <= r.i1r; ++i) {
      for (int j = std::max(i + 1, r.i2l); j <= r.i2r; ++j) {
        const double mass = std::exp(pair_log[p++] - L);
        if (!(mass > 0.0)) continue;
        const std::size_t a = std::size_t(i - r.i1l), b = std::size_t(j - r.i2l);
        const double d = mass / ((e1[a + 1] - e1[a]) * (e2[b + 1] - e2[b]));
        const double m = mass / ((0.5 * e1[a + 1] - 0.5 * e1[a]) * (0.5 * e2[b + 1] - 0.5 * e2[b]));
        const std::size_t k = a * (n2 + 1) + b;  // node (a, b); (a + 1, b) is k + n2 + 1
        // Duration corners E2 - E1: + at (a + 1, b) and (a, b + 1), - at (a, b), (a + 1, b + 1).
        dc[k + n2 + 1] += d, dc[k] -= d, dc[k + n2 + 2] -= d, dc[k + 1] += d;
        // Midpoint corners (E1 + E2) / 2: + at (a, b) and (a + 1, b + 1), - at the others.
        mc[k] += m, mc[k + n2 + 1] -= m, mc[k + 1] -= m, mc[k + n2 + 2] += m;
        used[k] = used[k + 1] = used[k + n2 + 1] = used[k + n2 + 2] = 1;
      }
    }
    std::vector<UniformSums::Corner> dcorners, mcorners;
    for (std::size_t a = 0; a <= n1; ++a)
      for (std::size_t b = 0; b <= n2; ++b) {
        const std::size_t k = a * (n2 + 1) + b;
        if (!used[k]) continue;
        dcorners.push_back({e2[b] - e1[a], dc[k]});
        mcorners.push_back({0.5 * e1[a] + 0.5 * e2[b], mc[k]});
      }
    out.duration = duration.quantiles(std::move(dcorners));
    out.midpoint = midpoint.quantiles(std::move(mcorners));
  } else {
    out.duration = duration.quantiles();
    out.midpoint = midpoint.quantiles();
  }
  out.t1 = cell_quantiles(c1, out.t1_mass);
  out.t2 = cell_quantiles(c2, out.t2_mass);

  if (!levels.compute) {
    out.x1 = out.x2 = no_quantiles();
    return out;
  }
  // The levels: the Student t mixture over the components (pair, tau), stored or recomputed.
  const LevelLaw law(n - 2);
  const bool stored = store.active;
  // Each component's mass relative to the whole, exp(l - L), and its bin: the integer part of
  // L - l, so bin b holds the masses in (e^-(b+1), e^-b]. Both paths compute l the same way.
  const auto bin_of = [](double e) {
    return e > -double(kMassBins) ? (e >= 0.0 ? 0 : int(-e)) : kMassBins - 1;
  };
  std::vector<double> bin_mass(kMassBins, 0.0);
  std::vector<long long> bin_count(kMassBins, 0);
  const auto sweep = [&](int first_bin_dropped, auto&& visit) {
    std::size_t p = 0;
    for (int i = r.i1l; i <= r.i1r; ++i) {
      for (int j = std::max(i + 1, r.i2l); j <= r.i2r; ++j, ++p) {
        if (bin_of(pair_log[p] - L) >= first_bin_dropped) continue;  // no component weighs more
        const double log_prior = std::log(w1[i - r.i1l] * w2[j - r.i2l]);
        for (int g = 0; g < G; ++g) {
          if (!fit_pair(white[g], i, j, f)) continue;
          const double e = log_prior + log_prior_tau[g] + f.log_evidence - L;
          const int b = bin_of(e);
          if (b < first_bin_dropped)
            visit(Component{std::exp(e), f.x1, 1.0 / f.s1, f.x2, 1.0 / f.s2}, b);
        }
      }
    }
    ++out.level_sweeps;
  };
  std::vector<std::uint16_t> bins;
  if (stored) {
    const std::size_t K = store.l.size();
    bins.resize(K);
    for (std::size_t k = 0; k < K; ++k) {
      const double e = store.l[k] - L;
      bins[k] = std::uint16_t(bin_of(e));
      store.l[k] = std::exp(e);
      out.tau_mass[store.tau[k]] += store.l[k];
      store.r1[k] = 1.0 / store.r1[k];
      store.r2[k] = 1.0 / store.r2[k];
      bin_mass[bins[k]] += store.l[k];
      ++bin_count[bins[k]];
    }
    std::vector<std::uint16_t>().swap(store.tau);
  } else {
    sweep(kMassBins + 1, [&](const Component& c, int b) {  // all, as stored
      bin_mass[b] += c.w;
      ++bin_count[b];
    });
  }
  // The stages: the heaviest components leaving out at most kStageDropped[s] of the mass, the
  // last stage kDroppedMass; a stage is skipped when it holds more than half the next one's.
  double all_mass = 0.0;
  for (int b = 0; b < kMassBins; ++b) all_mass += bin_mass[b];
  int stage_end[kStages];  // the first bin left out
  long long stage_count[kStages];
  for (int s = 0; s < kStages; ++s) {
    const double budget = (s + 1 < kStages ? kStageDropped[s] : kDroppedMass) * all_mass;
    double dropped = 0.0;
    int b = kMassBins;
    while (b > 0 && dropped + bin_mass[b - 1] <= budget) dropped += bin_mass[--b];
    stage_end[s] = std::max(b, 1);
    stage_count[s] = 0;
    for (int k = 0; k < stage_end[s]; ++k) stage_count[s] += bin_count[k];
  }
  int stages[kStages], nstages = 0;  // the stages run, ascending
  {
    int kept[kStages], count = 0, smallest_after = kStages - 1;
    kept[count++] = kStages - 1;
    for (int st = kStages - 2; st >= 0; --st)
      if (2 * stage_count[st] <= stage_count[smallest_after]) kept[count++] = smallest_after = st;
    for (int k = count - 1; k >= 0; --k) stages[nstages++] = kept[k];
  }
  const int final_bin = stage_end[kStages - 1];
  // Stored: the kept components ordered by bin (stable), so that every stage is a prefix.
  std::vector<double> cw, cm[2], cr[2];
  std::vector<std::size_t> prefix(kStages, 0);
  if (stored) {
    std::vector<std::size_t> offset(kMassBins + 1, 0);
    for (int b = 0; b < kMassBins; ++b) offset[b + 1] = offset[b] + std::size_t(bin_count[b]);
    for (int s = 0; s < kStages; ++s) prefix[s] = offset[stage_end[s]];
    const std::size_t kept_count = offset[final_bin];
    std::vector<std::uint32_t> order(kept_count);
    for (std::size_t k = 0; k < bins.size(); ++k)
      if (bins[k] < final_bin) order[offset[bins[k]]++] = std::uint32_t(k);
    std::vector<double>* from[5] = {&store.l, &store.x1, &store.r1, &store.x2, &store.r2};
    std::vector<double>* to[5] = {&cw, &cm[0], &cr[0], &cm[1], &cr[1]};
    for (int v = 0; v < 5; ++v) {
      to[v]->resize(kept_count);
      for (std::size_t k = 0; k < kept_count; ++k) (*to[v])[k] = (*from[v])[order[k]];
      std::vector<double>().swap(*from[v]);
    }
  }
  // One pass visiting the kept components, each in its order with its key for in_stage.
  const auto visit_all = [&](auto&& visit) {
    if (stored) {
      for (std::size_t k = 0; k < cw.size(); ++k)
        visit(Component{cw[k], cm[0][k], cr[0][k], cm[1][k], cr[1][k]}, (long long)k);
    } else {
      sweep(final_bin, [&](const Component& c, int b) { visit(c, b); });
    }
  };
  const auto in_stage = [&](long long key, int s) {  // key: index (stored) or bin (recomputed)
    return stored ? std::size_t(key) < prefix[s] : key < stage_end[s];
  };

  constexpr int kTargets = 10;  // five limits of x1, then of x2
  double zq[5];
  for (int k = 0; k < 5; ++k) zq[k] = student_quantile(law.student(), kLimits[k]);
  // Every component's own quantile q_c has F_c(q_c) = p, so the mixture's lies between the
  // smallest and the largest of them; per stage, and the start of the first stage their
  // weighted mean. Each component enters only the part of the smallest stage that holds it;
  // the stages are joined from the parts after the pass.
  double blo[kStages][kTargets], bhi[kStages][kTargets], mass[kStages] = {}, at[kTargets] = {};
  double part_at[kStages][kTargets] = {};
  double scale[2] = {0.0, 0.0};
  for (int s = 0; s < kStages; ++s)
    std::fill(blo[s], blo[s] + kTargets, kInf), std::fill(bhi[s], bhi[s] + kTargets, -kInf);
  visit_all([&](const Component& c, long long key) {
    int s = 0;
    while (s + 1 < kStages && !in_stage(key, s)) ++s;
    const double s1 = 1.0 / c.r1, s2 = 1.0 / c.r2;
    scale[0] += c.w * s1;
    scale[1] += c.w * s2;
    mass[s] += c.w;
    for (int q = 0; q < kTargets; ++q) {
      const double v = q < 5 ? c.m1 + zq[q] * s1 : c.m2 + zq[q - 5] * s2;
      blo[s][q] = std::min(blo[s][q], v);
      bhi[s][q] = std::max(bhi[s][q], v);
      part_at[s][q] += c.w * v;
    }
  });
  for (int s = 1; s < kStages; ++s) {
    mass[s] += mass[s - 1];
    for (int q = 0; q < kTargets; ++q) {
      blo[s][q] = std::min(blo[s][q], blo[s - 1][q]);
      bhi[s][q] = std::max(bhi[s][q], bhi[s - 1][q]);
    }
  }
  for (int s = 0; s <= stages[0]; ++s)
    for (int q = 0; q < kTargets; ++q) at[q] += part_at[s][q];
  if (stored) ++out.level_sweeps;
  scale[0] /= mass[kStages - 1];
  scale[1] /= mass[kStages - 1];
  // The largest |f''| of the standard law is at 0, f(0) (nu + 1) / nu; twice that bounds the
  // interpolant's too.
  const double curvature = 2.0 * std::exp(law.student().log_density_scale) * (n - 1.0) / (n - 2.0);
  double result[kTargets], lo[kTargets], hi[kTargets];
  double F[kTargets] = {}, dF[kTargets] = {}, ddF[kTargets] = {}, R3[kTargets] = {};
  int stage[kTargets];  // index into stages
  bool done[kTargets] = {}, extend[kTargets] = {};
  for (int q = 0; q < kTargets; ++q) {
    const int s = stages[0];
    stage[q] = 0;
    lo[q] = blo[s][q], hi[q] = bhi[s][q];
    at[q] = std::clamp(at[q] / mass[s], lo[q], hi[q]);
    result[q] = at[q];
    if (nstages == 1 && lo[q] == hi[q]) done[q] = true;
  }
  // One component's terms at x: the distribution, the density, its slope and w / scale^3.
  const auto add = [&](int q, double x, const Component& c, double* sums) {
    const double m = q < 5 ? c.m1 : c.m2, rs = q < 5 ? c.r1 : c.r2;
    double cdf, density, slope;
    law.eval((x - m) * rs, cdf, density, slope);
    const double wr = c.w * rs, wr2 = wr * rs;
    sums[0] += c.w * cdf;
    sums[1] += wr * density;
    sums[2] += wr2 * slope;
    sums[3] += wr2 * rs;
  };
  // Rounds of one evaluation per target: Halley steps (distribution, density and its slope)
  // inside the stage's bracket, bisection when a step leaves it. A step below kStageStep of the
  // scale ends a stage at the point just evaluated, whose sums the next stage extends by its
  // further components alone. In the last stage each evaluation point q is tested against
  // F(q - d/2) < p M <= F(q + d/2) by Taylor's bounds from F and its first two derivatives at
  // q and the bound curvature * sum(w / scale^3) on the third.
  for (int round = 0; round < 400; ++round) {
    double sums[kTargets][4] = {};
    long long from[kTargets] = {}, to[kTargets] = {};
    bool any = false;
    for (int q = 0; q < kTargets; ++q) {
      if (done[q]) continue;
      any = true;
      const int s = stages[stage[q]], before = stage[q] > 0 ? stages[stage[q] - 1] : 0;
      if (stored) {
        from[q] = extend[q] ? (long long)prefix[before] : 0;
        to[q] = (long long)prefix[s];
      } else {
        from[q] = extend[q] ? stage_end[before] : 0;
        to[q] = stage_end[s];
      }
    }
    if (!any) break;
    if (stored) {
      // Each target's sums in the components' order, a block of components at a time for all
      // targets, so that the block and the law's table stay in the cache.
      long long top = 0;
      for (int q = 0; q < kTargets; ++q)
        if (!done[q]) top = std::max(top, to[q]);
      for (long long block = 0; block < top; block += kBlock) {
        for (int q = 0; q < kTargets; ++q) {
          if (done[q]) continue;
          const long long first = std::max(from[q], block), end = std::min(to[q], block + kBlock);
          const double x = at[q], *wp = cw.data(), *mp = cm[q / 5].data(), *rp = cr[q / 5].data();
          // Two components at a time, each lane summing its own (the terms as add makes them);
          // the lanes' sums join the target's at the end of the block.
          Pair2 s0 = {0.0, 0.0}, s1 = s0, s2 = s0, s3 = s0;
          long long k = first;
          for (; k + 1 < end; k += 2) {
            Pair2 w2, m2, r2;
            std::memcpy(&w2, wp + k, sizeof w2);
            std::memcpy(&m2, mp + k, sizeof m2);
            std::memcpy(&r2, rp + k, sizeof r2);
            Pair2 cdf, density, slope;
            law.eval2((x - m2) * r2, cdf, density, slope);
            const Pair2 wr = w2 * r2, wr2 = wr * r2;
            s0 += w2 * cdf;
            s1 += wr * density;
            s2 += wr2 * slope;
            s3 += wr2 * r2;
          }
          if (k < end) {
            double cdf, density, slope;
            law.eval((x - mp[k]) * rp[k], cdf, density, slope);
            const double wr = wp[k] * rp[k], wr2 = wr * rp[k];
            s0[0] += wp[k] * cdf;
            s1[0] += wr * density;
            s2[0] += wr2 * slope;
            s3[0] += wr2 * rp[k];
          }
          sums[q][0] += s0[0] + s0[1];
          sums[q][1] += s1[0] + s1[1];
          sums[q][2] += s2[0] + s2[1];
          sums[q][3] += s3[0] + s3[1];
        }
      }
      ++out.level_sweeps;
    } else {
      sweep(final_bin, [&](const Component& c, int b) {
        for (int q = 0; q < kTargets; ++q)
          if (!done[q] && b >= from[q] && b < to[q]) add(q, at[q], c, sums[q]);
      });
    }
    for (int q = 0; q < kTargets; ++q) {
      if (done[q]) continue;
      if (extend[q]) {
        F[q] += sums[q][0], dF[q] += sums[q][1], ddF[q] += sums[q][2], R3[q] += sums[q][3];
      } else {
        F[q] = sums[q][0], dF[q] = sums[q][1], ddF[q] = sums[q][2], R3[q] = sums[q][3];
      }
      extend[q] = false;
      const int s = stages[stage[q]];
      const bool last = stage[q] + 1 == nstages;
      const double p = kLimits[q % 5] * mass[s], small = kStageStep[s] * scale[q / 5];
      const double half = 0.5 * kLevelTolerance * std::max(std::fabs(at[q]), scale[q / 5]);
      if (last) {
        // The point evaluated, or else the root of the Taylor quadratic about it (Newton steps
        // on the quadratic from the Newton step), tested by the same bounds from at[q]: near
        // the root that spares the evaluation that would test it.
        const double bound3 = curvature * R3[q] / 6.0;
        const auto accepts = [&](double b) {
          const double h = 0.5 * kLevelTolerance * std::max(std::fabs(b), scale[q / 5]);
          const double u0 = b - h - at[q], u1 = b + h - at[q];
          const double below = F[q] + u0 * (dF[q] + 0.5 * u0 * ddF[q]);
          const double above = F[q] + u1 * (dF[q] + 0.5 * u1 * ddF[q]);
          const double e0 = bound3 * std::fabs(u0 * u0 * u0), e1 = bound3 * std::fabs(u1 * u1 * u1);
          return below + e0 < p && p <= above - e1;
        };
        double candidate = at[q];
        bool accepted = accepts(candidate);
        if (!accepted) {
          double u = -(F[q] - p) / dF[q];
          for (int k = 0; k < 3; ++k)
            u -= (F[q] + u * (dF[q] + 0.5 * u * ddF[q]) - p) / (dF[q] + u * ddF[q]);
          candidate = at[q] + u;
          accepted = std::isfinite(candidate) && accepts(candidate);
        }
        if (accepted) {
          result[q] = candidate;
          done[q] = true;
          continue;
        }
      }
      if (F[q] < p) lo[q] = std::max(lo[q], at[q]); else hi[q] = std::min(hi[q], at[q]);
      const double newton = -(F[q] - p) / dF[q];
      const double bend = 1.0 - 0.5 * newton * ddF[q] / dF[q];  // Halley's correction
      double next = at[q] + (bend >= 0.5 && bend <= 2.0 ? newton / bend : newton);
      if (!(next > lo[q] && next < hi[q])) next = 0.5 * (lo[q] + hi[q]);
      if (!last && std::fabs(next - at[q]) <= small) {
        // The next stage from the point evaluated, in its own bracket (which holds this one's).
        const int u = stages[++stage[q]];
        lo[q] = blo[u][q], hi[q] = bhi[u][q];
        extend[q] = true;
        continue;
      }
      at[q] = result[q] = next;
      if (last && !(hi[q] - lo[q] > 2.0 * half)) done[q] = true;  // the bracket is narrow
    }
  }
  out.x1 = {result[0], result[1], result[2], result[3], result[4]};
  out.x2 = {result[5], result[6], result[7], result[8], result[9]};
  return out;
}

}  // namespace brelvan::posterior
