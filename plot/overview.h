// The figures of a record with several transitions: the overview of every window's fitted ramp
// on the whole record, and the lags between two proxies event by event.
#pragma once

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/groups.h"
#include "plot/summary.h"

namespace brelvan {

struct OverviewWindow {
  std::string name;
  Fitres fit;                               // the window's fitted ramp
  float from = 0.0f, to = 0.0f;             // the times the fit covers
  ParameterRange t1_interval, t2_interval;  // shaded as vertical bands when upper > lower
};

struct OverviewFigure {
  std::vector<float> t, x;  // the whole record
  std::vector<OverviewWindow> windows;
  std::string interval_name = "95 % calibrated";  // the bands' name in the key
  std::string title;
  std::string xlabel = "time", ylabel = "value";
  FigureSize size;  // height 0: the panel 0.45 of the width high, and the text's
  bool reverse_x = false;  // the time axis from large to small, each name over its window still
};

// The script ("figure.gp") and data files of the overview: the record as a thin line, each
// window's ramp over [from, to] drawn thick, its t1 and t2 intervals as bands (a bound that
// is not a number open to the window's edge) and its name above the panel, over its window,
// in as many rows as keep the names apart; the key above them. Equal inputs give byte-identical texts. Throws FatalError for unequal array
// lengths, no finite data point or a window whose ramp is not finite with t1 <= t2.
std::vector<SummaryText> overview_figure_texts(const OverviewFigure& fig, std::string_view format);
// Renders it with render_figure_texts; the format follows the extension of output_path.
void render_overview_figure(const OverviewFigure& fig, const std::string& output_path,
                            const std::string& gnuplot_command);

struct LagRow {
  std::string name;
  double estimate = 0.0;
  double lower = 0.0, upper = 0.0;  // the interval drawn as a bar
  // With an age model: the fit's own interval on the median age scale (NaN without one).
  double fit_lower = NAN, fit_upper = NAN;
};

struct LagFigure {
  std::vector<LagRow> events;     // one row each, top to bottom in this order
  std::optional<LagRow> combined; // drawn at the bottom, set apart
  std::string title;
  std::string xlabel = "lag";
  std::string interval_name = "90 % interval";
  std::string fit_name = "90 % fit";  // the name of the events' fit intervals in the key
  FigureSize size;  // height 0: as the rows need
};

// The script and data of the lag figure: per event the estimate as a point and its interval as
// a horizontal bar, the combined lag below a separating line, a vertical line at zero, the
// events' names on the vertical axis (the left margin as wide as the longest), the key above.
// When an event has a finite fit interval (an age model) the events' intervals are shaded
// instead, as boxes in the row: the interval light and full height, the fit interval darker and
// half as high in front of it, so that either shows where the other ends; both are named in the
// key. Non-finite values are left out (a row without a finite estimate shows its name only).
// Equal inputs give byte-identical texts. Throws FatalError when there is no row at all.
std::vector<SummaryText> lag_figure_texts(const LagFigure& fig, std::string_view format);
void render_lag_figure(const LagFigure& fig, const std::string& output_path,
                       const std::string& gnuplot_command);

}  // namespace brelvan
