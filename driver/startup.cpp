// Start-up: banner, the series file, the files the first plot reads, the first data report.

#include <iostream>
#include <string>
#include <utility>

#include "console/error.h"
#include "console/screen.h"
#include "series/load.h"
#include "driver/session.h"
#include "report/reports.h"
#include "report/session_files.h"

namespace brelvan {
namespace {

void banner(std::ostream& out) {
  const std::string rule(70, '=');
  say(out, rule);
  empty_line(out);
  say(out, "brelvan");
  say(out, "version 1.2 (September 2013)");
  say(out, "For courses and research on abrupt transitions in time series");
  empty_line(out);
  say(out, rule);
  empty_line(out);
  say(out, "Original reference:");
  empty_line(out);
  say(out, "Ramp fit: weighted least squares, brute-force search of t1 and t2");
  say(out, "Persistence: AR(1) estimate for unevenly spaced times");
  say(out, "Error bars: moving block bootstrap");
  say(out, "(block length after Carlstein 1986 and Sherman et al. 1998)");
  empty_line(out);
  say(out, rule);
  empty_line(out);
}

}  // namespace

void start(Session& s) {
  Analysis& a = s.a;
  clear_screen(s.out);
  banner(s.out);
  say(s.out, "x vs t: [path + filename]");
  empty_line(s.out);
  const std::string typed = s.in.line("the series file name");
  a.fname = report_name(typed);
  const std::string path = series_path(typed);

  LoadedSeries series = load_series(path);
  // The notes go to standard error and not to s.out, so the screen is the same with or without
  // them.
  for (const std::string& note : series.notes) std::cerr << "brelvan: " << note << '\n';
  a.n = static_cast<int>(series.t.size());
  // Must come before the two moves below: size_arrays fills t and x with zeros as well, and after
  // the moves it would wipe the loaded series.
  a.size_arrays(a.n);
  a.t = std::move(series.t);
  a.x = std::move(series.x);

  // Written before plot1, which reads these files.
  write_series_files(a.t.data(), a.x.data(), a.n, true);

  // The first interval is the whole series, from its first to its last time; plot and data report
  // both use it.
  a.fitreg.tleft = a.t[0];
  a.fitreg.tright = a.t[a.n - 1];
  a.knnm = 0;
  a.knns = 10;
  plot1(s.plotter, a.knnm, 'A', a.fitreg);
  clear_screen(s.out);
  info1(s.out, a.t.data(), a.x.data(), a.work1.data(), a.work2.data(), a.n, a.fname, a.fitreg,
        a.xbound);
  // The Detection menu follows directly after start, so the smoothing settings knnm, knns and
  // smkind must have their starting values by now.
  a.smkind = 'm';
}

}  // namespace brelvan
