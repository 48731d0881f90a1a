/*
 * Builds two gnuplot figures as text, a script plus the data files it reads, and passes them to a
 * shared renderer. Both builders work in the same order: the data rows are written first while a
 * FigureRange collects the extremes, then the layout is worked out in points from the text widths,
 * and the script comes last because its margins, ranges and tic steps depend on both. Heights are
 * measured from the top of the figure but gnuplot's screen coordinates start at the bottom, so a
 * height y is written as 1 - y / H. A curve is named in the script only when its data file is
 * returned too.
 */
#include "plot/overview.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <sstream>

#include "console/error.h"
#include "console/format.h"
#include "plot/layout.h"

namespace brelvan {
namespace {

// A fraction of the data's span, added at both ends: a record from 0 to 100 gets an axis from -2
// to 102.
constexpr double kSideRoom = 0.02;   // x margin of the overview beyond the record
// Added above the values as well as below them, so the y axis covers 1.1 times their span.
constexpr double kBottomRoom = 0.05;
constexpr double kLagRoom = 0.08;    // x margin of the lag figure beyond its widest bar
// The lag figure's shaded intervals: the half height of the light box in rows (the fit's is
// half of it), and the two shades' opacity.
constexpr double kShadeHalf = 0.3;
constexpr double kShadeFill = 0.25, kFitFill = 0.65;

const char* const kData = "'#7f7f7f'";
const char* const kFit = "'#c0392b'";
const char* const kT1 = "'#1f77b4'";
const char* const kT2 = "'#e67e22'";
const char* const kLagPoint = "'#0b2a45'";  // the estimate, dark on the darker shade

// The settings both figures open with: output, axes, a light grid on `grid_tics`.
void preamble(std::ostream& s, const std::string& terminal, std::string_view format,
              const char* grid_tics) {
  // Negative tic labels with the typographic minus sign (U+2212), not a hyphen.
  s << "set encoding utf8\nset minussign\n" << terminal << "set output 'figure." << format
    << "'\n";
  // Border 3 is the sum of gnuplot's bottom (1) and left (2) sides; the top and right stay open,
  // and nomirror keeps the tics off them too.
  s << "set border 3 linewidth 1\nset tics nomirror out scale 0.6\nset mxtics 2\n"
    << "set grid " << grid_tics << " linecolor '#dddddd' linewidth 0.8 dashtype 1\n"
    << "set datafile separator whitespace\n";
}
const char* const kCombined = "'#000000'";

// The title as a label centred at the top, the key below it from left_pt over width_pt:
// returns the height they take.
double title_and_key(std::ostream& s, const std::string& title,
                     const std::vector<KeyEntry>& key, double left_pt, double width_pt, double W,
                     double H) {
  // The builders repeat these 1.3 lines when they measure the head before the height is known, so
  // a change here has to be made there as well.
  const double title_h = title.empty() ? 0.0 : 1.3 * kLinePt;
  if (!title.empty())
    s << "set label 100 " << gnuplot_literal(title) << " at screen 0.5, screen "
      << script_number(1.0 - (0.3 * kLinePt + 0.5 * title_h) / H) << " center noenhanced\n";
  const KeyText k = key_text(key, left_pt, 0.3 * kLinePt + title_h, width_pt, W, H);
  // gnuplot's own key is switched off because the entries are drawn by the commands that key_text
  // returned.
  s << "unset key\n" << k.commands;
  return 0.3 * kLinePt + title_h + k.height_pt + 0.3 * kLinePt;
}

}  // namespace

// The time axis comes from the record alone, while the value axis is widened by the ramps' levels,
// so a ramp that starts or ends beyond the data's values still fits into the panel.
std::vector<SummaryText> overview_figure_texts(const OverviewFigure& fig, std::string_view format) {
  if (fig.t.size() != fig.x.size())
    fatal("the overview's record has " + std::to_string(fig.t.size()) + " times but " +
          std::to_string(fig.x.size()) + " values");
  const double width_cm = fig.size.width_cm;
  FigureRange tr, xr;
  const std::string series = figure_points(fig.t, fig.x, tr, xr);
  // The range still being inverted means that no point was added to it.
  if (tr.lo > tr.hi) fatal("the overview has no data point to show");
  std::ostringstream ramps;
  // Each window gives a block of up to four points: level at x1 up to t1, the slope to t2, then
  // level at x2. A window from 0 to 5 with a ramp from (1, 1) to (3, 2) gives the points 0 1, 1 1,
  // 3 2 and 5 2.
  for (const OverviewWindow& w : fig.windows) {
    const Fitres& f = w.fit;
    // The finite tests are needed beside t1 > t2, since a comparison with NaN is false and would
    // let it through. Equal times pass and draw a vertical step.
    if (!std::isfinite(f.t1) || !std::isfinite(f.x1) || !std::isfinite(f.t2) ||
        !std::isfinite(f.x2) || f.t1 > f.t2)
      fatal("the ramp of the window " + w.name + " is not a finite ramp with t1 <= t2");
    // The level part is written only if the window starts before t1; otherwise the line would
    // double back on itself. The same holds for the end at t2.
    if (w.from < f.t1) ramps << shortest(w.from) << ' ' << shortest(f.x1) << '\n';
    ramps << shortest(f.t1) << ' ' << shortest(f.x1) << '\n' << shortest(f.t2) << ' ' << shortest(f.x2) << '\n';
    if (w.to > f.t2) ramps << shortest(w.to) << ' ' << shortest(f.x2) << '\n';
    // A blank line makes gnuplot lift the pen, so the ramps of neighbouring windows are not
    // joined.
    ramps << '\n';
    xr.add(f.x1);
    xr.add(f.x2);
  }
  // A single time, or below a constant value, would give an axis of no length and a zero span; it
  // gets one unit around it instead, so 3 becomes 2.5 to 3.5.
  if (tr.hi == tr.lo) tr.lo -= 0.5, tr.hi += 0.5;
  if (xr.hi == xr.lo) xr.lo -= 0.5, xr.hi += 0.5;
  const double tspan = tr.hi - tr.lo, xspan = xr.hi - xr.lo;
  const double t_lo = tr.lo - kSideRoom * tspan, t_hi = tr.hi + kSideRoom * tspan;

  using Sample = KeyEntry::Sample;
  std::vector<KeyEntry> key{{"record", Sample::line, kData, 0.6}};
  if (!fig.windows.empty()) {
    key.push_back({"ramp fit of each window", Sample::line, kFit, 2.0});
    key.push_back({"t₁ " + fig.interval_name, Sample::box, kT1, 1.0, 0.25});
    key.push_back({"t₂ " + fig.interval_name, Sample::box, kT2, 1.0, 0.25});
  }
  const double W = width_cm * kPtPerCm;
  // Room for a tic label of seven characters and, in the 1.6 lines beside it, the y axis title.
  const double left = text_width_pt("-0000.0") + 1.6 * kLinePt, right = 1.2 * kLinePt;
  const double panel_w = W - left - right;
  const double pad = 0.6 * kLinePt;
  // The windows' names over their windows, in rows that keep them apart.
  std::vector<double> centre, width;
  for (const OverviewWindow& w : fig.windows) {
    // The sum is taken in double, so the middle is not rounded to a float first.
    const double c = 0.5 * (static_cast<double>(w.from) + static_cast<double>(w.to));
    // The limits with their side margins are passed, since the names must follow the axis as it is
    // drawn, and so is the direction.
    centre.push_back(axis_place(c, t_lo, t_hi, left, panel_w, fig.reverse_x));
    width.push_back(text_width_pt(w.name));
  }
  const std::vector<int> rows = label_rows(centre, width, 0.5 * kFontPt);
  // Row indices start at 0, so the count is the largest index plus one. Without windows it stays 0
  // and no room is taken.
  int name_rows = 0;
  for (const int r : rows) name_rows = std::max(name_rows, r + 1);

  // Unless a height is given the panel takes 0.45 of the width below what the text needs.
  const double head_h = (fig.title.empty() ? 0.0 : 1.3 * kLinePt) + 0.6 * kLinePt +
                        key_text(key, 0.0, 0.0, W - 2.0 * pad, W, W).height_pt;
  const double bottom = 3.3 * kLinePt;
  // The key had to be measured before H exists, so W stood in for the height in that call and only
  // height_pt was used from it. The commands themselves are written by title_and_key with the real
  // H.
  const double H = fig.size.height_cm > 0.0 ? fig.size.height_cm * kPtPerCm
                                            : head_h + name_rows * kLinePt + bottom + 0.45 * W;
  const std::string terminal = figure_terminal(format, width_cm, H / kPtPerCm);
  std::ostringstream s;
  preamble(s, terminal, format, "xtics ytics");
  const double head = title_and_key(s, fig.title, key, pad, W - 2.0 * pad, W, H);
  // The rows of names lie between the key and the panel, which therefore starts one line lower for
  // each row.
  const double top = head + name_rows * kLinePt;
  s << "set lmargin at screen " << script_number(left / W) << "\n"
    << "set rmargin at screen " << script_number(1.0 - right / W) << "\n"
    << "set tmargin at screen " << script_number(1.0 - top / H) << "\n"
    << "set bmargin at screen " << script_number(bottom / H) << "\n";
  s << "set xlabel " << gnuplot_literal(fig.xlabel) << " noenhanced\n";
  s << "set ylabel " << gnuplot_literal(fig.ylabel) << " noenhanced\n";
  s << time_range_command(t_lo, t_hi, fig.reverse_x);
  // The second argument is how many labels fit side by side: labels that take 30 pt with their
  // gap, in a panel of 300 pt, give 10.
  s << "set xtics " << shortest(tic_step(t_hi - t_lo, panel_w / (tic_label_width(t_lo, t_hi) + 0.5 * kFontPt)))
    << "\n";
  s << "set yrange [" << shortest(xr.lo - kBottomRoom * xspan) << ":"
    << shortest(xr.hi + kBottomRoom * xspan) << "]\n";
  // The span includes both margins, and one label is allowed for every two lines of panel height.
  s << "set ytics "
    << shortest(tic_step((1.0 + 2.0 * kBottomRoom) * xspan, (H - top - bottom) / (2.0 * kLinePt)))
    << "\n";
  // Counts over all windows and rises only when a band is written. A repeated number would make
  // gnuplot replace the earlier rectangle.
  int object = 0;
  for (std::size_t i = 0; i < fig.windows.size(); ++i) {
    const OverviewWindow& w = fig.windows[i];
    const std::array<const ParameterRange*, 2> bands{&w.t1_interval, &w.t2_interval};
    const std::array<const char*, 2> colours{kT1, kT2};
    for (int b = 0; b < 2; ++b) {
      double from = 0.0, to = 0.0;
      // Graph 0 to graph 1 covers the full panel height whatever the y range, and "behind" keeps
      // the band under the curves.
      if (band_span(*bands[b], w.from, w.to, from, to))
        s << "set object " << ++object << " rectangle from " << shortest(from)
          << ", graph 0 to " << shortest(to) << ", graph 1 behind fillcolor " << colours[b]
          << " fillstyle transparent solid 0.25 noborder\n";
    }
    // Row 0 is the one next to the panel: its centre is half a line above the panel's top, that of
    // row 1 one and a half lines.
    s << "set label " << i + 1 << ' ' << gnuplot_literal(w.name) << " at screen "
      << script_number(centre[i] / W) << ", screen "
      << script_number(1.0 - (top - (rows[i] + 0.5) * kLinePt) / H) << " center noenhanced front\n";
  }
  // gnuplot draws the curves in the order listed, so the ramps come out on top of the record.
  s << "plot 'series.dat' using 1:2 with lines linecolor " << kData << " linewidth 0.6";
  if (!fig.windows.empty())
    s << ", \\\n     'ramps.dat' using 1:2 with lines linecolor " << kFit << " linewidth 2";
  s << "\nunset output\n";
  std::vector<SummaryText> texts{{"figure.gp", s.str()}, {"series.dat", series}};
  if (!fig.windows.empty()) texts.push_back({"ramps.dat", ramps.str()});
  return texts;
}

void render_overview_figure(const OverviewFigure& fig, const std::string& output_path,
                            const std::string& gnuplot_command) {
  // The format chooses the terminal and the name of the script's output, so the texts and the
  // renderer must be given the same one.
  const std::string format = figure_format(output_path);
  render_figure_texts(overview_figure_texts(fig, format), format, output_path, gnuplot_command);
}

std::vector<SummaryText> lag_figure_texts(const LagFigure& fig, std::string_view format) {
  const std::size_t n = fig.events.size();
  if (n == 0 && !fig.combined) fatal("the lag figure has no row to show");
  // Rows count from the top: event i at y = i + 1, the combined lag two rows below the last.
  const double combined_y = static_cast<double>(n) + 2.0;
  // With four events the combined lag is at y = 6 and row 5 stays free for the separating line.
  const double bottom_row = fig.combined ? combined_y : static_cast<double>(n);
  FigureRange xr;
  // Zero always belongs to the axis, because a vertical line is drawn there.
  xr.add(0.0);
  std::ostringstream events, combined, shades, fits;
  auto row = [&xr](std::ostringstream& out, const LagRow& r, double y) {
    if (!std::isfinite(r.estimate)) return;
    // A bar needs both bounds. With only one of them finite, the estimate is written for both,
    // which draws a bar of no length.
    const bool bar = std::isfinite(r.lower) && std::isfinite(r.upper);
    out << shortest(r.estimate) << ' ' << shortest(y) << ' ' << shortest(bar ? r.lower : r.estimate) << ' '
        << shortest(bar ? r.upper : r.estimate) << '\n';
    xr.add(r.estimate);
    if (bar) xr.add(r.lower), xr.add(r.upper);
  };
  // A box of boxxyerror (x y xlow xhigh ylow yhigh) over [lower, upper] in the row at y.
  auto box = [&xr](std::ostringstream& out, double lower, double upper, double y, double half) {
    if (!std::isfinite(lower) || !std::isfinite(upper)) return;
    // The centre is the middle of the bounds, not the estimate: -12 to -2 gives -7 even when the
    // estimate is -7.5.
    out << shortest(0.5 * (lower + upper)) << ' ' << shortest(y) << ' ' << shortest(lower) << ' '
        << shortest(upper) << ' ' << shortest(y - half) << ' ' << shortest(y + half) << '\n';
    xr.add(lower), xr.add(upper);
  };
  // One event with a finite estimate and both fit bounds switches the whole figure from bars to
  // shades, so that all events are drawn alike.
  bool shaded = false;
  for (const LagRow& r : fig.events)
    shaded = shaded || (std::isfinite(r.estimate) && std::isfinite(r.fit_lower) &&
                        std::isfinite(r.fit_upper));
  for (std::size_t i = 0; i < n; ++i) {
    const LagRow& r = fig.events[i];
    const double y = static_cast<double>(i + 1);
    row(events, r, y);
    // An event without an estimate gets no boxes either, or they would stand in the row without a
    // point.
    if (shaded && std::isfinite(r.estimate)) {
      box(shades, r.lower, r.upper, y, kShadeHalf);
      box(fits, r.fit_lower, r.fit_upper, y, 0.5 * kShadeHalf);
    }
  }
  if (fig.combined) row(combined, *fig.combined, combined_y);
  if (xr.hi == xr.lo) xr.lo -= 0.5, xr.hi += 0.5;
  const double span = xr.hi - xr.lo;

  using Sample = KeyEntry::Sample;
  std::vector<KeyEntry> key;
  // The entries depend on rows having been written, so the key names nothing that the panel does
  // not show.
  if (shaded) {
    // The light sample outlined: its shade alone would be lost on white.
    if (!shades.str().empty())
      key.push_back(
          {"events, " + fig.interval_name, Sample::box, kT1, 1.0, kShadeFill, false, true});
    if (!fits.str().empty())
      key.push_back({"events, " + fig.fit_name, Sample::box, kT1, 1.0, kFitFill});
  } else if (!events.str().empty()) {
    key.push_back({"events, " + fig.interval_name, Sample::point, kT1, 1.5});
  }
  if (!combined.str().empty())
    key.push_back({fig.combined->name + ", " + fig.interval_name, Sample::point, kCombined, 2.0});
  double names_w = 0.0;
  for (const LagRow& r : fig.events) names_w = std::max(names_w, text_width_pt(r.name));
  if (fig.combined) names_w = std::max(names_w, text_width_pt(fig.combined->name));
  const double width_cm = fig.size.width_cm;
  const double W = width_cm * kPtPerCm;
  const double left = names_w + 1.0 * kLinePt, right = 1.2 * kLinePt;
  const double title_h = fig.title.empty() ? 0.0 : 1.3 * kLinePt;
  const double pad = 0.6 * kLinePt;
  const KeyText probe = key_text(key, 0.0, 0.0, W - 2.0 * pad, W, W);
  // Must equal the height that title_and_key takes, plus half a line of air above the panel. Its
  // return value is not used below, because H depends on this sum.
  const double head = 0.3 * kLinePt + title_h + probe.height_pt + 0.3 * kLinePt + 0.5 * kLinePt;
  const double bottom = 3.3 * kLinePt;
  // The y axis runs from 0.2 to bottom_row + 0.8, which is bottom_row + 0.6 units of 1.15 lines
  // each. Four events and a combined lag give 6.6 units, or 7.59 lines.
  const double rows_h = (bottom_row + 0.6) * 1.15 * kLinePt;
  const double height_cm =
      fig.size.height_cm > 0.0 ? fig.size.height_cm : (head + rows_h + bottom) / kPtPerCm;
  const double H = height_cm * kPtPerCm;
  const std::string terminal = figure_terminal(format, width_cm, height_cm);

  std::ostringstream s;
  preamble(s, terminal, format, "xtics");
  title_and_key(s, fig.title, key, pad, W - 2.0 * pad, W, H);
  s << "set lmargin at screen " << script_number(left / W) << "\n"
    << "set rmargin at screen " << script_number(1.0 - right / W) << "\n"
    << "set tmargin at screen " << script_number(1.0 - head / H) << "\n"
    << "set bmargin at screen " << script_number(bottom / H) << "\n";
  s << "set xlabel " << gnuplot_literal(fig.xlabel) << " noenhanced\n";
  s << "unset ylabel\n";
  // The margin is a fraction of the span including zero: with extremes of -31 and 8 it is 0.08 *
  // 39 = 3.12, so the axis runs from -34.12 to 11.12.
  s << "set xrange [" << shortest(xr.lo - kLagRoom * span) << ":" << shortest(xr.hi + kLagRoom * span)
    << "]\n";
  // Reversed: the first event at the top.
  s << "set yrange [" << shortest(bottom_row + 0.8) << ":0.2]\n";
  // The tics are listed by hand, each name at its row's y. An event without data is listed too, so
  // its row keeps its name.
  s << "set ytics (";
  for (std::size_t i = 0; i < n; ++i)
    s << (i ? ", " : "") << gnuplot_literal(fig.events[i].name) << ' ' << i + 1;
  if (fig.combined)
    s << (n ? ", " : "") << gnuplot_literal(fig.combined->name) << ' ' << shortest(combined_y);
  s << ") noenhanced\n";
  s << "set arrow 1 from 0, graph 0 to 0, graph 1 nohead linecolor '#555555' linewidth 1 "
       "dashtype 2 back\n";
  if (fig.combined && n > 0)
    s << "set arrow 2 from graph 0, first " << shortest(static_cast<double>(n) + 1.0)
      << " to graph 1, first " << shortest(static_cast<double>(n) + 1.0)
      << " nohead linecolor '#999999' linewidth 0.8 back\n";
  // Tells whether a curve has been written yet, and so whether the next one needs a comma and a
  // continued line before it.
  bool any = false;
  s << "plot ";
  if (shaded) {
    // The order is the drawing order: the light boxes first, the darker ones over them, and the
    // points last.
    const std::pair<const char*, const std::ostringstream*> layers[] = {{"shades", &shades},
                                                                        {"fits", &fits}};
    for (const auto& [name, text] : layers) {
      if (text->str().empty()) continue;
      s << (any ? ", \\\n     " : "") << "'" << name
        << ".dat' using 1:2:3:4:5:6 with boxxyerror linecolor " << kT1
        << " fillstyle transparent solid " << shortest(text == &shades ? kShadeFill : kFitFill)
        << " noborder";
      any = true;
    }
    if (!events.str().empty()) {
      // Only the estimate is read here, since the boxes already show the interval; the file keeps
      // its four columns in both styles.
      s << (any ? ", \\\n     " : "") << "'events.dat' using 1:2 with points linecolor "
        << kLagPoint << " pointtype 7 pointsize 0.6";
      any = true;
    }
  } else if (!events.str().empty()) {
    s << "'events.dat' using 1:2:3:4 with xerrorbars linecolor " << kT1
      << " linewidth 1.5 pointtype 7 pointsize 0.6";
    any = true;
  }
  if (!combined.str().empty()) {
    s << (any ? ", \\\n     " : "") << "'combined.dat' using 1:2:3:4 with xerrorbars linecolor "
      << kCombined << " linewidth 2 pointtype 5 pointsize 0.7";
    any = true;
  }
  // A plot command needs at least one item. When no row has a finite estimate, NaN draws nothing
  // but still gives the axes and the names.
  if (!any) s << "NaN";
  s << "\nunset output\n";
  std::vector<SummaryText> texts{{"figure.gp", s.str()}};
  // These tests must match those of the plot command, or the script would name a file that is not
  // there.
  if (!events.str().empty()) texts.push_back({"events.dat", events.str()});
  if (!combined.str().empty()) texts.push_back({"combined.dat", combined.str()});
  if (!shades.str().empty()) texts.push_back({"shades.dat", shades.str()});
  if (!fits.str().empty()) texts.push_back({"fits.dat", fits.str()});
  return texts;
}

void render_lag_figure(const LagFigure& fig, const std::string& output_path,
                       const std::string& gnuplot_command) {
  const std::string format = figure_format(output_path);
  render_figure_texts(lag_figure_texts(fig, format), format, output_path, gnuplot_command);
}

}  // namespace brelvan
