// The Detection stage: the fit interval, the series and its running mean and standard deviation.

#include "console/format.h"
#include "console/screen.h"
#include "driver/refusal.h"
#include "driver/session.h"
#include "report/reports.h"
#include "stats/smooth.h"

namespace brelvan {
namespace {

// The plot of the last smoothing kind, for the whole series or the extracted interval.
void replot_smoothing(Session& s) {
  Analysis& a = s.a;
  const bool whole = whole_series(a);
  if (a.smkind == 's')
    plot1(s.plotter, a.knns, whole ? 'E' : 'D', a.fitreg);
  else
    plot1(s.plotter, a.knnm, whole ? 'C' : 'B', a.fitreg);
}

// A new window for the running mean (kind 'm') or standard deviation (kind 's') of the series,
// its plot, and the data report.
void smoothing(Session& s, char kind) {
  Analysis& a = s.a;
  int& knn = kind == 'm' ? a.knnm : a.knns;
  knn = kind == 'm' ? ask_window(s, " knn - mean:    1 < [integer] < ", 1)
                    : ask_window(s, " knn - std:     2 < [integer] < ", 2);
  smooth(a.t.data(), a.x.data(), a.dumdp1.data(), a.dumdp2.data(), a.n, kind, knn);
  a.smkind = kind;
  replot_smoothing(s);
  clear_screen(s.out);
  data_report(s);
}

}  // namespace

int ask_window(Session& s, const char* prompt, int lower) {
  while (true) {
    s.out << text(prompt) << integer(8, s.a.n) << '\n';
    const int knn = s.in.whole("a window size (knn)");
    if (knn > lower && knn < s.a.n) return knn;
    tell_refused(window_refusal(knn, lower, s.a.n));
  }
}

bool whole_series(const Analysis& a) {
  return a.fitreg.tleft == a.t[0] && a.fitreg.tright == a.t[a.n - 1];
}

Step detection_return(Session& s) {
  clear_screen(s.out);
  data_report(s);
  s.a.smkind = 'm';
  return Step::detection_menu;
}

Step detection_menu(Session& s) {
  Analysis& a = s.a;
  menu(s.out, "Part   I : Detection",
       {"Time interval                                       [i]",
        "Original time series                                [o]",
        "Mean knn-smoothing                                  [m]",
        "Standard deviation knn-smoothing                    [s]",
        "Continue                                            [c]"});
  const char answer = s.in.answer("an answer to the Detection menu");
  switch (answer) {
    case 'i': {
      say(s.out, "Left boundary:");
      const float left = s.in.real("the left boundary");
      // A not-a-number compares false and gives the first time.
      a.fitreg.tleft = left > a.t[0] ? left : a.t[0];
      say(s.out, "Right boundary:");
      const float right = s.in.real("the right boundary");
      a.fitreg.tright = right < a.t[a.n - 1] ? right : a.t[a.n - 1];
      replot_smoothing(s);
      clear_screen(s.out);
      data_report(s);
      return Step::detection_menu;
    }
    case 'o':
      a.fitreg.tleft = a.t[0];
      a.fitreg.tright = a.t[a.n - 1];
      plot1(s.plotter, a.knnm, 'A', a.fitreg);
      clear_screen(s.out);
      data_report(s);
      a.smkind = 'm';
      return Step::detection_menu;
    case 'm':
    case 's':
      smoothing(s, answer);
      return Step::detection_menu;
    default:
      return Step::regression_enter;
  }
}

}  // namespace brelvan
