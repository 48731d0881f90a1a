// The Residual diagnostics stage: weighted residuals, their histogram, normal probability plot,
// the fit file, residual statistics and AR(1) persistence.

#include <cmath>
#include <string>

#include "console/format.h"
#include "console/outfile.h"
#include "console/screen.h"
#include "diagnostics/hist.h"
#include "diagnostics/persistence.h"
#include "diagnostics/probpl.h"
#include "diagnostics/residuals.h"
#include "driver/session.h"
#include "plot/plot.h"
#include "report/reports.h"
#include "report/tables.h"

namespace brelvan {
namespace {

void write_fit_file(const Analysis& a) {
  write_fit_table(a.treg.data(), a.xreg.data(), a.xfit.data(), a.r.data(), a.nreg);
}

}  // namespace

Step diagnostics(Session& s, bool full) {
  Analysis& a = s.a;
  if (full) {
    weighted_residuals(a.xreg.data(), a.xfit.data(), a.sreg.data(), a.nreg, a.r.data());
    float ytop = 0.0f;
    hist(a.r.data(), a.work1.data(), a.work2.data(), a.nreg, " e ", ytop);
  }
  plot1(s.plotter, a.nreg, 'H', a.fitreg);
  // Uses the same work arrays as hist, so the two calls must not overlap.
  probpl(a.r.data(), a.work1.data(), a.work2.data(), a.nreg);
  plot1(s.plotter, 0, 'I', a.fitreg);
  write_fit_file(a);
  plot1(s.plotter, 0, 'J', a.fitreg);
  plot1(s.plotter, 0, 'L', a.fitreg);
  // Must precede rhoest, which takes the a.rs passed here. The tau that rhoest estimates later
  // sets the block length proposed by the bootstrap.
  residual_statistics(a.r.data(), a.nreg, a.rs.data(), a.residu);
  rhoest(a.treg.data(), a.rs.data(), a.nreg, a.autoco.a, a.autoco.tau, a.dumdp1.data(),
         a.dumdp2.data(), s.threads);
  clear_screen(s.out);
  fit_report(s);
  info3(s.out, a.nreg, a.residu, a.autoco);

  menu(s.out, "Part III : Residual diagnostics",
       {"Part   I : Detection                                [1]",
        "Part  II : Regression                               [2]",
        "Continue                                            [c]"});
  switch (s.in.answer("an answer to the Residual diagnostics menu")) {
    case '1':
      return Step::detection_return;
    case '2':
      return Step::regression_show;
    // Any answer other than 1 or 2 continues to the bootstrap, not just c.
    default:
      return Step::bootstrap_enter;
  }
}

}  // namespace brelvan
