// brelvan lag on real records: the lags are the differences of the two fits and of their
// resamples, the resampling is joint exactly when the times coincide.
#include "script/lag_command.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "results/json.h"
#include "script/command_run_test.h"
#include "script/fit_command.h"
#include "tests/support/tempdir.h"

namespace brelvan::script {
namespace {

namespace fs = std::filesystem;
using testing::fit;
using testing::Outcome;
using testing::read_lines;
using results::dump;
using results::Json;

// Runs the command through the shared test harness, with the terminal flag left at its default;
// the status and the two output streams come back together in one Outcome.
Outcome lag(const std::vector<std::string>& args) { return testing::run_command(run_lag, args); }

// Built from the source directory, so the records are found wherever the test runs from.
const std::string kNeem = std::string(BRELVAN_SOURCE_DIR) + "/tests/data/erhardt2019-neem";

// Parses every line on its own, as the command writes one JSON object per line: one for each
// event, then the combined one. Text without lines gives an empty vector, so callers assert the
// count before they index.
std::vector<Json> json_lines(const std::string& text) {
  std::vector<Json> v;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) v.push_back(Json::parse(line));
  return v;
}

// One column of an estimates CSV, in resample order.
std::vector<float> estimates(const std::string& path, std::size_t column) {
  // Columns count from 0, and the values are floats so that they can be compared with == against
  // lags computed in float.
  std::vector<float> v;
  const std::vector<std::string> lines = read_lines(path);
  // Starts at 1 to pass over the header row.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::stringstream s(lines[i]);
    std::string cell;
    // Reads and overwrites the cell until the wanted column is reached: for column 2 of
    // "event,k,t1,..." it reads the event, then k, and stops with t1 in the cell. This relies on
    // names without commas.
    for (std::size_t c = 0; c <= column; ++c) std::getline(s, cell, ',');
    v.push_back(std::strtof(cell.c_str(), nullptr));
  }
  return v;
}

// The p-quantile by linear interpolation between order statistics at (n - 1) p, in double.
float quantile(std::vector<float> v, double p) {
  // v is a copy, so sorting it leaves the caller's values in resample order, which the pairing by
  // k still needs.
  std::sort(v.begin(), v.end());
  // With 300 values and p = 0.05, h is 299 * 0.05 = 14.95, so the result lies 0.95 of the way from
  // v[14] to v[15]. With two values and p = 0.5, h is 0.5 and the result is their mean. v must not
  // be empty, as its first and last elements are read.
  const double h = (static_cast<double>(v.size()) - 1.0) * p;
  const auto lo = static_cast<std::size_t>(h);
  // Held at the last element for the case where lo is already the last, as with a single value or
  // p = 1.
  const std::size_t hi = std::min(lo + 1, v.size() - 1);
  return static_cast<float>(double(v[lo]) + (h - double(lo)) * (double(v[hi]) - double(v[lo])));
}

// Gives every test the NEEM records under the short relative path neem/ and a table pairs.csv of
// two events, Holocene first and GI-3 second. Tests index the JSON lines and CSV rows in that
// order.
class LagCommand : public testing::InTempDir {
 protected:
  void SetUp() override {
    // The base must run first, since the link below is made in dir_.
    InTempDir::SetUp();
    fs::create_directory_symlink(kNeem, dir_ / "neem");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before any command reads it.
    std::ofstream("pairs.csv") << "name,a,b\n"
                                  "Holocene,neem/NEEM_Holocene_Na.csv,neem/NEEM_Holocene_Ca.csv\n"
                                  "GI-3,neem/NEEM_GI-3_Na.csv,neem/NEEM_GI-3_Ca.csv\n";
  }
};

// Recomputes what the command reports from outside it: each side is fitted again by brelvan fit
// with the seed and block length that the lag command reported, and the lags, quantiles and
// combination are then derived here from those estimates. The comparisons are exact, so the
// arithmetic below has to be done in the same precision and order as the command's.
TEST_F(LagCommand, LagsAreTheDifferencesOfTheTwoFitsAndOfTheirKthResamples) {
  const int B = 300;
  const Outcome r = lag({"--pairs", "pairs.csv", "--bootstrap", std::to_string(B), "--json", "-",
                         "--estimates", "lags.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<Json> lines = json_lines(r.out);
  // Two events and the combined line.
  ASSERT_EQ(lines.size(), 3u);
  const std::vector<std::string> csv = read_lines("lags.csv");
  // A header and 300 rows for each of the two events, 601 in all.
  ASSERT_EQ(csv.size(), 1u + 2u * B);
  EXPECT_EQ(csv[0], "event,k,t1,t2,midpoint");

  // Holocene: no value missing in either file, the same times. GI-3: values missing at
  // different lines, so the times differ.
  const char* resampling[] = {"joint", "independent"};
  // Keeps each event's t1 lags beyond the loop, for the check of the combined lag.
  std::vector<std::vector<float>> d_t1(2);
  for (std::size_t e = 0; e < 2; ++e) {
    const Json& j = lines[e];
    SCOPED_TRACE(j["name"].get<std::string>());
    EXPECT_EQ(j["resampling"], resampling[e]);
    const Json &a = j["a"], &b = j["b"];
    const bool joint = e == 0;
    // Joint resampling shows as one seed shared by both sides; independent resampling must have
    // two different ones.
    EXPECT_EQ(a["bootstrap"]["seed"] == b["bootstrap"]["seed"], joint);
    if (joint) {
      // A shared seed is not enough for shared blocks: the block length has to agree as well.
      EXPECT_EQ(a["bootstrap"]["l"], b["bootstrap"]["l"]);
    }
    // Each side is what brelvan fit gives with its seed and block length.
    const char* sides[] = {"a", "b"};
    std::vector<float> t1[2], mid[2];
    for (int s = 0; s < 2; ++s) {
      const Json& side = j[sides[s]];
      const std::string file = side["file"];
      EXPECT_EQ(file.rfind("neem/", 0), 0u) << file;  // as the table gives it
      // The reported seed and block length are passed back explicitly, so the single fit repeats
      // the same resamples instead of choosing its own. Each side writes its own file, ea.csv or
      // eb.csv.
      const Outcome alone =
          fit({(fs::path("neem") / fs::path(file).filename()).string(), "--bootstrap",
               std::to_string(B), "--seed",
               std::to_string(side["bootstrap"]["seed"].get<long long>()), "--block",
               std::to_string(side["bootstrap"]["l"].get<int>()), "--json", "-", "--estimates",
               std::string("e") + sides[s] + ".csv"});
      ASSERT_EQ(alone.status, 0) << alone.err;
      const Json one = Json::parse(alone.out);
      // Comparing the dumped text covers every field of the fit at once.
      EXPECT_EQ(dump(one["fit"]), dump(side["fit"]));
      EXPECT_EQ(dump(one["bootstrap"]["t1"]), dump(side["bootstrap"]["t1"]));
      // In the CSV of brelvan fit, t1 is column 0 and the midpoint column 5; the CSV of the lags
      // has them in columns 2 and 4.
      t1[s] = estimates(std::string("e") + sides[s] + ".csv", 0);
      mid[s] = estimates(std::string("e") + sides[s] + ".csv", 5);
    }
    // The lag is B minus A, resample k against resample k. Pairing by index is what carries the
    // joint resampling into the lags; sorting either side first would break it.
    std::vector<float> d(B), dm(B);
    int negative = 0;
    for (int k = 0; k < B; ++k) {
      d[k] = t1[1][k] - t1[0][k];
      dm[k] = mid[1][k] - mid[0][k];
      // Strictly below zero: a lag of exactly 0 does not count as negative.
      negative += d[k] < 0.0f;
    }
    // The CSV's rows of the event: k from 1, the same lags in resample order.
    for (int k = 0; k < B; ++k) {
      // The events' rows follow each other in blocks of B after the header: for the second event,
      // k = 0 is row 1 + 300 = 301.
      std::stringstream row(csv[1 + e * B + k]);
      std::string name, index, t1_text, t2_text, mid_text;
      std::getline(row, name, ',');
      std::getline(row, index, ',');
      std::getline(row, t1_text, ',');
      std::getline(row, t2_text, ',');
      std::getline(row, mid_text, ',');
      // Asserted rather than expected, since a row of another event would make the comparisons
      // after it meaningless.
      ASSERT_EQ(name, j["name"].get<std::string>()) << k;
      EXPECT_EQ(index, std::to_string(k + 1));
      // Exact equality requires the CSV to print enough digits for the float to be read back
      // unchanged. t2 is read merely to get to the midpoint.
      EXPECT_EQ(std::strtof(t1_text.c_str(), nullptr), d[k]) << k;
      EXPECT_EQ(std::strtof(mid_text.c_str(), nullptr), dm[k]) << k;
    }
    const Json& l = j["lag"]["t1"];
    // The estimate comes from the two fits themselves, not from the resamples.
    EXPECT_EQ(l["estimate"].get<float>(), b["fit"]["t1"].get<float>() - a["fit"]["t1"].get<float>());
    EXPECT_EQ(l["median"].get<float>(), quantile(d, 0.5));
    // The 90 % interval runs from the 5 % to the 95 % quantile, at positions 14.95 and 284.05 of
    // the 300 sorted lags.
    EXPECT_EQ(l["90"][0].get<float>(), quantile(d, 0.05));
    EXPECT_EQ(l["90"][1].get<float>(), quantile(d, 0.95));
    EXPECT_EQ(l["95"][0].get<float>(), quantile(d, 0.025));
    EXPECT_EQ(l["95"][1].get<float>(), quantile(d, 0.975));
    EXPECT_EQ(l["p_negative"].get<double>(), negative / double(B));
    EXPECT_EQ(j["lag"]["midpoint"]["median"].get<float>(), quantile(dm, 0.5));
    d_t1[e] = d;
  }

  // The combined lag: the k-th resample is the mean of the events' k-th.
  const Json& c = lines[2]["combined"];
  EXPECT_EQ(c["rule"], "mean");
  EXPECT_EQ(c["events"], 2);
  // The mean is taken in double and rounded to float once at the end; averaging in float could
  // differ in the last digit and fail the exact comparison.
  std::vector<float> mean(B);
  for (int k = 0; k < B; ++k)
    mean[k] = static_cast<float>((double(d_t1[0][k]) + double(d_t1[1][k])) / 2.0);
  const float e0 = lines[0]["lag"]["t1"]["estimate"], e1 = lines[1]["lag"]["t1"]["estimate"];
  EXPECT_EQ(c["mean"]["t1"]["estimate"].get<float>(),
            static_cast<float>((double(e0) + double(e1)) / 2.0));
  EXPECT_EQ(c["mean"]["t1"]["median"].get<float>(), quantile(mean, 0.5));
  EXPECT_EQ(c["mean"]["t1"]["90"][1].get<float>(), quantile(mean, 0.95));
  // The median of the events' estimates is reported next to the mean rule; with two events it
  // falls halfway between them.
  EXPECT_EQ(c["median_of_events"]["t1"].get<float>(), quantile({e0, e1}, 0.5));
}

// Checks the median rule against the command's own CSV, then the product rule through its JSON and
// its summary, and last the event column for a single pair.
TEST_F(LagCommand, EachRuleIsNamedAndTheMedianRuleIsTheMedianOfTheEventsResampleByResample) {
  const int B = 40;
  // The calibrated intervals, which the lags do not use, left out for speed.
  const std::vector<std::string> pairs = {"--pairs", "pairs.csv", "--bootstrap",
                                          std::to_string(B), "--intervals", "none"};
  std::vector<std::string> args = pairs;
  args.insert(args.end(), {"--json", "-", "--combine", "median", "--estimates", "lags.csv"});
  const Outcome r = lag(args);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<Json> lines = json_lines(r.out);
  ASSERT_EQ(lines.size(), 3u);
  const Json& c = lines[2]["combined"];
  EXPECT_EQ(c["rule"], "median");
  // The result sits under a key with the name of the rule, so another rule's key must be absent.
  EXPECT_FALSE(c.contains("mean"));
  // From the CSV: the k-th resample's median over the two events, the median of the events'
  // medians as the estimate.
  const std::vector<float> t1 = estimates("lags.csv", 2);
  ASSERT_EQ(t1.size(), 2u * B);
  std::vector<float> medians(B);
  // The CSV holds all 40 resamples of the first event before those of the second, so t1[k] and
  // t1[B + k] are the same resample of the two events: k = 0 pairs values 0 and 40.
  for (int k = 0; k < B; ++k) medians[k] = quantile({t1[k], t1[B + k]}, 0.5);
  const float m0 = lines[0]["lag"]["t1"]["median"], m1 = lines[1]["lag"]["t1"]["median"];
  // Unlike the mean rule, which starts from the events' estimates, this one takes the median of
  // their medians.
  EXPECT_EQ(c["median"]["t1"]["estimate"].get<float>(), quantile({m0, m1}, 0.5));
  EXPECT_EQ(c["median"]["t1"]["median"].get<float>(), quantile(medians, 0.5));
  EXPECT_EQ(c["median"]["t1"]["95"][0].get<float>(), quantile(medians, 0.025));

  // Starts again from the common options, without the JSON, rule and estimates options of the
  // first run.
  args = pairs;
  args.insert(args.end(), {"--json", "product.json", "--combine", "product"});
  const Outcome p = lag(args);  // the summary on out, the JSON in the file
  ASSERT_EQ(p.status, 0) << p.err;
  // The third line is the combined one; at() throws if the file is shorter, where [] would read
  // past the end.
  const Json product = Json::parse(read_lines("product.json").at(2))["combined"];
  EXPECT_EQ(product["rule"], "product");
  EXPECT_EQ(product["assumes"], "one common lag in every event");
  // The product rule has no separate point estimate: it reports the median of the product density
  // as one.
  EXPECT_EQ(product["product"]["t1"]["estimate"], product["product"]["t1"]["median"]);
  EXPECT_NE(p.out.find("events: the product of the events' lag densities"), std::string::npos)
      << p.out;
  EXPECT_NE(p.out.find("this rule assumes that every event measures one common lag"),
            std::string::npos);

  // One pair: the event column holds the pair's name, as the JSON does.
  const Outcome one = lag({"neem/NEEM_GI-3_Na.csv", "neem/NEEM_GI-3_Ca.csv", "--bootstrap", "20",
                           "--intervals", "none", "--estimates", "one.csv", "--json", "-"});
  ASSERT_EQ(one.status, 0) << one.err;
  const std::vector<std::string> rows = read_lines("one.csv");
  ASSERT_EQ(rows.size(), 21u);
  // Row 0 is the header, so row 20 is the last resample and begins with the name and ",20,". The
  // name was not given, so it is taken from the JSON rather than written out here.
  EXPECT_EQ(rows[20].rfind(json_lines(one.out)[0]["name"].get<std::string>() + ",20,", 0), 0u)
      << rows[20];
}

TEST_F(LagCommand, TheSameTimesInWindowsOfOneRecordAreResampledJointly) {
  // A and B the same record: every lag is 0 in every resample only when the blocks are shared.
  std::ofstream("windows.csv") << "name,from,to\nwhole,-300,300\nlate,-100,250\n";
  const std::string na = kNeem + "/NEEM_Holocene_Na.csv";
  // One file on both sides gives both the same times in every window, the condition for joint
  // resampling.
  const Outcome r = lag({na, na, "--windows", "windows.csv", "--bootstrap", "50", "--json", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<Json> lines = json_lines(r.out);
  ASSERT_EQ(lines.size(), 3u);
  for (std::size_t e = 0; e < 2; ++e) {
    EXPECT_EQ(lines[e]["resampling"], "joint");
    for (const char* p : {"t1", "t2", "midpoint"}) {
      const Json& l = lines[e]["lag"][p];
      // With shared blocks both sides of each resample are identical, so the whole interval
      // collapses to zero; independent blocks would spread it.
      EXPECT_EQ(dump(l["95"]), "[0.0,0.0]") << p;
      EXPECT_EQ(l["p_negative"].get<double>(), 0.0) << p;
      // A lag of zero gives neither side the lead.
      EXPECT_EQ(l["precedes"], "neither") << p;
    }
  }
  EXPECT_EQ(lines[1]["a"]["n"], 176);  // the window's points: -100..250 in steps of 2
}

// One file serves as both sides in two windows, so its note could come up four times; it must be
// told once.
TEST_F(LagCommand, EachFilesNotesAreToldOnceOnOneLineAndQuietLeavesThemOut) {
  std::ofstream("windows.csv") << "name,from,to\nwhole,-300,300\nlate,-100,250\n";
  const std::string na = kNeem + "/NEEM_Holocene_Na.csv";
  for (const bool quiet : {false, true}) {
    std::vector<std::string> args = {na, na, "--windows", "windows.csv", "-B", "20", "--json",
                                     "-"};
    if (quiet) args.push_back("--quiet");
    const Outcome r = lag(args);
    ASSERT_EQ(r.status, 0) << r.err;
    int noted = 0;
    std::istringstream err(r.err);
    for (std::string line; std::getline(err, line);)
      if (line.find("read in reverse order") != std::string::npos) {
        ++noted;
        // The line must start with the program and the file, which also proves that the note was
        // not broken over several lines before this point.
        EXPECT_EQ(line.rfind("brelvan: " + na + ": the times of ", 0), 0u) << line;
      }
    EXPECT_EQ(noted, quiet ? 0 : 1) << r.err;
    // The notes stay in the JSON either way.
    const Json first = json_lines(r.out).front();
    EXPECT_NE(dump(first["a"]["warnings"]).find("read in reverse order"), std::string::npos);
  }
}

// Runs the same analysis with and without --age. Neither run gives a seed, so the comparison also
// depends on the default resampling being repeatable.
TEST_F(LagCommand, AgesChangeTheWordingAndThePrecedesFieldsOnly) {
  const Outcome times = lag({"--pairs", "pairs.csv", "--bootstrap", "40", "--json", "-"});
  const Outcome ages = lag({"--pairs", "pairs.csv", "--bootstrap", "40", "--json", "-", "--age"});
  ASSERT_EQ(times.status, 0) << times.err;
  ASSERT_EQ(ages.status, 0) << ages.err;
  std::vector<Json> t = json_lines(times.out), a = json_lines(ages.out);
  ASSERT_EQ(t.size(), a.size());
  int swapped = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    // Event lines carry "lag" and the last line the combined mean. These are references, so the
    // erasures below change t and a themselves.
    Json& lt = t[i].contains("lag") ? t[i]["lag"] : t[i]["combined"]["mean"];
    Json& la = a[i].contains("lag") ? a[i]["lag"] : a[i]["combined"]["mean"];
    for (const char* p : {"t1", "t2", "midpoint"}) {
      const std::string wt = lt[p]["precedes"], wa = la[p]["precedes"];
      if (wt == "neither") {
        EXPECT_EQ(wa, "neither");
      } else {
        // Ages grow into the past, so the same signed lag must name the other side as the earlier
        // one.
        EXPECT_NE(wt, wa);
        ++swapped;
      }
      // With the one field that may differ removed, the rest of the line must match as text.
      lt[p].erase("precedes");
      la[p].erase("precedes");
    }
    EXPECT_EQ(dump(t[i]), dump(a[i]));
  }
  // Guards against an empty success: if every lag were "neither", nothing above would have tested
  // the swap.
  EXPECT_GT(swapped, 0);
  const Outcome summary = lag({"--pairs", "pairs.csv", "--bootstrap", "40", "--age"});
  EXPECT_NE(summary.out.find("'s onset precedes "), std::string::npos) << summary.out;
  EXPECT_NE(summary.out.find("combined over 2 of 2 events"), std::string::npos) << summary.out;
}

TEST_F(LagCommand, OnATerminalEachEventDrawsBothBootstrapsOnOneProgressLine) {
  const std::string nile = std::string(BRELVAN_SOURCE_DIR) + "/tests/data/nile.txt";
  std::ofstream("windows.csv") << "name,from,to\nwhole,1800,2000\nlate,1880,2000\n";
  const std::vector<std::string> args = {nile, nile, "--windows", "windows.csv", "--bootstrap",
                                         "1500"};
  // The last argument makes err count as a terminal, which turns on the progress line.
  const Outcome r = testing::run_command(run_lag, args, true);
  ASSERT_EQ(r.status, 0) << r.err;
  // Both sides of an event are counted on the event's single line, hence 2 bootstraps of 1500
  // resamples for each name.
  testing::expect_progress_lines(r.err, {"whole", "late"}, 2, 1500);
  EXPECT_EQ(lag(args).err.find('\r'), std::string::npos) << "progress off a terminal";
}

// Runs the posterior estimator without a bootstrap and with a small one. Equal lags in both show
// that they come from the posteriors and owe nothing to the resamples.
TEST_F(LagCommand, ThePosteriorLagsNeedNoBootstrapAndSayTheirMethod) {
  const Outcome none = lag({"--pairs", "pairs.csv", "--estimator", "posterior", "--bootstrap",
                            "0", "--json", "-", "--combine", "median"});
  // The calibrated intervals have no part in the posterior lags: left out for speed.
  const Outcome some = lag({"--pairs", "pairs.csv", "--estimator", "posterior", "--bootstrap",
                            "20", "--intervals", "none", "--json", "-", "--combine", "median"});
  ASSERT_EQ(none.status, 0) << none.err;
  ASSERT_EQ(some.status, 0) << some.err;
  const std::vector<Json> a = json_lines(none.out), b = json_lines(some.out);
  ASSERT_EQ(a.size(), 3u);
  ASSERT_EQ(b.size(), 3u);
  for (int e = 0; e < 2; ++e) {
    EXPECT_EQ(a[e]["resampling"], "none");
    EXPECT_NE(b[e]["resampling"], "none");
    EXPECT_EQ(a[e]["lag_method"], "posterior-fixed-tau-shared-noise");
    const Json& noise = a[e]["lag_noise"];
    EXPECT_GE(noise["cross_correlation"].get<double>(), -1.0);
    EXPECT_LE(noise["cross_correlation"].get<double>(), 1.0);
    EXPECT_GE(noise["tau"]["a"].get<double>(), 0.0);
    for (const char* k : {"t1", "t2", "midpoint"}) EXPECT_GE(noise["spread_kept"][k].get<double>(), 0.0);
    // With --bootstrap 0 a side has a null here, not an object of empty results.
    EXPECT_TRUE(a[e]["b"]["bootstrap"].is_null());
    // The bootstrap changes nothing of the posterior lags, the combined median's draws included.
    EXPECT_EQ(dump(a[e]["lag"]), dump(b[e]["lag"]));
    // As the estimate of a posterior lag, its median is reported.
    EXPECT_EQ(a[e]["lag"]["t1"]["estimate"], a[e]["lag"]["t1"]["median"]);
  }
  EXPECT_EQ(a[2]["combined"]["lag_method"], "posterior-median");
  // The number of draws is independent of --bootstrap: it holds here with 0 resamples.
  EXPECT_EQ(a[2]["combined"]["draws"], 100000);
  EXPECT_EQ(dump(a[2]), dump(b[2]));
  // The summary names the method and the cross-correlation in the heading of the lags.
  const Outcome text = lag({"--pairs", "pairs.csv", "--estimator", "posterior", "--bootstrap",
                            "0"});
  EXPECT_NE(text.out.find("lags B - A (posterior-fixed-tau-shared-noise: the two posteriors with "
                          "tau fixed at "),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("their noise cross-correlation "), std::string::npos);
  // Least squares keeps its layout: no lag_method.
  const Outcome lsq =
      lag({"--pairs", "pairs.csv", "--bootstrap", "20", "--intervals", "none", "--json", "-"});
  // Covers the combined line as well as the events. The run names no estimator, so this is the
  // default layout.
  for (const Json& j : json_lines(lsq.out)) {
    EXPECT_FALSE(j.contains("lag_method"));
    EXPECT_FALSE(j.contains("lag_noise"));
  }
}

// The first part covers requests refused before any analysis, the second a table in which one
// event fails and the other is still reported.
TEST_F(LagCommand, BadRequestsAreRefusedByNameAndAFailedEventLeavesTheOthers) {
  struct Case {
    std::vector<std::string> args;
    // Text that err must contain, so that the message points at the option or file at fault.
    const char* named;
  };
  const std::string na = kNeem + "/NEEM_Holocene_Na.csv";
  const Case cases[] = {
      {{na}, "two series"},
      {{na, na, "--pairs", "pairs.csv"}, "--pairs"},
      {{"--pairs", "pairs.csv", "--windows", "pairs.csv"}, "--pairs"},
      {{na, na, "--bootstrap", "0"}, "--bootstrap"},
      {{na, na, "--plot", "lags.txt"}, "--plot"},
      {{na, na, "--names", "Na"}, "--names"},
      {{na, na, "--size", "1,1"}, "--size"},
      {{"--pairs", "no-such.csv"}, "no-such.csv"},
      {{"--pairs", "pairs.csv", "--combine", "mode"}, "--combine"},
      {{"--pairs", "pairs.csv", "--estimates", "."}, "--estimates"},
      {{na, na, "--estimator", "mle"}, "'mle' is neither lsq nor posterior"},
      {{na, na, "--estimator", "posterior", "--bootstrap", "0", "--estimates", "e.csv"},
       "--estimates"},
  };
  for (const Case& c : cases) {
    const Outcome r = lag(c.args);
    EXPECT_EQ(r.status, 2) << c.named;
    EXPECT_NE(r.err.find(c.named), std::string::npos) << c.named << ": " << r.err;
    // Nothing on out shows that the refusal came before any result was written.
    EXPECT_TRUE(r.out.empty()) << c.named;
  }
  std::ofstream("bad.csv") << "name,a,b\nlost,neem/none.csv,neem/NEEM_GI-3_Ca.csv\n"
                              "GI-3,neem/NEEM_GI-3_Na.csv,neem/NEEM_GI-3_Ca.csv\n";
  const Outcome r = lag({"--pairs", "bad.csv", "--bootstrap", "20", "--json", "-"});
  // The status is 2 here too, but unlike the refusals above there are results on out.
  EXPECT_EQ(r.status, 2);
  const std::vector<Json> lines = json_lines(r.out);
  ASSERT_EQ(lines.size(), 3u);
  // The failed event keeps its place in the output, with an error in place of its lags.
  EXPECT_NE(lines[0]["error"].get<std::string>().find("none.csv"), std::string::npos);
  EXPECT_EQ(lines[1]["resampling"], "independent");
  // The combination counts just the event that succeeded, not the two in the table.
  EXPECT_EQ(lines[2]["combined"]["events"], 1);
}

TEST_F(LagCommand, TheFigureNamesTheProxiesFromTheFilesOrAsToldAndTheUnit) {
  // The figure needs gnuplot; a nonzero status from the shell means it cannot be run, and the test
  // is skipped rather than failed.
  if (std::system("gnuplot --version > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "gnuplot is not installed (CI installs it)";
  const std::string na = kNeem + "/NEEM_Holocene_Na.csv", ca = kNeem + "/NEEM_Holocene_Ca.csv";
  Outcome r = lag({na, ca, "--bootstrap", "20", "--intervals", "none", "--unit", "yr", "--plot",
                   "lags.svg", "--json", "r.json"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string svg = testing::read_file("lags.svg");
  // The angle brackets tie the match to the whole text of an SVG element. The proxies are taken
  // from the ends of the file names, NEEM_Holocene_Na.csv giving Na, and B is named first.
  EXPECT_NE(svg.find(">Ca minus Na<"), std::string::npos);              // the title
  EXPECT_NE(svg.find(">lag of t₁, Ca minus Na (yr)<"), std::string::npos);  // the axis
  // The series were given by absolute path, and no part of the source directory may reach the
  // figure.
  EXPECT_EQ(svg.find(BRELVAN_SOURCE_DIR), std::string::npos);
  // --names lists A before B, while the figure reads B minus A, so calcium comes first below.
  r = lag({na, ca, "--bootstrap", "20", "--intervals", "none", "--names", "sodium,calcium",
           "--age", "--plot", "named.svg", "--json", "r.json"});
  ASSERT_EQ(r.status, 0) << r.err;
  svg = testing::read_file("named.svg");
  // Without --unit, --age puts "ages" in the place of the unit.
  EXPECT_NE(svg.find(">lag of t₁, calcium minus sodium (ages)<"), std::string::npos);
}

}  // namespace
}  // namespace brelvan::script
