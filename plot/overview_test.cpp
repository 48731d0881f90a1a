/*
 * Checks the two figures in two ways. The text tests compare the data files byte for byte and
 * search the script for the commands that matter, so they need no plotting program. One further
 * test draws real files with gnuplot in a temporary directory and is skipped where gnuplot is not
 * installed. The lag tests start from the same fixture and change copies of it, which lets them
 * compare the shaded figure with the plain one.
 */
#include "plot/overview.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "console/error.h"
#include "tests/support/tempdir.h"

namespace brelvan {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

constexpr std::uintmax_t kSmallestFigure = 4000;  // bytes: a figure with all its parts

// The shell's exit status is 0 only if the program was found and ran; its output is thrown away.
bool have_gnuplot() { return std::system("gnuplot --version > /dev/null 2>&1") == 0; }

// A missing file gives a marker instead of an empty string, so it cannot be taken for a file
// without rows, and a failed comparison shows what was wrong.
std::string text_of(const std::vector<SummaryText>& texts, const std::string& name) {
  for (const SummaryText& t : texts)
    if (t.name == name) return t.text;
  return "<none>";
}

// Four events and a combined lag, so the combined row is at y = 6. The second name holds quotes
// and a command, to show that names stay plain text; the third has no values at all.
LagFigure lags() {
  LagFigure f;
  f.events = {{"GI-1e", -7.5, -12.0, -2.0},
              {"it's odd' ; system 'touch x", 3.0, -1.0, 8.0},
              {"failed", NAN, NAN, NAN},
              {"GI-3", -20.0, -31.0, -4.5}};
  f.combined = LagRow{"mean of 3", -8.0, -12.9, -2.4};
  f.title = "t1 of Ca minus t1 of Na";
  f.xlabel = "lag of t1 (yr)";
  return f;
}

TEST(LagFigureTexts, OneRowPerEventInOrderTheMeanBelowAndNamesOnlyAsLiterals) {
  const std::vector<SummaryText> t = lag_figure_texts(lags(), "png");
  ASSERT_EQ(t.front().name, "figure.gp");
  const std::string script = t.front().text;
  // Rows 1, 2, 4 carry data; the failed event keeps its row (3) with its name only.
  EXPECT_EQ(text_of(t, "events.dat"), "-7.5 1 -12 -2\n3 2 -1 8\n-20 4 -31 -4.5\n");
  EXPECT_EQ(text_of(t, "combined.dat"), "-8 6 -12.9 -2.4\n");
  // Each quote inside a name is doubled, which is how gnuplot writes one in a single-quoted
  // string, and row 5 has no tic.
  EXPECT_NE(script.find("set ytics ('GI-1e' 1, 'it''s odd'' ; system ''touch x' 2, 'failed' 3, "
                        "'GI-3' 4, 'mean of 3' 6)"),
            std::string::npos)
      << script;
  // The lower end is the combined row plus 0.8, so 6 + 0.8.
  EXPECT_NE(script.find("set yrange [6.8:0.2]"), std::string::npos);  // the first row on top
  EXPECT_NE(script.find("set arrow 1 from 0, graph 0 to 0, graph 1"), std::string::npos);
  EXPECT_NE(script.find("set xlabel 'lag of t1 (yr)'"), std::string::npos);
  // A default figure has neither events nor a combined lag, the one case that is refused.
  EXPECT_THROW(lag_figure_texts(LagFigure{}, "png"), FatalError);
}

TEST(LagFigureTexts, WithAnAgeModelTheFitIntervalIsShadedDarkerInsideTheTotalAndBothAreNamed) {
  LagFigure fig = lags();
  const std::vector<SummaryText> plain = lag_figure_texts(fig, "png");
  // The fit's lower bound of -14 lies outside the total's -12, so the box must be drawn as given
  // and not cut to the total.
  fig.events[0].fit_lower = -14.0, fig.events[0].fit_upper = -3.0;  // wider on the left
  fig.events[3].fit_lower = -25.0, fig.events[3].fit_upper = -10.0;
  fig.interval_name = "90 % total";
  fig.fit_name = "90 % fit";
  const std::vector<SummaryText> t = lag_figure_texts(fig, "png");
  const std::string script = t.front().text;
  // Each event's total as a box 0.6 of a row high, its fit 0.3 high in front; rows without a
  // fit interval (GI-3's second, "it's odd") keep their total, the failed event nothing.
  EXPECT_EQ(text_of(t, "shades.dat"),
            "-7 1 -12 -2 0.7 1.3\n3.5 2 -1 8 1.7 2.3\n-17.75 4 -31 -4.5 3.7 4.3\n");
  EXPECT_EQ(text_of(t, "fits.dat"), "-8.5 1 -14 -3 0.85 1.15\n-17.5 4 -25 -10 3.85 4.15\n");
  // The shading changes how the rows are drawn, not the rows: both styles share these two files.
  EXPECT_EQ(text_of(t, "events.dat"), text_of(plain, "events.dat"));
  EXPECT_EQ(text_of(t, "combined.dat"), text_of(plain, "combined.dat"));
  const std::size_t shades = script.find("'shades.dat' using 1:2:3:4:5:6 with boxxyerror");
  const std::size_t fits = script.find("'fits.dat' using 1:2:3:4:5:6 with boxxyerror");
  const std::size_t points = script.find("'events.dat' using 1:2 with points");
  ASSERT_NE(shades, std::string::npos) << script;
  ASSERT_NE(fits, std::string::npos) << script;
  ASSERT_NE(points, std::string::npos) << script;
  EXPECT_LT(shades, fits);  // the darker fit over the light total, the estimate on top
  EXPECT_LT(fits, points);
  EXPECT_NE(script.find("solid 0.25 noborder", shades), std::string::npos);
  EXPECT_NE(script.find("solid 0.65 noborder", fits), std::string::npos);
  // The first xerrorbars after the shades comes later than the combined file's name, so no curve
  // of the events uses bars any more.
  EXPECT_GT(script.find("xerrorbars", shades), script.find("'combined.dat'"));  // its only bar
  EXPECT_NE(script.find("'events, 90 % total'"), std::string::npos);
  EXPECT_NE(script.find("'events, 90 % fit'"), std::string::npos);
  EXPECT_NE(script.find("'mean of 3, 90 % total'"), std::string::npos);
  // The axis reaches the fit's bound beyond the total's: -31 - 0.08 * (8 + 31).
  EXPECT_NE(script.find("set xrange [-34.12:"), std::string::npos) << script;
  // Without a finite fit interval (here one bound only) the figure is the one of errorbars, to
  // the byte.
  LagFigure half = lags();
  // The lower bound stays NaN, and one bound alone must not switch the figure to shades.
  half.events[0].fit_upper = -3.0;
  const std::vector<SummaryText> same = lag_figure_texts(half, "png");
  ASSERT_EQ(same.size(), plain.size());
  for (std::size_t i = 0; i < same.size(); ++i) {
    EXPECT_EQ(same[i].name, plain[i].name);
    EXPECT_EQ(same[i].text, plain[i].text) << same[i].name;
  }
}

// The tests write to relative names, so each needs a directory of its own.
class FigureFiles : public testing::InTempDir {};

TEST_F(FigureFiles, RealGnuplotDrawsTheLagAndTheOverviewFigures) {
  if (!have_gnuplot()) GTEST_SKIP() << "gnuplot is not installed (CI installs it)";
  ASSERT_NO_THROW(render_lag_figure(lags(), "lags.png", "gnuplot"));
  // Negative tic labels carry the typographic minus sign, never a hyphen.
  ASSERT_NO_THROW(render_lag_figure(lags(), "lags.svg", "gnuplot"));
  const std::string lag_svg = read_file("lags.svg");
  EXPECT_NE(lag_svg.find("<text>\u2212"), std::string::npos);
  // A hyphen before a digit at the start of a text would be a negative tic label written without
  // the proper sign.
  EXPECT_FALSE(std::regex_search(lag_svg, std::regex("<text> *-[0-9]")));
  LagFigure shaded = lags();
  shaded.events[0].fit_lower = -14.0, shaded.events[0].fit_upper = -3.0;
  ASSERT_NO_THROW(render_lag_figure(shaded, "shaded.svg", "gnuplot"));
  EXPECT_NE(read_file("shaded.svg").find("<text>events, 90 % fit</text>"), std::string::npos);
  OverviewFigure o;
  for (int k = 0; k < 200; ++k) {
    o.t.push_back(static_cast<float>(k));
    // Level at 1 up to k = 50, then up by 0.1 per step (1.9 at k = 59), level at 2 from 60 to 139,
    // and a drop to 0.5 at 140.
    o.x.push_back(k < 50 ? 1.0f : k < 60 ? 1.0f + 0.1f * (k - 50) : k < 140 ? 2.0f : 0.5f);
  }
  // The ramps follow the record's two changes: the slow rise from 50 to 60 and the drop around
  // 140.
  Fitres a{50.0f, 1.0f, 60.0f, 2.0f}, b{139.0f, 2.0f, 141.0f, 0.5f};
  // All four intervals have an upper bound above the lower one, so bands are drawn as well.
  o.windows = {{"first", a, 0.0f, 100.0f, {45.0, 52.0}, {58.0, 63.0}},
               {"it's second", b, 100.0f, 199.0f, {137.0, 140.0}, {140.0, 143.0}}};
  o.title = "record";
  ASSERT_NO_THROW(render_overview_figure(o, "overview.svg", "gnuplot"));
  for (const char* f : {"lags.png", "overview.svg"}) {
    EXPECT_GE(fs::file_size(f), kSmallestFigure) << f;
  }
  // A PNG file has these three letters at bytes 1 to 3, after one byte that is not text.
  EXPECT_EQ(read_file("lags.png").substr(1, 3), "PNG");
  const std::string svg = read_file("overview.svg");
  EXPECT_NE(svg.find("<svg"), std::string::npos);
  EXPECT_NE(svg.find("<text>it's second</text>"), std::string::npos);
  // The second event's name contains a command that creates x; the file's absence shows that the
  // name was only ever drawn.
  EXPECT_FALSE(fs::exists("x"));
}

TEST(OverviewFigureTexts, EachWindowsRampSpansItsWindowAndABrokenRampIsRefused) {
  OverviewFigure o;
  o.t = {0, 1, 2, 3, 4, 5};
  o.x = {1, 1, 1, 2, 2, 2};
  o.windows = {{"w", Fitres{1.0f, 1.0f, 3.0f, 2.0f}, 0.0f, 5.0f, {}, {}}};
  const auto t = overview_figure_texts(o, "pdf");
  // The window starts before t1 = 1 and ends after t2 = 3, so both level parts are there, and the
  // blank line closes the block.
  EXPECT_EQ(text_of(t, "ramps.dat"), "0 1\n1 1\n3 2\n5 2\n\n");
  EXPECT_EQ(text_of(t, "figure.gp").find(", graph 0 to "), std::string::npos);  // no intervals
  // Now t2 = 0.5 comes before t1 = 1.
  o.windows[0].fit.t2 = 0.5f;
  EXPECT_THROW(overview_figure_texts(o, "pdf"), FatalError);
}

TEST(OverviewFigureTexts, NamesOfNeighbouringWindowsTakeRowsAboveThePanelThatKeepThemApart) {
  // Everything is checked for both directions of the time axis, since the names must stay over
  // their windows in either.
  for (const bool reversed : {false, true}) {
  OverviewFigure o;
  o.reverse_x = reversed;
  for (int i = 0; i <= 100; ++i) {
    o.t.push_back(static_cast<float>(i));
    o.x.push_back(i < 50 ? 0.0f : 1.0f);
  }
  // Three narrow windows side by side with long names, and one far away.
  for (const auto& [name, from] : {std::pair{"Greenland Interstadial 1e", 40.0f},
                                   {"Greenland Interstadial 3", 45.0f},
                                   {"Greenland Interstadial 4", 50.0f},
                                   {"Holocene", 95.0f}})
    o.windows.push_back({name, Fitres{from + 1.0f, 0.0f, from + 2.0f, 1.0f}, from, from + 4.0f,
                         {}, {}});
  const std::string script = text_of(overview_figure_texts(o, "png"), "figure.gp");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(script, m, std::regex(R"(set tmargin at screen ([0-9.]+))")));
  // Screen coordinates grow upwards, so a name above the panel has the larger value.
  const double panel_top = std::stod(m[1]);
  std::vector<double> x, y;
  // Matches only the tags 1 to 4, which are the windows' names in their order; the count below
  // makes sure that none was missed.
  const std::regex label(R"(set label [1-4] '[^']*' at screen ([0-9.]+), screen ([0-9.]+))");
  for (auto it = std::sregex_iterator(script.begin(), script.end(), label);
       it != std::sregex_iterator(); ++it)
    x.push_back(std::stod((*it)[1])), y.push_back(std::stod((*it)[2]));
  ASSERT_EQ(y.size(), 4u) << script;
  for (const double v : y) EXPECT_GT(v, panel_top);
  EXPECT_NE(y[0], y[1]);
  EXPECT_NE(y[1], y[2]);
  EXPECT_NE(y[0], y[2]);  // the three overlap each other: three rows
  // The first row is the one next to the panel, hence the lowest. Names in the same row print the
  // same number, so exact equality works.
  EXPECT_EQ(y[3], *std::min_element(y.begin(), y.end()));  // the lone one stays in the first
  // Each name over the middle of its window, the axis from large to small when reversed.
  ASSERT_TRUE(std::regex_search(script, m, std::regex(R"(set xrange \[([-0-9.e]+):([-0-9.e]+)\])")));
  // Taken as printed, so on a reversed axis from is the larger one.
  const double from = std::stod(m[1]), to = std::stod(m[2]);
  EXPECT_EQ(to < from, reversed);
  ASSERT_TRUE(std::regex_search(script, m, std::regex(R"(set lmargin at screen ([0-9.]+))")));
  const double l = std::stod(m[1]);
  ASSERT_TRUE(std::regex_search(script, m, std::regex(R"(set rmargin at screen ([0-9.]+))")));
  const double r = std::stod(m[1]);
  for (std::size_t i = 0; i < 4; ++i) {
    const double middle = 0.5 * (o.windows[i].from + o.windows[i].to);
    // The window from 40 to 44 has its middle at 42. On an axis from -2 to 102 that is 44 / 104 =
    // 0.423 of the panel, and reversed -60 / -104 = 0.577, so one formula serves both. The
    // tolerance allows for the rounding of the printed numbers.
    EXPECT_NEAR(x[i], l + (middle - from) / (to - from) * (r - l), 1e-4) << o.windows[i].name;
  }
  }
}

}  // namespace
}  // namespace brelvan
