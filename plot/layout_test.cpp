/*
 * Checks the layout arithmetic against values worked out by hand, without running gnuplot. Most
 * tests walk a table of cases and print the case when one fails. Some also check a rule on the
 * result itself, such as the gap between labels in a row or the number of tics. The terminal test
 * reads sizes back out of the generated line and converts them to print units.
 */
#include "plot/layout.h"

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace brelvan {
namespace {

TEST(LabelRows, LabelsThatWouldTouchGoToAnotherRowAndOthersStayInTheFirst) {
  struct Case {
    const char* what;
    std::vector<double> centre, width;
    std::vector<int> rows;
  };
  // With widths of 8 and a gap of 4, a label centred at 50 blocks its row up to 58. One at 60
  // starts at 56 and moves down, one at 62.1 starts at 58.1 and stays.
  const Case cases[] = {
      {"far apart", {10, 100}, {8, 8}, {0, 0}},
      {"on one spot (an abrupt ramp)", {50, 50}, {8, 8}, {0, 1}},
      {"just touching with the gap", {50, 60}, {8, 8}, {0, 1}},
      {"just clear of the gap", {50, 62.1}, {8, 8}, {0, 0}},
      {"a chain of three", {50, 55, 60}, {8, 8, 8}, {0, 1, 2}},
      {"the third clears the first", {50, 55, 70}, {8, 8, 8}, {0, 1, 0}},
      {"given out of order", {70, 50, 55}, {8, 8, 8}, {0, 0, 1}},
      {"none", {}, {}, {}},
  };
  const double gap = 4.0;
  for (const Case& c : cases) {
    const std::vector<int> rows = label_rows(c.centre, c.width, gap);
    EXPECT_EQ(rows, c.rows) << c.what;
    // Apart from the expected rows, every pair sharing a row must keep half of both widths plus
    // the gap between centres, which would also expose a wrong entry in the table.
    for (std::size_t i = 0; i < rows.size(); ++i)
      for (std::size_t j = i + 1; j < rows.size(); ++j)
        if (rows[i] == rows[j]) {
          EXPECT_GE(std::fabs(c.centre[i] - c.centre[j]), 0.5 * (c.width[i] + c.width[j]) + gap)
              << c.what;
        }
  }
}

TEST(BandSpan, ABoundThatIsNotANumberOpensTheBandToThatEdgeAndNothingOutsideIsShaded) {
  struct Case {
    const char* what;
    ParameterRange r;
    bool shaded;
    double from, to;
  };
  const Case cases[] = {
      {"inside", {3, 6}, true, 3, 6},
      {"clipped to the axis", {-5, 6}, true, 0, 6},
      {"lower open", {NAN, 6}, true, 0, 6},
      {"upper open", {3, NAN}, true, 3, 10},
      {"both open", {NAN, NAN}, false, 0, 0},
      {"empty (the default 0, 0)", {0, 0}, false, 0, 0},
      {"upside down", {6, 3}, false, 0, 0},
      {"beyond the axis", {12, 15}, false, 0, 0},
      {"open, but beyond the axis", {12, NAN}, false, 0, 0},
  };
  for (const Case& c : cases) {
    // The starting values of -1 match no expected edge, so a shaded case that failed to set them
    // would show.
    double from = -1, to = -1;
    EXPECT_EQ(band_span(c.r, 0, 10, from, to), c.shaded) << c.what;
    if (c.shaded) {
      EXPECT_EQ(from, c.from) << c.what;
      EXPECT_EQ(to, c.to) << c.what;
    }
  }
}

TEST(AxisPlace, ATimeFallsWhereTheAxisPutsItInEitherDirection) {
  // A panel from 40 pt over 200 pt, its axis from 100 to 300.
  EXPECT_DOUBLE_EQ(axis_place(100, 100, 300, 40, 200, false), 40);
  EXPECT_DOUBLE_EQ(axis_place(150, 100, 300, 40, 200, false), 90);
  EXPECT_DOUBLE_EQ(axis_place(100, 100, 300, 40, 200, true), 240);
  // Time 150 is a quarter of the way along, 50 pt of 200: at 40 + 50 = 90 in the usual direction
  // and at 240 - 50 = 190 when reversed.
  EXPECT_DOUBLE_EQ(axis_place(150, 100, 300, 40, 200, true), 190);
  EXPECT_EQ(time_range_command(100, 300.5, false), "set xrange [100:300.5]\n");
  EXPECT_EQ(time_range_command(100, 300.5, true), "set xrange [300.5:100]\n");
}

TEST(TicStep, OneTwoOrFiveTimesAPowerOfTenAndNoMoreTicsThanAsked) {
  struct Case {
    double span, most, step;
  };
  // 2160 in 4 gives a raw step of 540, past 500, so the step is 1000. A limit of 0.2 is raised to
  // one interval, and a span of zero or not-a-number falls back to 1.
  const Case cases[] = {{2160, 6, 500}, {2160, 4, 1000}, {5.7, 5, 2}, {0.03, 3, 0.01},
                        {100, 10, 10},  {100, 0.2, 100}, {0, 5, 1},   {NAN, 5, 1}};
  for (const Case& c : cases) {
    const double step = tic_step(c.span, c.most);
    EXPECT_DOUBLE_EQ(step, c.step) << c.span << " in " << c.most;
    // This is false for not-a-number as well as zero, so the fallback cases skip the count.
    if (c.span > 0) {
      EXPECT_LE(c.span / step, std::max(1.0, std::floor(c.most)) + 1e-9);
    }
  }
}

TEST(FigureSize, ColumnPageOrCentimetresAndNothingIllegible) {
  struct Case {
    const char* text;
    bool ok;
    double w, h;
  };
  // The accepted numbers are exact in single precision, through which parse_figure_size reads
  // them; one such as 12.1 would come back slightly off and fail the comparison in double.
  const Case cases[] = {{"column", true, 8.5, 0},  {"page", true, 17.8, 0}, {"12,9", true, 12, 9},
                        {"8.5,6.5", true, 8.5, 6.5}, {"3,2", false, 0, 0},  {"60,9", false, 0, 0},
                        {"12", false, 0, 0},       {"12,x", false, 0, 0},  {"", false, 0, 0},
                        {"nan,5", false, 0, 0}};
  for (const Case& c : cases) {
    FigureSize size;
    std::string why;
    EXPECT_EQ(parse_figure_size(c.text, size, why), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(size.width_cm, c.w) << c.text;
      EXPECT_DOUBLE_EQ(size.height_cm, c.h) << c.text;
    } else {
      // The reason has to quote the rejected text, so that a user sees which word was meant.
      EXPECT_NE(why.find(c.text), std::string::npos) << why;
    }
  }
}

// The printed size of the text, read back from the terminal line as gnuplot takes it (measured
// on rendered text): pdfcairo draws F points at F * fontscale * 96 / 72 on a page of the given
// centimetres, pngcairo F points at 96 to the inch of its pixels, svg in pixels at 96 to the
// inch.
TEST(FigureTerminal, EveryFormatPrintsItsTextAtLeast7ptAtTheGivenSize) {
  // Groups 1 and 3 are the width and height, 5 the font size; the unit is optional because only
  // the pdf line writes cm.
  const std::regex size_font(R"(size ([0-9.]+)(cm)?,([0-9.]+)(cm)? .*font '[^,]*,([0-9.]+)')");
  for (const double width_cm : {kColumnWidthCm, kPageWidthCm, 5.0})
    for (const char* format : {"png", "svg", "pdf"}) {
      const std::string line = figure_terminal(format, width_cm, 0.7 * width_cm);
      std::smatch m;
      ASSERT_TRUE(std::regex_search(line, m, size_font)) << line;
      const double w = std::stod(m[1]), font = std::stod(m[5]);
      double printed_width_cm = 0.0, font_pt = 0.0;
      if (std::string(format) == "pdf") {
        std::smatch scale;
        ASSERT_TRUE(std::regex_search(line, scale, std::regex(R"(fontscale ([0-9.]+))"))) << line;
        // For pdf this is 8 * 0.75 * 96 / 72 = 8 pt. The png branch reaches the same from 25 * 96
        // / 72 / 300 * 72.
        printed_width_cm = w, font_pt = font * std::stod(scale[1]) * 96.0 / 72.0;
      } else if (std::string(format) == "png") {
        printed_width_cm = w / kPngDpi * 2.54;            // printed at kPngDpi
        font_pt = font * 96.0 / 72.0 / kPngDpi * 72.0;    // font points drawn at 96 per inch
      } else {
        printed_width_cm = w / 96.0 * 2.54;
        font_pt = font * 72.0 / 96.0;
      }
      // Pixel sizes are whole numbers, so the width is not exact: 8.5 cm in svg is 321 pixels, or
      // 8.493 cm. Half an svg pixel is about 0.013 cm, so another width could miss this tolerance
      // by rounding alone.
      EXPECT_NEAR(printed_width_cm, width_cm, 0.01) << line;
      EXPECT_GE(font_pt, 7.0) << line;
    }
}

}  // namespace
}  // namespace brelvan
