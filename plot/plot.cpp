/*
 * Writes gnuplot scripts for the plots of the analysis and of the bootstrap, and runs the plotting
 * program on them. plot1 picks its plot by a letter from a table and plotb by one or two parameter
 * names; both write the script under the same temporary name, commit it and then call plotgn,
 * which starts the program and waits for it to end. The scripts name their data files without a
 * directory, so these must lie in the working directory. The Plotter is shared by all plots of a
 * run: it holds the count that numbers the image files and the flags that keep a complaint from
 * being repeated.
 */
#include "plot/plot.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "console/format.h"
#include "console/outfile.h"

// POSIX leaves this declaration to the program. It is passed on so that the plotting program sees
// the same environment, such as its display settings.
extern char** environ;

namespace brelvan {

namespace {

// Every plot overwrites this file, which works because plotgn waits until the program has finished
// with the last one.
constexpr const char* kScript = "4.tmp";
constexpr const char* kOverlay = "5.tmp";

// A line style; an attribute holding kAbsent is not written.
constexpr int kAbsent = std::numeric_limits<int>::min();
// The number is what a plot line refers to after "ls"; the other members are written after the
// keywords of the same names.
struct Style {
  int number, lt, lw, pt, ps;
};

// The plot lines below use these numbers as literals, so renumbering a style means changing them
// too.
constexpr Style kAnalysisStyles[] = {
    {1, 8, 1, 3, 1},                       // the unsmoothed series, lines and points
    {2, 7, 1, kAbsent, kAbsent},           // knn-smoothed curves
    {3, 6, 1, kAbsent, kAbsent},           // fit curve; prescribed standard deviation
    {4, 5, 1, kAbsent, kAbsent},           // t1 search bounds
    {5, 11, 1, kAbsent, kAbsent},          // t2 search bounds
    {6, 1, 1, kAbsent, kAbsent},           // residual histogram outline
    {7, -111, kAbsent, kAbsent, kAbsent},  // range-setting dots of the histogram
    {8, 1, kAbsent, 1, 1},                 // residual points
};

// The numbers go on from the analysis styles, so no number has two meanings.
constexpr Style kBootstrapStyles[] = {
    {9, 1, 1, kAbsent, kAbsent},            // bootstrap histogram outline
    {10, -111, kAbsent, kAbsent, kAbsent},  // its range-setting dots
    {11, 6, 1, 6, 1},                       // fit marker
    {12, 7, 1, 1, 1},                       // median marker and the MAD bar
    {13, 8, kAbsent, 1, 1},                 // bootstrap scatter points
    {14, 6, 1, 6, 1},                       // cross through the fit
};

// Taking the table as an array reference lets its length be deduced, so a style added to a table
// is written without a further change.
template <std::size_t N>
void write_head(OutFile& out, bool key, const Style (&styles)[N]) {
  out << text(key ? " set key default" : " unset key") << "\n";
  out << text(" set grid") << "\n";
  for (const Style& s : styles) {
    out << text(" set style line ") << integer(4, s.number);
    const std::pair<const char*, int> attributes[] = {
        {" lt ", s.lt}, {" lw ", s.lw}, {" pt ", s.pt}, {" ps ", s.ps}};
    // The marker for absence is the smallest int because negative values are real settings here:
    // -111 has to be written.
    for (const auto& [keyword, value] : attributes)
      if (value != kAbsent) out << text(keyword) << integer(4, value);
    out << "\n";
  }
}

// The texts go between double quotes unchanged, so they must not contain a quote or a backslash.
// The callers pass fixed texts and parameter names that were already checked.
void write_labels(OutFile& out, std::string_view title, std::string_view xlabel,
                  std::string_view ylabel) {
  out << text(" set title \"") << title << text("\"") << "\n";
  out << text(" set xlabel \"") << xlabel << text("\"") << "\n";
  out << text(" set ylabel \"") << ylabel << text("\"") << "\n";
}

// axis is 'x' or 'y'.
void write_range(OutFile& out, char axis, float lo, float hi) {
  // Any axis other than 'x' is taken as y.
  out << text(axis == 'x' ? " set xrange [" : " set yrange [") << real(20, 10, lo) << text(":")
      << real(20, 10, hi) << text("]") << "\n";
}

// Holds the plot open until a key is pressed; without it gnuplot would reach the end of the script
// and close at once.
void write_pause(OutFile& out) { out << text(" pause mouse key") << "\n"; }

// xrange tells whether the x axis is set to the fit region. It is true for the plots against time;
// the others have residuals on the x axis and are left to gnuplot's own scaling.
struct AnalysisKind {
  char kind;
  bool key;
  const char* title;
  const char* xlabel;
  const char* ylabel;
  bool xrange;
};

// Each letter here also needs its case in write_analysis_plot_line, or the script would have no
// plot command.
constexpr AnalysisKind kAnalysisKinds[] = {
    {'A', true, "Data - whole time interval", "t", "x", true},
    {'B', true, "Data - extracted time interval", "t", "x", true},
    {'C', true, "Data - whole time interval", "t", "x", true},
    {'D', true, "Standard deviation - extracted time interval", "t", "std", true},
    {'E', true, "Standard deviation - whole time interval", "t", "std", true},
    {'F', true, "Fit - standard deviation", "t", "std", true},
    {'G', true, "Fit - data", "t", "x", true},
    {'H', true, "Weighted residuals", "r(i)", "Frequency", false},
    {'I', false, "Normal probability plot", "r(i)", "PHI ** (-1)", false},
    {'J', false, "Weighted residuals", "t", "r(i)", true},
    {'L', false, "Weighted residuals", "r(i-1)", "r(i)", false},
};

// n appears only in curve titles: as the number of neighbours for B to F and as the count for H.
// The other kinds ignore it.
void write_analysis_plot_line(OutFile& out, char kind, int n) {
  switch (kind) {
    case 'A':
      out << text(" plot '1.tmp' title 'unsmoothed' w linespoints ls ") << integer(4, 1);
      break;
    case 'B':
    case 'C':
      // B and C draw the same curves and differ in their title from the table.
      out << text(" plot '1.tmp' title 'unsmoothed' w linespoints ls ") << integer(4, 1)
          << text(",") << text("      'rampaves.dat' title 'knn = ") << integer(8, n) << text("'")
          << text("w lines ls ") << integer(4, 2);
      break;
    case 'D':
    case 'E':
      out << text(" plot 'rampstds.dat'  title 'knn = ") << integer(8, n) << text("'")
          << text(" w lines ls ") << integer(4, 2);
      break;
    case 'F':
      out << text(" plot 'rampstdc.dat'  title 'fit-corrected") << text(",") << text(" knn =")
          << integer(8, n) << text("'") << text("w lines ls ") << integer(4, 2) << text(",")
          << text("      'rampstdp.dat'  title 'predefined' w lines ls ") << integer(4, 3);
      break;
    case 'G':
      // The search bounds come from one file: columns 1 and 2 for t1, 3 and 4 for t2, each drawn
      // against column 5. The second curve of each pair has a blank title, so the key names the
      // pair once.
      out << text(" plot '1.tmp' title 'unsmoothed' w linespoints ls ") << integer(4, 1)
          << text(",") << text("  '3.tmp' title 'Fit' w lines ls ") << integer(4, 3) << text(",")
          << text("  '2.tmp' using 1:5 title 't1-search' w lines ls ") << integer(4, 4) << text(",")
          << text("  '2.tmp' using 2:5 title ' ' w lines ls ") << integer(4, 4) << text(",")
          << text("  '2.tmp' using 3:5 title ' t2-search' w lines ls ") << integer(4, 5)
          << text(",") << text("  '2.tmp' using 4:5 title ' ' w lines ls ") << integer(4, 5);
      break;
    case 'H':
      out << text(" plot 'ramphist.dat' using 1:2 title 'n = ") << integer(8, n)
          << text("' w lines ls ") << integer(4, 6) << text(",")
          << text("  'ramphist.dat' using 3:4 title ' ' w dots ls ") << integer(4, 7) << text(",")
          << text("  'ramphist.dat' using 5:6 title ' ' w dots ls") << integer(4, 7);
      break;
    case 'I':
      out << text(" plot 'rampprob.dat' title ' ' w points ls ") << integer(4, 8);
      break;
    case 'J':
      out << text(" plot 'brelvan.dat' using 1:4 title ' ' w points ls ") << integer(4, 8);
      break;
    case 'L':
      out << text(" plot 'brelvan.dat' using 5:4 title ' ' w points ls ") << integer(4, 8);
      break;
  }
  // gnuplot reads a plot command as one line, so the cases write no line end and it is added here
  // for all of them.
  out << "\n";
}

// What the bootstrap plots use of one ramp parameter.
struct Parameter {
  float fit, med, mad, min, max, ymax;
  int column;  // in rampbn.dat
};

// Returns false for an unknown name and leaves out as it was. The last value is the parameter's
// column, counted in the order t1, x1, t2, x2.
bool parameter(std::string_view p, const Fitres& f, const Bstats& b, const Bscaly& y,
               Parameter& out) {
  if (p == "t1")
    out = {f.t1, b.t1med, b.t1mad, b.t1min, b.t1max, y.ymaxt1, 1};
  else if (p == "x1")
    out = {f.x1, b.x1med, b.x1mad, b.x1min, b.x1max, y.ymaxx1, 2};
  else if (p == "t2")
    out = {f.t2, b.t2med, b.t2mad, b.t2min, b.t2max, y.ymaxt2, 3};
  else if (p == "x2")
    out = {f.x2, b.x2med, b.x2mad, b.x2min, b.x2max, y.ymaxx2, 4};
  else
    return false;
  return true;
}

// gnuplot's single-quoted strings take a quote as two quotes and nothing else specially.
std::string single_quoted(std::string_view s) {
  // For example, it's becomes 'it''s'.
  std::string quoted = "'";
  for (char c : s) {
    if (c == '\'') quoted += '\'';
    quoted += c;
  }
  return quoted + "'";
}

}  // namespace

Plotter Plotter::from_environment() {
  Plotter plotter;
  // An empty setting counts as unset and keeps the default command.
  if (const char* command = std::getenv("BRELVAN_GNUPLOT"); command != nullptr && *command)
    plotter.command = command;
  // An empty directory is the same as none: plotgn then leaves the terminal to gnuplot and writes
  // no image.
  if (const char* dir = std::getenv("BRELVAN_PLOTS"); dir != nullptr) plotter.png_dir = dir;
  return plotter;
}

namespace {

// Makes the plot directory if missing and tells whether plots can be written into it; on
// failure, why.
bool usable_png_dir(const std::string& dir, std::string& why) {
  std::error_code made;
  // Makes only the last level, so the parent must exist. The error is not judged at once, because
  // what counts is whether a directory is there afterwards.
  std::filesystem::create_directory(dir, made);
  std::error_code probe;
  if (!std::filesystem::is_directory(dir, probe)) {
    // If making it reported no error and there is still no directory, the reason given is that the
    // path is something else.
    why = made ? made.message() : std::strerror(ENOTDIR);
    return false;
  }
  // Creating files in a directory takes both the right to write and the right to search it.
  if (access(dir.c_str(), W_OK | X_OK) != 0) {
    why = std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

void plotgn(Plotter& plotter, std::string_view kind) {
  // Counted even when nothing is drawn, so a plot's number always tells its place in the run.
  ++plotter.count;
  // Everything said before the plot must be on screen before the plotting program takes over
  // the console (or a complaint about it is told). The data files and the scripts are all
  // committed by the time we get here.
  std::cout.flush();
  std::cerr.flush();
  std::clog.flush();
  std::fflush(nullptr);
  std::vector<std::string> args{plotter.command};
  // The command "none" turns plotting off; the scripts have been written by then all the same.
  bool render = plotter.command != "none";
  if (render && !plotter.png_dir.empty()) {
    std::string why;
    if (!usable_png_dir(plotter.png_dir, why)) {
      render = false;
      // The directory is tried again for every plot, but the message comes only once.
      if (!plotter.told_png_dir)
        std::cerr << "brelvan: cannot write plots into the directory \"" << plotter.png_dir
                  << "\" (setting BRELVAN_PLOTS): " << why
                  << "; the analysis goes on without plots\n";
      plotter.told_png_dir = true;
    }
    char number[16];
    // Padded with zeros so that the files sort in plotting order: the third plot, of kind G,
    // becomes 003-G.png.
    std::snprintf(number, sizeof number, "%03d", plotter.count);
    const std::string png = plotter.png_dir + "/" + number + "-" + std::string(kind) + ".png";
    // gnuplot works through its arguments in order, so the terminal and the output are set before
    // the script runs.
    args.push_back("-e");
    args.push_back("set terminal png size 800,600; set output " + single_quoted(png));
  }
  args.push_back(kScript);
  std::cerr.flush();
  if (!render) return;

  // The pointers lead into the strings of args, which must stay unchanged until the program has
  // started. The closing null marks the end of the list.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // A plotting program without a window waits at the closing pause by reading a line. From a
  // terminal that is the key the person presses; from a pipe or a file it would be the next
  // answer of the dialogue, so then it reads nothing.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!isatty(STDIN_FILENO))
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // No shell in between: the setting names a program, and no file name can be read as syntax.
  pid_t pid = 0;
  // Looks the program up in PATH and returns the error number itself, so the message below uses
  // that value and not errno.
  const int failure = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failure != 0) {
    if (!plotter.told_not_started) {
      std::cerr << "brelvan: cannot start the plotting program \"" << plotter.command
                << "\" (setting BRELVAN_GNUPLOT): " << std::strerror(failure)
                << "; the analysis goes on without plots\n";
      std::cerr.flush();
    }
    plotter.told_not_started = true;
    return;
  }
  int status = 0;
  // Waiting keeps the next plot from overwriting files still being read, and keeps the program and
  // the dialogue from reading the terminal together. A wait broken off by a signal is taken up
  // again; the exit status is not looked at.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

void plot1(Plotter& plotter, int n, char kind, const Fitreg& fitreg) {
  const AnalysisKind* k = nullptr;
  for (const AnalysisKind& candidate : kAnalysisKinds)
    if (candidate.kind == kind) k = &candidate;
  if (k == nullptr) return;  // the driver passes only the listed kinds

  OutFile out(kScript);
  write_head(out, k->key, kAnalysisStyles);
  write_labels(out, k->title, k->xlabel, k->ylabel);
  if (k->xrange) write_range(out, 'x', fitreg.tleft, fitreg.tright);
  write_analysis_plot_line(out, kind, n);
  write_pause(out);
  // The program reads the script by name, so it has to be committed before plotgn starts it.
  out.commit();
  plotgn(plotter, std::string(1, kind));
}

// With q equal to "no" this draws the histogram of p, otherwise the scatter of p against q. The
// estimates are marked from a small overlay file that is written first.
void plotb(Plotter& plotter, std::string_view p, std::string_view q, int B, const Fitres& fitres,
           const Bstats& bstats, const Bscaly& bscaly) {
  Parameter a, b;
  // Both names are checked before a file is opened, so an unknown one leaves the last plot's files
  // alone. For a histogram b is never filled, and the code for it does not read b.
  if (!parameter(p, fitres, bstats, bscaly, a)) return;  // the dialogue passes only valid names
  const bool histogram = q == "no";
  if (!histogram && !parameter(q, fitres, bstats, bscaly, b)) return;

  {
    OutFile overlay(kOverlay);
    if (histogram) {
      // 1.4826 times the MAD estimates the standard deviation of normally distributed values. A
      // median of 10 with a MAD of 2 gives a bar from 7.0348 to 12.9652.
      const float spread = 1.4826f * a.mad;
      const float bar_lo = a.med - spread;
      const float bar_hi = a.med + spread;
      const float half = 0.5f * a.ymax;
      // Each pair of columns is one line through two points: the fit and the median as verticals
      // from 0 to ymax, and the spread as a horizontal bar at half that height.
      const float rows[2][6] = {{a.fit, 0.0f, a.med, 0.0f, bar_lo, half},
                                {a.fit, a.ymax, a.med, a.ymax, bar_hi, half}};
      for (const auto& row : rows) {
        for (float v : row) overlay << real(20, 10, v) << blanks(1);
        overlay << "\n";
      }
    } else {
      // Two lines that cross at the fit: columns 1 and 2 run level from the smallest to the
      // largest p, columns 3 and 4 upright over the range of q.
      const float rows[2][4] = {{a.min, b.fit, a.fit, b.min}, {a.max, b.fit, a.fit, b.max}};
      for (const auto& row : rows) {
        for (float v : row) overlay << real(20, 10, v) << blanks(1);
        overlay << "\n";
      }
    }
    overlay.commit();
  }

  OutFile out(kScript);
  write_head(out, true, kBootstrapStyles);
  write_labels(out, "Block bootstrap", p, histogram ? std::string_view("Frequency") : q);
  if (histogram) {
    // Each parameter has its own histogram file, such as rampbnt1.dat for t1.
    const std::string file = "rampbn" + std::string(p) + ".dat";
    out << text(" plot '") << file << text("' using 1:2 title 'B = ") << integer(5, B)
        << text("' w lines ls ") << integer(4, 9) << text(",") << text(" '") << file
        << text("' using 3:4 title ' ' w dots ls ") << integer(4, 10) << text(",") << text(" '")
        << file << text("' using 5:6 title ' ' w dots ls ") << integer(4, 10) << text(",")
        << text("  '5.tmp' using 1:2 title 'Fit' w linespoints ls ") << integer(4, 11) << text(",")
        << text("  '5.tmp' using 3:4 title 'med +- ") << real(6, 4, 1.4826f)
        << text(" mad' w linespoints ls ") << integer(4, 12) << text(",")
        << text("  '5.tmp' using 5:6 title ' '   w linespoints ls ") << integer(4, 12) << "\n";
  } else {
    // The axes end at the bootstrap extremes, so the arms of the cross reach from edge to edge.
    write_range(out, 'x', a.min, a.max);
    write_range(out, 'y', b.min, b.max);
    // The columns follow the parameters: t1 against x2 is written as 1:4.
    out << text(" plot '") << text("rampbn.dat") << text("' using ") << integer(1, a.column)
        << text(":") << integer(1, b.column) << text(" title 'B = ") << integer(5, B)
        << text("' w points ls ") << integer(4, 13) << text(",")
        << text("'5.tmp' using 1:2 title 'Fit' w linespoints ls ") << integer(4, 14) << text(",")
        << text("'5.tmp' using 3:4 title ' '   w linespoints ls ") << integer(4, 14) << "\n";
  }
  write_pause(out);
  out.commit();
  // This name ends up in the image's file name: Nt1 for a histogram, Nt1x2 for a pair.
  plotgn(plotter, "N" + std::string(p) + (histogram ? "" : std::string(q)));
}

}  // namespace brelvan
