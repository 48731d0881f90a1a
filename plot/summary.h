// The summary figure of a scripted analysis: the data with the fitted ramp and the intervals of
// t1 and t2 above, the histograms of the bootstrap change points below them and, with the
// posterior, its marginal densities of the change points at the bottom, rendered by gnuplot into
// a PNG, SVG or PDF file at its printed size.
#pragma once

#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/groups.h"
#include "plot/layout.h"

namespace brelvan {

// The posterior marginal of one change point: the probability of each data time of its search
// range, times ascending.
struct TimeMarginal {
  std::vector<double> time, probability;
};

// The marginal as a density in the unit of the times: each time stands for its cell of the
// posterior (posterior::time_cells: half-way to its neighbours, half a cell at an end of the
// range), over which the posterior spreads its probability when it reads the quantiles of t1
// and t2, and the density of the cell is its probability over its width, so
// that the densities times the widths sum to the probabilities' sum. A range of one time is a
// cell of width 1 centred on it. Returns the step curve as (time, density) corners: the left
// and the right end of every cell in turn. Times or probabilities not finite, unequal lengths,
// or times not increasing give an empty curve.
std::vector<std::pair<double, double>> marginal_density_steps(const TimeMarginal& m);

// The label of the posterior's density axis: a density per unit of time, the unit the first
// word of the time axis' label's closing parentheses ("age (yr BP)": "density (1/yr)");
// "density" when the label ends in none.
std::string density_label(std::string_view xlabel);

struct SummaryFigure {
  std::vector<float> t, x;                // the data shown (the fit interval)
  Fitres fit;                             // the fitted ramp
  std::vector<float> t1b, x1b, t2b, x2b;  // the bootstrap fits (empty: no histograms)
  // The intervals of t1 and t2 shaded as vertical bands, named interval_name in the key; a bound
  // that is not a number opens its band to the panel's edge (the data do not set it); no band
  // when neither bound is a number or when upper <= lower (as the default 0, 0).
  ParameterRange t1_interval, t2_interval;
  std::string interval_name = "95 % calibrated";
  // A second shade, hatched, where second_name is not empty (the bootstrap's percentiles).
  ParameterRange t1_second, t2_second;
  std::string second_name;
  bool envelope = false;                  // the pointwise 2.5-97.5 % envelope of the bootstrap ramps
  TimeMarginal t1_posterior, t2_posterior;  // both empty: no posterior panel
  // Wider intervals shaded lighter behind them (the age model's total), when upper > lower.
  ParameterRange t1_total, t2_total;
  std::string title;                      // e.g. the series file's base name
  std::string xlabel = "time", ylabel = "value";
  FigureSize size;                        // height 0: panels 0.62 of the width high (0.84 with the
                                          // posterior's panel) plus what the text needs
  bool reverse_x = false;                 // the time axis from large to small (ages: the younger
                                          // end on the right), the marks over their lines still
};

// Renders the figure into output_path; the format follows the extension, in any letter case
// (.png, .svg, .pdf), at fig.size (see figure_terminal). The key, the title and the t1 and t2
// marks lie above the data panel, where they cover no data; the marks take as many rows as
// keep them apart.
// The script and data go to a private temporary directory under names of its own; gnuplot_command
// is started directly (no shell, stdin /dev/null, its output captured) on that script, with that
// directory as working directory, and writes a fixed name there, which is then moved to
// output_path (renamed, or copied beside it and renamed when across file systems). Title and
// labels enter the script only as literal text: they cannot make gnuplot run anything.
// Throws FatalError naming the cause for an unknown extension, unequal array lengths, no finite
// data point, a fit that is not finite, a program that cannot be started, fails (the message holds
// the first lines it printed) or makes no figure, and an output_path that cannot be written.
// The figure appears at output_path complete or not at all; the temporary directory is removed
// in every case. Bootstrap fits with a value that is not finite are left out of the envelope,
// and change points that are not finite out of the histograms.
void render_summary_figure(const SummaryFigure& fig, const std::string& output_path,
                           const std::string& gnuplot_command);

// One file of the figure's temporary directory.
struct SummaryText {
  std::string name;
  std::string text;
};

// The gnuplot script (first, "figure.gp") and the data files render_summary_figure runs, for
// the format "png", "svg" or "pdf"; the script writes "figure.<format>". Equal inputs give
// byte-identical texts. Throws FatalError for the input errors render_summary_figure names.
std::vector<SummaryText> summary_figure_texts(const SummaryFigure& fig, std::string_view format);

// The format ("png", "svg" or "pdf") of a figure path, from its extension in any letter case;
// throws FatalError naming the path for any other.
std::string figure_format(const std::string& output_path);

// Runs gnuplot on texts (the first is the script, "figure.gp", which writes "figure.<format>")
// with the discipline render_summary_figure describes: a private temporary directory, no
// shell, the figure at output_path complete or not at all.
void render_figure_texts(const std::vector<SummaryText>& texts, const std::string& format,
                         const std::string& output_path, const std::string& gnuplot_command);

// The smallest and largest finite value added to it; lo > hi while there is none.
struct FigureRange {
  double lo = INFINITY, hi = -INFINITY;
  void add(double v);
  bool empty() const { return lo > hi; }
};

// The finite points (t[k], x[k]) as gnuplot data, a line "t x" each in shortest round-trip
// text, their times added to tr and their values to xr. t and x have equal lengths.
std::string figure_points(const std::vector<float>& t, const std::vector<float>& x,
                          FigureRange& tr, FigureRange& xr);

// The text as a single-quoted gnuplot string (quotes doubled, control characters become
// blanks): gnuplot neither substitutes nor escapes anything inside it.
std::string gnuplot_literal(std::string_view text);

}  // namespace brelvan
