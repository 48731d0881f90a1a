/*
 * Checks the spectrum figure at two levels: the generated script and data as text, and a real PNG
 * where gnuplot can be run. The tests share one synthetic figure and damage single values or whole
 * curves in it to reach the gaps and the refusals.
 */
#include "plot/spectrum.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/error.h"
#include "tests/support/tempdir.h"

namespace brelvan {
namespace {

// Frequencies grow by 5 % a step and the model is 3 / f, so the first point has f = 0.001 and p =
// 3000 with a band from 300 to 9000. The slopes are set by hand, not computed from the curves.
SpectrumFigure figure(int m) {
  SpectrumFigure fig;
  for (int j = 0; j < m; ++j) {
    const double f = 0.001 * std::pow(1.05, j), p = 3.0 * std::pow(f, -1.0);
    fig.frequency.push_back(f);
    fig.power.push_back(p * (1.0 + 0.5 * std::sin(j)));
    fig.model_power.push_back(p);
    fig.model_lower.push_back(0.1 * p);
    fig.model_upper.push_back(3.0 * p);
  }
  fig.model_name = "power-law";
  fig.slope = -1.02;
  fig.model_median = -0.98;
  fig.simulations = 200;
  fig.title = "core 'A'";
  return fig;
}

TEST(SpectrumFigure, DrawsTheBandTheModelAndTheResidualsOnLogAxesWithTheSlopesInTheKey) {
  SpectrumFigure fig = figure(40);
  fig.power[5] = 0.0;  // a power a log axis cannot show is a gap, not a point
  fig.model_lower[7] = std::nan("");
  const std::vector<SummaryText> texts = spectrum_figure_texts(fig, "png");
  ASSERT_EQ(texts.size(), 2u);
  const std::string& gp = texts[0].text;
  for (const char* part : {"set logscale xy", "filledcurves", "using 1:3 with lines",
                           "using 1:2 with lines", "residuals, slope \u22121.02",
                           "power-law model (200 series), slope \u22120.98", "set minussign",
                           "central 95 %", "'core ''A'''",
                           "set terminal pngcairo"})
    EXPECT_NE(gp.find(part), std::string::npos) << part;
  const std::string& data = texts[1].text;
  // Rows 5 and 7 each lose one value but keep three positive ones, so no row is dropped.
  EXPECT_EQ(std::count(data.begin(), data.end(), '\n'), 40);
  int gaps = 0;
  for (std::size_t at = data.find("NaN"); at != std::string::npos; at = data.find("NaN", at + 1))
    ++gaps;
  // One NaN comes from the zero power and one from the missing lower bound.
  EXPECT_EQ(gaps, 2);
  EXPECT_EQ(spectrum_figure_texts(fig, "png")[0].text, gp);
}

TEST(SpectrumFigure, UnequalCurvesOrNothingToShowAreRefused) {
  SpectrumFigure fig = figure(10);
  fig.model_upper.pop_back();
  EXPECT_THROW(spectrum_figure_texts(fig, "svg"), FatalError);
  // A fresh figure has equal lengths again, so the next refusal can come only from the lack of
  // positive powers.
  fig = figure(3);
  for (double& p : fig.power) p = 0.0;
  for (double& p : fig.model_power) p = -1.0;
  fig.model_lower = fig.model_upper = fig.model_power;
  EXPECT_THROW(spectrum_figure_texts(fig, "pdf"), FatalError);
}

class SpectrumFigureFile : public testing::InTempDir {};

TEST_F(SpectrumFigureFile, RendersAPngAtItsPrintedSize) {
  // The shell's exit status tells whether gnuplot can be run; without it the test is skipped, not
  // failed.
  if (std::system("gnuplot --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no gnuplot";
  render_spectrum_figure(figure(60), "s.png", "gnuplot");
  ASSERT_TRUE(std::filesystem::exists("s.png"));
  EXPECT_GT(std::filesystem::file_size("s.png"), 4000u);
}

}  // namespace
}  // namespace brelvan
