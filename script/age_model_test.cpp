#include "script/age_model.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "results/json.h"
#include "script/command_run_test.h"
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

class AgesOption : public testing::InTempDir {};

// The Kurupa Lake proxy on its 1000-member age model, in a 1000-year window of age.
std::vector<std::string> kurupa(std::vector<std::string> more) {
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
  for (const char* row : {"\nt1 ", "\nt2 ", "\ndur", "\nmid"})
    EXPECT_NE(s.out.find(row, s.out.find("total 97.5 %")), std::string::npos) << row;
  const std::string png = read_file(dir_ / "fig.png");
  EXPECT_EQ(png.substr(0, 4), "\x89PNG");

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
  for (std::size_t i = 1; i < lines.size(); ++i) t1.push_back(std::strtof(lines[i].c_str(), nullptr));
  std::sort(t1.begin(), t1.end());
  EXPECT_EQ(a["total"]["t1"][0].get<float>(), engine::percentile(t1.data(), 1000, 0.025));
  EXPECT_EQ(a["total"]["t1"][1].get<float>(), engine::percentile(t1.data(), 1000, 0.975));
}

// The first `members` members of the Kurupa ensemble, into path.
void first_members(const std::string& path, int members) {
  std::ifstream in(kEnsemble);
  std::ofstream out(path);
  for (std::string line; std::getline(in, line);) {
    std::size_t at = 0;
    for (int k = 0; k <= members && at != std::string::npos; ++k) at = line.find(',', at + 1);
    out << line.substr(0, at) << '\n';
  }
}

TEST_F(AgesOption, WindowsAreInAgeAndTheTableCarriesEachWindowsThreeIntervals) {
  first_members("ens20.csv", 20);
  std::ofstream("w.csv") << "name,from,to\nearly,500,1500\nmid,1500,2500\n";
  const Outcome r = fit({kProxy, "--ages", "ens20.csv", "--windows", "w.csv", "--table", "t.csv",
                         "--bootstrap", "60", "--intervals", "none", "--json", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = read_lines(dir_ / "t.csv");
  ASSERT_EQ(lines.size(), 3u);
  std::vector<std::string> header;
  std::stringstream h(lines[0]);
  for (std::string cell; std::getline(h, cell, ',');) header.push_back(cell);
  ASSERT_EQ(header.size(), 21u + 24u);
  EXPECT_EQ(header[21], "t1_fit_low");
  EXPECT_EQ(header[44], "midpoint_total_high");
  std::istringstream json(r.out);
  for (std::size_t w = 1; w < lines.size(); ++w) {
    std::string text;
    std::getline(json, text);
    const Json j = Json::parse(text);
    std::vector<std::string> row;
    std::stringstream cells(lines[w]);
    for (std::string cell; std::getline(cells, cell, ',');) row.push_back(cell);
    ASSERT_EQ(row.size(), header.size()) << lines[w];
    EXPECT_EQ(row[0], j["name"]);
    EXPECT_EQ(j["age_model"]["members_used"], 20);
    // Each window's onset lies in its window of age, and the table has the JSON's intervals.
    const float t1 = j["fit"]["t1"].get<float>();
    EXPECT_GE(t1, w == 1 ? 500.0f : 1500.0f);
    EXPECT_LE(t1, w == 1 ? 1500.0f : 2500.0f);
    EXPECT_EQ(std::strtof(row[25].c_str(), nullptr), j["age_model"]["total"]["t1"][0].get<float>());
    EXPECT_EQ(std::strtof(row[44].c_str(), nullptr),
              j["age_model"]["total"]["midpoint"][1].get<float>());
  }
}

TEST_F(AgesOption, WhatTheEnsembleCannotServeIsRefusedByNameWithStatusTwo) {
  std::ofstream("deep.csv") << "depth,v\n10,1\n20,2\n30,3\n40,4\n700,5\n";
  std::ofstream("bad.csv") << "0,1\n1,2\n";
  struct Case {
    std::vector<std::string> args;
    const char* said;
  };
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
      {{kProxy, "--age-error-mce", "2", "--windows", "w.csv"}, "--age-error-mce: the windows"},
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
  f.close();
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
  const auto half_width = [](const Json& j, const char* kind) {
    return 0.5 * (j[kind]["t1"][1].get<double>() - j[kind]["t1"][0].get<double>());
  };
  // 1.96 sigma of the counting error at the onset, within the 200 members' sampling error of
  // their percentiles (about 7 %) twice over and the fits' own spread.
  EXPECT_NEAR(half_width(a, "ages"), 1.96 * 0.02 * 12800, 0.2 * 1.96 * 0.02 * 12800);
  EXPECT_LT(half_width(a, "fit"), 0.3 * half_width(a, "ages"));
  // Read as 1 sigma the same column gives twice the spread.
  const Outcome sigma = run("--age-error");
  ASSERT_EQ(sigma.status, 0) << sigma.err;
  const Json b = Json::parse(sigma.out)["age_model"];
  EXPECT_NEAR(half_width(b, "ages") / half_width(a, "ages"), 2.0, 0.25);
}

}  // namespace
}  // namespace brelvan::script
