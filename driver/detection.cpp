// The Detection stage: the fit interval, the series and its running mean and standard deviation.

#include "console/format.h"
#include "console/screen.h"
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

}  // namespace

int ask_window(Session& s, const char* prompt, int lower) {
  while (true) {
    s.out << text(prompt) << integer(8, s.a.n) << '\n';
    const int knn = s.in.whole("a window size (knn)");
    if (knn > lower && knn < s.a.n) return knn;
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
  empty_line(s.out);
  say(s.out, "Part   I : Detection");
  empty_line(s.out);
  say(s.out, "Time interval                                       [i]");
  say(s.out, "Original time series                                [o]");
  say(s.out, "Mean knn-smoothing                                  [m]");
  say(s.out, "Standard deviation knn-smoothing                    [s]");
  say(s.out, "Continue                                            [c]");
  switch (s.in.answer("an answer to the Detection menu")) {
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
      a.knnm = ask_window(s, " knn - mean:    1 < [integer] < ", 1);
      smooth(a.t.data(), a.x.data(), a.dumdp1.data(), a.dumdp2.data(), a.n, 'm', a.knnm);
      plot1(s.plotter, a.knnm, whole_series(a) ? 'C' : 'B', a.fitreg);
      clear_screen(s.out);
      data_report(s);
      a.smkind = 'm';
      return Step::detection_menu;
    case 's':
      a.knns = ask_window(s, " knn - std:     2 < [integer] < ", 2);
      smooth(a.t.data(), a.x.data(), a.dumdp1.data(), a.dumdp2.data(), a.n, 's', a.knns);
      plot1(s.plotter, a.knns, whole_series(a) ? 'E' : 'D', a.fitreg);
      clear_screen(s.out);
      data_report(s);
      a.smkind = 's';
      return Step::detection_menu;
    default:
      return Step::regression_enter;
  }
}

}  // namespace brelvan
