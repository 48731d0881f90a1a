// The Regression stage: noise prescription, interval extraction, search rectangle, the fit
// cycle and its menu.

#include <algorithm>

#include "console/format.h"
#include "console/screen.h"
#include "driver/refusal.h"
#include "driver/session.h"
#include "engine/engine.h"
#include "plot/plot.h"
#include "regression/fitcurve.h"
#include "regression/noise.h"
#include "regression/search.h"
#include "report/reports.h"
#include "stats/smooth.h"
#include "stats/stats.h"

namespace brelvan {
namespace {

// Fills treg, xreg, sreg, wreg and nreg from the series, the interval in fitreg and the deviations
// in s. It has to run again after either of the last two changes, because fit_cycle works on these
// copies and not on the series.
void extract_interval(Analysis& a) {
  asstx(a.t.data(), a.x.data(), a.s.data(), a.n, a.fitreg, a.treg.data(), a.xreg.data(),
        a.sreg.data(), a.wreg.data(), a.nreg);
}

// Works on xc, the series minus the ramp, over all n points and not just the fit interval, so detr
// must have run for the current fit.
void smooth_detrended(Session& s) {
  Analysis& a = s.a;
  smooth(a.t.data(), a.xc.data(), a.dumdp1.data(), a.dumdp2.data(), a.n, 'c', a.knns);
}

}  // namespace

// Asks until a usable prescription is in force. Both accepted answers set stdpar and s together,
// and write_stdp runs on the way out in each case, also when the earlier prescription is kept.
void stdpre_dialogue(Session& s) {
  Analysis& a = s.a;
  while (true) {
    say(s.out, "Part II: Regression");
    empty_line(s.out);
    say(s.out, "Prescribe standard deviation:");
    say(s.out, "std = constant      = s                             [c]");
    say(s.out, "std = ramp function = (t1s, s1) - (t2s, s2)         [r]");
    const char answer = s.in.answer("c or r for the standard deviation");
    if (answer == 'c') {
      float s1 = 0.0f;
      // A refused value asks for s again without going back to the choice between c and r.
      while (true) {
        say(s.out, "s:");
        s1 = s.in.real("the standard deviation s");
        if (acceptable_std(s1)) break;
        tell_refused(std_refusal(s1));
      }
      // A constant is stored as a flat ramp from the first to the last time with s1 at both ends,
      // so code that reads stdpar needs no case of its own for it.
      a.stdpar = Stdpar{a.t[0], s1, a.t[a.n - 1], s1};
      // Every point gets s1 itself: through the ramp rule a time span beyond the float range
      // would make (t - t1s) * 0 a not-a-number.
      std::fill_n(a.s.data(), a.n, s1);
    } else if (answer == 'r') {
      Stdpar p;
      while (true) {
        say(s.out, "t1s ,s1 ,t2s ,s2:");
        float v[4];
        s.in.reals(v, 4, "t1s, s1, t2s and s2");
        p = Stdpar{v[0], v[1], v[2], v[3]};
        const RampFault fault = ramp_fault(p);
        if (fault == RampFault::none) break;
        tell_refused(ramp_refusal(p, fault));
      }
      a.stdpar = p;
      fill_std(a.t.data(), a.s.data(), a.n, a.stdpar);
    } else if (!a.prescribed) {
      // Nothing has been prescribed yet, so there is nothing to keep: ask again.
      tell_refused(answer_text(answer) +
                   " refused: no standard deviation is prescribed yet; c (constant) or r (ramp) "
                   "is expected");
      continue;
    } else {
      // Reached with an answer other than c or r once something has been prescribed; stdpar and s
      // are left untouched.
      break;  // the previous prescription stays in force
    }
    a.prescribed = true;
    break;
  }
  write_stdp(a.t.data(), a.s.data(), a.n, a.stdpar);
}

// Needs extract_interval first, since the rectangle is checked against treg. The same call that
// checks the bounds fills srch_t and srch_i, so they are ready for fit_cycle when the loop
// returns.
void search_dialogue(Session& s) {
  Analysis& a = s.a;
  say(s.out, "Part II: Regression");
  empty_line(s.out);
  say(s.out, "t-search of regression: t1 x t2 rectangle");
  while (true) {
    say(s.out, "t1l, t1r, t2l, t2r:");
    float v[4];
    s.in.reals(v, 4, "t1l, t1r, t2l and t2r");
    const RectangleFault fault =
        rectangle_fault(a.treg.data(), a.nreg, v[0], v[1], v[2], v[3], a.srch_t, a.srch_i);
    if (fault == RectangleFault::none) return;
    tell_refused(rectangle_refusal(v, fault, a.treg.data(), a.nreg, a.srch_i));
  }
}

// The steps build on each other: the fit sets fitres, detr subtracts that ramp to give xc, and xc
// is then smoothed for the last plot. With full false the search rectangle is the one used before,
// so srchwr is not called again.
void fit_cycle(Session& s, bool full) {
  Analysis& a = s.a;
  engine::fit_ramp(a.treg.data(), a.xreg.data(), a.wreg.data(), a.nreg, a.srch_i, a.fitres,
                   a.sumsqu, a.wmean);
  fitwrt(a.treg.data(), a.xfit.data(), a.nreg, a.fitres);
  if (full) srchwr(a.srch_t, a.xbound);
  plot1(s.plotter, 0, 'G', a.fitreg);
  detr(a.t.data(), a.x.data(), a.xc.data(), a.n, a.fitres);
  smooth_detrended(s);
  plot1(s.plotter, a.knns, 'F', a.fitreg);
}

// The deviations are prescribed before the interval is extracted because the weights are made from
// them, and the search comes after it because its bounds are checked against the extracted times.
Step regression_enter(Session& s) {
  Analysis& a = s.a;
  clear_screen(s.out);
  data_report(s);
  empty_line(s.out);
  stdpre_dialogue(s);
  empty_line(s.out);
  extract_interval(a);
  // The way back to Detection keeps the prescription just made: prescribed stays true, so on the
  // next entry an answer other than c or r leaves it in force.
  if (a.nreg <= 3) {
    empty_line(s.out);
    say(s.out, "Too few ( < 4 ) points !");
    return Step::detection_menu;
  }
  clear_screen(s.out);
  data_report(s);
  search_dialogue(s);
  fit_cycle(s, true);
  return Step::regression_show;
}

Step regression_menu(Session& s) {
  Analysis& a = s.a;
  menu(s.out, "Part  II : Regression",
       {"Standard deviation                                  [s]",
        "t-search                                            [t]",
        "Part   I : Detection                                [1]",
        "Continue                                            [c]"});
  switch (s.in.answer("an answer to the Regression menu")) {
    case 's':
      // The plot comes before the question, so each newly chosen window is seen before the user
      // settles on a standard deviation.
      while (true) {
        plot1(s.plotter, a.knns, 'F', a.fitreg);
        say(s.out, "Smooth again ?                                 [y/n]");
        if (s.in.answer("y or n") != 'y') break;
        // The lower limit is excluded, so the smallest window accepted is 3.
        a.knns = ask_window(s, " knn - std:     2 < [integer] < ", 2);
        smooth_detrended(s);
      }
      stdpre_dialogue(s);
      empty_line(s.out);
      extract_interval(a);  // the same interval: it still holds at least 4 points
      fit_cycle(s, false);
      return Step::regression_show;
    case 't':
      plot1(s.plotter, 0, 'G', a.fitreg);
      search_dialogue(s);
      fit_cycle(s, true);
      return Step::regression_show;
    case '1':
      return Step::detection_return;
    // Any other answer continues, not just the c the menu shows.
    default:
      return Step::diagnostics_enter;
  }
}

}  // namespace brelvan
