// The printed size of the figures and the placing of their text: every figure is laid out in
// points at the size it will be printed, so that its fonts keep their size in the journal and
// its labels can be kept apart before gnuplot draws them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brelvan {

inline constexpr double kColumnWidthCm = 8.5;   // one column of a two-column journal page
inline constexpr double kPageWidthCm = 17.8;    // the full width of such a page
inline constexpr double kFontPt = 8.0;          // every text of a figure, at its printed size
inline constexpr double kPngDpi = 300.0;        // the resolution of PNG figures
inline constexpr double kLinePt = 1.3 * kFontPt;  // the height of a line of text

// The printed size of a figure; a height of 0 lets the figure choose its own for the width.
struct FigureSize {
  double width_cm = kColumnWidthCm;
  double height_cm = 0.0;
};

// The words of --size: "column" (8.5 cm wide), "page" (17.8 cm) or "W,H" in centimetres,
// W from 4 to 50 and H from 3 to 50 (a font of 8 pt stays legible on neither less nor more).
// Returns false, with why set, for anything else.
bool parse_figure_size(std::string_view text, FigureSize& size, std::string& why);

// The gnuplot terminal line of a format at a printed size in centimetres, every text kFontPt
// at that size: pdfcairo in centimetres (its fonts drawn at 96 / 72 of their size times the
// fontscale, which is set to 0.75), pngcairo at kPngDpi (its fonts are set at 96 per inch, so
// they are scaled by kPngDpi / 96), svg at 96 pixels per inch as browsers print it.
std::string figure_terminal(std::string_view format, double width_cm, double height_cm);

// A generous estimate of the printed width of text in a sans-serif font of font_pt points:
// 0.62 em per character (a UTF-8 sequence counts once); wide enough for digits and most
// capitals, so that labels kept apart by it do not touch.
double text_width_pt(std::string_view text, double font_pt = kFontPt);

// Rows for labels centred at centre_pt with widths width_pt (equal lengths) on one line of
// text, so that no two in a row come closer than gap_pt: each label, in the order of its
// centre (ties by index), takes the first row whose last label it clears. Row 0 is the first.
// Empty input gives an empty result.
std::vector<int> label_rows(const std::vector<double>& centre_pt,
                            const std::vector<double>& width_pt, double gap_pt);

// The fraction of a figure's height (or width) that length_pt takes when it is total_pt.
inline double screen_fraction(double length_pt, double total_pt) { return length_pt / total_pt; }

// Points in a centimetre.
inline constexpr double kPtPerCm = 72.0 / 2.54;

// An interval of a time shaded in a figure; a bound that is not a number is one the data do not
// set.
struct ParameterRange {
  double lower = 0.0, upper = 0.0;
};

// The span [from, to] that the band of r covers within [lo, hi]: a bound that is not a number
// opens it to that edge. False, from and to untouched, when there is nothing to shade: neither
// bound a number, both numbers with upper <= lower, or no part of it inside [lo, hi].
bool band_span(const ParameterRange& r, double lo, double hi, double& from, double& to);

// The place in points, from the figure's left edge, of time t on a panel that starts at
// left_pt and is width_pt wide, its axis from lo on the left to hi (lo < hi) or, reversed, from
// hi on the left to lo (ages drawn with the younger end on the right). t outside [lo, hi] falls
// outside the panel.
double axis_place(double t, double lo, double hi, double left_pt, double width_pt, bool reversed);

// The gnuplot command that sets such a time axis: "set xrange [lo:hi]", or "[hi:lo]" reversed,
// the bounds in shortest round-trip text.
std::string time_range_command(double lo, double hi, bool reversed);

}  // namespace brelvan

namespace brelvan {

// One entry of a figure's key: its sample and its text. The sample is a line (width lw, dashed
// when dash), a line through a point (point), or a box filled with colour at opacity fill
// (hatched when hatch, outlined when border).
struct KeyEntry {
  enum class Sample { line, point, box };
  std::string title;
  Sample sample = Sample::line;
  std::string colour;  // a gnuplot colour literal, e.g. "'#1f77b4'"
  double lw = 1.0;
  double fill = 0.2;
  bool hatch = false, border = false;
};

// A key set as text and objects in screen coordinates rather than by gnuplot, so that its size is
// known before the panels are placed: the entries flow left to right in rows of width_pt
// starting at (left_pt, top_pt) from the figure's top left corner, each as wide as its sample
// and its text (text_width_pt) need. The commands use the label, arrow and object numbers from
// 200 on, which no figure uses otherwise.
struct KeyText {
  std::string commands;
  double height_pt = 0.0;  // 0 without entries
  int rows = 0;
};
KeyText key_text(const std::vector<KeyEntry>& entries, double left_pt, double top_pt,
                 double width_pt, double figure_w_pt, double figure_h_pt);

// A step of axis tics over span (> 0) that gives at most most_tics intervals (at least 1):
// 1, 2 or 5 times a power of ten, the smallest such. A span that is not finite and positive
// gives 1.
double tic_step(double span, double most_tics);

// The printed width of the widest whole-number tic label of an axis from lo to hi.
double tic_label_width(double lo, double hi);

// A number as a gnuplot script gives a screen fraction or a size: at most 6 significant digits.
std::string script_number(double v);

}  // namespace brelvan
