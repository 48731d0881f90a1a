/*
 * Turns a set of power curves over frequency into a gnuplot script and a data table, both held as
 * text. One pass over the frequencies writes the table and gathers the axis ranges in decades, so
 * it has to finish before the script's ranges can be written. The title, key and margins are
 * measured in points and then turned into fractions of the page, since the script places
 * everything in screen coordinates. The render function takes the format from the output path,
 * builds the two texts and hands them to the renderer shared with the summary figure.
 */
#include "plot/spectrum.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "console/error.h"
#include "console/format.h"

namespace brelvan {
namespace {

const char* const kData = "'#222222'";
const char* const kModel = "'#1f77b4'";

// A value for the data file: its shortest form, or NaN (a gap) where a log axis cannot show it.
std::string positive(double v) { return std::isfinite(v) && v > 0.0 ? shortest(v) : "NaN"; }

// A slope for the key, with the typographic minus sign (U+2212) as the tic labels have it.
std::string slope_text(double v) {
  // Only the magnitude is printed, so no ASCII hyphen gets in: -1.02 becomes "1.02" with U+2212 in
  // front. The sign is taken before rounding, so -0.001 reads as minus 0.00.
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", std::fabs(v));
  return (v < 0.0 ? "\u2212" : "") + std::string(text);
}

}  // namespace

std::vector<SummaryText> spectrum_figure_texts(const SpectrumFigure& fig, std::string_view format) {
  // The loops below index all five arrays with one j, so the lengths have to agree first.
  const std::size_t m = fig.frequency.size();
  for (const std::vector<double>* v :
       {&fig.power, &fig.model_power, &fig.model_lower, &fig.model_upper})
    if (v->size() != m)
      fatal("the spectrum figure has " + std::to_string(m) + " frequencies but " +
            std::to_string(v->size()) + " powers of a curve");
  // Both ranges hold base-10 logarithms, so that the margins come out even on the log axes.
  FigureRange fr, pr;
  std::ostringstream data;
  for (std::size_t j = 0; j < m; ++j) {
    const double f = fig.frequency[j];
    if (!(std::isfinite(f) && f > 0.0)) continue;
    bool any = false;
    // One usable power is enough to keep the row; the others in it become NaN through positive().
    for (const double p : {fig.power[j], fig.model_power[j], fig.model_lower[j], fig.model_upper[j]})
      if (std::isfinite(p) && p > 0.0) pr.add(std::log10(p)), any = true;
    // Skipped before fr is widened, so a frequency with nothing to draw does not stretch the axis.
    if (!any) continue;
    fr.add(std::log10(f));
    data << shortest(f) << ' ' << positive(fig.power[j]) << ' ' << positive(fig.model_power[j])
         << ' ' << positive(fig.model_lower[j]) << ' ' << positive(fig.model_upper[j]) << '\n';
  }
  if (fr.empty()) fatal("the spectrum figure has no frequency with a positive power to show");
  // A single frequency gets one decade around it: 0.01 gives -2.5 to -1.5, about 0.0032 to 0.032.
  if (fr.hi == fr.lo) fr.lo -= 0.5, fr.hi += 0.5;
  if (pr.hi == pr.lo) pr.lo -= 0.5, pr.hi += 0.5;
  // A twentieth of the decades beyond the curves, and a whole decade less below the band.
  const double fx = 0.03 * (fr.hi - fr.lo), py = 0.05 * (pr.hi - pr.lo);

  using Sample = KeyEntry::Sample;
  const std::string model = fig.model_name + " model (" + std::to_string(fig.simulations) +
                            " series), slope " + slope_text(fig.model_median);
  const std::vector<KeyEntry> key{
      {"residuals, slope " + slope_text(fig.slope), Sample::line, kData, 0.8},
      {model, Sample::line, kModel, 1.6},
      {"the model's " + fig.band_name, Sample::box, kModel, 1.0, 0.25}};
  const double width_cm = fig.size.width_cm;
  const double W = width_cm * kPtPerCm;
  const double left = text_width_pt("0.0001") + 1.6 * kLinePt, right = 1.2 * kLinePt;
  const double pad = 0.6 * kLinePt;
  const double title_h = fig.title.empty() ? 0.0 : 1.3 * kLinePt;
  // This first layout of the key is for its height alone. H depends on that height, so W stands in
  // for it here, and the key is laid out again below with the real H.
  const double head_h = 0.3 * kLinePt + title_h +
                        key_text(key, 0.0, 0.0, W - 2.0 * pad, W, W).height_pt + 0.3 * kLinePt;
  const double bottom = 3.3 * kLinePt;
  const double panel_w = W - left - right;
  const double H = fig.size.height_cm > 0.0 ? fig.size.height_cm * kPtPerCm
                                            : head_h + bottom + 0.62 * panel_w;
  std::ostringstream s;
  s << "set encoding utf8\nset minussign\n" << figure_terminal(format, width_cm, H / kPtPerCm)
    << "set output 'figure." << format << "'\n";
  s << "set border 3 linewidth 1\nset tics nomirror out scale 0.6\n"
    << "set grid xtics ytics linecolor '#dddddd' linewidth 0.8 dashtype 1\n"
    << "set datafile separator whitespace\nset datafile missing 'NaN'\n";
  if (!fig.title.empty())
    s << "set label 100 " << gnuplot_literal(fig.title) << " at screen 0.5, screen "
      << script_number(1.0 - (0.3 * kLinePt + 0.5 * title_h) / H) << " center noenhanced\n";
  const KeyText k = key_text(key, pad, 0.3 * kLinePt + title_h, W - 2.0 * pad, W, H);
  s << "unset key\n" << k.commands;
  // Screen coordinates run upwards from the bottom, so distances measured from the top or the
  // right are subtracted from 1.
  s << "set lmargin at screen " << script_number(left / W) << "\n"
    << "set rmargin at screen " << script_number(1.0 - right / W) << "\n"
    << "set tmargin at screen " << script_number(1.0 - head_h / H) << "\n"
    << "set bmargin at screen " << script_number(bottom / H) << "\n";
  s << "set logscale xy 10\nset format x '%g'\nset format y '%g'\n";
  s << "set xlabel " << gnuplot_literal(fig.xlabel) << " noenhanced\n";
  s << "set ylabel " << gnuplot_literal(fig.ylabel) << " noenhanced\n";
  // Back from decades to data values: frequencies from 0.01 to 1 give fx = 0.06 and a range of
  // about 0.0087 to 1.15.
  s << "set xrange [" << shortest(std::pow(10.0, fr.lo - fx)) << ":"
    << shortest(std::pow(10.0, fr.hi + fx)) << "]\n";
  s << "set yrange [" << shortest(std::pow(10.0, pr.lo - py)) << ":"
    << shortest(std::pow(10.0, pr.hi + py)) << "]\n";
  // Later curves are drawn over earlier ones, so the band comes first. Columns 4 and 5 are its
  // lower and upper edges.
  s << "plot 'spectrum.dat' using 1:4:5 with filledcurves fillcolor " << kModel
    << " fillstyle transparent solid 0.25 noborder, \\\n"
    << "     'spectrum.dat' using 1:3 with lines linecolor " << kModel << " linewidth 1.6, \\\n"
    << "     'spectrum.dat' using 1:2 with lines linecolor " << kData << " linewidth 0.8\n"
    << "unset output\n";
  return {{"figure.gp", s.str()}, {"spectrum.dat", data.str()}};
}

void render_spectrum_figure(const SpectrumFigure& fig, const std::string& output_path,
                            const std::string& gnuplot_command) {
  const std::string format = figure_format(output_path);
  render_figure_texts(spectrum_figure_texts(fig, format), format, output_path, gnuplot_command);
}

}  // namespace brelvan
