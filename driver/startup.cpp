// Start-up: banner, the series file, the files the first plot reads, the first data report.

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "console/error.h"
#include "console/format.h"
#include "console/outfile.h"
#include "console/screen.h"
#include "series/load.h"
#include "driver/session.h"
#include "report/reports.h"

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

std::ifstream open_series(const std::string& path) {
  struct stat info {};
  if (path.empty()) fatal("no series file name was given");
  if (::stat(path.c_str(), &info) != 0)
    fatal("cannot open the series file " + path + ": " + std::strerror(errno));
  if (S_ISDIR(info.st_mode)) fatal("cannot read the series file " + path + ": it is a directory");
  // The series is read twice, so it must be a file that stays: a pipe or a device would give
  // nothing the second time, and one that never ends (/dev/zero) or never starts (a FIFO with
  // no writer) would take all memory or wait for ever.
  if (!S_ISREG(info.st_mode))
    fatal("cannot read the series file " + path + ": it is not a regular file");
  std::ifstream in(path, std::ios::binary);
  if (!in) fatal("cannot open the series file " + path + ": " + std::strerror(errno));
  return in;
}

// Refuses a series that cannot be analysed; reports pairs that were left out.
void check_series(const std::string& path, const SeriesScan& scan) {
  if (scan.backwards_line != 0)
    fatal("the times of " + path + " decrease at line " + std::to_string(scan.backwards_line) +
          ": the series must be in increasing time order");
  if (scan.points < 4) {
    std::string why = "the series file " + path + " holds " + std::to_string(scan.points) +
                      " usable point" + (scan.points == 1 ? "" : "s") + ", at least 4 are needed";
    if (scan.stopped)
      why += " (reading stopped at line " + std::to_string(scan.stop_line) +
             ", which is not a time-value pair)";
    fatal(why);
  }
  if (scan.left_out > 0)
    std::cerr << "brelvan: " << scan.left_out << " pair" << (scan.left_out == 1 ? "" : "s")
              << " of " << path << " with a time or value that is not a finite number "
              << (scan.left_out == 1 ? "was" : "were") << " left out (the first at line "
              << scan.first_left_out << ")\n";
}

void write_series_copy(OutFile& file, const Analysis& a) {
  for (int i = 0; i < a.n; ++i)
    file << text(" ") << real(20, 10, a.t[i]) << text(" ") << real(20, 10, a.x[i]) << text(" ")
         << '\n';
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

  SeriesScan counted;
  {
    std::ifstream in = open_series(path);
    counted = scan_series(in, nullptr, nullptr);
    if (in.bad()) fatal("cannot read the series file " + path);
  }
  check_series(path, counted);

  a.size_arrays(counted.points);
  {
    std::ifstream in = open_series(path);
    const SeriesScan read = scan_series(in, a.t.data(), a.x.data());
    if (read.points != counted.points) fatal("the series file " + path + " changed while read");
  }
  a.n = counted.points;

  OutFile copy("1.tmp");
  OutFile aves("rampaves.dat");
  aves << text("#_output_divaruvi.exe:_smoothed_average_knn=0") << '\n';
  write_series_copy(copy, a);
  write_series_copy(aves, a);
  copy.commit();
  aves.commit();

  a.fitreg.tleft = a.t[0];
  a.fitreg.tright = a.t[a.n - 1];
  a.knnm = 0;
  a.knns = 10;
  plot1(s.plotter, a.knnm, 'A', a.fitreg);
  clear_screen(s.out);
  info1(s.out, a.t.data(), a.x.data(), a.work1.data(), a.work2.data(), a.n, a.fname, a.fitreg,
        a.xbound);
  a.smkind = 'm';
}

}  // namespace brelvan
