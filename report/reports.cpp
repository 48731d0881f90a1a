/*
 * Turns the groups of a ramp fit into fixed-width text: the interval, the data statistics, the
 * search and fit state, the residuals and the bootstrap table. The stream blocks keep nothing
 * between calls and append to the stream they are given; info1 and info2 print their interval
 * through infot. info1 is the one block that also writes back to its caller, through the scratch
 * arrays and xbound. write_interval_file stands apart: it opens its own file, fills it and commits
 * it last.
 */
#include "report/reports.h"

#include <cmath>
#include <string>

#include "console/format.h"
#include "console/outfile.h"
#include "console/screen.h"
#include "stats/stats.h"

namespace brelvan {

namespace {

// A real 9.3 field, the width of every number in the report blocks.
std::string f93(double v) { return real(9, 3, v); }

// The change point is marked when it sits on a bound of its search range. An index outside
// 1..nreg (no search has run yet) has no time to compare with.
bool on_bound(float t, const float* treg, int nreg, int left, int right) {
  // Index i is 1-based, so index 3 reads treg[2]. The range test comes first and short-circuits,
  // which lets treg be null when nreg is 0. Equality is exact: 2.5 between the times 2 and 3 is
  // not marked.
  const auto at = [&](int i) { return i >= 1 && i <= nreg && treg[i - 1] == t; };
  return at(left) || at(right);
}

}  // namespace

// Prints the count as given. info1 passes the number of points it found inside the interval, info2
// passes nreg. The blank line at the end belongs to this block, so callers add none.
void infot(std::ostream& out, float a, float b, int count) {
  out << text(" Time interval:        [ ") << f93(a) << text(" ;   ") << f93(b)
      << text(" ]             = ") << integer(6, count) << text(" points") << '\n';
  out << text(" ") << '\n';
}

// Gathers the points inside the interval into the scratch arrays and takes the statistics from
// there. work2 can receive n values and work1 n - 1; whatever they held before is overwritten.
void info1(std::ostream& out, const float* t, const float* x, float* work1, float* work2, int n,
           std::string_view fname, const Fitreg& fitreg, Xbound& xbound) {
  const float tleft = fitreg.tleft;
  const float tright = fitreg.tright;
  int nin = 0;
  for (int i = 0; i < n; ++i) {
    // Both bounds are inclusive: times 0, 1, 2, 4, 6 with the interval [1, 4] give nin = 3.
    if (tleft <= t[i] && t[i] <= tright) work2[nin++] = x[i];
  }
  int ndt = 0;
  for (int i = 1; i < n; ++i) {
    // With ascending times, testing the earlier point against tleft and the later one against
    // tright keeps just the spacings that lie wholly inside. In the same example these are 1 and
    // 2; the step from 0 to 1 starts too early.
    if (t[i - 1] >= tleft && t[i] <= tright) work1[ndt++] = t[i] - t[i - 1];
  }

  out << text(" ") << text("Data file:     ") << text(fname) << '\n';
  infot(out, tleft, tright, nin);
  // Leaving here, before minmax, is what keeps the caller's previous xbound. From three points on
  // there are at least two spacings, so both avestd calls get two or more values.
  if (nin < 3) {
    out << text(" Too few points in interval for info1 routine !") << '\n';
    for (int k = 0; k < 4; ++k) out << text(" ") << '\n';
    return;
  }

  float dtave = 0.0f, dtstd = 0.0f, dtmin = 0.0f, dtmax = 0.0f;
  float xave = 0.0f, xstd = 0.0f;
  // Takes the third result of both avestd calls, which the report does not print.
  double var = 0.0;
  avestd(work1, ndt, dtave, dtstd, var);
  minmax(work1, ndt, dtmin, dtmax);
  avestd(work2, nin, xave, xstd, var);
  minmax(work2, nin, xbound.xmin, xbound.xmax);

  out << text(" xmax:                   ") << f93(xbound.xmax)
      << text("   xmin:                           ") << f93(xbound.xmin) << '\n';
  out << text(" mean (x):               ") << f93(xave)
      << text("   std (x):                        ") << f93(xstd) << '\n';
  out << text(" ") << '\n';
  out << text(" time spacing maximum:   ") << f93(dtmax)
      << text("   time spacing minimum:           ") << f93(dtmin) << '\n';
  out << text(" mean (time spacing):    ") << f93(dtave)
      << text("   std (time spacing):             ") << f93(dtstd) << '\n';
  out << text(" ") << '\n';
}

// Writes twelve lines whichever branches are taken. treg is read only inside on_bound, so the
// block also works before any search, with nreg = 0.
void info2(std::ostream& out, const float* treg, int nreg, const Fitreg& fitreg,
           const Stdpar& stdpar, const SrchT& srch_t, const SrchI& srch_i, const Fitres& fitres,
           const Sumsqu& sumsqu) {
  infot(out, fitreg.tleft, fitreg.tright, nreg);

  // Decided by the values alone: a ramp from 0.25 to 0.25 prints as constant, and its times t1s
  // and t2s are then left out.
  if (stdpar.s1 == stdpar.s2) {
    out << text(" Standard deviation:     ") << f93(stdpar.s1) << text("    ( constant )") << '\n';
  } else {
    out << text(" Standard deviation:   ( ") << f93(stdpar.t1s) << text(" ,   ") << f93(stdpar.s1)
        << text(" ) - ( ") << f93(stdpar.t2s) << text(" ,   ") << f93(stdpar.s2) << text(" )")
        << '\n';
  }

  out << text(" t-search -   t1:        ") << f93(srch_t.t1l) << text(" ,   ") << f93(srch_t.t1r)
      << text("    No ") << integer(9, srch_i.i1l) << text(" -   ") << integer(9, srch_i.i1r)
      << '\n';
  out << text(" t-search -   t2:        ") << f93(srch_t.t2l) << text(" ,   ") << f93(srch_t.t2r)
      << text("    No ") << integer(9, srch_i.i2l) << text(" -   ") << integer(9, srch_i.i2r)
      << '\n';
  out << text(" ") << '\n';

  // Each change point is compared with the bounds of its own search range only. The mark takes the
  // place of two blanks, so the numbers after it stay in their columns.
  const bool t1_on_bound = on_bound(fitres.t1, treg, nreg, srch_i.i1l, srch_i.i1r);
  const bool t2_on_bound = on_bound(fitres.t2, treg, nreg, srch_i.i2l, srch_i.i2r);
  out << (t1_on_bound ? text(" Current fit result:            t1 = !!")
                      : text(" Current fit result:            t1 =   "))
      << f93(fitres.t1) << blanks(14) << text("x1 =   ") << f93(fitres.x1) << '\n';
  out << (t2_on_bound ? text(" Current fit result:            t2 = !!")
                      : text(" Current fit result:            t2 =   "))
      << f93(fitres.t2) << blanks(14) << text("x2 =   ") << f93(fitres.x2) << '\n';
  out << text(" Current fit result:         ssqwn =   ") << f93(sumsqu.ssqwn) << blanks(10)
      << text("ssqwns =   ") << f93(sumsqu.ssqwns) << '\n';
  for (int k = 0; k < 3; ++k) out << text(" ") << '\n';
}

// nreg is the divisor under the root and must be above 0. A std of 1.5 over 100 points gives a
// standard error of 0.150.
void info3(std::ostream& out, int nreg, const Residu& residu, const Autoco& autoco) {
  // In float throughout: the square root of the count is taken in single precision.
  const float sterr = residu.rstd / std::sqrt(static_cast<float>(nreg));
  out << text(" Weighted residuals:          mean =   ") << f93(residu.rmean) << blanks(13)
      << text("std =   ") << f93(residu.rstd) << '\n';
  out << text("                    standard error =   ") << f93(sterr) << '\n';
  out << text("                    AR(1) fit:   a =   ") << f93(autoco.a) << blanks(13)
      << text("tau =   ") << f93(autoco.tau) << '\n';
  for (int k = 0; k < 3; ++k) out << text(" ") << '\n';
}

void info4(std::ostream& out, char mbbflag, const Fitres& fitres, const Bstats& bstats,
           const Durmid& durmid, const Nboots& nboots, const Bootpr& bootpr) {
  // Any flag but '+' writes nothing at all, not even a blank line.
  if (mbbflag != '+') return;
  // Duration and midpoint come from the fit, their standard errors from durmid. A fit with t1 = 10
  // and t2 = 14 gives 4 and 12.
  const float dur = fitres.t2 - fitres.t1;
  const float mid = (fitres.t1 + fitres.t2) * 0.5f;
  // Two blanks and a nine-wide number make a cell of 11. After the two-character row label the
  // columns end at 13, 24, 35 and so on, which the header text below has to match.
  const auto cell = [](float v) { return blanks(2) + f93(v); };

  out << text("MBB") << text(",") << text("  B = ") << integer(5, nboots.B) << text(",")
      << text("  l = ") << integer(4, bootpr.l) << '\n';
  out << text(" ") << '\n';
  out << text("          fit        ave         se        med        dur         se        mid"
              "         se")
      << '\n';
  out << text(" ") << '\n';
  out << text("t1") << cell(fitres.t1) << cell(bstats.t1ave) << cell(bstats.t1std)
      << cell(bstats.t1med) << cell(dur) << cell(durmid.durse) << cell(mid)
      << cell(durmid.midse) << '\n';
  out << text(" ") << '\n';
  out << text("x1") << cell(fitres.x1) << cell(bstats.x1ave) << cell(bstats.x1std)
      << cell(bstats.x1med) << '\n';
  out << text(" ") << '\n';
  out << text("t2") << cell(fitres.t2) << cell(bstats.t2ave) << cell(bstats.t2std)
      << cell(bstats.t2med) << '\n';
  out << text(" ") << '\n';
  out << text("x2") << cell(fitres.x2) << cell(bstats.x2ave) << cell(bstats.x2std)
      << cell(bstats.x2med) << '\n';
  out << text(" ") << '\n';
}

void infof(std::ostream& out) {
  // The leading blanks align the names on the right, and put x2 under the t1 of rampbnt1.dat.
  static constexpr std::string_view kFiles[] = {
      "rampaves.dat: smoothed average",
      "rampstds.dat: smoothed standard deviation",
      "rampstdp.dat: pre-defined standard deviation",
      "rampstdc.dat: smoothed standard deviation - brelvan-corrected",
      " brelvan.dat: fit, residuals",
      "ramphist.dat: residuals histogram",
      "rampprob.dat: residuals normal probability plot",
      "  rampbn.dat: block bootstrap result",
      "rampbnt1.dat: bootstrap histograms",
      "      x2",
      " rampout.dat: result",
  };
  clear_screen(out);
  out << text(" ") << text("divaruvi output files:") << '\n';
  out << '\n';
  for (std::string_view file : kFiles) out << text(" ") << text(file) << '\n';
  out << '\n';
}

void write_interval_file(const CalibratedIntervals& ci, const Fitres& fit) {
  OutFile file("rampci.dat");
  file << text("#_output_divaruvi.exe:_calibrated_intervals:_name_estimate_lower95_upper95_"
               "lower90_upper90_method")
       << '\n';
  // Indexed by p together with kParameterNames and parameter_member, so the order here must be
  // theirs and kParameterCount must not exceed these six entries.
  const float estimate[] = {fit.t1, fit.x1, fit.t2, fit.x2, fit.t2 - fit.t1,
                            (fit.t1 + fit.t2) * 0.5f};
  for (int p = 0; p < kParameterCount; ++p) {
    const ParameterInterval& a = parameter_member(ci.level95, p);
    const ParameterInterval& b = parameter_member(ci.level90, p);
    // Names padded to the longest, "duration".
    const std::string name = kParameterNames[p];
    // "t1" is followed by six blanks. A name longer than 8 would make the count negative, so the
    // width has to grow with the names.
    file << text(" ") << name << blanks(8 - static_cast<int>(name.size()));
    // The cast gives the braced list a single element type. Widening restores no digits: the ten
    // decimals show the estimate as rounded to float.
    for (const double v : {double(estimate[p]), a.lower, a.upper, b.lower, b.upper})
      file << text(" ") << real(20, 10, v);
    file << text(" ") << ci.method << '\n';
  }
  // Comes after the last row, so that an exception on the way never commits a partial table.
  file.commit();
}

}  // namespace brelvan
