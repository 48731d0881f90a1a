#include "plot/overview.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <sstream>

#include "console/error.h"
#include "console/format.h"

namespace brelvan {
namespace {

constexpr double kSideRoom = 0.02;   // x margin of the overview beyond the record
constexpr double kTopRoom = 0.14;    // y headroom of the overview for the window names
constexpr double kBottomRoom = 0.05;
constexpr double kLagRoom = 0.08;    // x margin of the lag figure beyond its widest bar

const char* const kData = "'#7f7f7f'";
const char* const kFit = "'#c0392b'";
const char* const kT1 = "'#1f77b4'";
const char* const kT2 = "'#e67e22'";

// The settings both figures open with: output, axes, a light grid on `grid_tics`, the key below
// the plot with room above it for the x label.
void preamble(std::ostream& s, const std::string& terminal, std::string_view format,
              const char* grid_tics) {
  s << "set encoding utf8\n" << terminal << "set output 'figure." << format << "'\n";
  s << "set border 3 linewidth 1\nset tics nomirror out\nset mxtics 2\n"
    << "set grid " << grid_tics << " linecolor '#dddddd' linewidth 0.8 dashtype 1\n"
    << "set key outside below horizontal samplen 2.5 noautotitle\n"
    << "set bmargin 6\n"
    << "set datafile separator whitespace\n";
}
const char* const kCombined = "'#000000'";


bool shaded(const ParameterRange& r) {
  return std::isfinite(r.lower) && std::isfinite(r.upper) && r.upper > r.lower;
}

}  // namespace

std::vector<SummaryText> overview_figure_texts(const OverviewFigure& fig, std::string_view format) {
  const std::string terminal = figure_terminal(format);
  if (fig.t.size() != fig.x.size())
    fatal("the overview's record has " + std::to_string(fig.t.size()) + " times but " +
          std::to_string(fig.x.size()) + " values");
  FigureRange tr, xr;
  const std::string series = figure_points(fig.t, fig.x, tr, xr);
  if (tr.lo > tr.hi) fatal("the overview has no data point to show");
  std::ostringstream ramps;
  for (const OverviewWindow& w : fig.windows) {
    const Fitres& f = w.fit;
    if (!std::isfinite(f.t1) || !std::isfinite(f.x1) || !std::isfinite(f.t2) ||
        !std::isfinite(f.x2) || f.t1 > f.t2)
      fatal("the ramp of the window " + w.name + " is not a finite ramp with t1 <= t2");
    if (w.from < f.t1) ramps << shortest(w.from) << ' ' << shortest(f.x1) << '\n';
    ramps << shortest(f.t1) << ' ' << shortest(f.x1) << '\n' << shortest(f.t2) << ' ' << shortest(f.x2) << '\n';
    if (w.to > f.t2) ramps << shortest(w.to) << ' ' << shortest(f.x2) << '\n';
    ramps << '\n';
    xr.add(f.x1);
    xr.add(f.x2);
  }
  if (tr.hi == tr.lo) tr.lo -= 0.5, tr.hi += 0.5;
  if (xr.hi == xr.lo) xr.lo -= 0.5, xr.hi += 0.5;
  const double tspan = tr.hi - tr.lo, xspan = xr.hi - xr.lo;

  std::ostringstream s;
  preamble(s, terminal, format, "xtics ytics");
  if (!fig.title.empty()) s << "set title " << gnuplot_literal(fig.title) << " noenhanced\n";
  s << "set xlabel " << gnuplot_literal(fig.xlabel) << " noenhanced\n";
  s << "set ylabel " << gnuplot_literal(fig.ylabel) << " noenhanced\n";
  s << "set xrange [" << shortest(tr.lo - kSideRoom * tspan) << ":" << shortest(tr.hi + kSideRoom * tspan)
    << "]\n";
  s << "set yrange [" << shortest(xr.lo - kBottomRoom * xspan) << ":" << shortest(xr.hi + kTopRoom * xspan)
    << "]\n";
  int object = 0;
  for (std::size_t i = 0; i < fig.windows.size(); ++i) {
    const OverviewWindow& w = fig.windows[i];
    const std::array<const ParameterRange*, 2> bands{&w.t1_interval, &w.t2_interval};
    const std::array<const char*, 2> colours{kT1, kT2};
    for (int b = 0; b < 2; ++b)
      if (shaded(*bands[b]))
        s << "set object " << ++object << " rectangle from " << shortest(bands[b]->lower)
          << ", graph 0 to " << shortest(bands[b]->upper) << ", graph 1 behind fillcolor "
          << colours[b] << " fillstyle transparent solid 0.25 noborder\n";
    // Names alternate between two heights so that neighbouring windows do not overwrite.
    const double centre = 0.5 * (static_cast<double>(w.from) + static_cast<double>(w.to));
    s << "set label " << i + 1 << ' ' << gnuplot_literal(w.name) << " at " << shortest(centre)
      << ", graph " << (i % 2 == 0 ? "0.97" : "0.92") << " center noenhanced front\n";
  }
  s << "plot 'series.dat' using 1:2 with lines linecolor " << kData
    << " linewidth 0.8 title 'record'";
  if (!fig.windows.empty())
    s << ", \\\n     'ramps.dat' using 1:2 with lines linecolor " << kFit
      << " linewidth 3 title 'ramp fit of each window', \\\n"
         "     keyentry with boxes fillcolor "
      << kT1 << " fillstyle transparent solid 0.25 noborder title 't₁ interval', \\\n"
      << "     keyentry with boxes fillcolor " << kT2
      << " fillstyle transparent solid 0.25 noborder title 't₂ interval'";
  s << "\nunset output\n";
  std::vector<SummaryText> texts{{"figure.gp", s.str()}, {"series.dat", series}};
  if (!fig.windows.empty()) texts.push_back({"ramps.dat", ramps.str()});
  return texts;
}

void render_overview_figure(const OverviewFigure& fig, const std::string& output_path,
                            const std::string& gnuplot_command) {
  const std::string format = figure_format(output_path);
  render_figure_texts(overview_figure_texts(fig, format), format, output_path, gnuplot_command);
}

std::vector<SummaryText> lag_figure_texts(const LagFigure& fig, std::string_view format) {
  const std::string terminal = figure_terminal(format);
  const std::size_t n = fig.events.size();
  if (n == 0 && !fig.combined) fatal("the lag figure has no row to show");
  // Rows count from the top: event i at y = i + 1, the combined lag two rows below the last.
  const double combined_y = static_cast<double>(n) + 2.0;
  const double bottom = fig.combined ? combined_y : static_cast<double>(n);
  FigureRange xr;
  xr.add(0.0);
  std::ostringstream events, combined;
  auto row = [&xr](std::ostringstream& out, const LagRow& r, double y) {
    if (!std::isfinite(r.estimate)) return;
    const bool bar = std::isfinite(r.lower) && std::isfinite(r.upper);
    out << shortest(r.estimate) << ' ' << shortest(y) << ' ' << shortest(bar ? r.lower : r.estimate) << ' '
        << shortest(bar ? r.upper : r.estimate) << '\n';
    xr.add(r.estimate);
    if (bar) xr.add(r.lower), xr.add(r.upper);
  };
  for (std::size_t i = 0; i < n; ++i) row(events, fig.events[i], static_cast<double>(i + 1));
  if (fig.combined) row(combined, *fig.combined, combined_y);
  if (xr.hi == xr.lo) xr.lo -= 0.5, xr.hi += 0.5;
  const double span = xr.hi - xr.lo;

  std::ostringstream s;
  preamble(s, terminal, format, "xtics");
  s << "set lmargin 14\n";
  if (!fig.title.empty()) s << "set title " << gnuplot_literal(fig.title) << " noenhanced\n";
  s << "set xlabel " << gnuplot_literal(fig.xlabel) << " noenhanced\n";
  s << "unset ylabel\n";
  s << "set xrange [" << shortest(xr.lo - kLagRoom * span) << ":" << shortest(xr.hi + kLagRoom * span)
    << "]\n";
  // Reversed: the first event at the top.
  s << "set yrange [" << shortest(bottom + 0.8) << ":0.2]\n";
  s << "set ytics (";
  for (std::size_t i = 0; i < n; ++i)
    s << (i ? ", " : "") << gnuplot_literal(fig.events[i].name) << ' ' << i + 1;
  if (fig.combined)
    s << (n ? ", " : "") << gnuplot_literal(fig.combined->name) << ' ' << shortest(combined_y);
  s << ") noenhanced\n";
  s << "set arrow 1 from 0, graph 0 to 0, graph 1 nohead linecolor '#555555' linewidth 1.2 "
       "dashtype 2 back\n";
  if (fig.combined && n > 0)
    s << "set arrow 2 from graph 0, first " << shortest(static_cast<double>(n) + 1.0)
      << " to graph 1, first " << shortest(static_cast<double>(n) + 1.0)
      << " nohead linecolor '#999999' linewidth 0.8 back\n";
  bool any = false;
  s << "plot ";
  if (!events.str().empty()) {
    s << "'events.dat' using 1:2:3:4 with xerrorbars linecolor " << kT1
      << " linewidth 2 pointtype 7 pointsize 1.1 title " << gnuplot_literal("events, " + fig.interval_name);
    any = true;
  }
  if (!combined.str().empty()) {
    s << (any ? ", \\\n     " : "") << "'combined.dat' using 1:2:3:4 with xerrorbars linecolor "
      << kCombined << " linewidth 2.5 pointtype 5 pointsize 1.3 title "
      << gnuplot_literal(fig.combined->name + ", " + fig.interval_name);
    any = true;
  }
  if (!any) s << "NaN title ''";
  s << "\nunset output\n";
  std::vector<SummaryText> texts{{"figure.gp", s.str()}};
  if (!events.str().empty()) texts.push_back({"events.dat", events.str()});
  if (!combined.str().empty()) texts.push_back({"combined.dat", combined.str()});
  return texts;
}

void render_lag_figure(const LagFigure& fig, const std::string& output_path,
                       const std::string& gnuplot_command) {
  const std::string format = figure_format(output_path);
  render_figure_texts(lag_figure_texts(fig, format), format, output_path, gnuplot_command);
}

}  // namespace brelvan
