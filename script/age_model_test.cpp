/*
 * Runs whole fit and lag commands in process on an age model, which is either an ensemble file
 * given to --ages or members drawn from a column of age errors. Small helpers build the argument
 * lists and write the input files; a test appends its own options, then reads back the captured
 * streams and the files the command left. Input and output names are mostly relative while results
 * are read from dir_, so these tests depend on the fixture's directory being the working
 * directory. Numbers that appear in two outputs are compared exactly, whereas the effect of the
 * ages is checked by bounds on interval widths. The last test calls the memory check directly,
 * without a command.
 */
#include "script/age_model.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/error.h"
#include "engine/engine.h"
#include "results/json.h"
#include "script/command_run_test.h"
#include "script/lag_command.h"
#include "script/limits.h"
#include "tests/support/tempdir.h"

namespace brelvan::script {
namespace {

using results::Json;
using testing::fit;
using testing::Outcome;
using testing::read_file;
using testing::read_lines;

const std::string kKurupa = std::string(BRELVAN_SOURCE_DIR) + "/examples/kurupa/";
const std::string kProxy = kKurupa + "kurupa-rabd.csv";
const std::string kEnsemble = kKurupa + "KurupaChronEnsemble.csv";
// Two proxies of one synthetic core changing at the same depth, and its 100-member age model.
const std::string kCore = std::string(BRELVAN_SOURCE_DIR) + "/tests/data/synthetic-core/";

Outcome lag(const std::vector<std::string>& args, bool terminal = false) {
  return testing::run_command(run_lag, args, terminal);
}

// Two cores' options with 200 resamples for the 100 members, and more appended at the end. The
// order matters: the thread count sits at index 9, where the lag test overwrites it.
std::vector<std::string> core_lag(std::vector<std::string> more) {
  std::vector<std::string> args = {kCore + "a.csv", kCore + "b.csv", "--ages",
                                   kCore + "ensemble.csv", "--bootstrap", "200", "--intervals",
                                   "none", "--threads", "4"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Takes a [low, high] pair as the JSON writes it; both ends must be numbers, since an end without
// a finite value is null there.
double width(const Json& pair) { return pair[1].get<double>() - pair[0].get<double>(); }

// A counted ice core: two proxies on their own samples of one counted age scale (A every 20
// years from 10000, B every 25 from 10010), both warming at 12800..13000, the maximum counting
// error 4 % of the age in column mce.
void write_counted_pair() {
  // The start and step give 300 rows for A, ending at 15980, and 240 for B, ending at 15985, so
  // the two files share their range but few of their ages.
  for (const auto& [name, step, start] : {std::tuple{"ice-a.csv", 20.0, 10000.0},
                                          std::tuple{"ice-b.csv", 25.0, 10010.0}}) {
    std::ofstream f(name);
    f << "age,v,mce\n";
    for (int i = 0; i * step + start < 16000.0; ++i) {
      const double age = start + step * i;
      // The level climbs linearly from 0 to 5, for example 2.5 at 12900, so the true onset is
      // 12800 in both files.
      const double level = age < 12800 ? 0.0 : age > 13000 ? 5.0 : 5.0 * (age - 12800) / 200;
      // The wiggle stays within 0.8 of the level, and step in its phase keeps the two files from
      // carrying the same one. The mce cell at 12800 is 512.
      f << age << ',' << level + 0.8 * std::sin(1.3 * i + step) * std::cos(0.7 * i) << ','
        << 0.04 * age << '\n';
    }
  }
}

class AgesOption : public testing::InTempDir {};

// The Kurupa Lake proxy on its 1000-member age model, in a 1000-year window of age.
std::vector<std::string> kurupa(std::vector<std::string> more) {
  // 1000 resamples are the fewest this ensemble accepts, one for each of its 1000 members; the
  // refusal test below shows 999 turned down.
  std::vector<std::string> args = {kProxy,      "--ages", kEnsemble,  "--interval", "1500",
                                   "2500",      "--t1",   "1600",     "2200",       "--t2",
                                   "1700",      "2400",   "--bootstrap", "1000",    "--threads",
                                   "4",         "--intervals", "none"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST_F(AgesOption, TheKurupaEnsembleGivesThreeIntervalsInTheSummaryTheJsonAndTheEstimates) {
  const Outcome s = fit(kurupa({"--estimates", "est.csv", "--plot", "fig.png"}));
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_NE(s.out.find("age model " + kEnsemble + ": 1000 members used, 0 left out"),
            std::string::npos)
      << s.out;
  // The rows are looked for only after the age block's own heading, because the main summary may
  // hold rows that start alike. If the heading is absent, find starts from npos and fails too.
  for (const char* row : {"\nt1 ", "\nt2 ", "\ndur", "\nmid"})
    EXPECT_NE(s.out.find(row, s.out.find("total 97.5 %")), std::string::npos) << row;
  const std::string png = read_file(dir_ / "fig.png");
  // A PNG file begins with the byte 0x89 and the letters PNG. The hex escape ends at P, which is
  // not a hexadecimal digit.
  EXPECT_EQ(png.substr(0, 4), "\x89PNG");

  // A second run is needed because standard output carries either the summary or, with --json -,
  // the JSON.
  const Outcome j = fit(kurupa({"--json", "-"}));
  ASSERT_EQ(j.status, 0) << j.err;
  const Json a = Json::parse(j.out)["age_model"];
  EXPECT_EQ(a["members_used"], 1000);
  EXPECT_EQ(a["members_left_out"]["not_monotonic"], 0);
  EXPECT_EQ(a["resamples"], 1000);
  EXPECT_EQ(a["fit_method"], "bootstrap-percentile");
  for (const char* kind : {"fit", "ages", "total"})
    for (const char* p : {"t1", "t2", "duration", "midpoint"}) {
      const Json& v = a[kind][p];
      // An assertion rather than an expectation: the next line converts both ends to numbers,
      // which a missing or null interval would not survive.
      ASSERT_TRUE(v.is_array() && v.size() == 2 && v[0].is_number()) << kind << ' ' << p;
      EXPECT_LE(v[0].get<double>(), v[1].get<double>()) << kind << ' ' << p;
    }
  // The ages shift the onset by centuries: the total interval is wider than the fit's alone.
  const auto width = [&](const char* kind) {
    return a[kind]["t1"][1].get<double>() - a[kind]["t1"][0].get<double>();
  };
  EXPECT_GT(width("total"), width("fit"));

  // The estimates are the pooled resamples, and the total interval their percentiles.
  const std::vector<std::string> lines = read_lines(dir_ / "est.csv");
  ASSERT_EQ(lines.size(), 1001u);
  std::vector<float> t1;
  // Row 0 is the header. strtof stops at the first comma, so each row gives its first column, t1.
  for (std::size_t i = 1; i < lines.size(); ++i) t1.push_back(std::strtof(lines[i].c_str(), nullptr));
  std::sort(t1.begin(), t1.end());
  // Both sides are floats compared for equality, so this also checks that neither the CSV nor the
  // JSON loses digits of a value on the way through text.
  EXPECT_EQ(a["total"]["t1"][0].get<float>(), engine::percentile(t1.data(), 1000, 0.025));
  EXPECT_EQ(a["total"]["t1"][1].get<float>(), engine::percentile(t1.data(), 1000, 0.975));
}

// The first `members` members of the Kurupa ensemble, into path.
void first_members(const std::string& path, int members) {
  std::ifstream in(kEnsemble);
  std::ofstream out(path);
  for (std::string line; std::getline(in, line);) {
    std::size_t at = 0;
    // Column 0 is not a member, so members + 1 commas are passed: with 2 members, "d,m1,m2,m3" is
    // cut at its third comma to "d,m1,m2". A row with fewer columns leaves at at npos and is kept
    // whole; without the npos test, at + 1 would wrap to 0 and the search would begin again at the
    // start of the line.
    for (int k = 0; k <= members && at != std::string::npos; ++k) at = line.find(',', at + 1);
    out << line.substr(0, at) << '\n';
  }
}

TEST_F(AgesOption, WindowsAreInAgeAndTheTableCarriesEachWindowsThreeIntervals) {
  first_members("ens20.csv", 20);
  // The stream is a temporary, so the file is closed and complete at the end of this statement,
  // before the command reads it.
  std::ofstream("w.csv") << "name,from,to\nearly,500,1500\nmid,1500,2500\n";
  const Outcome r = fit({kProxy, "--ages", "ens20.csv", "--windows", "w.csv", "--table", "t.csv",
                         "--bootstrap", "60", "--intervals", "none", "--json", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = read_lines(dir_ / "t.csv");
  ASSERT_EQ(lines.size(), 3u);
  std::vector<std::string> header;
  std::stringstream h(lines[0]);
  for (std::string cell; std::getline(h, cell, ',');) header.push_back(cell);
  // 21 columns come without an age model: name, nreg, six parameters with three cells each, and
  // intervals. The age model adds 4 parameters x 3 kinds x 2 ends = 24, at indices 21 to 44.
  ASSERT_EQ(header.size(), 21u + 24u);
  EXPECT_EQ(header[21], "t1_fit_low");
  EXPECT_EQ(header[44], "midpoint_total_high");
  // The JSON has one object per line in the order of the windows table, so the line read in step w
  // belongs to table row w.
  std::istringstream json(r.out);
  for (std::size_t w = 1; w < lines.size(); ++w) {
    std::string text;
    std::getline(json, text);
    const Json j = Json::parse(text);
    std::vector<std::string> row;
    std::stringstream cells(lines[w]);
    for (std::string cell; std::getline(cells, cell, ',');) row.push_back(cell);
    // Splitting with getline drops an empty last cell, so equal counts also require the final
    // interval end to be filled in.
    ASSERT_EQ(row.size(), header.size()) << lines[w];
    EXPECT_EQ(row[0], j["name"]);
    EXPECT_EQ(j["age_model"]["members_used"], 20);
    // Each window's onset lies in its window of age, and the table has the JSON's intervals.
    const float t1 = j["fit"]["t1"].get<float>();
    EXPECT_GE(t1, w == 1 ? 500.0f : 1500.0f);
    EXPECT_LE(t1, w == 1 ? 1500.0f : 2500.0f);
    // t1 takes six cells from index 21: fit at 21 and 22, ages at 23 and 24, total at 25 and 26.
    // Index 44 is the upper end of the midpoint's total, the last cell.
    EXPECT_EQ(std::strtof(row[25].c_str(), nullptr), j["age_model"]["total"]["t1"][0].get<float>());
    EXPECT_EQ(std::strtof(row[44].c_str(), nullptr),
              j["age_model"]["total"]["midpoint"][1].get<float>());
  }
}

TEST_F(AgesOption, WhatTheEnsembleCannotServeIsRefusedByNameWithStatusTwo) {
  std::ofstream("deep.csv") << "depth,v\n10,1\n20,2\n30,3\n40,4\n700,5\n";
  // The first row is all numbers, so this ensemble has no header to be read.
  std::ofstream("bad.csv") << "0,1\n1,2\n";
  struct Case {
    std::vector<std::string> args;
    const char* said;
  };
  // The refusals come from different stages: a zero bootstrap or the posterior estimator is turned
  // down from the options alone, missing.csv and bad.csv when the ensemble is read, and deep.csv
  // only once the series' depths are held against it. Each case must therefore pass every check
  // before its own.
  const Case cases[] = {
      {{kProxy, "--ages", kEnsemble, "--bootstrap", "0"}, "--ages: the members share"},
      {{kProxy, "--ages", kEnsemble, "--estimator", "posterior"}, "--ages: the members' resamples"},
      {{kProxy, "--ages", kEnsemble, "--bootstrap", "999"},
       "999 resamples are fewer than the 1000 members"},
      {{kProxy, "--ages", "missing.csv"}, "--ages: missing.csv: the age ensemble cannot be read"},
      {{kProxy, "--ages", "bad.csv"}, "needs a header"},
      {{"deep.csv", "--ages", kEnsemble}, "deep.csv: the depth 700 lies outside the age "
                                          "ensemble's depths 0 to 593.5"},
      {{kProxy, "--age-error", "2", "--age-error-mce", "2"}, "--age-error: give the errors"},
      {{kProxy, "--ages", kEnsemble, "--age-error", "2"}, "--ages: an ensemble file and a column"},
      {{kProxy, "--members", "10"}, "--members: the members are drawn from a column"},
      {{kProxy, "--age-error", "2", "--members", "0"}, "--members: '0' is not a whole number"},
      {{kProxy, "--age-error", "2", "--members", "100", "--bootstrap", "50"},
       "--bootstrap: 50 resamples are fewer than the 100 members"},
      {{kProxy, "--ages", kEnsemble, "--spectrum", "s.csv"},
       "--spectrum: every age scale has residuals of its own"},
  };
  for (const Case& c : cases) {
    const Outcome r = fit(c.args);
    EXPECT_EQ(r.status, 2) << c.said;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
  }
}

TEST_F(AgesOption, ACountingErrorColumnDrawsMembersWhoseSpreadFollowsItAndTheJsonSaysHow) {
  // A warming at 12800 to 13000 on a counted scale whose maximum counting error is 4 % of the
  // age: the onset's age spread is about 2 x 256 years, far beyond the fit's own.
  std::ofstream f("ice.csv");
  f << "age,d18o,mce\n";
  for (int i = 0; i < 300; ++i) {
    const double age = 10000.0 + 20.0 * i;
    const double level = age < 12800 ? 0.0 : age > 13000 ? 5.0 : 5.0 * (age - 12800) / 200;
    f << age << ',' << -40.0 + level + 0.8 * std::sin(1.3 * i) * std::cos(0.7 * i) << ','
      << 0.04 * age << '\n';
  }
  // The stream stays in scope for the whole test, so without this close the last rows could still
  // be in its buffer when the command reads the file.
  f.close();
  // Both runs differ in the option alone, so a difference between them comes from how the mce
  // column is read.
  const auto run = [](const char* option) {
    return fit({"ice.csv", "--columns", "age,d18o", option, "mce", "--members", "200",
                "--bootstrap", "400", "--intervals", "none", "--t1", "11500", "14000", "--t2",
                "11500", "14500", "--json", "-"});
  };
  const Outcome mce = run("--age-error-mce");
  ASSERT_EQ(mce.status, 0) << mce.err;
  const Json a = Json::parse(mce.out)["age_model"];
  EXPECT_TRUE(a["file"].is_null());
  EXPECT_EQ(a["age_error"]["read_as"], "maximum counting error (2 sigma)");
  EXPECT_EQ(a["members_used"], 200);
  // For a normal spread half the 95 % interval is 1.96 sigma. With sigma 0.02 x 12800 = 256 years
  // that is about 502, and the check below allows about 100 either way.
  const auto half_width = [](const Json& j, const char* kind) {
    return 0.5 * (j[kind]["t1"][1].get<double>() - j[kind]["t1"][0].get<double>());
  };
  // 1.96 sigma of the counting error at the onset, within the 200 members' sampling error of
  // their percentiles (about 7 %) twice over and the fits' own spread.
  EXPECT_NEAR(half_width(a, "ages"), 1.96 * 0.02 * 12800, 0.2 * 1.96 * 0.02 * 12800);
  // Keeps the comparison above meaningful: the ages, not the fit's noise, must account for nearly
  // all the spread.
  EXPECT_LT(half_width(a, "fit"), 0.3 * half_width(a, "ages"));
  // Read as 1 sigma the same column gives twice the spread.
  const Outcome sigma = run("--age-error");
  ASSERT_EQ(sigma.status, 0) << sigma.err;
  const Json b = Json::parse(sigma.out)["age_model"];
  // The command halves the column only for --age-error-mce, so at 12800 years the sigma is 256 in
  // one run and 512 in the other.
  EXPECT_NEAR(half_width(b, "ages") / half_width(a, "ages"), 2.0, 0.25);
}

TEST_F(AgesOption, TheLagOfTwoProxiesOfOneCoreHasAnAgesIntervalFarNarrowerThanEachOnsets) {
  // JSON and estimates come from one run, so the lags in the file are the very ones behind the
  // intervals compared with them below.
  const Outcome j = lag(core_lag({"--json", "-", "--estimates", "lags.csv"}));
  ASSERT_EQ(j.status, 0) << j.err;
  const Json e = Json::parse(j.out);
  const Json& m = e["age_model"];
  EXPECT_EQ(m["file"], kCore + "ensemble.csv");
  EXPECT_EQ(m["members_used"], 100);
  EXPECT_EQ(m["resamples"], 200);
  EXPECT_EQ(m["fit_method"], "bootstrap-percentile");
  // The members move each onset by hundreds of years and the lag by a few: the two depths'
  // ages differ on a member only by the few centimetres between them.
  for (const char* side : {"a", "b"}) {
    ASSERT_TRUE(e[side].contains("age_model")) << side;
    EXPECT_GT(width(e[side]["age_model"]["ages"]["t1"]), 200.0) << side;
    EXPECT_LT(width(m["ages"]["t1"]["95"]), 0.2 * width(e[side]["age_model"]["ages"]["t1"]));
  }
  // fit is the median scale's lag as without an age model; total is wider than it.
  EXPECT_EQ(m["fit"]["t1"]["95"], e["lag"]["t1"]["95"]);
  EXPECT_GE(width(m["total"]["t1"]["95"]), width(m["fit"]["t1"]["95"]));
  EXPECT_GE(width(m["total"]["t1"]["95"]), width(m["total"]["t1"]["90"]));
  // --estimates holds the pooled resampled lags, whose percentiles the total interval is.
  const std::vector<std::string> rows = read_lines(dir_ / "lags.csv");
  ASSERT_EQ(rows.size(), 201u);
  std::vector<float> d;
  // The text after the second comma is the third column, the lag; strtof ignores whatever follows
  // the number.
  for (std::size_t i = 1; i < rows.size(); ++i)
    d.push_back(std::strtof(rows[i].substr(rows[i].find(',', rows[i].find(',') + 1) + 1).c_str(),
                            nullptr));
  std::sort(d.begin(), d.end());
  EXPECT_EQ(d.front() <= m["total"]["t1"]["95"][0].get<float>(), true);
  EXPECT_EQ(engine::percentile(d.data(), 200, 0.025), m["total"]["t1"]["95"][0].get<float>());

  // The same bits on one thread, and the summary says it all.
  std::vector<std::string> one = core_lag({"--json", "-"});
  // Replaces the 4 of --threads. The whole JSON text is then compared, so the way resamples are
  // shared among threads must not change a single digit.
  one[9] = "1";
  const Outcome o = lag(one);
  EXPECT_EQ(o.out, j.out);
  const Outcome s = lag(core_lag({}));
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_NE(s.out.find("age model " + kCore + "ensemble.csv: 100 members used"),
            std::string::npos)
      << s.out;
  EXPECT_NE(s.out.find("  t1        fit 95 % ["), std::string::npos) << s.out;
  EXPECT_NE(s.out.find("  t1 itself (95 %): A ages ["), std::string::npos) << s.out;
}

TEST_F(AgesOption, TheLagFigureShadesTheFitIntervalInsideTheTotalOfTheJson) {
  // A plotting program that keeps the figure's data and makes an empty-looking figure, so that
  // the rows drawn can be read back.
  {
    // The inner block closes the script before it is run; an open buffer could leave it
    // incomplete.
    std::ofstream script("record.sh");
    // The three data files are copied to dir_ by its full path, so the script works from whichever
    // directory it is started in. The quotes keep a path with blanks in one piece.
    script << "#!/bin/sh\ncp shades.dat fits.dat events.dat '" << dir_.string()
           << "/'\necho figure > figure.png\n";
  }
  std::filesystem::permissions("record.sh", std::filesystem::perms::owner_all);
  const char* before = std::getenv("BRELVAN_GNUPLOT");
  // Copied at once, because the text getenv points to may change with the next setenv. Afterwards
  // before serves only to tell whether the variable was set.
  const std::string kept = before ? before : "";
  setenv("BRELVAN_GNUPLOT", "./record.sh", 1);
  const Outcome r = lag(core_lag({"--json", "-", "--plot", "lags.png"}));
  // Restored ahead of the first assertion, which would leave the test on failure and hand the
  // recording script to later tests in the same process.
  if (before)
    setenv("BRELVAN_GNUPLOT", kept.c_str(), 1);
  else
    unsetenv("BRELVAN_GNUPLOT");
  ASSERT_EQ(r.status, 0) << r.err;
  const Json m = Json::parse(r.out)["age_model"];
  // One row (y = 1) each: the total 0.6 high, the fit 0.3 high, the estimate the median scale's.
  const auto row = [](const std::string& file) {
    std::istringstream in(read_file(file));
    std::vector<float> v;
    for (float f; in >> f;) v.push_back(f);
    return v;
  };
  // The local fit hides the helper function of that name for the rest of this test.
  const std::vector<float> total = row("shades.dat"), fit = row("fits.dat"),
                           point = row("events.dat");
  ASSERT_EQ(total.size(), 6u);
  ASSERT_EQ(fit.size(), 6u);
  ASSERT_EQ(point.size(), 4u);
  // In a shade's row, fields 2 and 3 are the ends of the interval and 4 and 5 those of its height.
  // The figure draws the 90 % intervals, not the 95 % ones.
  EXPECT_EQ(total[2], m["total"]["t1"]["90"][0].get<float>());
  EXPECT_EQ(total[3], m["total"]["t1"]["90"][1].get<float>());
  EXPECT_EQ(fit[2], m["fit"]["t1"]["90"][0].get<float>());
  EXPECT_EQ(fit[3], m["fit"]["t1"]["90"][1].get<float>());
  EXPECT_LT(fit[5] - fit[4], total[5] - total[4]);
  EXPECT_EQ(point[0], Json::parse(r.out)["lag"]["t1"]["estimate"].get<float>());
}

TEST_F(AgesOption, ACountingErrorSharedByTwoProxiesOfOneCoreLeavesTheirLagNarrow) {
  write_counted_pair();
  const Outcome r = lag({"ice-a.csv", "ice-b.csv", "--columns", "age,v", "--age-error-mce", "mce",
                         "--members", "100", "--bootstrap", "200", "--intervals", "none", "--t1",
                         "11500", "14000", "--t2", "11500", "14500", "--json", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json e = Json::parse(r.out);
  const Json& m = e["age_model"];
  EXPECT_TRUE(m["file"].is_null());
  EXPECT_EQ(m["age_error"]["read_as"], "maximum counting error (2 sigma)");
  EXPECT_EQ(m["members_used"], 100);
  // 2 sigma of 4 % at 12800 years each side of the onset; the lag over a few samples.
  EXPECT_GT(width(e["a"]["age_model"]["ages"]["t1"]), 600.0);
  // Each onset's interval is near 2 x 1.96 x 256 = 1003 years, which leaves the lag about 100.
  // Errors drawn separately for the two files would add up instead, giving the lag about 1.4 times
  // the spread of one onset.
  EXPECT_LT(width(m["ages"]["t1"]["95"]), 0.1 * width(e["a"]["age_model"]["ages"]["t1"]));
}

TEST_F(AgesOption, LagsRefuseWhatTheAgeModelCannotServeByName) {
  write_counted_pair();
  struct Case {
    std::vector<std::string> args;
    const char* said;
  };
  // The limits are met closely: 99 resamples against 100 members, and a depth of 300.2 against an
  // ensemble ending at 300. The last case names the ensemble as the JSON target, which must be
  // refused before the input is overwritten.
  const Case cases[] = {
      {core_lag({"--estimator", "posterior"}), "--ages: the members' lags are pooled"},
      {{kCore + "a.csv", kCore + "b.csv", "--ages", kCore + "ensemble.csv", "--bootstrap", "99"},
       "99 resamples are fewer than the 100 members"},
      {{"ice-a.csv", "ice-b.csv", "--columns", "age,v", "--age-error", "mce", "--members", "300",
        "--bootstrap", "200"},
       "--bootstrap: 200 resamples are fewer than the 300 members"},
      {{kCore + "a.csv", kCore + "b.csv", "--members", "10"}, "--members: the members are drawn"},
      {{kCore + "a.csv", kProxy, "--ages", kCore + "ensemble.csv", "--bootstrap", "200"},
       "kurupa-rabd.csv: the depth 300.2 lies outside the age ensemble's depths 0 to 300"},
      {core_lag({"--json", kCore + "ensemble.csv"}), "the age model"},
  };
  for (const Case& c : cases) {
    const Outcome r = lag(c.args);
    EXPECT_EQ(r.status, 2) << c.said;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
  }
}

TEST_F(AgesOption, WindowsOfACountedCoreDrawTheirMembersOnceAndCarryTheThreeIntervals) {
  write_counted_pair();
  // Only the first window contains the ramp; the second lies wholly on the upper level and is
  // there for its members and its row.
  std::ofstream("w.csv") << "name,from,to\nwarming,11500,14500\nlate,13500,16000\n";
  const Outcome r = fit({"ice-a.csv", "--columns", "age,v", "--age-error-mce", "mce", "--members",
                         "50", "--bootstrap", "100", "--intervals", "none", "--windows", "w.csv",
                         "--table", "t.csv", "--json", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = read_lines(dir_ / "t.csv");
  ASSERT_EQ(lines.size(), 3u);
  // The commas on both sides make this match a whole column name, not part of a longer one.
  EXPECT_NE(lines[0].find(",t1_fit_low,"), std::string::npos);
  std::istringstream json(r.out);
  for (std::string text; std::getline(json, text);) {
    const Json j = Json::parse(text);
    EXPECT_EQ(j["age_model"]["members_used"], 50) << j["name"];
    EXPECT_EQ(j["age_model"]["age_error"]["column"], "mce");
  }
  // A window is the series' own analysis in age: the warming's onset near 12800.
  const Json first = Json::parse(r.out.substr(0, r.out.find('\n')));
  // The middle of the data's ramp is 12900 and its foot 12800, so the tolerance of 150 years
  // judges the fit on the median scale, well inside the spread the ages add.
  EXPECT_NEAR(first["fit"]["t1"].get<double>(), 12800.0, 150.0);
  EXPECT_GT(width(first["age_model"]["ages"]["t1"]), 600.0);
}

TEST_F(AgesOption, OnATerminalTheMembersDrawTheirProgressBeforeTheResamples) {
  first_members("ens20.csv", 20);
  // The fit helper has no argument for a terminal, and progress is drawn only on one, so the
  // command is run directly with the flag set.
  const Outcome r = testing::run_command(
      run_fit, {kProxy, "--ages", "ens20.csv", "--bootstrap", "40", "--intervals", "none"}, true);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::size_t members = r.err.find("age members' fits and resamples done 40 of 40");
  ASSERT_NE(members, std::string::npos) << r.err;
  EXPECT_NE(r.err.find("resamples done 40 of 40", members + 20), std::string::npos) << r.err;
  const Outcome l = lag(core_lag({}), true);
  ASSERT_EQ(l.status, 0) << l.err;
  EXPECT_NE(l.err.find("age members' fits and resamples done 200 of 200"), std::string::npos);
}

// Needs no fixture, as the check works from counts alone and reads no file; core.csv is only a
// label for the message.
TEST(MembersMemory, AnAgeModelTooLargeForMemoryIsRefusedNamingItsMembers) {
  engine::BootstrapRequest boot;
  boot.B = 1000;
  try {
    // The counts are samples, depths of the ensemble and members, in that order. 100000 x 1000000
    // is 10^11 ages, or 400 GB at four bytes each.
    check_members_memory("core.csv", 100000, 100000, 1000000, boot);
    ADD_FAILURE() << "a million members of 10^5 samples were taken";
  } catch (const FatalError& e) {
    // The match ends at "about", which leaves the amount of memory free to change with the
    // estimate.
    EXPECT_NE(std::string(e.what()).find("core.csv: the 1000000 members of the age model need "
                                         "about"),
              std::string::npos)
        << e.what();
  }
  // The other side of the limit: an ensemble of ordinary size, 1000 members on 84 depths, must not
  // be refused.
  EXPECT_NO_THROW(check_members_memory("core.csv", 300, 84, 1000, boot));
}

}  // namespace
}  // namespace brelvan::script
