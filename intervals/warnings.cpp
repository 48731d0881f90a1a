/*
 * Turns a ramp fit into sentences saying where its result rests on the search rectangle or the
 * data spacing. Control runs from fit_warnings through shape_warnings to fit_shape, whose flags
 * are put into words and then gathered into a list. edge_warnings needs those flags first, to
 * leave out what they already cover. Rectangle bounds are 1-based, so a read of treg through one
 * subtracts 1.
 */
#include "intervals/warnings.h"

#include <algorithm>
#include <cstdio>

#include "intervals/surface.h"
#include "regression/serpentine.h"

namespace brelvan {

namespace {

// The pattern with up to three numbers, cut at 511 characters.
std::string format(const char* pattern, double a, double b = 0.0, double c = 0.0) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, pattern, a, b, c);
  return buffer;
}

}  // namespace

using calibration::position_of;

FitShape fit_shape(const float* treg, int nreg, const SrchI& r, const Fitres& fit) {
  FitShape shape;
  // With nreg = 1 the divisor nreg - 1 below would be zero, so such input leaves with the default
  // shape before treg is read.
  if (nreg < 2 || !admissible(r, nreg)) return shape;
  const int i = position_of(treg, r.i1l, r.i1r, fit.t1);
  const int j = position_of(treg, std::max(r.i1l + 1, r.i2l), r.i2r, fit.t2);
  const double spacing = (double(treg[nreg - 1]) - double(treg[0])) / double(nreg - 1);
  // With times 0 to 19 the spacing is 19 / 19 = 1: t2 - t1 = 1.5 is abrupt, exactly 2 is not.
  // Testing i > 0 keeps a t1 position of 0 from pairing with j = 1.
  shape.abrupt = (i > 0 && j == i + 1) || double(fit.t2) - double(fit.t1) < 2.0 * spacing;
  // The extreme positions each change point can take within the rectangle.
  const int i_last = std::min(r.i1r, r.i2r - 1);
  // t2 stays at least one position after t1: with i1l = 3 and i2l = 2 its first position is 4.
  const int j_first = std::max(r.i2l, r.i1l + 1);
  shape.t1_at_edge = i > 0 && (i == r.i1l || i == i_last);
  shape.t2_at_edge = j > 0 && (j == j_first || j == r.i2r);
  return shape;
}

FitWarnings shape_warnings(const float* treg, int nreg, const SrchI& r, const Fitres& fit) {
  FitWarnings out;
  const FitShape shape = fit_shape(treg, nreg, r, fit);
  if (shape.abrupt) {
    const double spacing = (double(treg[nreg - 1]) - double(treg[0])) / double(nreg - 1);
    out.abrupt = format(
        "The fitted ramp is nearly abrupt: t2 - t1 = %g, against a mean spacing of %g. The data "
        "do not resolve how long the transition took: read the duration's interval rather than "
        "its estimate. On such fits the intervals of the midpoint and of the levels hold the "
        "truth less often than their level says.",
        double(fit.t2) - double(fit.t1), spacing);
  }
  if (shape.t1_at_edge)
    out.t1_at_edge = format(
        "t1 = %g lies at the edge of its search range (%g to %g): the data may place it beyond, "
        "and its interval is bounded by the search rectangle, not by the data. Widen the "
        "rectangle if the series allows.",
        fit.t1, treg[r.i1l - 1], treg[std::min(r.i1r, r.i2r - 1) - 1]);
  if (shape.t2_at_edge)
    out.t2_at_edge = format(
        "t2 = %g lies at the edge of its search range (%g to %g): the data may place it beyond, "
        "and its interval is bounded by the search rectangle, not by the data. Widen the "
        "rectangle if the series allows.",
        fit.t2, treg[std::max(r.i2l, r.i1l + 1) - 1], treg[r.i2r - 1]);
  return out;
}

std::vector<std::string> fit_warnings(const float* treg, int nreg, const SrchI& r,
                                      const Fitres& fit) {
  const FitWarnings w = shape_warnings(treg, nreg, r, fit);
  std::vector<std::string> out;
  // The order is abrupt, t1, t2 whichever are present.
  for (const std::string* s : {&w.abrupt, &w.t1_at_edge, &w.t2_at_edge})
    if (!s->empty()) out.push_back(*s);
  return out;
}

namespace calibration {

// Only equality with an end counts, so the reversed extent of an empty set, such as 21 and 0 in a
// range of 3 to 11, adds nothing.
void edge_warnings(const SrchI& srch_i, const FitShape& shape, const int extent[4],
                   std::vector<std::string>& warnings) {
  const int i_last = std::min(srch_i.i1r, srch_i.i2r - 1);
  const int j_first = std::max(srch_i.i2l, srch_i.i1l + 1);
  if (!shape.t1_at_edge && (extent[0] == srch_i.i1l || extent[1] == i_last))
    warnings.push_back(
        "The 95 % interval of t1 reaches the edge of its search range: it is bounded there by "
        "the search rectangle, not by the data.");
  if (!shape.t2_at_edge && (extent[2] == j_first || extent[3] == srch_i.i2r))
    warnings.push_back(
        "The 95 % interval of t2 reaches the edge of its search range: it is bounded there by "
        "the search rectangle, not by the data.");
}

}  // namespace calibration

}  // namespace brelvan
