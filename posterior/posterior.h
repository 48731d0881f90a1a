// The exact posterior of a ramp's change points on the search grid: every pair of data times of
// the rectangle weighted by its marginal likelihood (levels and noise scale integrated out, AR(1)
// noise of a fixed or integrated persistence time) and its prior share of the rectangle in time,
// and the summaries a report reads off it.
#pragma once

#include <vector>

#include "model/groups.h"

namespace brelvan::posterior {

// The persistence time of the noise: one fixed value, or integrated over a grid.
struct TauChoice {
  bool integrate = false;
  double fixed = 0.0;      // when not integrated: in the unit of the times, 0 for white noise
  int count = 20;          // when integrated: count >= 1 values log-spaced from lo to hi
  double lo = 0.1, hi = 30.0;  // in mean spacings, 0 < lo <= hi
  bool with_white = false;     // tau = 0 as one more value of the grid
};

// The median and the equal-tailed 90 % and 95 % credible limits of one parameter.
struct Quantiles {
  double median, lo90, hi90, lo95, hi95;
};

// One pair of the grid and its posterior probability, log p(i, j | x) (over tau), normalised;
// -inf for a degenerate pair (not-a-number for all when no pair has weight).
struct PairWeight {
  int i, j;
  double log_probability;
};

struct Posterior {
  bool valid = false;  // false when no pair has weight (every one degenerate): the rest is NaN
  Quantiles t1, t2, duration, midpoint, x1, x2;
  // The probability that t1 (t2) lies at most one mean spacing from an end of its range
  // [treg[i1l-1], treg[i1r-1]] ([treg[i2l-1], treg[i2r-1]]); edge_mass that either does; and
  // the same event's probability under the prior, the share a posterior that learnt nothing
  // would give it.
  double edge_mass_t1 = 0.0, edge_mass_t2 = 0.0, edge_mass = 0.0, prior_edge_mass = 0.0;
  std::vector<double> t1_mass;  // P(t1 = treg[i-1]) for i = i1l..i1r
  std::vector<double> t2_mass;  // P(t2 = treg[j-1]) for j = i2l..i2r
  std::vector<double> taus;     // the persistence times used (unit of the times)
  std::vector<double> tau_mass; // their posterior probabilities
  double log_evidence = 0.0;    // log p(x) under the normalised priors on pairs and tau
  long long degenerate = 0;     // (pair, tau) combinations given no weight
  int level_sweeps = 0;         // passes the levels' quantiles took: over the stored
                                // components, or over the pairs when recomputed
};

// The cell of time a data time of a search range stands for under the prior flat in time: from
// half-way to the previous time of the range to half-way to the next, an end of the range
// clipped to its own time (half a cell). A range of one time is the point itself (left ==
// right). The posterior's prior weights, its spread of each pair's mass and the figure's
// densities all read their cells here, so they agree to the bit.
struct TimeCell {
  double left, right;
};

// The cells of the count >= 1 times t[0..count-1] of one range (strictly increasing, finite),
// in double: the half-way points 0.5 * (t[k - 1] + t[k]).
std::vector<TimeCell> time_cells(const double* t, int count);

// The quantiles (median, 90 % and 95 % limits) of a change point whose mass[k] is spread
// uniformly over cells[k] (ascending, not overlapping; masses >= 0, some positive): the first
// point where the distribution function reaches p times the total, by interpolation in the
// cell that holds it (the cell's left end for a cell of no width).
Quantiles cell_quantiles(const std::vector<TimeCell>& cells, const std::vector<double>& mass);

// A law made of parts, each the sum U + V of two independent uniforms, U on [u0, u1] and V on
// [v0, v1], with its mass: the duration of a pair spread over its joint cell is -t1 + t2, its
// midpoint t1 / 2 + t2 / 2. A part's law is a trapezoid, its density the sum of ramps starting
// at its four corners u0 + v0 (+), u1 + v0 (-), u0 + v1 (-), u1 + v1 (+), each of slope
// mass / (wu wv); when one width is 0 it is uniform (kind uniform), when both are, one value
// (kind point). Every part has the kind given (a width is 0 only for a range of one time).
struct UniformSums {
  std::vector<double> u0, u1, v0, v1, mass;
  enum Kind { trapezoid, uniform, point } kind = trapezoid;

  // The distribution function, the density and its slope at x, in double, each part's terms
  // summed in part order (right-continuous: a corner at x counts).
  void at(double x, double& F, double& f, double& s) const;
  // The quantiles 0.5, 0.05, 0.95, 0.025, 0.975 of the whole (masses > 0, at least one part):
  // the corners sorted by position (ties by slope, a total order), a sweep over them finds the
  // piece between two corners where the distribution function reaches p times the total; in
  // it the exact sums at the piece's start (at) give the quadratic whose root is the quantile.
  Quantiles quantiles() const;
  // The same from the corners given (position, slope step; for kind trapezoid only, in any
  // order): those of the parts, or sums of those at one position, which ramp_posterior forms
  // on the grid of cell edges that its pairs' corners share.
  struct Corner {
    double pos, coef;
  };
  Quantiles quantiles(std::vector<Corner> corners) const;
};

// Tolerance of the levels' quantiles, relative to max(|q|, the mean scale of the components).
constexpr double kLevelTolerance = 1e-10;
// Mass of the levels' mixture that may be left out, as a share of the whole: the lightest
// components, by whole e-folds of mass (see ramp_posterior). It moves a quantile by at most
// kDroppedMass in probability, kDroppedMass over the mixture's density there in value.
constexpr double kDroppedMass = 1e-12;
// Components (pair, tau) kept in memory for the levels by default, 40 bytes each (near 60 at
// the peak while they are ordered): 2^22, some 170 MB at most; beyond, every pass recomputes.
constexpr long long kStoredComponents = 1LL << 22;

// How the levels' quantiles are found; the defaults are for every ordinary use.
struct LevelOptions {
  bool compute = true;  // false: x1 and x2 not-a-number, no pass over the levels at all
  long long store_cap = kStoredComponents;  // at most this many components (pairs times taus)
                                            // kept in memory; above, every pass recomputes
};

// The posterior of the ramp fitted to the nreg points (treg, xreg) with weights wreg = s^-2 on
// the rectangle rect, with the noise persistence `tau`; in double, single-threaded, every sum in
// a fixed order (pairs i ascending, then j, then tau in grid order), so equal inputs give the
// same bits. Optionally the log probability of every pair of the rectangle into *grid.
//
// Model: x_k = x1 a_k + x2 (1 - a_k) + sigma s_k z_k, z stationary AR(1) on the times with
// phi_k = exp(-(t_k - t_(k-1)) / tau). Priors: x1, x2 flat; sigma 1 / sigma; (t1, t2) flat in
// time on the rectangle: the pair (i, j) carries the product of the widths of its two cells, the
// cell of a time reaching half-way to its neighbours and clipped to that change point's range
// (so each end of a range has half a cell); a range of one time is a width of 1. Pairs with
// i >= j are left out, which takes the prior's part t1 < t2 within one cell away. tau: the
// fixed value, or a uniform prior over the grid's values (log-uniform in tau), white noise one
// more value of equal prior when asked for.
//
// Summaries. Times (t1, t2, duration t2 - t1, midpoint (t1 + t2) / 2): each pair's probability
// spread uniformly over its joint cell, the product of the time_cells of its t1 and its t2 (the
// area its prior weight stands for), so that t1 and t2 are piecewise uniform over the cells
// and the duration and midpoint of a pair are the trapezoidal laws of the difference and the
// mean of two independent uniforms (one uniform, or one value, where a range has a single
// time). A ramp whose change points lie both in one gap (t_k, t_(k+1)) gives every data time
// the value of the pair (t_k, t_(k+1)), so over that part of the adjacent pair's cell the
// spread is exact; elsewhere it stands, as the prior weights do, for ramps between the data
// times that the grid does not resolve. The quantile p is where the continuous distribution
// function reaches p times the total (the first such point): for t1 and t2 by interpolation
// in the cell, for the duration and midpoint from a sweep over the laws' corners sorted by
// position, the value then solved exactly in its piece (the sums at its start taken over
// every pair afresh). The limits are the quantiles 0.05, 0.95, 0.025, 0.975. Levels: the mixture over pairs and tau of the levels' Student t
// laws (n - 2 degrees of freedom, the generalised least-squares level, scale^2 = RSS / (n - 2)
// times the inverse normal matrix's diagonal), less its lightest components: with the
// components' masses relative to the whole binned by whole e-folds, the bins from the lightest
// up whose total mass stays at most kDroppedMass of the whole. Its quantile q satisfies
// F(q - d/2) < p M <= F(q + d/2), M the mass kept, d = kLevelTolerance max(|q|, mean scale) (or
// lies in a bracket of the root no wider than d). Search: inside the bracket of the components'
// own quantiles, Halley steps (bisection when a step leaves the bracket) on nested stages of
// the heaviest components (leaving out 1e-2, then 1e-4 of the mass; a stage is skipped when it
// holds more than half the next one), each stage started at the point last evaluated, its sums
// extended by the further components alone; in the last stage each point evaluated, and then
// the root of the Taylor quadratic about it, is tested against the condition above by Taylor's
// bounds from F and its first two derivatives at the point evaluated and a bound on the third
// (twice the standard law's largest |f''| times the sum of w / scale^3), so that a point close
// enough to the root ends the search without another pass. The components (mass, levels,
// scales) are kept from the first pass when pairs times taus is at most levels.store_cap,
// ordered by bin (stably, so that every stage is a prefix) and each target's sums taken in that
// order, two components at a time (even and odd positions summed apart and joined at the end of
// each block of kBlock); otherwise every pass recomputes them in pair order, the bins from one
// more pass: the same components and stages with sums in another order, so the two ways agree
// to rounding, within the tolerance. With levels.compute false, x1 and x2 are not-a-number.
//
// Preconditions (the caller checks; posterior_input_fault names the first broken one): those
// of whiten, tau.fixed >= 0 finite, and for a grid count >= 1, 0 < lo <= hi finite.
Posterior ramp_posterior(const float* treg, const float* xreg, const float* wreg, int nreg,
                         const SrchI& rect, const TauChoice& tau,
                         std::vector<PairWeight>* grid = nullptr,
                         const LevelOptions& levels = LevelOptions{});

// The first precondition of ramp_posterior the input breaks, as a short phrase, or nullptr.
const char* posterior_input_fault(const float* treg, const float* xreg, const float* wreg,
                                  int nreg, const SrchI& rect, const TauChoice& tau);

}  // namespace brelvan::posterior
