/*
 * Prepares the sums from which every candidate ramp of a rectangle is solved. make_design
 * accumulates what depends on times and weights alone, then has pair_terms tabulate each pair's
 * matrix terms. load_values adds one series' sums on that design, after size_values has laid out
 * the windows they are kept in. Differences of these running sums then give a candidate's totals
 * without another pass over the points.
 */
#include "intervals/surface.h"

namespace brelvan::calibration {

Design make_design(const float* treg, const float* wreg, int nreg, const SrchI& rect) {
  Design d;
  d.n = nreg;
  d.rect = rect;
  d.t.resize(nreg);
  d.tau.resize(nreg);
  d.w.resize(nreg);
  d.sw.resize(nreg);
  double sw = 0.0, swt = 0.0;
  for (int k = 0; k < nreg; ++k) {
    d.t[k] = treg[k];
    d.w[k] = wreg[k];
    d.sw[k] = std::sqrt(d.w[k]);
    sw += d.w[k];
    swt += d.w[k] * d.t[k];
  }
  const double tc = swt / sw;
  // Entry 0 is the empty sum, so W[j - 1] - W[i] covers positions i + 1 to j - 1: for i = 2, j =
  // 5, points 3 and 4.
  d.W.assign(nreg + 1, 0.0);
  d.T.assign(nreg + 1, 0.0);
  d.TT.assign(nreg + 1, 0.0);
  for (int k = 0; k < nreg; ++k) {
    d.tau[k] = d.t[k] - tc;
    d.W[k + 1] = d.W[k] + d.w[k];
    d.T[k + 1] = d.T[k] + d.w[k] * d.tau[k];
    d.TT[k + 1] = d.TT[k] + d.w[k] * d.tau[k] * d.tau[k];
  }
  d.mean_spacing = (d.t[nreg - 1] - d.t[0]) / double(nreg - 1);
  d.ds.assign(nreg, 0.0);
  for (int k = 1; k < nreg; ++k) d.ds[k] = (d.t[k] - d.t[k - 1]) / d.mean_spacing;
  // Comes last because pair_matrix reads the centred times and all three running sums.
  d.pairs = pair_terms(d);
  return d;
}

std::shared_ptr<const PairTerms> pair_terms(const Design& d) {
  const SrchI& r = d.rect;
  if (r.i1r < r.i1l) return nullptr;
  std::size_t count = 0;
  for (int i = r.i1l; i <= r.i1r; ++i) {
    const int first = std::max(i + 1, r.i2l);
    if (r.i2r >= first) count += std::size_t(r.i2r - first + 1);
    // Checked row by row, before anything is allocated.
    if (count > kMaxPairTerms) return nullptr;
  }
  auto p = std::make_shared<PairTerms>();
  p->row_start.reserve(std::size_t(r.i1r - r.i1l + 2));
  p->dd.reserve(count), p->H11.reserve(count), p->H12.reserve(count);
  p->H22.reserve(count), p->inv.reserve(count), p->usable.reserve(count);
  for (int i = r.i1l; i <= r.i1r; ++i) {
    p->row_start.push_back(p->dd.size());
    for (int j = std::max(i + 1, r.i2l); j <= r.i2r; ++j) {
      double dd, H11, H12, H22, det;
      const bool usable = pair_matrix(d, i, j, dd, H11, H12, H22, det);
      p->dd.push_back(dd);
      p->H11.push_back(H11), p->H12.push_back(H12), p->H22.push_back(H22);
      // An unusable pair still takes its entry, because for_each_candidate advances its index once
      // per j.
      p->inv.push_back(usable ? 1.0 / det : std::numeric_limits<double>::quiet_NaN());
      p->usable.push_back(usable ? 1 : 0);
    }
  }
  // The closing entry marks the end of the last row.
  p->row_start.push_back(p->dd.size());
  return p;
}

void size_values(const Design& d, Values& v) {
  const SrchI& r = d.rect;
  // i runs over i1l..i1r; j - 1 over max(i + 1, i2l) - 1 .. i2r - 1, so from max(i1l, i2l - 1).
  v.a0 = r.i1l;
  v.b0 = std::max(r.i1l, r.i2l - 1);
  const int a1 = r.i1r, b1 = r.i2r - 1;
  // For i in 40..90 and j in 60..120, window A holds 51 sums from m = 40 and window B 61 from m =
  // 59.
  v.YA.assign(std::max(a1 - v.a0 + 1, 0), 0.0);
  v.TYA.assign(v.YA.size(), 0.0);
  v.YB.assign(std::max(b1 - v.b0 + 1, 0), 0.0);
  v.TYB.assign(v.YB.size(), 0.0);
}

void load_values(const Design& d, const double* x, Values& v) {
  const SrchI& r = d.rect;
  size_values(d, v);
  const int a1 = r.i1r, b1 = r.i2r - 1;
  double swx = 0.0;
  for (int k = 0; k < d.n; ++k) swx += d.w[k] * x[k];
  v.c = swx / d.W[d.n];
  v.YY = 0.0;
  // The sums run over every point in the same order as ever; only the stores are sparse.
  double Y = 0.0, TY = 0.0;
  // The windows can overlap, so a position is tested against each and may be stored twice.
  const auto keep = [&](int m) {
    if (m >= v.a0 && m <= a1) v.YA[m - v.a0] = Y, v.TYA[m - v.a0] = TY;
    if (m >= v.b0 && m <= b1) v.YB[m - v.b0] = Y, v.TYB[m - v.b0] = TY;
  };
  keep(0);
  for (int k = 0; k < d.n; ++k) {
    const double y = x[k] - v.c;
    Y = Y + d.w[k] * y;
    TY = TY + d.w[k] * d.tau[k] * y;
    v.YY += d.w[k] * y * y;
    keep(k + 1);
  }
  v.Yn = Y;
}

int position_of(const float* treg, int from, int to, float v) {
  // With equal times the lowest position is returned.
  for (int k = from; k <= to; ++k)
    if (treg[k - 1] == v) return k;
  return 0;
}

}  // namespace brelvan::calibration
