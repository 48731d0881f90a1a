/*
 * Builds the summary figure of a ramp fit as a gnuplot script with its data files, and runs
 * gnuplot to turn such texts into an image. The text builder works in a fixed order: it checks the
 * input, collects the shared time range, then derives from it the envelope, histogram bins and
 * bands, and last the page layout and the script. Rendering writes the texts into a temporary
 * directory, runs the program there, and moves the result to the output path only after checking
 * that a non-empty figure was made. Problems end in fatal() with a message naming the cause.
 */
#include "plot/summary.h"

#include "posterior/posterior.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "console/error.h"
#include "console/format.h"

// Handed to posix_spawnp below, so the plotting program inherits the caller's environment.
extern char** environ;

namespace brelvan {
namespace {

namespace fs = std::filesystem;

constexpr int kEnvelopePoints = 401;       // time grid of the bootstrap envelope
constexpr double kEnvelopeLow = 0.025;     // pointwise percentiles of the envelope
constexpr double kEnvelopeHigh = 0.975;
constexpr int kMostBins = 100;             // histogram bins on the time axis at the finest
// Fraction of the value span left free below the curves and, in the same measure, above them.
constexpr double kBottomRoom = 0.05;
constexpr int kLogLines = 5;               // lines of gnuplot's complaint in an error message

}  // namespace

// Gives the outline of a step curve as (time, density) points. The result is empty, which callers
// take as "no posterior to draw", when there are no times, the lengths differ, a value is not
// finite or the times are not strictly increasing.
std::vector<std::pair<double, double>> marginal_density_steps(const TimeMarginal& m) {
  const std::size_t n = m.time.size();
  std::vector<std::pair<double, double>> steps;
  if (n == 0 || m.probability.size() != n) return steps;
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isfinite(m.time[i]) || !std::isfinite(m.probability[i]) ||
        (i > 0 && !(m.time[i] > m.time[i - 1])))
      return steps;
  // A lone time has no neighbour to set a cell's width, so it gets a width of 1 and its density
  // equals its probability.
  if (n == 1) {
    steps = {{m.time[0] - 0.5, m.probability[0]}, {m.time[0] + 0.5, m.probability[0]}};
    return steps;
  }
  // The posterior's own cells, so that the curve is the law its quantiles are read from.
  const std::vector<posterior::TimeCell> cells = posterior::time_cells(m.time.data(), int(n));
  for (std::size_t i = 0; i < n; ++i) {
    // Dividing by the width makes the area over a cell its probability: 0.2 over a cell 4 wide
    // gives a density of 0.05.
    const double density = m.probability[i] / (cells[i].right - cells[i].left);
    // Two points of equal height per cell draw a flat top.
    steps.push_back({cells[i].left, density});
    steps.push_back({cells[i].right, density});
  }
  return steps;
}

// Takes the unit from the last parentheses of the axis label, up to its first blank: "age (ka BP)"
// gives "density (1/ka)". A label that does not end in a parenthesis, or has only blanks inside,
// gives plain "density".
std::string density_label(std::string_view xlabel) {
  const std::size_t open = xlabel.rfind('(');
  if (xlabel.empty() || xlabel.back() != ')' || open == std::string_view::npos) return "density";
  std::string_view unit = xlabel.substr(open + 1, xlabel.size() - open - 2);
  const std::size_t first = unit.find_first_not_of(' ');
  if (first == std::string_view::npos) return "density";
  unit = unit.substr(first);
  unit = unit.substr(0, unit.find(' '));
  return "density (1/" + std::string(unit) + ")";
}

// Values that are not finite are passed over, so callers can add open or missing bounds without
// testing them first.
void FigureRange::add(double v) {
  if (!std::isfinite(v)) return;
  lo = std::min(lo, v);
  hi = std::max(hi, v);
}

// Writes one row per complete pair and widens both ranges by just the pairs written, so a time
// whose value is missing does not stretch the axis.
std::string figure_points(const std::vector<float>& t, const std::vector<float>& x,
                          FigureRange& tr, FigureRange& xr) {
  std::ostringstream points;
  for (std::size_t k = 0; k < t.size(); ++k) {
    if (!std::isfinite(t[k]) || !std::isfinite(x[k])) continue;
    points << shortest(t[k]) << ' ' << shortest(x[k]) << '\n';
    tr.add(t[k]);
    xr.add(x[k]);
  }
  return points.str();
}

namespace {

float ramp_at(float t1, float x1, float t2, float x2, float tau) {
  // The ramp as the fit defines it, in float, product before division.
  if (tau <= t1) return x1;
  // With t1 == t2 one of these two returns is taken for every finite tau, so the division by zero
  // below is not reached. This relies on t1 <= t2.
  if (tau >= t2) return x2;
  return x1 + ((tau - t1) * (x2 - x1)) / (t2 - t1);
}

// Linear interpolation between order statistics of the sorted values v (not empty).
double percentile(const std::vector<float>& v, double p) {
  // For five values and p = 0.025, pos is 0.1: a tenth of the way from the first value to the
  // second.
  const double pos = p * static_cast<double>(v.size() - 1);
  const std::size_t i = static_cast<std::size_t>(pos);
  // Covers p = 1 and a single value, where there is no next element to interpolate towards.
  if (i + 1 >= v.size()) return v.back();
  const double f = pos - static_cast<double>(i);
  return static_cast<double>(v[i]) + f * (static_cast<double>(v[i + 1]) - static_cast<double>(v[i]));
}

// Refuses what the figure cannot be drawn without: arrays of equal length, at least one finite
// point and an ordered, finite ramp. Single bootstrap fits may still hold values that are not
// finite; those are filtered where they are used.
void check_input(const SummaryFigure& fig) {
  if (fig.t.size() != fig.x.size())
    fatal("the figure's data have " + std::to_string(fig.t.size()) + " times but " +
          std::to_string(fig.x.size()) + " values");
  const std::size_t B = fig.t1b.size();
  if (fig.x1b.size() != B || fig.t2b.size() != B || fig.x2b.size() != B)
    fatal("the figure's bootstrap fits differ in length (t1 " + std::to_string(B) + ", x1 " +
          std::to_string(fig.x1b.size()) + ", t2 " + std::to_string(fig.t2b.size()) + ", x2 " +
          std::to_string(fig.x2b.size()) + ")");
  // Time and value must be finite at the same index, as figure_points writes only such pairs.
  bool any = false;
  for (std::size_t k = 0; k < fig.t.size(); ++k)
    any = any || (std::isfinite(fig.t[k]) && std::isfinite(fig.x[k]));
  if (!any) fatal("the figure has no data point to show");
  const Fitres& f = fig.fit;
  if (!std::isfinite(f.t1) || !std::isfinite(f.x1) || !std::isfinite(f.t2) ||
      !std::isfinite(f.x2) || f.t1 > f.t2)
    fatal("the figure's ramp fit is not a finite ramp with t1 <= t2");
}

}  // namespace

// Quotes text for a gnuplot single-quoted string, where a quote is written twice: core 'A' becomes
// 'core ''A'''. Control characters turn into blanks, because a line break would end the command in
// the middle of the string.
std::string gnuplot_literal(std::string_view text) {
  std::string s = "'";
  for (const char c : text) {
    // Through unsigned char, bytes of 0x80 and above do not look negative, so UTF-8 text is kept
    // and not taken for control characters.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f)
      s += ' ';
    else if (c == '\'')
      s += "''";
    else
      s += c;
  }
  return s + "'";
}

std::vector<SummaryText> summary_figure_texts(const SummaryFigure& fig, std::string_view format) {
  check_input(fig);
  const bool histograms = !fig.t1b.empty();
  const double width_cm = fig.size.width_cm;
  const Fitres& f = fig.fit;

  // The data, and the time range every panel shares.
  FigureRange tr, xr;
  const std::string series = figure_points(fig.t, fig.x, tr, xr);
  // Kept before tr is widened: the ramp's flat ends are drawn over the data's times, not over the
  // whole axis.
  const double tdata_lo = tr.lo, tdata_hi = tr.hi;
  tr.add(f.t1);
  tr.add(f.t2);
  for (const std::vector<float>* v : {&fig.t1b, &fig.t2b})
    for (const float t : *v) tr.add(t);
  // An interval with exactly one NaN bound still counts: a lower bound of 10 with an upper of NaN
  // adds 10, and add() drops the NaN. With both NaN or equal bounds nothing is added.
  for (const ParameterRange* r : {&fig.t1_interval, &fig.t2_interval})
    if (r->upper > r->lower || std::isnan(r->lower) != std::isnan(r->upper))
      tr.add(r->lower), tr.add(r->upper);
  if (!fig.second_name.empty())
    for (const ParameterRange* r : {&fig.t1_second, &fig.t2_second})
      if (r->upper > r->lower) tr.add(r->lower), tr.add(r->upper);
  // The comparison is false for NaN, so a total interval counts only with two ordered bounds; an
  // infinite one is dropped by add().
  for (const ParameterRange* r : {&fig.t1_total, &fig.t2_total})
    if (r->upper > r->lower) tr.add(r->lower), tr.add(r->upper);
  // The posterior's marginals as densities on the same time axis.
  const std::array<std::vector<std::pair<double, double>>, 2> density{
      marginal_density_steps(fig.t1_posterior), marginal_density_steps(fig.t2_posterior)};
  std::array<std::string, 2> density_text;
  double dmax = 0.0;
  for (int i = 0; i < 2; ++i) {
    std::ostringstream d;
    for (const auto& [time, value] : density[i]) {
      d << shortest(time) << ' ' << shortest(value) << '\n';
      // The cells' edges reach beyond the outermost times, and the axis has to include them or the
      // outer steps would be cut. This is the last widening of tr by data.
      tr.add(time);
      dmax = std::max(dmax, value);
    }
    density_text[i] = d.str();
  }
  const bool posterior = !density[0].empty() || !density[1].empty();
  // Gives a lone time an axis 1 wide. The bin width below would otherwise be zero and be divided
  // by.
  if (tr.hi == tr.lo) tr.lo -= 0.5, tr.hi += 0.5;

  // The fitted ramp with its corners, over the data's time range.
  std::ostringstream ramp;
  // The flat ends are written only where the data go beyond the corners; the two corners
  // themselves are always written.
  if (tdata_lo < f.t1) ramp << shortest(tdata_lo) << ' ' << shortest(f.x1) << '\n';
  ramp << shortest(f.t1) << ' ' << shortest(f.x1) << '\n' << shortest(f.t2) << ' ' << shortest(f.x2) << '\n';
  if (tdata_hi > f.t2) ramp << shortest(tdata_hi) << ' ' << shortest(f.x2) << '\n';
  xr.add(f.x1);
  xr.add(f.x2);

  // Pointwise percentiles of the bootstrap ramps on a regular time grid.
  std::vector<std::size_t> usable;
  // Indices of the fits the envelope can use. Requiring t1 <= t2 here is what ramp_at relies on;
  // the histograms still count the change points of a fit left out.
  if (fig.envelope)
    for (std::size_t k = 0; k < fig.t1b.size(); ++k)
      if (std::isfinite(fig.t1b[k]) && std::isfinite(fig.x1b[k]) && std::isfinite(fig.t2b[k]) &&
          std::isfinite(fig.x2b[k]) && fig.t1b[k] <= fig.t2b[k])
        usable.push_back(k);
  std::ostringstream envelope;
  if (!usable.empty()) {
    std::vector<float> values(usable.size());
    for (int g = 0; g < kEnvelopePoints; ++g) {
      // Runs from 0 to exactly 1, so the first and last grid points are the ends of the time axis.
      const double frac = static_cast<double>(g) / static_cast<double>(kEnvelopePoints - 1);
      const float tau = static_cast<float>(tr.lo + (tr.hi - tr.lo) * frac);
      // The buffer is refilled completely for each grid time, so it does not matter that sorting
      // loses the order of the fits.
      for (std::size_t m = 0; m < usable.size(); ++m) {
        const std::size_t k = usable[m];
        values[m] = ramp_at(fig.t1b[k], fig.x1b[k], fig.t2b[k], fig.x2b[k], tau);
      }
      std::sort(values.begin(), values.end());
      const float lo = static_cast<float>(percentile(values, kEnvelopeLow));
      const float hi = static_cast<float>(percentile(values, kEnvelopeHigh));
      envelope << shortest(tau) << ' ' << shortest(lo) << ' ' << shortest(hi) << '\n';
      // The envelope can go beyond the data, so the value range is final only after this loop.
      xr.add(lo);
      xr.add(hi);
    }
  }
  // A flat record would leave an empty y range; it gets half a unit on either side instead.
  if (xr.hi == xr.lo) xr.lo -= 0.5, xr.hi += 0.5;
  const double xspan = xr.hi - xr.lo;
  const double ylo = xr.lo - kBottomRoom * xspan, yhi = xr.hi + kBottomRoom * xspan;

  // Histogram bins: no narrower than the typical data spacing, since bootstrap change points
  // are data times and narrower bins would alternate between full and empty.
  std::vector<float> gaps;
  {
    // The data need not be in time order, so the spacing is taken from a sorted copy. Equal times
    // give no gap.
    std::vector<float> ts;
    for (std::size_t k = 0; k < fig.t.size(); ++k)
      if (std::isfinite(fig.t[k]) && std::isfinite(fig.x[k])) ts.push_back(fig.t[k]);
    std::sort(ts.begin(), ts.end());
    for (std::size_t k = 1; k < ts.size(); ++k)
      if (ts[k] > ts[k - 1]) gaps.push_back(ts[k] - ts[k - 1]);
    std::sort(gaps.begin(), gaps.end());
  }
  // Widened a little so that the bins tile the time axis exactly: a bin reaching past the axis'
  // end would be drawn as a sliver, hiding the change points that pile up at the last time (a
  // transition the window cuts off).
  const double tspan = tr.hi - tr.lo;
  // For a span of 1000 and a median gap of 30, the width starts at 10 and is raised to 30. That
  // makes 33 whole bins, which are then widened to about 30.3 to fill the span.
  double width = tspan / kMostBins;
  if (!gaps.empty()) width = std::max(width, static_cast<double>(gaps[gaps.size() / 2]));
  const int bins = std::max(1, static_cast<int>(std::floor(tspan / width)));
  width = tspan / bins;
  std::vector<int> c1(bins, 0), c2(bins, 0);
  auto count = [&](const std::vector<float>& v, std::vector<int>& c) {
    for (const float t : v) {
      if (!std::isfinite(t)) continue;
      // A change point at the very end of the axis gives b == bins, one too many, and the clamp
      // puts it into the last bin.
      int b = static_cast<int>((static_cast<double>(t) - tr.lo) / width);
      c[std::clamp(b, 0, bins - 1)] += 1;
    }
  };
  count(fig.t1b, c1);
  count(fig.t2b, c2);
  std::ostringstream histogram;
  int cmax = 0;
  for (int b = 0; b < bins; ++b) {
    // Each row holds the centre of its bin, because gnuplot's boxes are centred on their x value.
    histogram << shortest(tr.lo + (static_cast<double>(b) + 0.5) * width) << ' ' << c1[b] << ' '
              << c2[b] << '\n';
    // One maximum for both counts, since they share the panel and its y axis.
    cmax = std::max({cmax, c1[b], c2[b]});
  }

  // The bands, clipped to the time axis.
  const std::array<const ParameterRange*, 2> intervals{&fig.t1_interval, &fig.t2_interval};
  const std::array<const ParameterRange*, 2> seconds{&fig.t1_second, &fig.t2_second};
  const std::array<std::string, 2> names{"t₁", "t₂"};
  const std::array<const ParameterRange*, 2> totals{&fig.t1_total, &fig.t2_total};
  // The flags say which bands exist and are read again for the key and the script, so the two
  // agree. In the arrays of four, t1 has slots 0 and 1 and t2 slots 2 and 3, start before end.
  std::array<bool, 2> band{}, second{}, total{};
  std::array<double, 4> band_at{}, second_at{}, total_at{};
  for (int i = 0; i < 2; ++i) {
    band[i] = band_span(*intervals[i], tr.lo, tr.hi, band_at[2 * i], band_at[2 * i + 1]);
    // The bounds are compared first, so an unset or NaN total interval is not passed to band_span
    // at all.
    total[i] = totals[i]->upper > totals[i]->lower &&
               band_span(*totals[i], tr.lo, tr.hi, total_at[2 * i], total_at[2 * i + 1]);
    second[i] = !fig.second_name.empty() &&
                band_span(*seconds[i], tr.lo, tr.hi, second_at[2 * i], second_at[2 * i + 1]);
  }

  // The key's entries.
  const std::string c_data = "'#3a3a3a'", c_fit = "'#c0392b'", c_env = "'#7f8c8d'",
                    c_t1 = "'#1f77b4'", c_t2 = "'#e67e22'";
  const std::array<std::string, 2> colours{c_t1, c_t2};
  using Sample = KeyEntry::Sample;
  // An entry is added under the same condition as the thing it explains is drawn. The opacities
  // repeat those in the script further down, so a change to one needs the same change to the
  // other.
  std::vector<KeyEntry> key;
  key.push_back({"data", Sample::point, c_data, 0.6});
  key.push_back({"ramp fit", Sample::line, c_fit, 2.0});
  if (!usable.empty()) key.push_back({"bootstrap 2.5–97.5 % of the ramp", Sample::box, c_env, 1.0, 0.35});
  for (int i = 0; i < 2; ++i)
    if (band[i]) key.push_back({names[i] + " " + fig.interval_name, Sample::box, colours[i], 1.0, 0.2});
  for (int i = 0; i < 2; ++i)
    if (second[i])
      key.push_back({names[i] + " " + fig.second_name, Sample::box, colours[i], 1.0, 0.2, true});
  for (int i = 0; i < 2; ++i)
    if (total[i])
      key.push_back({names[i] + " with the age model", Sample::box, colours[i], 1.0, 0.07, false,
                     true});
  // The number of fits is shown once, with t1, and counts every bootstrap fit given, including
  // those the envelope leaves out.
  if (histograms)
    for (int i = 0; i < 2; ++i)
      key.push_back({"bootstrap " + names[i] + (i == 0 ? " (B = " + std::to_string(fig.t1b.size()) + ")" : ""),
                     Sample::box, colours[i], 1.0, 0.55, false, true});
  for (int i = 0; i < 2; ++i)
    if (!density[i].empty())
      key.push_back({"posterior " + names[i], Sample::box, colours[i], 1.0, 0.3, false, true});

  // The layout in points at the printed size: from the top the title, the key, the row(s) of
  // the t1 and t2 marks, the data panel, the histograms and the posterior's densities, the time
  // axis' tics and label.
  const double W = width_cm * kPtPerCm;
  const double left = text_width_pt("-0000.0") + 1.6 * kLinePt, right = 0.6 * kLinePt;
  const double panel_w = W - left - right;
  const double title_h = fig.title.empty() ? 0.0 : 1.3 * kLinePt;
  // Laid out here for its height alone; W stands in for the figure's height, which is not known
  // until the key's is. The call further down makes the commands with the real H.
  const double key_rows = key_text(key, 0.0, 0.0, W - 2.0 * right, W, W).height_pt;
  double mark_centre[2];
  // Over their lines, but never beyond the figure's edge.
  for (int i = 0; i < 2; ++i)
    mark_centre[i] = std::clamp(
        axis_place(static_cast<double>(i == 0 ? f.t1 : f.t2), tr.lo, tr.hi, left, panel_w,
                   fig.reverse_x),
        0.5 * text_width_pt(names[i]) + 1.0, W - 0.5 * text_width_pt(names[i]) - 1.0);
  // The names are put on different rows when t1 and t2 lie too close for both to fit side by side.
  // Rows count from 0 upwards, hence the 1 added below.
  const std::vector<int> rows = label_rows({mark_centre[0], mark_centre[1]},
                                           {text_width_pt(names[0]), text_width_pt(names[1])},
                                           0.5 * kFontPt);
  const int mark_rows = 1 + std::max(rows[0], rows[1]);
  const double top = 0.3 * kLinePt + title_h + key_rows + 0.3 * kLinePt + mark_rows * kLinePt;
  const double bottom = 3.3 * kLinePt, gap = 0.6 * kLinePt;
  // Unless a height is given the panels take 0.62 of the width below what the text needs, and
  // the posterior's panel 0.22 more: the histograms are not squeezed to make room for it.
  const double H = fig.size.height_cm > 0.0 ? fig.size.height_cm * kPtPerCm
                                            : top + bottom + (posterior ? 0.84 : 0.62) * W;
  const double height_cm = H / kPtPerCm;
  const std::string terminal = figure_terminal(format, width_cm, height_cm);
  const KeyText kt = key_text(key, right, 0.3 * kLinePt + title_h, W - 2.0 * right, W, H);
  // The data panel takes 0.66 of the panels' height beside one lower panel and 0.52 beside two,
  // the lower panels sharing the rest equally.
  const int lower_panels = (histograms ? 1 : 0) + (posterior ? 1 : 0);
  // The floor of two text lines keeps the panels' heights positive when the given figure height is
  // too small for the text.
  const double room = std::max(H - top - bottom - lower_panels * gap, 2.0 * kLinePt);
  // With 100 points of room, two lower panels give 52 for the data and 24 for each of them; one
  // gives 66 and 34.
  const double data_h = room * (lower_panels == 2 ? 0.52 : lower_panels == 1 ? 0.66 : 1.0);
  const double lower_h = lower_panels > 0 ? (room - data_h) / lower_panels : 0.0;
  // Layout distances are measured down from the top edge, gnuplot's screen coordinates up from the
  // bottom.
  const auto y_frac = [H](double from_top_pt) { return script_number(1.0 - from_top_pt / H); };

  // The script. Every name it reads or writes is fixed; outside text enters only through
  // gnuplot_literal; no text is read as enhanced-text markup (subscripts are characters).
  std::ostringstream s;
  // Negative tic labels with the typographic minus sign (U+2212), not a hyphen.
  s << "set encoding utf8\nset minussign\n" << terminal << "set output 'figure." << format
    << "'\n";
  // In multiplot mode settings last from one plot to the next. The side margins are therefore set
  // once, which lines the panels' time axes up, while what belongs to one panel has to be unset or
  // replaced before the next.
  s << "set multiplot\n"
       "set lmargin at screen " << script_number(left / W) << "\n"
       "set rmargin at screen " << script_number(1.0 - right / W) << "\n"
       "set border 3 linewidth 1\n"
       "set tics nomirror out scale 0.6\n"
       "set mxtics 2\n"
       "set grid xtics ytics linecolor '#dddddd' linewidth 0.8 dashtype 1\n"
       "set datafile separator whitespace\n";
  s << time_range_command(tr.lo, tr.hi, fig.reverse_x);
  // The second argument is how many tic labels fit across the panel, each with half a font size of
  // space after it.
  s << "set xtics " << shortest(tic_step(tspan, panel_w / (tic_label_width(tr.lo, tr.hi) + 0.5 * kFontPt)))
    << "\n";
  if (!fig.title.empty())
    s << "set label 10 " << gnuplot_literal(fig.title) << " at screen 0.5, screen "
      << y_frac(0.3 * kLinePt + 0.5 * title_h) << " center noenhanced\n";
  // The key is made of the script's own commands and is drawn along with the first plot.
  s << "unset key\n" << kt.commands;

  // Data panel.
  s << "set tmargin at screen " << y_frac(top) << "\n";
  s << "set bmargin at screen " << y_frac(top + data_h) << "\n";
  s << "set ylabel " << gnuplot_literal(fig.ylabel) << " noenhanced\n";
  // Time labels and the axis' name go under the lowest panel only; the panels above keep their
  // tics and grid without text.
  if (histograms || posterior)
    s << "set format x ''\nunset xlabel\n";
  else
    s << "set xlabel " << gnuplot_literal(fig.xlabel) << " noenhanced\n";
  s << "set yrange [" << shortest(ylo) << ":" << shortest(yhi) << "]\n";
  // Allows about one label for every two text lines of height.
  s << "set ytics " << shortest(tic_step(yhi - ylo, data_h / (2.0 * kLinePt))) << "\n";
  // Object tags are 1 and 2 for these bands, 3 and 4 for the second ones and 5 and 6 for the
  // totals. A tag used twice would replace the earlier object.
  for (int i = 0; i < 2; ++i)
    if (band[i])
      s << "set object " << i + 1 << " rectangle from " << shortest(band_at[2 * i])
        << ", graph 0 to " << shortest(band_at[2 * i + 1]) << ", graph 1 behind fillcolor "
        << colours[i] << " fillstyle transparent solid 0.2 noborder\n";
  for (int i = 0; i < 2; ++i)
    if (second[i])
      s << "set object " << i + 3 << " rectangle from " << shortest(second_at[2 * i])
        << ", graph 0 to " << shortest(second_at[2 * i + 1]) << ", graph 1 behind fillcolor "
        << colours[i] << " fillstyle transparent pattern 4 noborder\n";
  // The age model's wider intervals, lighter, behind the narrower ones.
  for (int i = 0; i < 2; ++i)
    if (total[i])
      s << "set object " << i + 5 << " rectangle from " << shortest(total_at[2 * i])
        << ", graph 0 to " << shortest(total_at[2 * i + 1]) << ", graph 1 behind fillcolor "
        << colours[i] << " fillstyle transparent solid 0.07 noborder\n";
  // Their bounds as thin dotted lines: where the narrower bands and the other change point's
  // overlap them, the light shade alone would not show where they end.
  for (int i = 0; i < 2; ++i)
    if (total[i])
      for (int e = 0; e < 2; ++e)
        if (const double bound = e == 0 ? totals[i]->lower : totals[i]->upper;
            std::isfinite(bound) && bound > tr.lo && bound < tr.hi)
          s << "set arrow " << 3 + 2 * i + e << " from "
            << shortest(bound) << ", graph 0 to " << shortest(bound) << ", graph 1 nohead "
            << "linecolor " << colours[i] << " linewidth 0.8 dashtype 3 back\n";
  // These take arrow tags 1 and 2; the dotted bounds above use 3 to 6.
  const std::array<float, 2> marks{f.t1, f.t2};
  for (int i = 0; i < 2; ++i)
    s << "set arrow " << i + 1 << " from " << shortest(marks[i]) << ", graph 0 to " << shortest(marks[i])
      << ", graph 1 nohead linecolor " << colours[i] << " linewidth 1.2 dashtype 2 front\n";
  // The marks' names above the panel, over their lines, a row higher where they would touch.
  for (int i = 0; i < 2; ++i)
    s << "set label " << i + 1 << " '" << names[i] << "' at screen "
      << script_number(mark_centre[i] / W) << ", screen "
      << y_frac(top - (rows[i] + 0.5) * kLinePt) << " center textcolor " << colours[i]
      << " front\n";
  // One plot command draws in the order listed: the envelope lowest, then the data, then the ramp
  // on top.
  s << "plot ";
  if (!usable.empty())
    s << "'envelope.dat' using 1:2:3 with filledcurves fillcolor " << c_env
      << " fillstyle transparent solid 0.35 noborder, \\\n     ";
  s << "'series.dat' using 1:2 with linespoints linecolor " << c_data
    << " linewidth 0.6 pointtype 7 pointsize 0.35, \\\n"
       "     'ramp.dat' using 1:2 with lines linecolor "
    << c_fit << " linewidth 2\n";

  // Histogram panel: the bootstrap change points on the same time axis.
  if (histograms) {
    // Otherwise the title, key, marks and bands of the data panel would be drawn again with this
    // plot.
    s << "unset label\nunset object\nunset arrow\n";
    s << "set tmargin at screen " << y_frac(top + data_h + gap) << "\n";
    s << "set bmargin at screen " << y_frac(top + data_h + gap + lower_h) << "\n";
    // As the lowest panel this one carries the time labels, so the empty format set for the data
    // panel is replaced.
    if (!posterior) {
      s << "set format x '% h'\n";
      s << "set xlabel " << gnuplot_literal(fig.xlabel) << " noenhanced\n";
    }
    s << "set ylabel 'count'\n";
    // The floor of 1 keeps the range from being empty when no change point was counted; a highest
    // count of 40 gives a top of 44.
    s << "set yrange [0:" << shortest(std::max(1.0, 1.1 * cmax)) << "]\n";
    // The boxes are as wide as a bin, in units of the time axis, so neighbours touch without
    // overlapping.
    s << "set ytics " << shortest(tic_step(std::max(1.0, 1.1 * cmax), lower_h / (2.0 * kLinePt)))
      << "\nset boxwidth " << shortest(width) << " absolute\n";
    s << "plot 'histogram.dat' using 1:2 with boxes fillcolor " << c_t1
      << " fillstyle transparent solid 0.55 border linecolor " << c_t1 << ", \\\n"
      << "     'histogram.dat' using 1:3 with boxes fillcolor " << c_t2
      << " fillstyle transparent solid 0.55 border linecolor " << c_t2 << "\n";
  }
  // Bottom panel: the posterior's marginal densities, filled steps over each time's cell.
  if (posterior) {
    // With a histogram panel in between this has already been done.
    if (!histograms) s << "unset label\nunset object\nunset arrow\n";
    // Measured up from the bottom edge, so the place is the same with or without a histogram panel
    // above.
    s << "set tmargin at screen " << y_frac(H - bottom - lower_h) << "\n";
    s << "set bmargin at screen " << y_frac(H - bottom) << "\n";
    s << "set format x '% h'\n";
    s << "set xlabel " << gnuplot_literal(fig.xlabel) << " noenhanced\n";
    s << "set ylabel " << gnuplot_literal(density_label(fig.xlabel)) << " noenhanced\n";
    // Densities that are all zero would give an empty range, so the top is then 1.
    const double dtop = dmax > 0.0 ? 1.1 * dmax : 1.0;
    s << "set yrange [0:" << shortest(dtop) << "]\n";
    s << "set ytics " << shortest(tic_step(dtop, lower_h / (2.0 * kLinePt))) << "\n";
    s << "plot ";
    const std::array<std::string, 2> files{"posterior-t1.dat", "posterior-t2.dat"};
    // Either marginal may be absent, so the comma goes in front of the second curve only if a
    // first one was written.
    bool more = false;
    for (int i = 0; i < 2; ++i) {
      if (density[i].empty()) continue;
      s << (more ? ", \\\n     " : "") << "'" << files[i]
        << "' using 1:2 with filledcurves y=0 fillcolor " << colours[i]
        << " fillstyle transparent solid 0.30 noborder, \\\n     '" << files[i]
        << "' using 1:2 with lines linecolor " << colours[i] << " linewidth 1";
      more = true;
    }
    s << "\n";
  }
  // Closing the output makes gnuplot finish the image file before it exits.
  s << "unset multiplot\nunset output\n";

  // The names must match those in the plot commands, and each optional file is added under the
  // same condition as the curve that reads it.
  std::vector<SummaryText> texts{{"figure.gp", s.str()},
                                 {"series.dat", series},
                                 {"ramp.dat", ramp.str()}};
  if (!usable.empty()) texts.push_back({"envelope.dat", envelope.str()});
  if (histograms) texts.push_back({"histogram.dat", histogram.str()});
  if (!density[0].empty()) texts.push_back({"posterior-t1.dat", density_text[0]});
  if (!density[1].empty()) texts.push_back({"posterior-t2.dat", density_text[1]});
  return texts;
}

namespace {

// A private directory that is removed with everything in it, whatever happens.
class TempDir {
 public:
  // mkdtemp replaces the X's in place and creates the directory, hence the writable string. If the
  // system's temporary directory cannot be found, /tmp is used.
  TempDir() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "brelvan-figure-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
      fatal("cannot make a temporary directory for the figure in " + base.string() + ": " +
            std::strerror(errno));
    path_ = pattern;
  }
  // Errors are ignored here: an exception leaving a destructor would end the program.
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // A copy would remove the directory while the other object still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The result keeps its dot: "Plot.PNG" gives ".png". The cast matters because tolower is undefined
// for negative char values.
std::string lower_extension(const std::string& path) {
  std::string ext = fs::path(path).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Joins the first non-blank lines of the log with " | " for use in a one-line error message. A log
// that cannot be read gives an empty string.
std::string first_lines(const fs::path& file) {
  std::ifstream in(file);
  std::string out, line;
  for (int i = 0; i < kLogLines && std::getline(in, line); ++i) {
    // gnuplot points at the offending column with a line of blanks and a caret: keep it short.
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    if (line.find_first_not_of(' ') == std::string::npos) {
      // Gives the turn back, so blank lines do not use up the limit.
      --i;
      continue;
    }
    out += (out.empty() ? "" : " | ") + line;
  }
  return out;
}

// Copies from into a fresh file beside to and renames it over to: used when the two are on
// different file systems.
void copy_beside(const fs::path& from, const std::string& to) {
  // Being in the target's own directory, the temporary file can be renamed over it in one step,
  // and a reader does not see a half-written figure.
  std::string temp = to + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) fatal("cannot write the figure " + to + ": " + std::strerror(errno));
  bool ok = true;
  std::string why;
  {
    std::ifstream in(from, std::ios::binary);
    std::array<char, 65536> buf;
    while (ok && in) {
      in.read(buf.data(), buf.size());
      const std::streamsize got = in.gcount();
      // write may take fewer bytes than offered, so the rest is offered again from where it
      // stopped.
      for (std::streamsize done = 0; ok && done < got;) {
        const ssize_t w = ::write(fd, buf.data() + done, static_cast<std::size_t>(got - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) ok = false, why = std::strerror(errno);
        else done += w;
      }
    }
    if (ok && in.bad()) ok = false, why = "cannot read the rendered figure";
  }
  // A made file gets the permissions of any new file, not mkstemp's private ones.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // With a umask of 022 this gives 0644. The mask can be read only by setting it, so it is set to
  // 0 and put back at once.
  if (ok && ::fchmod(fd, 0666 & ~mask) != 0) ok = false, why = std::strerror(errno);
  // The data are flushed before the rename, so the final name is not given to a file whose
  // contents have yet to reach the disk.
  if (ok && ::fsync(fd) != 0) ok = false, why = std::strerror(errno);
  // The file is closed after an earlier failure too, but then the first reason is kept for the
  // message.
  if (::close(fd) != 0 && ok) ok = false, why = std::strerror(errno);
  if (ok && std::rename(temp.c_str(), to.c_str()) != 0) ok = false, why = std::strerror(errno);
  if (!ok) {
    ::unlink(temp.c_str());
    fatal("cannot write the figure " + to + ": " + why);
  }
}

}  // namespace

// Returns the extension in lower case without its dot. The same word selects the gnuplot terminal
// and names the file the script writes.
std::string figure_format(const std::string& output_path) {
  const std::string ext = lower_extension(output_path);
  if (ext != ".png" && ext != ".svg" && ext != ".pdf")
    fatal("cannot write the figure " + output_path +
          (ext.empty() ? std::string(": it has no extension")
                       : ": the extension " + ext + " is not a figure format") +
          " (use .png, .svg or .pdf)");
  return ext.substr(1);
}

void render_summary_figure(const SummaryFigure& fig, const std::string& output_path,
                           const std::string& gnuplot_command) {
  // Taken first, so a path with an unsupported extension is refused before any work is done on the
  // figure.
  const std::string format = figure_format(output_path);
  render_figure_texts(summary_figure_texts(fig, format), format, output_path, gnuplot_command);
}

void render_figure_texts(const std::vector<SummaryText>& texts, const std::string& format,
                         const std::string& output_path, const std::string& gnuplot_command) {
  // Lives until the function is left, by return or by exception, and takes the script, the data
  // and the log with it.
  TempDir dir;
  for (const SummaryText& t : texts) {
    std::ofstream out(dir.path() / t.name, std::ios::binary);
    out << t.text;
    // Closed before the test, since a full disk may show only when the buffer is flushed.
    out.close();
    if (!out) fatal("cannot write the figure's temporary file " + (dir.path() / t.name).string());
  }

  // The program runs inside the temporary directory, so a relative program path is resolved
  // against the caller's directory first.
  std::string program = gnuplot_command;
  if (program.empty()) fatal("no plotting program was given for the figure");
  // A name without a slash is left alone, for posix_spawnp to look up in PATH.
  if (program.find('/') != std::string::npos) program = fs::absolute(program).string();
  const std::string log = (dir.path() / "gnuplot.log").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child in the order they are added. Standard error has to be opened on
  // the log before standard output is made a copy of it, so that both end up there.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 2, 1);
  // The script names its data files and its output without a directory, so gnuplot has to start in
  // this one.
  posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
  // -d: no start-up file of the user's changes the figure.
  std::string a0 = program, a1 = "-d", a2 = "figure.gp";
  char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp returns the error number itself and does not report through errno, hence
  // strerror(spawned) below.
  const int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0)
    fatal("cannot start the plotting program " + gnuplot_command + " for the figure " +
          output_path + ": " + std::strerror(spawned));
  int status = 0;
  // A signal can interrupt the wait while the child is still running, so EINTR means waiting
  // again.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      fatal("lost the plotting program " + gnuplot_command + ": " + std::strerror(errno));
  }
  // The exit status has a meaning only if the program ended by itself; otherwise the signal that
  // stopped it is reported.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    const std::string how = WIFEXITED(status)
                                ? "exit status " + std::to_string(WEXITSTATUS(status))
                                : "signal " + std::to_string(WTERMSIG(status));
    const std::string said = first_lines(log);
    fatal("the plotting program " + gnuplot_command + " failed (" + how + ") on the figure " +
          output_path + (said.empty() ? std::string() : ": " + said));
  }
  // An exit status of 0 does not prove that an image was written, so the file itself must exist
  // and hold something.
  const fs::path made = dir.path() / ("figure." + format);
  std::error_code ec;
  const auto size = fs::file_size(made, ec);
  if (ec || size == 0)
    fatal("the plotting program " + gnuplot_command + " made no figure for " + output_path);

  // Replaces an existing figure in one step. EXDEV means that the temporary directory is on
  // another file system, where rename cannot work and the bytes have to be copied.
  if (std::rename(made.c_str(), output_path.c_str()) != 0) {
    if (errno != EXDEV)
      fatal("cannot write the figure " + output_path + ": " + std::strerror(errno));
    copy_beside(made, output_path);
  }
}

}  // namespace brelvan
