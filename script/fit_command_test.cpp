/*
 * Runs the fit command in-process with argument lists, as a shell would pass them, and checks the
 * exit status, the text sent to the two streams and the files left behind. The tests run inside a
 * temporary directory, so relative names in arguments, in ofstream and in read_file all mean the
 * same place. The usual pattern is to make one run the reference for another: the JSON is parsed
 * first, and then the CSV files, the summary or a second run's JSON must agree with it. That works
 * because the same arguments give the same numbers, random resampling included. Small helpers read
 * back figures and CSV files.
 */
#include "script/fit_command.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/format.h"
#include "report/session_files.h"
#include "results/json.h"
#include "script/command_run_test.h"
#include "tests/support/near.h"
#include "tests/support/tempdir.h"

namespace brelvan::script {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::fit;
using testing::Outcome;
using testing::read_lines;
using testing::expect_progress_lines;
using results::Json;

// The series are named by the source directory's path because the tests' working directory is a
// temporary one, where a name relative to the sources would not be found. The figure test relies
// on that prefix too: it checks that the folder part is kept out of the drawing.
const std::string kExample = std::string(BRELVAN_SOURCE_DIR) + "/examples/gisp2-yd-end.txt";
const std::string kNile = std::string(BRELVAN_SOURCE_DIR) + "/tests/data/nile.txt";

// The fixture makes dir_ the working directory, which the test of the busy --out directory checks
// after a run. A test that changed directory would break the relative names used throughout.
class FitCommand : public testing::InTempDir {};

// Each case is appended to a good series, so the refusal can come from the option alone. The
// directory is examined after every case and not emptied in between, so a file left by one case
// makes the later ones fail as well; look at the first failure.
TEST_F(FitCommand, EachBadOptionIsRefusedByNameWithStatusTwoAndNothingWritten) {
  struct Case {
    std::vector<std::string> args;
    // Text that must occur in the messages. It is mostly the option's name, and longer where the
    // wording itself is being held: the repeat of an option, or the suggestion for a misspelt one.
    const char* named;
  };
  // Some values are refused for what accompanies them and not for themselves: --sd beside
  // --sd-ramp, --estimates or --spectrum with no bootstrap, --posterior without the posterior
  // estimator. The last case depends on the loop below, which adds --json r.json, so that
  // --spectrum r.json asks for two outputs in one file.
  const Case cases[] = {
      {{"--interval", "10600"}, "--interval"},
      {{"--interval", "abc", "12000"}, "--interval"},
      {{"--interval", "12000", "11000"}, "--interval"},
      {{"--sd", "0"}, "--sd"},
      {{"--sd", "nan"}, "--sd"},
      {{"--sd", "1e30"}, "--sd"},
      {{"--sd", "0.6", "--sd-ramp", "1", "1", "2", "1"}, "--sd"},
      {{"--sd-ramp", "1", "1", "2"}, "--sd-ramp"},
      {{"--sd-ramp", "12000", "1", "11000", "1"}, "--sd-ramp"},
      {{"--t1", "x", "1"}, "--t1"},
      {{"--t2", "11000"}, "--t2"},
      {{"--bootstrap", "1"}, "--bootstrap"},
      {{"--bootstrap", "-3"}, "--bootstrap"},
      {{"--bootstrap", "2.5"}, "--bootstrap"},
      {{"--block", "0"}, "--block"},
      {{"--seed", "0"}, "--seed"},
      {{"--seed", "2147483647"}, "--seed"},
      {{"--threads", "0"}, "--threads"},
      {{"--intervals", "maybe"}, "--intervals"},
      {{"--noise-model", "ar2"}, "--noise-model"},
      {{"--estimator", "mcmc"}, "--estimator"},
      {{"--posterior", "g.csv"}, "--posterior"},
      {{"--estimates", "e.csv", "--bootstrap", "0"}, "--estimates"},
      {{"--json", "no/such/dir/r.json"}, "--json"},
      {{"--frobnicate"}, "--frobnicate"},
      {{"--missing", "x"}, "--missing"},
      {{"--bootstrap", "10", "-B", "20"}, "--bootstrap: given more than once"},
      {{"--interval", "1", "2", "--interval", "3", "4"}, "--interval: given more than once"},
      {{"--bootsrap", "10"}, "--bootsrap: no such option: did you mean --bootstrap?"},
      {{"--thread", "2"}, "did you mean --threads?"},
      {{"--size", "3,2"}, "--size"},
      {{"--size", "a4"}, "--size"},
      {{"--bands", "all"}, "--bands"},
      {{"--spectrum", "s.csv", "--bootstrap", "0"}, "--spectrum"},
      {{"--spectrum-plot", "s.png", "--intervals", "none"}, "--spectrum-plot"},
      {{"--spectrum-plot", "s.gif"}, "--spectrum-plot"},
      {{"--spectrum", "r.json"}, "--spectrum"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {kExample};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // A case with its own --json gets no second one. The repeat would be refused too, with a
    // message naming --json, and the case of the missing directory would then pass without that
    // directory being tried.
    if (std::find(c.args.begin(), c.args.end(), "--json") == c.args.end()) {
      args.push_back("--json");
      args.push_back("r.json");
    }
    const Outcome r = fit(args);
    EXPECT_EQ(r.status, 2) << c.named;
    EXPECT_NE(r.err.find(c.named), std::string::npos) << c.named << ": " << r.err;
    EXPECT_TRUE(r.out.empty()) << c.named;
    // The --json target is valid in nearly all the cases, so an empty directory shows that the
    // options are checked before an output is created, temporary files included.
    EXPECT_TRUE(fs::is_empty(dir_)) << c.named << " left a file";
  }
  // With no arguments there is no option to blame, so the message has to name the missing operand
  // instead.
  const Outcome none = fit({});
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.err.find("SERIES"), std::string::npos);
}

// The help is the answer asked for, so it goes to the output stream with status 0, unlike the
// refusals above. The short names are sought with their comma, so that a use such as "-B 20" in an
// example does not count as listing them.
TEST_F(FitCommand, HelpTeachesEveryOptionAndSucceeds) {
  const Outcome r = fit({"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* o : {"--interval", "--sd", "--sd-ramp", "--t1", "--t2", "--bootstrap", "--block",
                        "--seed", "--threads", "--json", "--estimates", "--out", "--intervals",
                        "--columns", "--windows", "--table", "--estimator", "--posterior",
                        "--missing", "--age", "--reverse-x", "-B,", "-j,", "-o,", "--noise-model",
                        "--spectrum", "--spectrum-plot", "Example"})
    EXPECT_NE(r.out.find(o), std::string::npos) << o;
}

// system() returns 0 when the shell ran the command and it succeeded; a shell that cannot find
// gnuplot gives a nonzero status. Both streams are discarded to keep the version line out of the
// test log.
bool have_gnuplot() { return std::system("gnuplot --version > /dev/null 2>&1") == 0; }

// The numbers of the lowest row of centred tic labels of an SVG figure (its time axis), from
// left to right.
std::vector<double> bottom_tics(const std::string& svg) {
  // Captures x, y and the label, in that order. The [^>]* keeps the match inside one tag, and the
  // label must be a number from end to end, so titles and axis names do not match. For example
  // translate(54.5,200.1) followed by a middle-anchored text 11000 gives x 54.5, y 200.1 and value
  // 11000. It is static so that the pattern is compiled once.
  static const std::regex tic(
      R"re(translate\(([0-9.]+),([0-9.]+)\)"[^>]*text-anchor="middle">\s*<text> ?(-?[0-9.]+)</text>)re");
  std::vector<std::array<double, 3>> found;  // y, x, value
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), tic); it != std::sregex_iterator();
       ++it)
    found.push_back({std::stod((*it)[2]), std::stod((*it)[1]), std::stod((*it)[3])});
  // In SVG y grows downwards, so the lowest row on the page is the one with the largest y.
  double lowest = 0.0;
  for (const auto& f : found) lowest = std::max(lowest, f[0]);
  // Sorted by x and not by label: the order in which the tics stand on the page is what tells a
  // reversed axis from a plain one, whatever order the file lists them in.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a[1] < b[1]; });
  // The exact comparison with lowest is sound because it is one of these same parsed numbers, and
  // tics of one row carry the same y text. With no match at all the result is empty, which the
  // caller's check for three tics catches.
  std::vector<double> values;
  for (const auto& f : found)
    if (f[0] == lowest) values.push_back(f[2]);
  return values;
}

// The figure as SVG keeps its text as characters: the title, the labels and the key can be read.
TEST_F(FitCommand, TheFigureCarriesItsLabelsTheFilesBaseNameAndDrawsWithoutABootstrap) {
  if (!have_gnuplot()) GTEST_SKIP() << "gnuplot is not installed (CI installs it)";
  const std::vector<std::string> base = {kExample, "--interval", "10500", "12700", "--sd", "0.6",
                                         "--t1", "11000", "11800", "--t2", "11400", "12400",
                                         "--json", "r.json"};
  // Returns a fresh copy of base with the extra arguments at the end, so the runs do not pile up
  // options; a repeated option would be refused.
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> args = base;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  // Without a bootstrap: the data and the ramp, no bands, no histograms.
  Outcome r = fit(with({"--bootstrap", "0", "--plot", "plain.svg"}));
  ASSERT_EQ(r.status, 0) << r.err;
  std::string svg = read_file("plain.svg");
  EXPECT_NE(svg.find(">gisp2-yd-end.txt<"), std::string::npos);
  EXPECT_EQ(svg.find(BRELVAN_SOURCE_DIR), std::string::npos);  // never the folders
  EXPECT_NE(svg.find(">ramp fit<"), std::string::npos);
  EXPECT_EQ(svg.find("calibrated"), std::string::npos);
  EXPECT_EQ(svg.find("bootstrap"), std::string::npos);
  // The width at the default size. The figure drawn below with --size page is 673 wide, so the two
  // checks together show that the option takes effect.
  EXPECT_NE(svg.find("width=\"321\""), std::string::npos);

  // With a bootstrap the calibrated intervals are shaded, the bootstrap's only when asked.
  r = fit(with({"--bootstrap", "50", "--plot", "both.svg", "--bands", "both", "--xlabel",
                "age (yr BP)", "--ylabel", "δ18O (‰)", "--title", "GISP2", "--size", "page"}));
  ASSERT_EQ(r.status, 0) << r.err;
  svg = read_file("both.svg");
  for (const char* text : {">GISP2<", ">age (yr BP)<", ">δ18O (‰)<", "95 % calibrated<",
                           "95 % bootstrap<", "width=\"673\""})
    EXPECT_NE(svg.find(text), std::string::npos) << text;
  r = fit(with({"--bootstrap", "50", "--plot", "calibrated.svg", "--title", ""}));
  ASSERT_EQ(r.status, 0) << r.err;
  svg = read_file("calibrated.svg");
  EXPECT_NE(svg.find("95 % calibrated<"), std::string::npos);
  // Without --bands the calibrated intervals are the ones shaded, even though the bootstrap was
  // run and its intervals could be drawn.
  EXPECT_EQ(svg.find("95 % bootstrap<"), std::string::npos);
  EXPECT_EQ(svg.find(">gisp2-yd-end.txt<"), std::string::npos);  // --title '' asks for none

  // --reverse-x, with --age or alone, runs the time axis from large to small.
  const std::vector<double> plain = bottom_tics(svg);
  // svg still holds calibrated.svg here, the figure that the reversed ones are compared with. At
  // least three tics are required because an empty or single-tic axis would count as sorted and
  // would equal its own reverse.
  ASSERT_GE(plain.size(), 3u) << svg;
  EXPECT_TRUE(std::is_sorted(plain.begin(), plain.end()));
  for (const std::vector<std::string>& more :
       {std::vector<std::string>{"--reverse-x"}, std::vector<std::string>{"--reverse-x", "--age"}}) {
    std::vector<std::string> args = with({"--bootstrap", "50", "--plot", "reversed.svg"});
    args.insert(args.end(), more.begin(), more.end());
    r = fit(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<double> reversed = bottom_tics(read_file("reversed.svg"));
    // The same tics in the opposite order, not just a falling sequence. The message prints 1 for
    // --reverse-x alone and 2 for --reverse-x with --age.
    EXPECT_EQ(reversed, std::vector<double>(plain.rbegin(), plain.rend())) << more.size();
  }
}

// Sorted values of one CSV column.
std::vector<float> column(const std::vector<std::vector<float>>& rows, std::size_t c) {
  // The copy is sorted on its own, so position k in one column's result no longer belongs to the
  // same resample as position k in another's.
  std::vector<float> v;
  for (const auto& row : rows) v.push_back(row[c]);
  std::sort(v.begin(), v.end());
  return v;
}

// The p-quantile by linear interpolation between order statistics at (n - 1) p, in double.
float quantile(const std::vector<float>& sorted, double p) {
  // For 300 values and p = 0.025, h = 299 * 0.025 = 7.475, so the result lies 0.475 of the way
  // from sorted[7] to sorted[8]. The vector must be sorted and not empty: with no element, size()
  // - 1 would wrap round.
  const double h = (static_cast<double>(sorted.size()) - 1.0) * p;
  const auto lo = static_cast<std::size_t>(h);
  // At p = 1 lo is already the last index; the limit makes hi the same element, and the
  // interpolation then adds nothing.
  const std::size_t hi = std::min(lo + 1, sorted.size() - 1);
  // Rounded to float once, at the end. The caller compares the result with the JSON for equality,
  // so rounding at an intermediate step could make the last digit differ.
  return static_cast<float>(double(sorted[lo]) + (h - double(lo)) * (double(sorted[hi]) - double(sorted[lo])));
}

// The JSON and the estimates come from one run, one on the output stream and one in a file. The
// statistics are worked out again from the CSV and compared mostly for exact equality, which holds
// only while both are written with enough digits to give back the same floats.
TEST_F(FitCommand, TheJsonHasEveryKeyWithItsTypeAndPercentilesOfTheCsvEstimates) {
  const Outcome r = fit({kExample, "--interval", "10500", "12700", "--t1", "11000", "11800", "--t2",
                     "11400", "12400", "--bootstrap", "300", "--json", "-", "--estimates",
                     "est.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json j = Json::parse(r.out);
  const auto is_number = [](const Json& v) { return v.is_number(); };
  // A JSON pointer such as /noise/kind and the test its value has to pass. A new key in the output
  // needs a row here to be covered.
  struct Key {
    const char* pointer;
    std::function<bool(const Json&)> type;
  };
  const std::vector<Key> keys = {
      {"/version", [](const Json& v) { return v.is_string(); }},
      {"/file", [](const Json& v) { return v.is_string(); }},
      {"/n", [](const Json& v) { return v.is_number_integer(); }},
      {"/interval", [](const Json& v) { return v.is_array() && v.size() == 2; }},
      {"/nreg", [](const Json& v) { return v.is_number_integer(); }},
      {"/noise/kind", [](const Json& v) { return v.is_string(); }},
      {"/noise/t1s", is_number}, {"/noise/s1", is_number}, {"/noise/t2s", is_number},
      {"/noise/s2", is_number},
      {"/rectangle/t1", [](const Json& v) { return v.is_array() && v.size() == 2; }},
      {"/rectangle/t2", [](const Json& v) { return v.is_array() && v.size() == 2; }},
      {"/rectangle/i1", [](const Json& v) { return v.size() == 2 && v[0].is_number_integer(); }},
      {"/rectangle/i2", [](const Json& v) { return v.size() == 2 && v[1].is_number_integer(); }},
      {"/fit/t1", is_number}, {"/fit/x1", is_number}, {"/fit/t2", is_number},
      {"/fit/x2", is_number}, {"/fit/ssqwn", is_number}, {"/fit/ssqwns", is_number},
      {"/fit/duration", is_number}, {"/fit/midpoint", is_number},
      {"/residuals/mean", is_number}, {"/residuals/std", is_number},
      {"/residuals/standard_error", is_number}, {"/residuals/a", is_number},
      {"/residuals/tau", is_number},
      {"/bootstrap/B", [](const Json& v) { return v.is_number_integer(); }},
      {"/bootstrap/l", [](const Json& v) { return v.is_number_integer(); }},
      {"/bootstrap/seed", [](const Json& v) { return v.is_number_integer(); }},
      {"/warnings", [](const Json& v) { return v.is_array(); }},
  };
  for (const Key& k : keys) {
    const Json::json_pointer p(k.pointer);
    // Has to stop the test when the key is absent, since at() on the next line throws for a path
    // that does not exist.
    ASSERT_TRUE(j.contains(p)) << k.pointer;
    EXPECT_TRUE(k.type(j.at(p))) << k.pointer << " is " << j.at(p).type_name();
  }
  EXPECT_EQ(j["noise"]["kind"], "auto");
  EXPECT_EQ(j["bootstrap"]["B"], 300);
  EXPECT_EQ(j["interval"][0].get<float>(), 10527.0f);  // the first time of the series

  const std::vector<std::string> lines = read_lines(dir_ / "est.csv");
  // The header and one line for each of the 300 resamples.
  ASSERT_EQ(lines.size(), 301u);
  EXPECT_EQ(lines[0], "t1,x1,t2,x2,duration,midpoint");
  std::vector<std::vector<float>> rows;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::vector<float> row;
    std::stringstream s(lines[i]);
    for (std::string cell; std::getline(s, cell, ',');) row.push_back(std::strtof(cell.c_str(), nullptr));
    ASSERT_EQ(row.size(), 6u) << lines[i];
    // Equality and not nearness: duration and midpoint must be the float results of the very t1
    // and t2 printed in the same row. Computing them in double and rounding later could break
    // this.
    EXPECT_EQ(row[4], row[2] - row[0]);
    EXPECT_EQ(row[5], (row[0] + row[2]) * 0.5f);
    rows.push_back(row);
  }
  const char* names[] = {"t1", "x1", "t2", "x2", "duration", "midpoint"};
  for (std::size_t c = 0; c < 6; ++c) {
    const Json& s = j["bootstrap"][names[c]];
    ASSERT_TRUE(s.is_object()) << names[c];
    for (const char* k : {"mean", "se", "median", "mad", "min", "max", "p2.5", "p5", "p95", "p97.5"})
      ASSERT_TRUE(s.contains(k) && s[k].is_number()) << names[c] << " " << k;
    const std::vector<float> v = column(rows, c);
    EXPECT_EQ(s["min"].get<float>(), v.front()) << names[c];
    EXPECT_EQ(s["max"].get<float>(), v.back()) << names[c];
    // With 300 sorted values the median is the average of the 150th and 151st, indices 149 and
    // 150. These indices go with --bootstrap 300 above and must change with it.
    EXPECT_EQ(s["median"].get<float>(), (v[149] + v[150]) * 0.5f) << names[c];
    EXPECT_EQ(s["p2.5"].get<float>(), quantile(v, 0.025)) << names[c];
    EXPECT_EQ(s["p5"].get<float>(), quantile(v, 0.05)) << names[c];
    EXPECT_EQ(s["p95"].get<float>(), quantile(v, 0.95)) << names[c];
    EXPECT_EQ(s["p97.5"].get<float>(), quantile(v, 0.975)) << names[c];
    // The mean is compared within a tolerance, unlike the order statistics: the sum here runs over
    // sorted values, and adding in another order can round differently.
    double sum = 0.0;
    for (float x : v) sum += x;
    EXPECT_TRUE(testing::near(s["mean"].get<double>(), sum / 300.0, testing::kFloatRel)) << names[c];
  }
}

TEST_F(FitCommand, TheIntervalsNoiseModelIsChosenByBicOrTheOneRequested) {
  const std::vector<std::string> base = {kNile, "--t1", "1860", "1890", "--t2", "1890", "1920",
                                         "--bootstrap", "40", "--json", "-"};
  struct Case {
    // ar1 is a candidate whatever is requested and stands first, so naming it gives one candidate
    // and naming another model gives two. With auto all three are compared, the power law second;
    // the check of the choice below uses that position.
    const char* requested;
    std::size_t candidates;
  };
  for (const Case& c : {Case{"auto", 3}, Case{"ar1", 1}, Case{"power-law", 2},
                        Case{"oscillator", 2}}) {
    std::vector<std::string> args = base;
    args.insert(args.end(), {"--noise-model", c.requested});
    const Outcome r = fit(args);
    ASSERT_EQ(r.status, 0) << c.requested << "\n" << r.err;
    // Taken by value on purpose: the parsed document is a temporary, and a reference into it would
    // dangle after this statement.
    const Json m = Json::parse(r.out)["intervals"]["noise_model"];
    EXPECT_EQ(m["requested"], c.requested);
    EXPECT_EQ(m["criterion"], "BIC");
    ASSERT_EQ(m["candidates"].size(), c.candidates) << c.requested;
    EXPECT_EQ(m["candidates"][0]["model"], "ar1");
    std::string least;
    double best = std::numeric_limits<double>::infinity();
    for (const Json& k : m["candidates"]) {
      ASSERT_TRUE(k["bic"].is_number()) << c.requested << " " << k["model"];
      // One penalty per parameter, ln(n - 2), for every model.
      const double per_parameter =
          (k["bic"].get<double>() - k["deviance"].get<double>()) / k["parameters"].get<int>();
      // The ar1 candidate has two parameters, hence the division by 2 below. With the 100 points
      // of this series the penalty is ln 98, about 4.58 per parameter, which the check against 1
      // tells from a penalty that is missing or zero.
      const Json& ar1 = m["candidates"][0];
      EXPECT_NEAR(per_parameter,
                  (ar1["bic"].get<double>() - ar1["deviance"].get<double>()) / 2.0, 1e-9);
      EXPECT_GT(per_parameter, 1.0);
      // Strictly less, so the first of two equal candidates is kept. Both variables change
      // together, and least is the name belonging to best.
      if (k["bic"].get<double>() < best) best = k["bic"].get<double>(), least = k["model"];
    }
    // auto keeps the power law unless another model's BIC is lower by 2 or more.
    if (std::string(c.requested) == "auto" && m["candidates"][1]["bic"].get<double>() < best + 2.0)
      least = "power-law";
    // With auto and the power law at 102, a best BIC of 101 still leaves the power law chosen,
    // since 102 < 103; at 103 or more the better model wins. A model that was named is chosen even
    // when ar1, computed beside it, has the lower BIC.
    EXPECT_EQ(m["chosen"], std::string(c.requested) == "auto" ? least : c.requested);
  }
}

// The intervals key is there in all the cases. When no intervals were computed its value is null,
// so a reader of the JSON can tell that from an output without the key.
TEST_F(FitCommand, CalibratedIntervalsComeWithABootstrapUnlessNoneAreAsked) {
  const std::vector<std::string> base = {kNile, "--t1", "1860", "1890", "--t2", "1890", "1920",
                                         "--json", "-"};
  struct Case {
    const char* what;
    std::vector<std::string> extra;
    bool expected;
    const char* method = "profile-inversion";
  };
  const Case cases[] = {
      {"by default with a bootstrap", {"--bootstrap", "40"}, true},
      {"asked for", {"--bootstrap", "40", "--intervals", "auto"}, true},
      {"the cheaper form asked for", {"--bootstrap", "40", "--intervals", "fixed"}, true,
       "profile-inversion-fixed"},
      {"none asked", {"--bootstrap", "40", "--intervals", "none"}, false},
      {"no bootstrap", {"--bootstrap", "0"}, false}};
  const char* names[] = {"t1", "x1", "t2", "x2", "duration", "midpoint"};
  for (const Case& c : cases) {
    std::vector<std::string> args = base;
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const Outcome r = fit(args);
    ASSERT_EQ(r.status, 0) << c.what << "\n" << r.err;
    const Json j = Json::parse(r.out);
    ASSERT_TRUE(j.contains("intervals")) << c.what;
    if (!c.expected) {
      EXPECT_TRUE(j["intervals"].is_null()) << c.what;
      continue;
    }
    const Json& iv = j["intervals"];
    EXPECT_EQ(iv["method"], c.method) << c.what;
    // A bound the data do not determine is null and claims nothing on its side (here x1's upper
    // one, from the ramps that start at the first point).
    const double inf = std::numeric_limits<double>::infinity();
    // Turns null into the infinity of its own side, so an open bound passes the ordering checks
    // below without a special case.
    const auto bound = [](const Json& v, double none) {
      return v.is_null() ? none : v.get<double>();
    };
    for (const char* p : names) {
      const double est = j["fit"][p].get<double>();
      const double lo95 = bound(iv["95"][p][0], -inf), hi95 = bound(iv["95"][p][1], inf);
      const double lo90 = bound(iv["90"][p][0], -inf), hi90 = bound(iv["90"][p][1], inf);
      // Each interval holds the estimate, and the 90 % one lies within the 95 % one.
      EXPECT_LE(lo95, lo90) << c.what << " " << p;
      // The estimate may lie outside the 90 % interval by a thousandth of its size: 1.9 for a time
      // near 1900. The nesting of the two intervals gets no such allowance.
      EXPECT_LE(lo90, est + 1e-3 * std::fabs(est)) << c.what << " " << p;
      EXPECT_GE(hi90, est - 1e-3 * std::fabs(est)) << c.what << " " << p;
      EXPECT_LE(hi90, hi95) << c.what << " " << p;
    }
    // Both bounds of t2 have to be numbers here, as get<double>() throws on null. The interval
    // must also have some width, which the checks above would not notice.
    EXPECT_LT(iv["95"]["t2"][0].get<double>(), iv["95"]["t2"][1].get<double>()) << c.what;
  }
  // The summary shows the JSON's 95 % bounds to three decimals, and unbounded for null.
  std::vector<std::string> args = base;
  args.insert(args.end(), {"--bootstrap", "40"});
  const Json j = Json::parse(fit(args).out);
  // Removes --json and its "-" and keeps the last two arguments. This relies on --bootstrap 40
  // having been appended just above, after base, which ends with the --json pair.
  args.erase(std::find(args.begin(), args.end(), "--json"), args.end() - 2);  // to the screen
  const Outcome summary = fit(args);
  ASSERT_EQ(summary.status, 0) << summary.err;
  const std::size_t block = summary.out.find("calibrated 95 % intervals (profile-inversion)");
  ASSERT_NE(block, std::string::npos) << summary.out;
  std::istringstream rows(summary.out.substr(block));
  std::string line;
  for (int k = 0; k < 3; ++k) std::getline(rows, line);  // title, blank, column heads
  const char* labels[] = {"t1", "x1", "t2", "x2", "dur", "mid"};
  int unbounded = 0;
  for (int p = 0; p < 6; ++p) {
    std::string name, bounds[2];
    // Extraction skips line ends and padding, so the six rows are read as a run of words. A
    // further column in the table would shift all the words after it.
    ASSERT_TRUE(rows >> name >> bounds[0] >> bounds[1]) << labels[p];
    EXPECT_EQ(name, labels[p]);
    for (int k = 0; k < 2; ++k) {
      const Json& v = j["intervals"]["95"][names[p]][k];
      if (bounds[k] == "unbounded") {
        EXPECT_TRUE(v.is_null()) << labels[p];
        ++unbounded;
      } else {
        // Half a unit of the third decimal, the most that rounding to three decimals can change a
        // value.
        EXPECT_NEAR(std::stod(bounds[k]), v.get<double>(), 5e-4) << labels[p];
      }
    }
  }
  // Counted so that the branch for null is known to have run, and once: the upper bound of x1.
  EXPECT_EQ(unbounded, 1);
}

// The rows of a CSV file after its header, split at the commas.
std::vector<std::vector<std::string>> csv_rows(const fs::path& file, const std::string& header) {
  // The checks here are EXPECTs because an ASSERT can be used only in a function returning void.
  // An empty file therefore returns early, before front() is called. An empty last field is
  // dropped by getline, so callers check the number of fields.
  const std::vector<std::string> lines = read_lines(file);
  EXPECT_FALSE(lines.empty()) << file;
  if (lines.empty()) return {};
  EXPECT_EQ(lines.front(), header) << file;
  std::vector<std::vector<std::string>> rows;
  for (std::size_t k = 1; k < lines.size(); ++k) {
    std::vector<std::string> fields;
    std::istringstream in(lines[k]);
    for (std::string f; std::getline(in, f, ',');) fields.push_back(f);
    rows.push_back(fields);
  }
  return rows;
}

TEST_F(FitCommand, ThePosteriorIsInTheJsonTheSummaryAndItsTwoFilesOnlyWhenAsked) {
  const std::vector<std::string> base = {kExample, "--interval", "10500", "12700", "--sd", "0.6",
                                         "--t1", "11000", "11800", "--t2", "11400", "12400",
                                         "--bootstrap", "40", "--json", "r.json"};
  // Both runs write r.json, so the first result has to be parsed before the second run replaces
  // it.
  const Outcome lsq = fit(base);
  ASSERT_EQ(lsq.status, 0) << lsq.err;
  const Json plain = Json::parse(read_file("r.json"));
  EXPECT_FALSE(plain.contains("posterior"));
  EXPECT_EQ(lsq.out.find("posterior"), std::string::npos);

  std::vector<std::string> args = base;
  args.insert(args.end(), {"--estimator", "posterior", "--posterior", "grid.csv"});
  const Outcome post = fit(args);
  ASSERT_EQ(post.status, 0) << post.err;
  const Json j = Json::parse(read_file("r.json"));
  // The least-squares part as it was, the posterior between the intervals and the warnings.
  Json without = j;
  without.erase("posterior");
  // Compared as text, so the order of the keys counts as well as their values.
  EXPECT_EQ(results::dump(without), results::dump(plain));
  std::vector<std::string> keys;
  // Iteration follows the order in the file, not the alphabet, as the list t1, x1, t2, x2 below
  // also needs.
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  ASSERT_GE(keys.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(keys.end() - 3, keys.end()),
            (std::vector<std::string>{"intervals", "posterior", "warnings"}));
  const Json& p = j["posterior"];
  EXPECT_EQ(p["method"], "grid-posterior");
  EXPECT_EQ(p["tau"], "integrated over 20 values from 0.1 to 30 mean spacings");
  std::vector<std::string> names;
  for (auto it = p["median"].begin(); it != p["median"].end(); ++it) names.push_back(it.key());
  EXPECT_EQ(names, (std::vector<std::string>{"t1", "x1", "t2", "x2", "duration", "midpoint"}));
  for (const std::string& n : names) {
    const double lo95 = p["95"][n][0], lo90 = p["90"][n][0], med = p["median"][n],
                 hi90 = p["90"][n][1], hi95 = p["95"][n][1];
    EXPECT_TRUE(lo95 <= lo90 && lo90 <= med && med <= hi90 && hi90 <= hi95) << n;
  }
  const Json& edge = p["edge_mass"];
  EXPECT_LE(edge["t1"].get<double>(), edge["either"].get<double>());
  // The mass near an end for t1 or t2 is that of a union: with 0.02 for t1 and 0.03 for t2 it lies
  // between 0.03 and 0.05. The 1e-15 allows for rounding in the sums.
  EXPECT_LE(edge["either"].get<double>(),
            edge["t1"].get<double>() + edge["t2"].get<double>() + 1e-15);
  EXPECT_GT(edge["prior"].get<double>(), 0.0);

  // A row per pair of the rectangle, the probabilities summing to 1.
  const int i1l = j["rectangle"]["i1"][0], i1r = j["rectangle"]["i1"][1];
  const int i2l = j["rectangle"]["i2"][0], i2r = j["rectangle"]["i2"][1];
  // Pairs of data points with the second index after the first. With i1 from 0 to 3 and i2 from 2
  // to 4 there are 3 + 3 + 2 + 1 = 9; where the ranges overlap, i + 1 takes over from i2l as the
  // start.
  std::size_t pairs = 0;
  for (int i = i1l; i <= i1r; ++i)
    for (int k = std::max(i + 1, i2l); k <= i2r; ++k) ++pairs;
  const auto grid = csv_rows("grid.csv", "t1,t2,log_probability");
  ASSERT_EQ(grid.size(), pairs);
  double total = 0.0;
  std::vector<std::pair<double, double>> t1_of_grid;  // (time, probability) per pair
  for (const auto& row : grid) {
    ASSERT_EQ(row.size(), 3u);
    EXPECT_LT(std::stod(row[0]), std::stod(row[1]));
    total += std::exp(std::stod(row[2]));
    t1_of_grid.emplace_back(std::stod(row[0]), std::exp(std::stod(row[2])));
  }
  EXPECT_NEAR(total, 1.0, 1e-12);
  EXPECT_GE(std::stod(grid.front()[0]), j["rectangle"]["t1"][0].get<double>());
  EXPECT_LE(std::stod(grid.back()[1]), j["rectangle"]["t2"][1].get<double>());

  // The marginals in grid-marginals.csv: each sums to 1, t1's is the grid's sum over t2, and
  // the JSON's median of t1 is where the mass spread over each time's cell (half-way to its
  // neighbours, half cells at the ends) reaches one half.
  const auto marginals = csv_rows("grid-marginals.csv", "parameter,time,probability");
  // One row for each candidate point of t1 and of t2, 4 + 3 = 7 in the example above, in one file
  // told apart by the first column.
  ASSERT_EQ(marginals.size(), static_cast<std::size_t>((i1r - i1l + 1) + (i2r - i2l + 1)));
  double sum_t1 = 0.0, sum_t2 = 0.0;
  std::vector<std::pair<double, double>> t1_law;
  for (const auto& row : marginals) {
    ASSERT_EQ(row.size(), 3u);
    const double time = std::stod(row[1]), mass = std::stod(row[2]);
    (row[0] == "t1" ? sum_t1 : sum_t2) += mass;
    if (row[0] != "t1") {
      EXPECT_EQ(row[0], "t2");
      continue;
    }
    // Sums the grid over t2 at this t1. The times are matched exactly, so both files must print
    // the same time with the same digits.
    double from_grid = 0.0;
    for (const auto& [t, q] : t1_of_grid)
      if (t == time) from_grid += q;
    EXPECT_NEAR(mass, from_grid, 1e-12) << time;
    t1_law.emplace_back(time, mass);
  }
  EXPECT_NEAR(sum_t1, 1.0, 1e-12);
  EXPECT_NEAR(sum_t2, 1.0, 1e-12);
  double cumulative = 0.0, median_t1 = NAN;
  // Times 10, 20, 30 with masses 0.2, 0.6, 0.2 have the cells 10-15, 15-25 and 25-30. The second
  // passes one half, and 15 + (0.5 - 0.2) / 0.6 * 10 = 20. The loop stops at the first such cell;
  // were there none, the NaN would fail the comparison after it. The rows must be in order of
  // time.
  for (std::size_t k = 0; k < t1_law.size() && std::isnan(median_t1); ++k) {
    const double left = k == 0 ? t1_law[k].first : 0.5 * (t1_law[k - 1].first + t1_law[k].first);
    const double right = k + 1 == t1_law.size() ? t1_law[k].first
                                                : 0.5 * (t1_law[k].first + t1_law[k + 1].first);
    if (cumulative + t1_law[k].second >= 0.5)
      median_t1 = left + (0.5 - cumulative) / t1_law[k].second * (right - left);
    cumulative += t1_law[k].second;
  }
  EXPECT_NEAR(median_t1, p["median"]["t1"].get<double>(), 1e-6);

  // The summary: the least-squares blocks as they were, then the posterior's, to three
  // decimals of the JSON's numbers.
  ASSERT_EQ(post.out.rfind(lsq.out, 0), 0u);
  const std::string block = post.out.substr(lsq.out.size());
  EXPECT_EQ(block.rfind(" \nposterior (grid, tau integrated)\n \n", 0), 0u) << block;
  std::istringstream rows(block);
  std::string line;
  for (int k = 0; k < 4; ++k) std::getline(rows, line);  // blank, title, blank, column heads
  EXPECT_EQ(line, "        median      2.5 %        5 %       95 %     97.5 %");
  const char* labels[] = {"t1", "x1", "t2", "x2", "dur", "mid"};
  for (int k = 0; k < 6; ++k) {
    std::string label;
    double v[5];
    ASSERT_TRUE(rows >> label >> v[0] >> v[1] >> v[2] >> v[3] >> v[4]) << labels[k];
    EXPECT_EQ(label, labels[k]);
    // The columns run from the lowest quantile to the highest after the median, so the 90 % bounds
    // stand between the two 95 % bounds.
    const double expected[5] = {p["median"][names[k]], p["95"][names[k]][0], p["90"][names[k]][0],
                                p["90"][names[k]][1], p["95"][names[k]][1]};
    for (int c = 0; c < 5; ++c) EXPECT_NEAR(v[c], expected[c], 5e-4) << labels[k] << " " << c;
  }
  EXPECT_NE(block.find("posterior mass within one mean spacing of an end of a search range"),
            std::string::npos);
  double either = 0.0, t1 = 0.0, t2 = 0.0, prior = 0.0;
  // Extraction stopped before the line end of the last row, so this first getline takes that
  // remainder and the loop below can count whole lines.
  std::getline(rows, line);
  for (int k = 0; k < 4; ++k) std::getline(rows, line);  // blank, title, blank, column heads
  ASSERT_TRUE(rows >> either >> t1 >> t2 >> prior) << block;
  EXPECT_NEAR(either, edge["either"].get<double>(), 5e-4);
  EXPECT_NEAR(prior, edge["prior"].get<double>(), 5e-4);
}

// The figure's posterior panel is drawn from the marginals the command writes, and needs no
// bootstrap (the figure of the least-squares fit does: refused above).
TEST_F(FitCommand, TheSpectrumIsInTheJsonTheSummaryAndItsFileOnlyWhenAsked) {
  // The first run is the reference without a spectrum, the second adds --spectrum and the third
  // forces a noise model; all write r.json, which is parsed after each.
  const std::vector<std::string> base = {kExample, "--bootstrap", "40", "--json", "r.json"};
  const Outcome plain_run = fit(base);
  ASSERT_EQ(plain_run.status, 0) << plain_run.err;
  const Json plain = Json::parse(read_file("r.json"));
  EXPECT_FALSE(plain.contains("spectrum_slope"));
  EXPECT_EQ(plain_run.out.find("spectral slope"), std::string::npos);

  std::vector<std::string> args = base;
  args.insert(args.end(), {"--spectrum", "s.csv"});
  const Outcome r = fit(args);
  ASSERT_EQ(r.status, 0) << r.err;
  Json j = Json::parse(read_file("r.json"));
  // A copy, because the key is erased from j just below and sp is used to the end of the
  // comparison.
  const Json sp = j["spectrum_slope"];
  // Everything else as it was, the slope just before the warnings.
  j.erase("spectrum_slope");
  EXPECT_EQ(results::dump(j), results::dump(plain));
  EXPECT_NE(r.out.find("residuals' spectral slope"), std::string::npos);
  const double value = sp["value"], lo = sp["interval"][0], hi = sp["interval"][1];
  EXPECT_TRUE(lo < value && value < hi);
  const double mlo = sp["model_interval"][0], med = sp["model_median"], mhi = sp["model_interval"][1];
  EXPECT_TRUE(mlo < med && med < mhi);
  // The slope counts as reproduced when it lies within the model's interval, ends included.
  EXPECT_EQ(sp["reproduced"].get<bool>(), mlo <= value && value <= mhi);
  EXPECT_EQ(sp["model"], plain["intervals"]["noise_model"]["chosen"]);
  // A number of its own, not the 40 resamples of the bootstrap.
  EXPECT_EQ(sp["simulations"], 200);
  EXPECT_EQ(sp["frequencies"]["count"], 100);
  const std::vector<std::string> lines = read_lines("s.csv");
  ASSERT_EQ(lines.size(), 101u);
  EXPECT_EQ(lines[0], "frequency,power,model_power,model_lower,model_upper");
  double first = 0.0, last = 0.0;
  for (std::size_t k = 1; k < lines.size(); ++k) {
    std::vector<double> v;
    std::istringstream in(lines[k]);
    for (std::string cell; std::getline(in, cell, ',');) v.push_back(std::stod(cell));
    ASSERT_EQ(v.size(), 5u) << lines[k];
    // last starts at 0, so the frequencies must be positive and strictly increasing, zero
    // excluded. The model's lower limit may exceed neither its power nor its upper limit.
    EXPECT_TRUE(v[3] <= v[2] && v[3] <= v[4] && v[0] > last) << lines[k];
    if (k == 1) first = v[0];
    last = v[0];
  }
  EXPECT_DOUBLE_EQ(first, sp["frequencies"]["min"].get<double>());
  EXPECT_DOUBLE_EQ(last, sp["frequencies"]["max"].get<double>());

  // A model forced on the data that does not reproduce the slope: the warning names it.
  args.insert(args.end(), {"--noise-model", "oscillator"});
  const Outcome forced = fit(args);
  ASSERT_EQ(forced.status, 0) << forced.err;
  const Json f = Json::parse(read_file("r.json"));
  bool warned = false;
  for (const Json& w : f["warnings"])
    warned |= w.get<std::string>().find("spectral slope") != std::string::npos;
  EXPECT_TRUE(warned);  // the oscillator's series are flatter than these residuals
  EXPECT_FALSE(f["spectrum_slope"]["reproduced"].get<bool>());
  // The warning has to reach a person as well as a script: the error stream and the JSON must
  // agree on it.
  EXPECT_EQ(warned, forced.err.find("spectral slope") != std::string::npos);
}

TEST_F(FitCommand, WithThePosteriorTheFigureShowsItsMarginalsAndNeedsNoBootstrap) {
  if (std::system("gnuplot --version > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "gnuplot is not installed";
  // With --bootstrap 0 there are no resamples to make histograms from, so the densities and the
  // shading found below can come only from the posterior.
  const Outcome r = fit({kExample, "--interval", "10500", "12700", "--sd", "0.6", "--bootstrap",
                         "0", "--estimator", "posterior", "--plot", "f.svg"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string svg = read_file("f.svg");
  EXPECT_NE(svg.find("density"), std::string::npos);
  EXPECT_NE(svg.find("posterior t₁"), std::string::npos);
  EXPECT_NE(svg.find("t₁ 95 % posterior"), std::string::npos);
  EXPECT_EQ(svg.find("bootstrap t₁"), std::string::npos);
}

TEST_F(FitCommand, SeveralSeriesGoOnPastABadOneAndEachIsALineOfJson) {
  { std::ofstream(dir_ / "three.txt") << "1 1\n2 2\n3 3\n"; }
  // One unreadable file and one with too few points stand between two good series, so the last
  // line of JSON shows that the run went on after both failures. The lines keep the order of the
  // arguments.
  const Outcome r = fit({kExample, "missing.txt", "three.txt", kNile, "--bootstrap", "20", "--json",
                     "all.json", "--out", "files"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("missing.txt"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("three.txt holds 3 usable points"), std::string::npos) << r.err;
  const std::vector<std::string> lines = read_lines(dir_ / "all.json");
  ASSERT_EQ(lines.size(), 4u);
  const Json good1 = Json::parse(lines[0]), bad1 = Json::parse(lines[1]),
             bad2 = Json::parse(lines[2]), good2 = Json::parse(lines[3]);
  EXPECT_EQ(good1["file"], kExample);
  EXPECT_EQ(good1["n"], 66);
  EXPECT_FALSE(good1.contains("error"));
  EXPECT_EQ(bad1["file"], "missing.txt");
  EXPECT_TRUE(bad1["error"].is_string());
  EXPECT_FALSE(bad1.contains("fit"));
  EXPECT_TRUE(bad2["error"].is_string());
  EXPECT_EQ(good2["n"], 100);
  EXPECT_EQ(good2["bootstrap"]["B"], 20);
  // Each analysed series has its own directory of session files, named after it.
  EXPECT_TRUE(fs::exists(dir_ / "files" / "gisp2-yd-end" / "rampout.dat"));
  EXPECT_TRUE(fs::exists(dir_ / "files" / "nile" / "rampbn.dat"));
  EXPECT_FALSE(fs::exists(dir_ / "files" / "missing"));
  // The check of the targets takes --out to write or remove the session's data files: every
  // file it leaves must be one of them.
  const std::set<std::string> listed(std::begin(kSessionDataFiles), std::end(kSessionDataFiles));
  int written = 0;
  for (const auto& entry : fs::directory_iterator(dir_ / "files" / "gisp2-yd-end")) {
    EXPECT_TRUE(listed.count(entry.path().filename().string())) << entry.path();
    ++written;
  }
  // Keeps the loop from passing on a directory with hardly anything in it.
  EXPECT_GE(written, 13);
}

TEST_F(FitCommand, AnOutputThatIsNotARegularFileIsWrittenStraightAndStaysWhatItWas) {
  const fs::path fifo = dir_ / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The reading end is open before the command writes, and the few lines fit in the pipe: no
  // thread, and no wait should the command wrongly replace the pipe.
  const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  const Outcome r = fit({kExample, "--bootstrap", "10", "--estimates", fifo.string()});
  std::string received;
  char buf[4096];
  // The command has closed its end by now, so read returns 0 once the pipe is drained and the loop
  // ends. An error, -1, ends it too.
  for (ssize_t got; (got = ::read(fd, buf, sizeof buf)) > 0;) received.append(buf, got);
  ::close(fd);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(received.rfind("t1,x1,t2,x2,duration,midpoint\n", 0), 0u) << received;
  // The header and ten resamples, each line ended.
  EXPECT_EQ(std::count(received.begin(), received.end(), '\n'), 11);
  // Writing to a temporary file and renaming it over the target, as suits a regular file, would
  // have put a regular file in the pipe's place.
  EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST_F(FitCommand, AnOutDirectoryAnotherRunHoldsIsLeftAlone) {
  fs::create_directories(dir_ / "busy");
  const int fd = ::open((dir_ / "busy").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  // A flock lock belongs to the open file and not to the process, so the command's own open of the
  // directory conflicts with this one although both are in the same process. The descriptor must
  // stay open until the run is over, as closing it releases the lock.
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);  // as an interactive run there holds it
  const Outcome r = fit({kExample, "--bootstrap", "10", "--out", "busy"});
  ::close(fd);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("in use"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_empty(dir_ / "busy"));
  EXPECT_EQ(fs::current_path(), dir_);  // back where it was
}

TEST_F(FitCommand, ShortOptionsAreTheLongOnesAndAgesNameTheOlderEndTheStart) {
  // The two runs write to different directories, a and b, and yet their JSON must be identical, so
  // the output directory may not appear in it.
  const Outcome longs = fit({kNile, "--bootstrap", "20", "--threads", "1", "--out", "a", "--json",
                             "-"});
  const Outcome shorts = fit({kNile, "-B", "20", "-j", "1", "-o", "b", "--json", "-"});
  ASSERT_EQ(longs.status, 0) << longs.err;
  EXPECT_EQ(shorts.out, longs.out);
  EXPECT_EQ(read_file("b/rampout.dat"), read_file("a/rampout.dat"));

  const Outcome aged = fit({kNile, "-B", "0", "--age", "--json", "-"});
  ASSERT_EQ(aged.status, 0) << aged.err;
  Json j = Json::parse(aged.out);
  EXPECT_EQ(j["age"], true);
  // Ages grow into the past, so the larger time t2 is where the transition starts and the smaller
  // t1 is where it ends. The parameters keep their names and values; start and end only point to
  // them.
  EXPECT_EQ(j["fit"]["start"]["parameter"], "t2");
  EXPECT_EQ(j["fit"]["start"]["time"], j["fit"]["t2"]);
  EXPECT_EQ(j["fit"]["end"]["level"], j["fit"]["x1"]);
  // Apart from those keys, the object of the same fit without --age.
  j.erase("age");
  j["fit"].erase("start");
  j["fit"].erase("end");
  EXPECT_EQ(j, Json::parse(fit({kNile, "-B", "0", "--json", "-"}).out));
  const Outcome summary = fit({kNile, "-B", "0", "--age"});
  EXPECT_NE(summary.out.find("ages (larger is older): the transition starts at t2 = " +
                             shortest(j["fit"]["t2"].get<float>()) + " (level x2 = "),
            std::string::npos)
      << summary.out;
}

TEST_F(FitCommand, AFailedFitShowsTheReadersNotesBeforeTheFailure) {
  // The ages run from 1 to 5 and the depths from 0.1 to 0.5, so a search for t1 between 10 and 20
  // finds no data. The file is read without error, with two notes, and the failure comes later, in
  // the fit.
  std::ofstream("s.csv") << "depth,age,Na\n0.1,1,10\n0.2,2,11\n0.3,3,30\n0.4,4,31\n0.5,5,32\n";
  const Outcome r = fit({"s.csv", "--t1", "10", "20", "-B", "0", "--json", "f.json"});
  EXPECT_EQ(r.status, 2);
  const std::size_t header = r.err.find("was read as the header");
  const std::size_t columns = r.err.find("s.csv has 3 columns");
  const std::size_t failure = r.err.find("holds no pair of data times");
  // Checking this one position is enough: npos is the largest value, so a missing header or
  // columns note fails one of the two order checks below.
  ASSERT_NE(failure, std::string::npos) << r.err;
  EXPECT_LT(header, columns);
  EXPECT_LT(columns, failure);
  const Json j = Json::parse(read_file("f.json"));
  EXPECT_EQ(j["notes"].size(), 2u);
  EXPECT_TRUE(j.contains("error"));
}

TEST_F(FitCommand, TheSummaryCarriesTheReportsBlocksAndTheWarnings) {
  // Equal ends fix t2 at 1899, so the estimate lies on a bound by construction. That brings out
  // both the !! mark in the summary and the warning on the error stream.
  const Outcome r = fit({kNile, "--sd", "130", "--t2", "1899", "1899", "--bootstrap", "50"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* s : {"nile.txt: 100 points", " Standard deviation:       130.000    ( constant )",
                        "t2 = !! 1899.000", "MBB,  B =    50"})
    EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
  EXPECT_NE(r.err.find("t2 lies on a bound"), std::string::npos) << r.err;
}

TEST_F(FitCommand, TheSummaryStaysOnStandardOutputUnlessTheJsonGoesThere) {
  const Outcome to_file = fit({kNile, "--bootstrap", "20", "--json", "r.json"});
  ASSERT_EQ(to_file.status, 0) << to_file.err;
  EXPECT_NE(to_file.out.find("nile.txt: 100 points"), std::string::npos) << to_file.out;
  EXPECT_EQ(read_file("r.json").front(), '{');
  const Outcome to_out = fit({kNile, "--bootstrap", "20", "--json", "-"});
  ASSERT_EQ(to_out.status, 0) << to_out.err;
  // Also holds the two runs to the same resamples: both use the default seed, and where the output
  // goes may not influence the numbers.
  EXPECT_EQ(to_out.out, read_file("r.json"));  // the JSON alone, the same as in the file
}

TEST_F(FitCommand, OnATerminalEachSeriesOrWindowHasAProgressLineOfItsOwn) {
  // Two named windows over one series, so that the labels have to tell the windows apart and not
  // just the files.
  std::ofstream("windows.csv") << "name,from,to\nearly,10500,12700\nlate,10300,12900\n";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> labels;
    bool intervals = true;
  };
  // A label is the path as it was given, with the window's name added when there are windows. The
  // last case turns the intervals off, which changes what the progress line is expected to show.
  const Case cases[] = {
      {{kNile, kExample, "--bootstrap", "1500"}, {kNile, kExample}},
      {{kExample, "--windows", "windows.csv", "--bootstrap", "1500"},
       {kExample + ", window early", kExample + ", window late"}},
      {{kNile, "--bootstrap", "1500", "--intervals", "none"}, {kNile}, false},
  };
  for (const Case& c : cases) {
    const Outcome r = testing::run_command(run_fit, c.args, true);
    ASSERT_EQ(r.status, 0) << r.err;
    expect_progress_lines(r.err, c.labels, 1, 1500, c.intervals);
    // A progress line is redrawn by going back with a carriage return. Off a terminal none may
    // appear, or a log file would collect the redrawn lines.
    EXPECT_EQ(fit(c.args).err.find('\r'), std::string::npos) << "progress off a terminal";
  }
}

}  // namespace
}  // namespace brelvan::script
