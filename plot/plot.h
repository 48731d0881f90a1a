// Plots through gnuplot: each routine writes the script 4.tmp (and 5.tmp for overlays) and runs
// the plotting program on it.
#pragma once

#include <string>
#include <string_view>

#include "model/groups.h"

namespace brelvan {

// How plots are shown, from the settings BRELVAN_GNUPLOT (the plotting command, default
// "gnuplot"; "none" writes scripts and runs nothing) and BRELVAN_PLOTS (a directory: every plot
// is rendered without a window into DIR/NNN-K.png).
struct Plotter {
  std::string command = "gnuplot";
  std::string png_dir;  // empty: plots in a window
  int count = 0;        // plots asked for so far (plotgn calls), for the PNG names
  // A plotting program that cannot be started, and a plot directory that cannot be used, are
  // each told once per run.
  bool told_not_started = false;
  bool told_png_dir = false;
  // An unset or empty BRELVAN_GNUPLOT keeps "gnuplot"; an unset BRELVAN_PLOTS keeps windows.
  static Plotter from_environment();
};

// Runs the plotting command on 4.tmp after flushing std::cout, std::cerr and C stdio, and waits
// for it; its exit status is ignored. The command is started directly (no shell) with the argv
// {command, "4.tmp"}, or, with png_dir set, {command, "-e", "set terminal png size 800,600; set
// output 'DIR/NNN-K.png'", "4.tmp"}, where NNN is count (after this call's increment) with at
// least three digits and K is kind; DIR is created (one level) if missing. When standard input
// is not a terminal the command gets /dev/null as its standard input, so that a plotting
// program waiting for a key cannot take the next answer of a piped dialogue; a terminal stays
// its input. A command that cannot be started is passed over, and a DIR that cannot be
// created or written skips the command (it would render the image onto standard output); each
// is told on standard error the first time. command "none" runs nothing and checks nothing.
// Every call advances count.
void plotgn(Plotter& plotter, std::string_view kind);
// Writes the analysis plot script of kind A..J or L to 4.tmp (replacing it) and runs plotgn.
// n is the number the legends of kinds B..F (knn) and H (nreg) show; the x range of kinds A..G
// and J is fitreg.tleft..tright. Any other kind writes nothing and runs nothing.
void plot1(Plotter& plotter, int n, char kind, const Fitreg& fitreg);
// Bootstrap result plot: the histogram of p (q == "no") or the scatter of p (x axis) against q.
// Writes and commits the overlay 5.tmp first (fit, median and median -+ 1.4826 mad in float for
// a histogram; the cross through the fit for a scatter), then the script 4.tmp, then runs
// plotgn with the kind "N" + p (+ q). p is one of t1, x1, t2, x2 and q "no" or a later one in
// the order t1, t2, x1, x2 (the dialogue sees to that); any other name writes nothing.
void plotb(Plotter& plotter, std::string_view p, std::string_view q, int B, const Fitres& fitres,
           const Bstats& bstats, const Bscaly& bscaly);

}  // namespace brelvan
