// Plots through gnuplot: each routine writes the script 4.tmp (and 5.tmp for overlays) and runs
// the plotting program on it.
#pragma once

#include <string>
#include <string_view>

#include "driver/groups.h"

namespace brelvan {

// How plots are shown, from the settings BRELVAN_GNUPLOT (the plotting command, default
// "gnuplot"; "none" writes scripts and runs nothing) and BRELVAN_PLOTS (a directory: every plot
// is rendered without a window into DIR/NNN-K.png).
struct Plotter {
  std::string command = "gnuplot";
  std::string png_dir;  // empty: plots in a window
  int count = 0;        // plots shown so far, for the PNG names
  static Plotter from_environment();
};

// Runs the plotting command on 4.tmp after flushing all output; waits; ignores its status.
// kind names the plot in the PNG file name.
void plotgn(Plotter& plotter, std::string_view kind);
// Analysis plot of one kind A..J, L; n is the number some legends show.
void plot1(Plotter& plotter, int n, char kind, const Fitreg& fitreg);
// Bootstrap result plot: histogram of p (q == "no") or scatter of p against q.
void plotb(Plotter& plotter, std::string_view p, std::string_view q, int B, const Fitres& fitres,
           const Bstats& bstats, const Bscaly& bscaly);

}  // namespace brelvan
