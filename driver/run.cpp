// The order of the stages, and the output and exit step.

#include <cstdint>
#include <ostream>

#include "bootstrap/resample.h"
#include "console/screen.h"
#include "driver/session.h"
#include "intervals/intervals.h"
#include "report/reports.h"
#include "report/session_files.h"

namespace brelvan {

void data_report(Session& s) {
  Analysis& a = s.a;
  info1(s.out, a.t.data(), a.x.data(), a.work1.data(), a.work2.data(), a.n, a.fname, a.fitreg,
        a.xbound);
}

void fit_report(Session& s) {
  const Analysis& a = s.a;
  info2(s.out, a.treg.data(), a.nreg, a.fitreg, a.stdpar, a.srch_t, a.srch_i, a.fitres,
        a.sumsqu);
}

// The intervals are computed and written only while mbbflag is '+', that is, when a bootstrap
// belongs to the present fit; the result file is written in either case.
void output_and_exit(Session& s) {
  Analysis& a = s.a;
  infof(s.out);
  empty_line(s.out);
  // Beside a bootstrap of this fit, its calibrated intervals (nothing on the screen; a progress
  // line on standard error when that is a terminal, redrawn once per percent).
  if (a.mbbflag == '+') {
    // Stays empty when standard error is no terminal, and is then passed on as it is.
    Progress progress;
    if (s.progress != nullptr) {
      // The lambda is mutable because it remembers the last percentage drawn between calls;
      // starting at -1 makes the first call draw.
      progress = [&err = *s.progress, shown = -1LL](int done, int total) mutable {
        // Multiplied as long long so that 100 * done cannot overflow an int. With total = 6000,
        // done = 59 gives 0 and done = 60 gives 1.
        const long long percent = total > 0 ? 100LL * done / total : 100;
        // The complete count passes even if its percentage has been drawn already, because that
        // call writes the newline that ends the line.
        if (percent == shown && done != total) return;
        shown = percent;
        err << "\rbrelvan: calibrated intervals: simulations done " << done << " of " << total
            << (done == total ? "\n" : "") << std::flush;
      };
    }
    const CalibratedIntervals ci = calibrated_intervals(
        a.treg.data(), a.xreg.data(), a.wreg.data(), a.nreg, a.srch_i, a.fitres,
        static_cast<std::uint64_t>(kBootstrapSeed), s.threads, IntervalOptions{}, progress);
    write_interval_file(ci, a.fitres);
  }
  write_result_file(a.fname, a.t.data(), a.x.data(), a.work1.data(), a.work2.data(), a.n,
                    a.fitreg, a.xbound, a.treg.data(), a.nreg, a.stdpar, a.srch_t, a.srch_i,
                    a.fitres, a.sumsqu, a.residu, a.autoco, a.mbbflag, a.bstats, a.durmid,
                    a.nboots, a.bootpr);
}

// Each stage returns the step that follows, so stages do not call one another and the stack does
// not grow however often the user goes back and forth.
void run_stages(Session& s) {
  Step step = Step::detection_menu;
  while (step != Step::done) {
    switch (step) {
      case Step::detection_menu:
        step = detection_menu(s);
        break;
      case Step::detection_return:
        step = detection_return(s);
        break;
      case Step::regression_enter:
        step = regression_enter(s);
        break;
      case Step::regression_show:
        clear_screen(s.out);
        fit_report(s);
        step = regression_menu(s);
        break;
      case Step::diagnostics_enter:
        step = diagnostics(s, true);
        break;
      case Step::diagnostics_reenter:
        step = diagnostics(s, false);
        break;
      case Step::bootstrap_enter:
        // Clears the mark of a bootstrap made for an earlier fit; without this, output_and_exit
        // would write intervals for a fit that had no bootstrap of its own. Returning through
        // Step::bootstrap_menu keeps the flag.
        s.a.mbbflag = '-';
        step = bootstrap_menu(s);
        break;
      case Step::bootstrap_menu:
        step = bootstrap_menu(s);
        break;
      case Step::output:
        output_and_exit(s);
        step = Step::done;
        break;
      case Step::done:
        break;
    }
  }
}

}  // namespace brelvan
