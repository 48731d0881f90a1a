/*
 * Checks the warnings on small tables whose rows pair an input with the flags or sentences it must
 * give. The first test runs fit_shape and fit_warnings on the same fits, so that flags and
 * sentences are held to agree in number. The second feeds edge_warnings with positions directly
 * and needs no times.
 */
#include "intervals/intervals.h"
#include "intervals/warnings.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace brelvan {
namespace {

TEST(FitWarnings, NameNearAbruptRampsAndChangePointsAtTheRectanglesEdge) {
  // Times 0, 1, ..., 19: mean spacing 1.
  std::vector<float> t(20);
  for (int k = 0; k < 20; ++k) t[k] = float(k);
  // Time k stands at position k + 1, so t1 = 9 is position 10, the right end of its range, and t2
  // = 7 is position 8, the left end of its own.
  const SrchI r{3, 10, 8, 18};  // t1 in 2..9, t2 in 7..17
  struct Row {
    const char* what;
    Fitres f;
    bool abrupt, t1_edge, t2_edge;
  } rows[] = {
      {"inside, long", {4, 0, 12, 1}, false, false, false},
      {"t2 the next data time", {5, 0, 6, 1}, true, false, false},
      {"duration below two spacings", {5, 0, 6.5f, 1}, true, false, false},
      {"duration of two spacings", {6, 0, 8, 1}, false, false, false},
      {"t1 at the left edge", {2, 0, 12, 1}, false, true, false},
      {"t1 at the right edge", {9, 0, 14, 1}, false, true, false},
      {"t2 at the right edge", {4, 0, 17, 1}, false, false, true},
      {"t2 at the left edge", {4, 0, 7, 1}, false, false, true},
      {"abrupt, t1 at the edge", {9, 0, 10, 1}, true, true, false},
  };
  for (const Row& row : rows) {
    const FitShape s = fit_shape(t.data(), 20, r, row.f);
    EXPECT_EQ(s.abrupt, row.abrupt) << row.what;
    EXPECT_EQ(s.t1_at_edge, row.t1_edge) << row.what;
    EXPECT_EQ(s.t2_at_edge, row.t2_edge) << row.what;
    const std::vector<std::string> w = fit_warnings(t.data(), 20, r, row.f);
    EXPECT_EQ(w.size(), std::size_t(row.abrupt) + row.t1_edge + row.t2_edge) << row.what;
    for (const std::string& line : w) EXPECT_EQ(line.find("brelvan"), std::string::npos);
  }
  // The duration 1 is below two spacings and t1 = 2 is the first position of its range, which
  // makes two sentences. t2 = 3 lies outside its range of 7 to 17 and adds none.
  const std::vector<std::string> w = fit_warnings(t.data(), 20, r, Fitres{2, 0, 3, 1});
  ASSERT_EQ(w.size(), 2u);
  EXPECT_NE(w[0].find("nearly abrupt"), std::string::npos);
  EXPECT_NE(w[1].find("bounded by the search rectangle"), std::string::npos);
}

// An interval bounded by the rectangle is named unless the fit's own warning already says so.
// The last position of t1 is min(i1r, i2r - 1), here short of the rectangle's i1r.
TEST(EdgeWarnings, NameAChangePointWhoseSetReachesTheEdgeOfItsRange) {
  const SrchI r{3, 14, 8, 12};  // t1 at positions 3..11, t2 at 8..12
  struct Row {
    const char* what;
    int extent[4];
    FitShape shape;
    bool t1, t2;
  } rows[] = {
      {"inside", {4, 9, 9, 11}, {}, false, false},
      {"empty sets", {21, 0, 21, 0}, {}, false, false},
      {"t1 at the first position", {3, 9, 9, 11}, {}, true, false},
      {"t1 at its last position, 11", {4, 11, 9, 11}, {}, true, false},
      {"t2 at the first position", {4, 9, 8, 11}, {}, false, true},
      {"t2 at the last position", {4, 9, 9, 12}, {}, false, true},
      {"both", {3, 9, 9, 12}, {}, true, true},
      {"t1's fit at the edge already", {3, 9, 9, 12}, {false, true, false}, false, true},
      {"t2's fit at the edge already", {3, 9, 9, 12}, {false, false, true}, true, false},
  };
  for (const Row& row : rows) {
    // The entry put in beforehand shows that the function appends and leaves earlier warnings in
    // place.
    std::vector<std::string> w{"earlier"};
    calibration::edge_warnings(r, row.shape, row.extent, w);
    ASSERT_EQ(w.size(), 1u + row.t1 + row.t2) << row.what;
    EXPECT_EQ(w[0], "earlier") << row.what;
    if (row.t1) {
      EXPECT_NE(w[1].find("interval of t1"), std::string::npos) << row.what;
    }
    // The t2 sentence is pushed after that of t1, so it is last whether or not t1 has one.
    if (row.t2) {
      EXPECT_NE(w.back().find("interval of t2"), std::string::npos) << row.what;
    }
  }
}

}  // namespace
}  // namespace brelvan
