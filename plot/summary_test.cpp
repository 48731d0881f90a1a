#include "plot/summary.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <map>
#include <regex>

#include "bootstrap/bootstrap.h"
#include "bootstrap/resample.h"
#include "console/error.h"
#include "regression/search.h"
#include "tests/support/tempdir.h"

namespace brelvan {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

constexpr std::uintmax_t kSmallestFigure = 4000;        // bytes: a figure with all its parts
constexpr std::uintmax_t kLargestFigure = 5u << 20;
constexpr double kLevelTolerance = 1e-5;  // float levels of about 2

bool have_gnuplot() { return std::system("gnuplot --version > /dev/null 2>&1") == 0; }

// A working directory with its own temporary directory (TMPDIR), so a test sees whatever the
// routine left behind there.
class SummaryFigureTest : public testing::InTempDir {
 protected:
  void SetUp() override {
    InTempDir::SetUp();
    tmp_ = dir_ / "tmp";
    fs::create_directory(tmp_);
    const char* old = std::getenv("TMPDIR");
    had_tmpdir_ = old != nullptr;
    if (had_tmpdir_) old_tmpdir_ = old;
    setenv("TMPDIR", tmp_.c_str(), 1);
  }
  void TearDown() override {
    if (had_tmpdir_)
      setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    else
      unsetenv("TMPDIR");
    InTempDir::TearDown();
  }
  bool temp_is_empty() const { return fs::is_empty(tmp_); }
  fs::path tmp_;

 private:
  bool had_tmpdir_ = false;
  std::string old_tmpdir_;
};

// A ramp from 2 down to -1 between t = 20 and t = 30 with a wobble, and 50 bootstrap fits
// scattered about it.
SummaryFigure small_figure() {
  SummaryFigure fig;
  for (int i = 0; i < 50; ++i) {
    const float t = static_cast<float>(i);
    const float level = t <= 20 ? 2.0f : t >= 30 ? -1.0f : 2.0f - 0.3f * (t - 20.0f);
    fig.t.push_back(t);
    fig.x.push_back(level + 0.3f * static_cast<float>((i * 7) % 5 - 2));
  }
  fig.fit = {20.0f, 2.0f, 30.0f, -1.0f};
  for (int k = 0; k < 50; ++k) {
    fig.t1b.push_back(static_cast<float>(17 + k % 7));
    fig.x1b.push_back(2.0f + 0.02f * static_cast<float>(k % 9 - 4));
    fig.t2b.push_back(static_cast<float>(28 + k % 5));
    fig.x2b.push_back(-1.0f + 0.03f * static_cast<float>(k % 7 - 3));
  }
  fig.t1_interval = {17.0, 23.0};
  fig.t2_interval = {28.0, 32.0};
  fig.title = "small ramp";
  return fig;
}

std::uint32_t big_endian(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

// Whether the bytes are a complete file of the format, one column wide: the PNG 8.5 cm at 300
// dots per inch, the SVG at 96 pixels per inch.
::testing::AssertionResult valid_figure(const std::string& bytes, const std::string& format) {
  if (bytes.size() < kSmallestFigure || bytes.size() > kLargestFigure)
    return ::testing::AssertionFailure() << "implausible size " << bytes.size();
  if (format == "png") {
    if (bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0)
      return ::testing::AssertionFailure() << "no PNG signature and IHDR";
    if (big_endian(bytes, 16) != 1004 || big_endian(bytes, 20) < 500 || big_endian(bytes, 20) > 2000)
      return ::testing::AssertionFailure()
             << "PNG of " << big_endian(bytes, 16) << "x" << big_endian(bytes, 20);
    if (bytes.compare(bytes.size() - 8, 4, "IEND") != 0)
      return ::testing::AssertionFailure() << "PNG without its end";
  } else if (format == "svg") {
    // The first element after the declaration, comments and doctype is the root.
    std::size_t at = 0;
    while ((at = bytes.find('<', at)) != std::string::npos &&
           (bytes.compare(at, 2, "<?") == 0 || bytes.compare(at, 2, "<!") == 0))
      ++at;
    if (bytes.compare(0, 5, "<?xml") != 0 || at == std::string::npos ||
        bytes.compare(at, 5, "<svg ") != 0)
      return ::testing::AssertionFailure() << "no XML document with an <svg root";
    if (bytes.find("</svg>", bytes.size() - 16) == std::string::npos ||
        bytes.find("width=\"321\"", at) > bytes.find('>', at))
      return ::testing::AssertionFailure() << "SVG not closed or not 321 wide";
  } else if (format == "pdf") {
    if (bytes.compare(0, 5, "%PDF-") != 0 || bytes.rfind("%%EOF") < bytes.size() - 8)
      return ::testing::AssertionFailure() << "no %PDF- header or no %%EOF at the end";
  }
  return ::testing::AssertionSuccess();
}

TEST_F(SummaryFigureTest, EachExtensionGivesACompleteFileOfItsFormatAndLeavesNoTemporaries) {
  if (!have_gnuplot()) GTEST_SKIP() << "gnuplot is not installed";
  for (const std::string format : {"png", "svg", "pdf"}) {
    SCOPED_TRACE(format);
    const std::string out = "figure." + format;
    ASSERT_NO_THROW(render_summary_figure(small_figure(), out, "gnuplot"));
    EXPECT_TRUE(valid_figure(read_file(out), format));
    EXPECT_TRUE(temp_is_empty());
  }
  // The letter case of the extension does not matter.
  ASSERT_NO_THROW(render_summary_figure(small_figure(), "upper.PNG", "gnuplot"));
  EXPECT_TRUE(valid_figure(read_file("upper.PNG"), "png"));
}

TEST_F(SummaryFigureTest, WithoutBootstrapTheFigureHasOnePanelAndStillRenders) {
  SummaryFigure fig = small_figure();
  fig.t1b.clear(), fig.x1b.clear(), fig.t2b.clear(), fig.x2b.clear();
  fig.t1_interval = fig.t2_interval = {};
  const std::vector<SummaryText> texts = summary_figure_texts(fig, "png");
  ASSERT_EQ(texts.size(), 3u);  // the script, the data and the ramp
  EXPECT_EQ(texts[0].text.find("histogram.dat"), std::string::npos);
  EXPECT_EQ(texts[0].text.find("envelope.dat"), std::string::npos);
  EXPECT_EQ(texts[0].text.find("interval"), std::string::npos);
  if (!have_gnuplot()) GTEST_SKIP() << "gnuplot is not installed";
  ASSERT_NO_THROW(render_summary_figure(fig, "plain.png", "gnuplot"));
  EXPECT_TRUE(valid_figure(read_file("plain.png"), "png"));
}

TEST_F(SummaryFigureTest, AFigureAcrossFileSystemsIsCopiedBesideTheTargetAndRenamed) {
  if (!have_gnuplot()) GTEST_SKIP() << "gnuplot is not installed";
  struct stat shm, here;
  if (stat("/dev/shm", &shm) != 0 || stat(".", &here) != 0 || shm.st_dev == here.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  char pattern[] = "/dev/shm/brelvan-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  setenv("TMPDIR", pattern, 1);
  ASSERT_NO_THROW(render_summary_figure(small_figure(), "across.svg", "gnuplot"));
  EXPECT_TRUE(valid_figure(read_file("across.svg"), "svg"));
  EXPECT_TRUE(fs::is_empty(pattern));
  fs::remove_all(pattern);
  std::vector<std::string> here_now;
  for (const auto& e : fs::directory_iterator(".")) here_now.push_back(e.path().filename());
  std::sort(here_now.begin(), here_now.end());
  EXPECT_EQ(here_now, (std::vector<std::string>{"across.svg", "tmp"}));
}

TEST_F(SummaryFigureTest, EveryFailureNamesItsCauseAndLeavesTheOldFileAndNoTemporaries) {
  // A stand-in for gnuplot that complains and fails.
  {
    std::ofstream s("complain.sh");
    s << "#!/bin/sh\necho 'line 7: bad thing here' >&2\necho '      ^' >&2\nexit 3\n";
  }
  fs::permissions("complain.sh", fs::perms::owner_all);
  struct Case {
    std::string output, command, expected;
  };
  const std::vector<Case> cases{
      {"figure.jpg", "gnuplot", "extension .jpg"},
      {"figure", "gnuplot", "no extension"},
      {"figure.png.txt", "gnuplot", "extension .txt"},
      {"figure.png", "/nonexistent/gnuplot", "cannot start the plotting program /nonexistent/gnuplot"},
      {"figure.png", "brelvan-no-such-plotter", "No such file"},
      {"figure.png", "false", "failed (exit status 1)"},
      {"figure.png", "./complain.sh", "failed (exit status 3) on the figure figure.png: line 7: bad thing here"},
      {"figure.png", "true", "made no figure"},
      {"nodir/figure.png", "gnuplot", "cannot write the figure nodir/figure.png"},
  };
  const bool gnuplot = have_gnuplot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output + " " + c.command);
    if (c.expected.find("nodir") != std::string::npos && !gnuplot) continue;
    if (c.output.find('/') == std::string::npos) std::ofstream(c.output) << "old";
    try {
      render_summary_figure(small_figure(), c.output, c.command);
      ADD_FAILURE() << "no FatalError";
    } catch (const FatalError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
    }
    if (c.output.find('/') == std::string::npos) {
      EXPECT_EQ(read_file(c.output), "old");
    }
    EXPECT_FALSE(fs::exists("nodir"));
    EXPECT_TRUE(temp_is_empty());
  }
}

TEST_F(SummaryFigureTest, InconsistentInputIsRefusedBeforeAnythingRuns) {
  struct Case {
    void (*spoil)(SummaryFigure&);
    std::string expected;
  };
  const std::vector<Case> cases{
      {[](SummaryFigure& f) { f.x.pop_back(); }, "50 times but 49 values"},
      {[](SummaryFigure& f) { f.x2b.pop_back(); }, "differ in length"},
      {[](SummaryFigure& f) { f.t.clear(), f.x.clear(); }, "no data point"},
      {[](SummaryFigure& f) { f.fit.x2 = std::nanf(""); }, "not a finite ramp"},
      {[](SummaryFigure& f) { f.fit.t1 = 40.0f; }, "not a finite ramp"},
  };
  for (const Case& c : cases) {
    SummaryFigure fig = small_figure();
    c.spoil(fig);
    try {
      // A program that would leave a trace shows whether anything was started.
      render_summary_figure(fig, "figure.png", "./not-started");
      ADD_FAILURE() << "no FatalError for " << c.expected;
    } catch (const FatalError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists("figure.png"));
    EXPECT_TRUE(temp_is_empty());
  }
}

TEST_F(SummaryFigureTest, OutsideTextIsShownLiterallyAndRunsNothing) {
  const std::string mark = (dir_ / "ran").string();
  SummaryFigure fig = small_figure();
  fig.title = "it's \"q\" `touch " + mark + "-1` @title system(\"touch " + mark +
              "-2\") '; system('touch " + mark + "-3'); print '";
  fig.xlabel = "age\n system(\"touch " + mark + "-4\")\t\\n";
  fig.ylabel = "d18O_{permil} ^x &amp; `touch " + mark + "-5`";
  const std::string script = summary_figure_texts(fig, "svg")[0].text;
  EXPECT_NE(script.find("set label 10 'it''s \"q\" `touch "), std::string::npos) << script;
  EXPECT_NE(script.find("set xlabel 'age  system(\"touch " + mark + "-4\") \\n' noenhanced"),
            std::string::npos)
      << script;
  EXPECT_EQ(gnuplot_literal("a'b\x01" "c\x7f"), "'a''b c '");
  if (!have_gnuplot()) GTEST_SKIP() << "gnuplot is not installed";
  ASSERT_NO_THROW(render_summary_figure(fig, "figure.svg", "gnuplot"));
  for (int i = 1; i <= 5; ++i) EXPECT_FALSE(fs::exists(mark + "-" + std::to_string(i))) << i;
  // The text itself reaches the figure (SVG keeps it as characters; gnuplot escapes & < >).
  const std::string svg = read_file("figure.svg");
  EXPECT_NE(svg.find("`touch " + mark + "-1` @title system("), std::string::npos);
  EXPECT_NE(svg.find("d18O_{permil} ^x"), std::string::npos);
}

// The screen position of every "set label N ... at screen X, screen Y" of a script, by N.
std::map<int, std::pair<double, double>> labels_of(const std::string& script) {
  static const std::regex label(R"(set label ([0-9]+) '.*' at screen ([-0-9.e]+), screen ([-0-9.e]+))");
  std::map<int, std::pair<double, double>> at;
  for (auto it = std::sregex_iterator(script.begin(), script.end(), label);
       it != std::sregex_iterator(); ++it)
    at[std::stoi((*it)[1])] = {std::stod((*it)[2]), std::stod((*it)[3])};
  return at;
}

// A number of the script's first "set NAME ... at screen X" (lmargin, rmargin, tmargin).
double screen_setting(const std::string& script, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(script, m, std::regex("set " + name + R"( at screen ([-0-9.e]+))")))
    return NAN;
  return std::stod(m[1]);
}

// The time axis "set xrange [A:B]" of a script: B < A when it runs from large to small.
std::pair<double, double> time_range_of(const std::string& script) {
  std::smatch m;
  if (!std::regex_search(script, m, std::regex(R"(set xrange \[([-0-9.e]+):([-0-9.e]+)\])")))
    return {NAN, NAN};
  return {std::stod(m[1]), std::stod(m[2])};
}

TEST_F(SummaryFigureTest, TheTitleTheKeyAndTheMarksLieAboveTheDataOverTheirLinesOnEitherAxisAndNeverOverlap) {
  struct Case {
    const char* what;
    float t1, t2;
  };
  // small_figure's times run from 0 to 49.
  const Case cases[] = {{"abrupt: t2 = t1", 25, 25},       {"one spacing apart", 25, 26},
                        {"far apart", 10, 40},             {"both at the start", 0, 1},
                        {"both at the end", 48, 49},       {"the whole series", 0, 49}};
  for (const bool reversed : {false, true})
  for (const FigureSize size : {FigureSize{}, FigureSize{kPageWidthCm, 8.0}})
    for (const Case& c : cases) {
      SummaryFigure fig = small_figure();
      fig.fit.t1 = c.t1, fig.fit.t2 = c.t2;
      fig.size = size;
      fig.reverse_x = reversed;
      fig.envelope = true;
      fig.second_name = "95 % bootstrap", fig.t1_second = {18, 22}, fig.t2_second = {27, 31};
      const std::string script = summary_figure_texts(fig, "png")[0].text;
      std::smatch m;
      ASSERT_TRUE(std::regex_search(script, m, std::regex(R"(set tmargin at screen ([0-9.]+))")));
      const double panel_top = std::stod(m[1]);
      const auto at = labels_of(script);
      ASSERT_TRUE(at.count(1) && at.count(2) && at.count(10)) << script;
      int key_labels = 0;
      for (const auto& [n, xy] : at) {
        EXPECT_GT(xy.second, panel_top) << c.what << ": label " << n << " is inside the panel";
        EXPECT_GT(xy.first, 0.0) << c.what;
        EXPECT_LT(xy.first, 1.0) << c.what;
        key_labels += n >= 200;
      }
      EXPECT_EQ(key_labels, 9) << c.what;  // data, ramp, envelope, two bands, two hatched, B
      // t1 and t2 side by side no closer than their width (0.62 em a character), or a line apart.
      ASSERT_TRUE(std::regex_search(script, m, std::regex(R"(pngcairo noenhanced size ([0-9]+),([0-9]+))")));
      const double W = std::stod(m[1]) / kPngDpi * 72.0, H = std::stod(m[2]) / kPngDpi * 72.0;
      const auto [x1, y1] = at.at(1);
      const auto [x2, y2] = at.at(2);
      EXPECT_TRUE(std::fabs(x2 - x1) * W >= text_width_pt("t₁") ||
                  std::fabs(y2 - y1) * H >= 0.99 * kLinePt)
          << c.what << ": t1 at " << x1 << ", " << y1 << ", t2 at " << x2 << ", " << y2;
      // Each name over its dashed line, on an axis that runs from large to small when reversed.
      const auto [from, to] = time_range_of(script);
      EXPECT_EQ(to < from, reversed) << c.what << ": " << from << " to " << to;
      const double l = screen_setting(script, "lmargin"), r = screen_setting(script, "rmargin");
      for (const auto& [x, t] : {std::pair{x1, c.t1}, std::pair{x2, c.t2}})
        EXPECT_NEAR(x, l + (t - from) / (to - from) * (r - l), 1e-4) << c.what << ", t " << t;
      // The bands of both kinds stay in data coordinates, where their intervals are.
      EXPECT_NE(script.find("set object 1 rectangle from 17, graph 0 to 23, graph 1"),
                std::string::npos) << c.what;
      EXPECT_NE(script.find("set object 4 rectangle from 27, graph 0 to 31, graph 1"),
                std::string::npos) << c.what;
    }
}

TEST_F(SummaryFigureTest, ABoundTheDataDoNotSetOpensItsBandToTheEdgeAndNoBoundsShadeNothing) {
  SummaryFigure fig = small_figure();
  fig.t1_interval = {NAN, 23.0};
  fig.t2_interval = {NAN, NAN};
  const std::string script = summary_figure_texts(fig, "pdf")[0].text;
  EXPECT_NE(script.find("set object 1 rectangle from 0, graph 0 to 23, graph 1"), std::string::npos)
      << script;
  EXPECT_EQ(script.find("set object 2 "), std::string::npos);
  EXPECT_EQ(script.find("t₂ 95 % calibrated"), std::string::npos);
  EXPECT_NE(script.find("'t₁ 95 % calibrated'"), std::string::npos);
}

TEST_F(SummaryFigureTest, TheTextsAreDeterministicAndTheEnvelopeAndHistogramsHoldTheBootstrap) {
  SummaryFigure fig = small_figure();
  // 41 resamples that differ only in the first level: at the start the ramps stand at
  // 2 + 0.01 k, k = 40 down to 0.
  fig.t1b.assign(41, 20.0f), fig.t2b.assign(41, 30.0f), fig.x2b.assign(41, -1.0f);
  fig.x1b.clear();
  for (int k = 40; k >= 0; --k) fig.x1b.push_back(2.0f + 0.01f * static_cast<float>(k));
  fig.t2b[5] = std::nanf("");  // left out of the envelope (and out of the t2 histogram)
  fig.envelope = true;
  fig.x1b[5] = 2.2f;
  const std::vector<SummaryText> a = summary_figure_texts(fig, "pdf");
  const std::vector<SummaryText> b = summary_figure_texts(fig, "pdf");
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].name, b[i].name);
    EXPECT_EQ(a[i].text, b[i].text) << a[i].name;
  }
  ASSERT_EQ(a.size(), 5u);
  ASSERT_EQ(a[3].name, "envelope.dat");
  std::istringstream envelope(a[3].text);
  float tau, lo, hi;
  ASSERT_TRUE(envelope >> tau >> lo >> hi);
  // Without k = 35 (the one made unusable) 40 remain: positions 0.975 (between k = 0 and 1)
  // and 38.025 (between k = 39 and 40).
  EXPECT_EQ(tau, 0.0f);
  EXPECT_NEAR(lo, 2.00975, kLevelTolerance);
  EXPECT_NEAR(hi, 2.39025, kLevelTolerance);
  int rows = 1;
  for (std::string line; std::getline(envelope >> std::ws, line);) ++rows;
  EXPECT_EQ(rows, 401);

  ASSERT_EQ(a[4].name, "histogram.dat");
  std::istringstream histogram(a[4].text);
  double centre;
  int n1, n2, sum1 = 0, sum2 = 0, at20 = 0;
  while (histogram >> centre >> n1 >> n2) {
    sum1 += n1, sum2 += n2;
    if (n1 > 0) at20 = static_cast<int>(centre);
  }
  EXPECT_EQ(sum1, 41);
  EXPECT_EQ(sum2, 40);
  EXPECT_EQ(at20, 20);  // a bin as wide as the data spacing, centred on 20.5
  // The script names only files of its own directory.
  EXPECT_NE(a[0].text.find("set output 'figure.pdf'"), std::string::npos);
  EXPECT_EQ(a[0].text.find('/'), std::string::npos);
}

TEST_F(SummaryFigureTest, TheHistogramsBinsTileTheTimeAxisSoThatChangePointsAtItsEndsShow) {
  for (const float last : {49.0f * 1.5f, 73.9f, 74.6f}) {
    SummaryFigure fig = small_figure();
    for (std::size_t i = 0; i < fig.t.size(); ++i) fig.t[i] = 1.5f * static_cast<float>(i);
    fig.t.back() = last;  // spacing 1.5, the last gap from 1.5 to 2.1
    fig.fit = {30.0f, 2.0f, 45.0f, -1.0f};
    fig.t1_interval = fig.t2_interval = {};
    fig.t1b.assign(fig.t1b.size(), 0.0f);   // every t1 at the first time
    fig.t2b.assign(fig.t2b.size(), last);   // every t2 at the last (a cut-off transition)
    const std::vector<SummaryText> texts = summary_figure_texts(fig, "svg");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(texts[0].text, m, std::regex(R"(set boxwidth ([0-9.e]+) absolute)")));
    const double width = std::stod(m[1]);
    EXPECT_GE(width, 1.5 - 1e-9) << last;  // never narrower than the data spacing
    const auto h = std::find_if(texts.begin(), texts.end(),
                                [](const SummaryText& t) { return t.name == "histogram.dat"; });
    ASSERT_NE(h, texts.end());
    std::istringstream in(h->text);
    double centre = 0, first = NAN, last_centre = NAN;
    int n1 = 0, n2 = 0, first_n1 = 0, last_n2 = 0;
    while (in >> centre >> n1 >> n2) {
      EXPECT_GE(centre - 0.5 * width, -1e-4) << last;
      EXPECT_LE(centre + 0.5 * width, last + 1e-4) << last;
      if (std::isnan(first)) first = centre, first_n1 = n1;
      last_centre = centre, last_n2 = n2;
    }
    EXPECT_NEAR(first, 0.5 * width, 1e-4) << last;
    EXPECT_NEAR(last_centre, last - 0.5 * width, 1e-4) << last;
    EXPECT_EQ(first_n1, 50) << last;
    EXPECT_EQ(last_n2, 50) << last;
  }
}

TEST(DensityLabel, APerUnitOfTimeFromTheTimeAxisUnitOrPlain) {
  const std::pair<const char*, const char*> cases[] = {
      {"age (yr BP)", "density (1/yr)"},  {"time after the event (yr)", "density (1/yr)"},
      {"Age [ka BP] ( ka )", "density (1/ka)"}, {"depth (cm)", "density (1/cm)"},
      {"time", "density"},                 {"", "density"},
      {"age ()", "density"},               {"(yr) of the core", "density"}};
  for (const auto& [xlabel, label] : cases) EXPECT_EQ(density_label(xlabel), label) << xlabel;
}

TEST(MarginalDensitySteps, EachTimeStandsForTheCellHalfWayToItsNeighboursAndTheAreaIsItsMass) {
  // Uneven times: cells [0, 0.5], [0.5, 2], [2, 3.5], [3.5, 4].
  const TimeMarginal m{{0.0, 1.0, 3.0, 4.0}, {0.1, 0.2, 0.3, 0.4}};
  const auto steps = marginal_density_steps(m);
  ASSERT_EQ(steps.size(), 8u);
  const double left[] = {0.0, 0.5, 2.0, 3.5}, right[] = {0.5, 2.0, 3.5, 4.0};
  double area = 0.0;
  for (int i = 0; i < 4; ++i) {
    EXPECT_DOUBLE_EQ(steps[2 * i].first, left[i]);
    EXPECT_DOUBLE_EQ(steps[2 * i + 1].first, right[i]);
    EXPECT_EQ(steps[2 * i].second, steps[2 * i + 1].second);
    EXPECT_NEAR(steps[2 * i].second * (right[i] - left[i]), m.probability[i], 1e-15);
    area += steps[2 * i].second * (right[i] - left[i]);
  }
  EXPECT_NEAR(area, 1.0, 1e-15);
  // The end cells are half cells: a posterior uniform in time has one density throughout.
  const auto flat = marginal_density_steps({{0.0, 1.0, 2.0}, {0.25, 0.5, 0.25}});
  for (const auto& corner : flat) EXPECT_DOUBLE_EQ(corner.second, 0.5);

  const auto one = marginal_density_steps({{7.0}, {1.0}});
  ASSERT_EQ(one.size(), 2u);
  EXPECT_EQ(one[0], std::make_pair(6.5, 1.0));
  EXPECT_EQ(one[1], std::make_pair(7.5, 1.0));
  const TimeMarginal refused[] = {
      {{0.0, 1.0}, {1.0}},                  // unequal lengths
      {{0.0, 0.0, 1.0}, {0.3, 0.3, 0.4}},   // tied times
      {{0.0, 1.0}, {NAN, 1.0}},             // a probability not a number
      {{}, {}},
  };
  for (const TimeMarginal& r : refused) EXPECT_TRUE(marginal_density_steps(r).empty());
}

TEST_F(SummaryFigureTest, ThePosteriorMarginalsAddAPanelOnTheSameTimeAxisWithOrWithoutBootstrap) {
  SummaryFigure fig = small_figure();
  for (int t = 15; t <= 25; ++t) {
    fig.t1_posterior.time.push_back(t);
    fig.t1_posterior.probability.push_back(t == 20 ? 0.5 : 0.05);
  }
  for (int t = 26; t <= 34; ++t) {
    fig.t2_posterior.time.push_back(t);
    fig.t2_posterior.probability.push_back(1.0 / 9.0);
  }
  fig.envelope = true;
  const std::vector<SummaryText> texts = summary_figure_texts(fig, "png");
  ASSERT_EQ(texts.size(), 7u);
  EXPECT_EQ(texts[4].name, "histogram.dat");
  EXPECT_EQ(texts[5].name, "posterior-t1.dat");
  EXPECT_EQ(texts[6].name, "posterior-t2.dat");
  const std::string& script = texts[0].text;
  // Three panels, the time axis labelled only under the last one.
  EXPECT_LT(script.find("set ylabel 'count'"), script.find("set ylabel 'density' noenhanced"));
  std::size_t labels = 0;
  for (std::size_t at = 0; (at = script.find("\nset xlabel", at)) != std::string::npos; ++at)
    ++labels;
  EXPECT_EQ(labels, 1u);
  EXPECT_GT(script.find("\nset xlabel"), script.find("set ylabel 'count'"));
  // The densest cell (t1 = 20, width 1) sets the panel's height, with room above it.
  std::istringstream t1(texts[5].text);
  double time, density, top = 0.0;
  while (t1 >> time >> density) top = std::max(top, density);
  EXPECT_DOUBLE_EQ(top, 0.5);
  EXPECT_NE(script.find("set yrange [0:0.55]"), std::string::npos);

  // Without a bootstrap: the data above and the posterior below.
  fig.t1b.clear(), fig.x1b.clear(), fig.t2b.clear(), fig.x2b.clear();
  const std::vector<SummaryText> two = summary_figure_texts(fig, "png");
  ASSERT_EQ(two.size(), 5u);
  EXPECT_EQ(two[0].text.find("histogram.dat"), std::string::npos);
  EXPECT_NE(two[0].text.find("posterior-t2.dat"), std::string::npos);
  if (!have_gnuplot()) GTEST_SKIP() << "gnuplot is not installed";
  ASSERT_NO_THROW(render_summary_figure(fig, "posterior.png", "gnuplot"));
  EXPECT_TRUE(valid_figure(read_file("posterior.png"), "png"));
  EXPECT_TRUE(temp_is_empty());
}

// Reads the two columns of a series file.
void read_series(const fs::path& file, std::vector<float>& t, std::vector<float>& x) {
  std::ifstream in(file);
  for (float a, b; in >> a >> b;) t.push_back(a), x.push_back(b);
}

// The bundled example: a fit of the end of the Younger Dryas with a real block bootstrap,
// rendered as the scripted analysis would. Set BRELVAN_KEEP_FIGURE to a path to keep a copy.
TEST_F(SummaryFigureTest, TheBundledExampleRendersWithARealBootstrap) {
  if (!have_gnuplot()) GTEST_SKIP() << "gnuplot is not installed";
  std::vector<float> t, x;
  read_series(fs::path(BRELVAN_SOURCE_DIR) / "examples" / "gisp2-yd-end.txt", t, x);
  SummaryFigure fig;
  for (std::size_t k = 0; k < t.size(); ++k)
    if (t[k] >= 10500.0f && t[k] <= 12700.0f) fig.t.push_back(t[k]), fig.x.push_back(x[k]);
  const int n = static_cast<int>(fig.t.size());
  ASSERT_GT(n, 40);
  const std::vector<float> sreg(n, 0.6f), wreg(n, 1.0f / (0.6f * 0.6f));
  SrchT srch_t;
  SrchI srch_i;
  ASSERT_TRUE(search_rectangle(fig.t.data(), n, 11000, 11800, 11400, 12400, srch_t, srch_i));
  float ssq;
  Fitres& f = fig.fit;
  rfit(fig.t.data(), fig.x.data(), wreg.data(), n, srch_i, f.t1, f.x1, f.t2, f.x2, ssq);
  std::vector<float> xfit(n), r(n);
  for (int k = 0; k < n; ++k) {
    const float tau = fig.t[k];
    xfit[k] = tau <= f.t1 ? f.x1
              : tau >= f.t2 ? f.x2
                            : f.x1 + ((tau - f.t1) * (f.x2 - f.x1)) / (f.t2 - f.t1);
    r[k] = (fig.x[k] - xfit[k]) / sreg[k];
  }
  const int B = 400, l = 3;
  for (auto* v : {&fig.t1b, &fig.x1b, &fig.t2b, &fig.x2b}) v->assign(B, 0.0f);
  std::vector<float> durb(B), midb(B);
  Ran7no gen{kBootstrapSeed};
  BootstrapScratch scratch = make_bootstrap_scratch(n, 1);
  block_bootstrap(fig.t.data(), xfit.data(), sreg.data(), r.data(), wreg.data(), n, l, srch_i, B,
                  gen, fig.t1b.data(), fig.x1b.data(), fig.t2b.data(), fig.x2b.data(),
                  durb.data(), midb.data(), {}, 1, scratch);
  auto interval = [](std::vector<float> v) {
    std::sort(v.begin(), v.end());
    return ParameterRange{v[static_cast<std::size_t>(0.025 * (v.size() - 1))],
                          v[static_cast<std::size_t>(0.975 * (v.size() - 1))]};
  };
  fig.t1_interval = interval(fig.t1b);
  fig.t2_interval = interval(fig.t2b);
  fig.title = "gisp2-yd-end.txt";
  fig.xlabel = "age (years BP)";
  fig.ylabel = "δ¹⁸O (‰)";
  ASSERT_NO_THROW(render_summary_figure(fig, "example.png", "gnuplot"));
  EXPECT_TRUE(valid_figure(read_file("example.png"), "png"));
  EXPECT_TRUE(temp_is_empty());
  if (const char* keep = std::getenv("BRELVAN_KEEP_FIGURE"))
    fs::copy_file("example.png", keep, fs::copy_options::overwrite_existing);
}

}  // namespace
}  // namespace brelvan

namespace brelvan {
namespace {

TEST(SummaryFigureTotals, WiderIntervalsAreShadedLighterBehindAndWidenTheAxisOnlyWhenGiven) {
  SummaryFigure fig = small_figure();
  const std::string plain = summary_figure_texts(fig, "png")[0].text;
  EXPECT_EQ(plain.find("set object 5"), std::string::npos);
  fig.t1_total = {-10.0, 24.0};
  fig.t2_total = {27.0, 33.0};
  const std::string script = summary_figure_texts(fig, "png")[0].text;
  // Objects 3 and 4 are the bootstrap's second shade; the age model's bands come after them.
  EXPECT_NE(script.find("set object 5 rectangle from -10, graph 0 to 24, graph 1 behind"),
            std::string::npos)
      << script;
  EXPECT_NE(script.find("set object 6 rectangle from 27, graph 0 to 33"), std::string::npos);
  EXPECT_NE(script.find("'t₁ with the age model'"), std::string::npos);
  // Their finite bounds inside the axis dotted (t1's lower one, -10, is the axis' end), and
  // their key samples outlined, as light as the shade would be lost on white.
  EXPECT_EQ(script.find("set arrow 3 "), std::string::npos);
  for (const char* edge : {"set arrow 4 from 24, graph 0 to 24, graph 1 nohead",
                           "set arrow 5 from 27, graph 0 to 27, graph 1 nohead",
                           "set arrow 6 from 33, graph 0 to 33, graph 1 nohead"})
    EXPECT_NE(script.find(edge), std::string::npos) << edge;
  EXPECT_NE(script.find("transparent solid 0.07 border"), std::string::npos);
  // The lower panels clear every object of the data panel.
  EXPECT_NE(script.find("unset object\n", script.find("set object 6")), std::string::npos);
  // The first panel's axis reaches the wider band, and nothing else of the script changes.
  EXPECT_NE(script.find("set xrange [-10:49]"), std::string::npos) << script;
  fig.t1_total = fig.t2_total = {};
  EXPECT_EQ(summary_figure_texts(fig, "png")[0].text, plain);
}

}  // namespace
}  // namespace brelvan
