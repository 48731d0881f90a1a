// The Bootstrap stage: the moving block bootstrap of the current fit and its result plots.

#include <cmath>
#include <string>

#include "bootstrap/bootstrap.h"
#include "bootstrap/resample.h"
#include "console/format.h"
#include "console/outfile.h"
#include "console/screen.h"
#include "diagnostics/hist.h"
#include "diagnostics/residuals.h"
#include "driver/refusal.h"
#include "driver/session.h"
#include "engine/engine.h"
#include "plot/plot.h"
#include "report/reports.h"
#include "report/tables.h"
#include "stats/stats.h"

namespace brelvan {
namespace {

void write_estimates(const Analysis& a) {
  write_estimates_table(a.t1b.data(), a.x1b.data(), a.t2b.data(), a.x2b.data(), a.nboots.B);
}

// The match is exact and in lower case. The answer "no" is not a parameter, so dtpbr tests for it
// separately.
bool is_parameter(const std::string& p) {
  return p == "t1" || p == "x1" || p == "t2" || p == "x2";
}

// A variable answer as a message shows it: quoted without its padding.
std::string variable_text(std::string p) {
  while (!p.empty() && p.back() == ' ') p.pop_back();
  return p.empty() ? std::string("an empty variable") : "variable \"" + p + "\"";
}

// The first two characters of the next line, padded with blanks.
std::string parameter_answer(Session& s, const char* what) {
  std::string line = s.in.line(what);
  // resize cuts as well as pads: "t" becomes "t " and is refused by is_parameter, while "t1"
  // followed by more text counts as t1.
  line.resize(2, ' ');
  return line.substr(0, 2);
}

// What dtpbr returns: first and second are filled only when answer is 'n', and second may then be
// "no", for a single histogram.
struct PlotChoice {
  char answer = 'c';
  std::string first, second;
};

// The result dialogue: continue, or plot one parameter's histogram or the scatter of two.
PlotChoice dtpbr(Session& s) {
  Analysis& a = s.a;
  // Each refusal below comes back here, so the summary is shown again and both variables are asked
  // anew; a wrong second variable discards the first.
  while (true) {
    empty_line(s.out);
    empty_line(s.out);
    empty_line(s.out);
    info4(s.out, a.mbbflag, a.fitres, a.bstats, a.durmid, a.nboots, a.bootpr);
    empty_line(s.out);
    empty_line(s.out);
    say(s.out, "Continue [c] / plot block bootstrap result [n]");
    const char answer = s.in.answer("c or n");
    if (answer == 'c') return PlotChoice{'c', "", ""};
    if (answer != 'n') {
      tell_refused(answer_text(answer) +
                   " refused: c (continue) or n (plot the bootstrap result) is expected");
      continue;
    }
    if (a.mbbflag != '+') {
      tell_refused("n refused: there is no bootstrap result to plot yet");
      continue;
    }
    say(s.out, "Plot bootstrap result: variable 1 [t1/x1/t2/x2]");
    std::string p = parameter_answer(s, "the first variable to plot");
    if (!is_parameter(p)) {
      tell_refused(variable_text(p) + " refused: t1, x1, t2 or x2 is expected");
      continue;
    }
    say(s.out, "Plot bootstrap result: variable 2 [t1/x1/t2/x2/no]");
    std::string q = parameter_answer(s, "the second variable to plot");
    if (!is_parameter(q) && q != "no") {
      tell_refused(variable_text(q) + " refused: t1, x1, t2, x2 or no is expected");
      continue;
    }
    if (p == q) {
      tell_refused(variable_text(q) +
                   " refused: it is variable 1 as well; another variable or no is expected");
      continue;
    }
    // The earlier parameter of the order t1, t2, x1, x2 goes on the x axis.
    if (q == "t1") std::swap(p, q);
    // The swap above dealt with the three pairs that had t1 second; these are the other three that
    // can be out of order. For example, x2 and t2 become t2 and x2. The answer "no" matches none
    // of them and stays second.
    if ((p == "x1" && q == "t2") || (p == "x2" && q == "t2") || (p == "x2" && q == "x1"))
      std::swap(p, q);
    return PlotChoice{'n', p, q};
  }
}

// Takes the fit, the residuals a.r and a.autoco.tau from the earlier stages, asks for l and B,
// resamples, writes the estimates and their histograms, and stays in the plot dialogue until the
// answer is c. The Residual diagnostics stage has to come first, since it sets both a.r and tau.
void block_bootstrap_run(Session& s) {
  Analysis& a = s.a;
  // Seeding anew on each run makes it start from the same random state, whatever runs came before
  // it in the session.
  a.ran7no.state = kBootstrapSeed;
  a.bootpr.l = block_length(a.treg.data(), a.nreg, a.autoco.tau);
  char answer = ' ';
  do {
    s.out << text(" MBB length (Carlstein 1986, Sherman et al. 1998) l = ")
          << integer(8, a.bootpr.l) << '\n';
    empty_line(s.out);
    empty_line(s.out);
    say(s.out, "Change l ?                                        [y/n]");
    answer = s.in.answer("y or n");
    if (answer != 'y' && answer != 'n')
      tell_refused(answer_text(answer) + " refused: y or n is expected");
  } while (answer != 'y' && answer != 'n');
  if (answer == 'y') {
    // With nreg = 100 the accepted lengths are 1 to 99. The answer n to the question above skips
    // this loop and keeps the proposed length.
    while (true) {
      s.out << text("l:                               0 < [INT] < ") << integer(8, a.nreg) << '\n';
      a.bootpr.l = s.in.whole("the block length l");
      if (a.bootpr.l > 0 && a.bootpr.l < a.nreg) break;
      tell_refused(range_refusal("l", a.bootpr.l, "the block length", 1, a.nreg - 1));
    }
  }
  a.mbbflag = '+';
  while (true) {
    s.out << text(" B:                           ") << text(" ") << integer(1, 2)
          << text(" <= [INT] <= ") << integer(10, kMaxResamples) << '\n';
    a.nboots.B = s.in.whole("the number of resamples B");
    if (a.nboots.B >= 2 && a.nboots.B <= kMaxResamples) break;
    tell_refused(range_refusal("B", a.nboots.B, "the number of resamples", 2, kMaxResamples));
  }

  const int B = a.nboots.B;
  // The screen announces every tenth resample as it starts.
  const Progress announce = [&out = s.out](int done, int total) {
    // done counts from 0, so done = 10 is shown as 11.
    out << text(" Simulation") << integer(6, done + 1) << text(" / ") << integer(6, total) << '\n';
  };
  block_bootstrap(a.treg.data(), a.xfit.data(), a.sreg.data(), a.r.data(), a.wreg.data(), a.nreg,
                  a.bootpr.l, a.srch_i, B, a.ran7no, a.t1b.data(), a.x1b.data(), a.t2b.data(),
                  a.x2b.data(), a.durb.data(), a.midb.data(), announce, s.threads, s.scratch);
  write_estimates(a);
  // The four calls share bwork1 and bwork2, and summarise_bootstrap takes bwork1 again, so nothing
  // in them should be relied on afterwards. The ymax values reach plotb through bscaly.
  hist(a.t1b.data(), a.bwork1.data(), a.bwork2.data(), B, "nt1", a.bscaly.ymaxt1);
  hist(a.x1b.data(), a.bwork1.data(), a.bwork2.data(), B, "nx1", a.bscaly.ymaxx1);
  hist(a.t2b.data(), a.bwork1.data(), a.bwork2.data(), B, "nt2", a.bscaly.ymaxt2);
  hist(a.x2b.data(), a.bwork1.data(), a.bwork2.data(), B, "nx2", a.bscaly.ymaxx2);
  // Has to come before the dialogue: info4 and plotb both take bstats, and info4 takes durmid as
  // well.
  engine::summarise_bootstrap(a.t1b.data(), a.x1b.data(), a.t2b.data(), a.x2b.data(),
                              a.durb.data(), a.midb.data(), a.bwork1.data(), B, a.bstats,
                              a.durmid);

  // Plots can be repeated without resampling; c leads back to bootstrap_menu.
  while (true) {
    const PlotChoice choice = dtpbr(s);
    if (choice.answer == 'c') return;
    plotb(s.plotter, choice.first, choice.second, B, a.fitres, a.bstats, a.bscaly);
  }
}

}  // namespace

Step bootstrap_menu(Session& s) {
  Analysis& a = s.a;
  clear_screen(s.out);
  infot(s.out, a.fitreg.tleft, a.fitreg.tright, a.nreg);
  info3(s.out, a.nreg, a.residu, a.autoco);
  say(s.out, "Part  IV : Bootstrap resampling");
  empty_line(s.out);
  say(s.out, "Block bootstrap                                     [b]");
  say(s.out, "Part   I : Detection                                [1]");
  say(s.out, "Part  II : Regression                               [2]");
  say(s.out, "Part III : Residual diagnostics                     [3]");
  say(s.out, "Output and exit                                     [x]");
  switch (s.in.answer("an answer to the Bootstrap menu")) {
    case 'b':
    // Accepted like b, although the menu names only b. After the run the same menu comes up again.
    case 'n':
      block_bootstrap_run(s);
      return Step::bootstrap_menu;
    case '1':
      return Step::detection_return;  // its clear is the one the menu names
    case '2':
      return Step::regression_show;
    case '3':
      return Step::diagnostics_reenter;
    case 'x':
      return Step::output;
    // An unknown answer gets no message: the step repeats and draws the menu again.
    default:
      return Step::bootstrap_menu;
  }
}

}  // namespace brelvan
