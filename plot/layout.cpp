/*
 * Works out sizes and positions in points before gnuplot draws anything, and writes the script
 * lines that carry them. A size given in words becomes centimetres, and figure_terminal turns
 * those into the units of each format. text_width_pt is the common measure of text: key_text uses
 * it to break a key into rows and tic_label_width to size axis labels. The functions share no
 * changing state, so each result depends on its arguments and the layout constants alone.
 */
#include "plot/layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <sstream>

#include "console/error.h"
#include "console/format.h"
#include "console/freeform.h"
#include "plot/summary.h"

namespace brelvan {

bool parse_figure_size(std::string_view text, FigureSize& size, std::string& why) {
  if (text == "column") {
    size = FigureSize{kColumnWidthCm, 0.0};
    return true;
  }
  if (text == "page") {
    size = FigureSize{kPageWidthCm, 0.0};
    return true;
  }
  const std::size_t comma = text.find(',');
  // Not-a-number fails every comparison, so the one range test below rejects a missing comma, an
  // unreadable number and a typed "nan" as well as a size out of range. size is written only after
  // it passes.
  double w = NAN, h = NAN;
  if (comma != std::string_view::npos) {
    float wf = 0.0f, hf = 0.0f;
    if (parse_float(std::string(text.substr(0, comma)), wf) &&
        parse_float(std::string(text.substr(comma + 1)), hf))
      w = wf, h = hf;
  }
  if (!(w >= 4.0 && w <= 50.0 && h >= 3.0 && h <= 50.0)) {
    why = "'" + std::string(text) +
          "' is none of column, page and W,H in centimetres (W from 4 to 50, H from 3 to 50)";
    return false;
  }
  size = FigureSize{w, h};
  return true;
}

std::string figure_terminal(std::string_view format, double width_cm, double height_cm) {
  char buf[256];
  if (format == "png") {
    // At 300 dots per inch the scale is 3.125, so an 8 pt font is asked for as 25. A width of 8.5
    // cm becomes 8.5 / 2.54 * 300, rounded to 1004 pixels.
    const double scale = kPngDpi / 96.0;
    std::snprintf(buf, sizeof buf,
                  "set terminal pngcairo noenhanced size %d,%d font 'sans,%.4g' linewidth %.4g "
                  "background '#ffffff'\n",
                  static_cast<int>(std::lround(width_cm / 2.54 * kPngDpi)),
                  static_cast<int>(std::lround(height_cm / 2.54 * kPngDpi)), kFontPt * scale,
                  scale);
    return buf;
  }
  if (format == "svg") {
    std::snprintf(buf, sizeof buf,
                  "set terminal svg noenhanced size %d,%d fixed font 'sans-serif,%.4g' "
                  "linewidth 1 background '#ffffff'\n",
                  static_cast<int>(std::lround(width_cm / 2.54 * 96.0)),
                  static_cast<int>(std::lround(height_cm / 2.54 * 96.0)), kFontPt * 96.0 / 72.0);
    return buf;
  }
  if (format == "pdf") {
    // pdfcairo draws a font of F points at F * fontscale * 96 / 72 points: fontscale 0.75 gives
    // the points asked for (its default, 0.5, two thirds of them).
    std::snprintf(buf, sizeof buf,
                  "set terminal pdfcairo noenhanced size %.4gcm,%.4gcm font 'sans,%.4g' "
                  "fontscale 0.75 linewidth 1\n",
                  width_cm, height_cm, kFontPt);
    return buf;
  }
  fatal("the figure format '" + std::string(format) + "' is not one of png, svg, pdf");
}

double text_width_pt(std::string_view text, double font_pt) {
  std::size_t chars = 0;
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are skipped. Four characters at 8 pt
  // measure 0.62 * 8 * 4 = 19.84 pt.
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
  return 0.62 * font_pt * static_cast<double>(chars);
}

std::vector<int> label_rows(const std::vector<double>& centre_pt,
                            const std::vector<double>& width_pt, double gap_pt) {
  std::vector<std::size_t> order(centre_pt.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Labels must be placed from left to right, because only the last right edge of each row is
  // kept. The stable sort leaves equal centres in index order.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return centre_pt[a] < centre_pt[b]; });
  std::vector<int> row(centre_pt.size(), 0);
  std::vector<double> right;  // the right edge of the last label of each row
  // With centres 50, 55, 70, widths of 8 and a gap of 4, the first label ends at 54. The second
  // starts at 51, short of 58, and opens row 1; the third starts at 66 and returns to row 0.
  for (const std::size_t i : order) {
    const double left = centre_pt[i] - 0.5 * width_pt[i];
    std::size_t r = 0;
    while (r < right.size() && left < right[r] + gap_pt) ++r;
    if (r == right.size()) right.push_back(0.0);
    right[r] = centre_pt[i] + 0.5 * width_pt[i];
    row[i] = static_cast<int>(r);
  }
  return row;
}

bool band_span(const ParameterRange& r, double lo, double hi, double& from, double& to) {
  // An infinite bound counts as open too, like one that is not a number.
  const bool l = std::isfinite(r.lower), u = std::isfinite(r.upper);
  if (!l && !u) return false;
  if (l && u && !(r.upper > r.lower)) return false;
  const double a = l ? std::max(r.lower, lo) : lo;
  const double b = u ? std::min(r.upper, hi) : hi;
  // Clipping can leave nothing: a lower bound of 12 with an open upper one on an axis from 0 to 10
  // gives 12 to 10. from and to are set only past this point.
  if (!(b > a)) return false;
  from = a, to = b;
  return true;
}

double axis_place(double t, double lo, double hi, double left_pt, double width_pt, bool reversed) {
  const double fraction = reversed ? (hi - t) / (hi - lo) : (t - lo) / (hi - lo);
  return left_pt + fraction * width_pt;
}

std::string time_range_command(double lo, double hi, bool reversed) {
  // lo stays the smaller bound in both directions; giving gnuplot the larger one first is what
  // turns the axis round.
  return "set xrange [" + shortest(reversed ? hi : lo) + ":" + shortest(reversed ? lo : hi) + "]\n";
}

}  // namespace brelvan

namespace brelvan {

namespace {
constexpr double kSamplePt = 14.0;  // the length of a key's sample
}

KeyText key_text(const std::vector<KeyEntry>& entries, double left_pt, double top_pt,
                 double width_pt, double figure_w_pt, double figure_h_pt) {
  KeyText k;
  if (entries.empty()) return k;
  const auto x = [&](double pt) { return script_number(pt / figure_w_pt); };
  // gnuplot measures screen heights from the bottom while the layout counts points from the top,
  // hence the subtraction from 1.
  const auto y = [&](double pt) { return script_number(1.0 - pt / figure_h_pt); };
  std::ostringstream s;
  double at = 0.0;
  // One counter numbers objects, arrows and labels alike. A point entry uses three numbers
  // (circle, line, text), a line or box entry two.
  int row = 0, id = 200;
  for (const KeyEntry& e : entries) {
    // gnuplot sets sans-serif text at about 0.5 em a character: 0.55 keeps entries apart.
    const double w = kSamplePt + 0.4 * kFontPt + text_width_pt(e.title) * (0.55 / 0.62);
    // An entry wider than the whole row stays where it is when it comes first, since moving it
    // would only leave an empty row. The space after an entry is not part of w, so it cannot force
    // a break.
    if (at > 0.0 && at + w > width_pt) at = 0.0, ++row;
    const double x0 = left_pt + at, mid = top_pt + (row + 0.5) * kLinePt;
    switch (e.sample) {
      case KeyEntry::Sample::box:
        s << "set object " << id++ << " rectangle from screen " << x(x0) << ", screen "
          << y(mid - 0.32 * kLinePt) << " to screen " << x(x0 + kSamplePt) << ", screen "
          << y(mid + 0.32 * kLinePt) << " front fillcolor " << e.colour << " fillstyle "
          << (e.hatch ? "transparent pattern 4" : "transparent solid " + script_number(e.fill))
          << (e.border ? " border linecolor " + e.colour : std::string(" noborder")) << "\n";
        break;
      case KeyEntry::Sample::point:
        s << "set object " << id++ << " circle at screen " << x(x0 + 0.5 * kSamplePt)
          << ", screen " << y(mid) << " size screen " << x(1.1) << " front fillcolor "
          << e.colour << " fillstyle solid noborder\n";
        [[fallthrough]];
      case KeyEntry::Sample::line:
        s << "set arrow " << id++ << " from screen " << x(x0) << ", screen " << y(mid)
          << " to screen " << x(x0 + kSamplePt) << ", screen " << y(mid) << " nohead front linecolor "
          << e.colour << " linewidth " << script_number(e.lw) << "\n";
        break;
    }
    s << "set label " << id++ << ' ' << gnuplot_literal(e.title) << " at screen "
      << x(x0 + kSamplePt + 0.3 * kFontPt) << ", screen " << y(mid) << " left noenhanced front\n";
    at += w + 0.9 * kFontPt;
  }
  k.rows = row + 1;
  k.height_pt = k.rows * kLinePt;
  k.commands = s.str();
  return k;
}

double tic_step(double span, double most_tics) {
  if (!(span > 0.0) || !std::isfinite(span)) return 1.0;
  const double raw = span / std::max(1.0, std::floor(most_tics));
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  // A span of 2160 with at most 6 intervals gives raw = 360 and power = 100, and 5 is the first
  // multiplier to reach it: 500. The small tolerance keeps a raw step that rounding has lifted
  // just above a round value from jumping to the next one.
  for (const double m : {1.0, 2.0, 5.0, 10.0})
    if (m * power >= raw * (1.0 - 1e-12)) return m * power;
  return 10.0 * power;
}

double tic_label_width(double lo, double hi) {
  const double biggest = std::max(std::fabs(lo), std::fabs(hi));
  // A largest size of 2160 has floor(3.33) + 1 = 4 digits. Below 1 the logarithm would give no
  // useful count, so three characters are assumed. A negative lo adds one for the minus sign.
  const int digits = biggest >= 1.0 && std::isfinite(biggest)
                         ? static_cast<int>(std::floor(std::log10(biggest))) + 1
                         : 3;  // "0.5"
  return text_width_pt(std::string(static_cast<std::size_t>(digits + (lo < 0.0 ? 1 : 0)), '0'));
}

std::string script_number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

}  // namespace brelvan
