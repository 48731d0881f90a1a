// The noise two series share, as far as it reaches their lags: the cross-correlation of the two
// fits' weighted residuals, and the share of each lag's variance that such noise cancels, to
// first order in the data about the two posteriors. Everything in double.
#pragma once

#include <vector>

#include "engine/engine.h"

namespace brelvan::events {

// The correlation kernel of the two noises at a time apart d >= 0: exp(-d / tau) with tau the
// mean of the two persistence times (the pair process of two AR(1) series of that persistence
// whose innovations are correlated), and for white noise (tau 0) 1 at d = 0, 0 elsewhere.
double cross_kernel(double d, double tau_a, double tau_b);

// The cross-correlation rho of the noises of two fits, from their weighted residuals r (the
// nreg times treg each): every point of each series is paired with the nearest time of the
// other (ties: the earlier), and rho is the moment estimate sum(r_a r_b k) / (s_a s_b sum(k^2))
// over those pairs, k = cross_kernel of their distance with the persistence times tau_a, tau_b,
// and s the root mean square of each fit's residuals. On the same times (every distance 0)
// this is the correlation of the residuals about zero. Clamped to [-1, 1]; 0 when a fit has no
// point or no spread, or no pair lies within reach of the kernel.
double residual_cross_correlation(const engine::Fit& a, double tau_a, const engine::Fit& b,
                                  double tau_b);

// How the posterior means of t1, t2 and the midpoint of a fit move with its data: the gradient
// of E[t1 | y] in the weighted data y = xreg / sreg, sum over the pairs p of
// P(p) (t1_p - E t1) d log L_p / dy, with d log L_p / dy = -(n - 2) R^-1 e_p / S_p for the
// levels and the noise scale integrated out (e_p and S_p the generalised least-squares
// residuals and sum of squares of pair p's ramp under AR(1) noise of persistence tau on the
// fit's times, R its correlation matrix); likewise t2, and the midpoint the mean of the two.
// p: a posterior of f with its pairs (log probabilities normalised). Pairs of probability 1e-12
// or less are left out. Cost O(pairs n). Empty when f has fewer than 3 points or p no pairs.
struct Influence {
  std::vector<double> t1, t2, midpoint;  // nreg each
};
Influence posterior_mean_influence(const engine::Fit& f, const engine::RampPosterior& p,
                                   double tau);

// The shares 2 cov(A, B) / (var A + var B) of the variance of the lags B - A of t1, t2 and the
// midpoint that noise of cross-correlation rho cancels, to first order in the data: each side's
// posterior mean moves by h' z for its weighted noise z (h its posterior_mean_influence), of
// spread sigma and AR(1) correlation of persistence tau on its times, and the two noises have
// the cross-covariance rho sigma_a sigma_b cross_kernel(|t_a - t_b|); the quadratic forms summed
// in O(n_a + n_b) by two sweeps of the exponential kernel. Noise that is not a finite positive
// spread, a rho that is not a number, or an empty influence give shares of 0 (the lags as two
// independent fits give them).
struct LagShares {
  double t1 = 0.0, t2 = 0.0, midpoint = 0.0;
};
LagShares cancelled_shares(const engine::Fit& a, const Influence& ha, const brelvan::RampNoise& na,
                           const engine::Fit& b, const Influence& hb, const brelvan::RampNoise& nb,
                           double rho);

}  // namespace brelvan::events
