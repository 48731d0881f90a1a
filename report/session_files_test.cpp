/*
 * Runs the session file writers in a temporary directory and compares whole files with text built
 * in the test. The rows are formatted again from the series, and the report is put together by
 * calling the blocks directly, so what is checked is order, headers and arguments, not the layout
 * of the blocks.
 */
#include "report/session_files.h"

#include <filesystem>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "console/format.h"
#include "report/reports.h"
#include "tests/support/tempdir.h"

namespace brelvan {
namespace {

using testing::read_file;
using SessionFilesTest = testing::InTempDir;

const float kT[5] = {0.0f, 1.0f, 2.0f, 4.0f, 6.0f};
const float kX[5] = {9.0f, 1.0f, 2.0f, 6.0f, -9.0f};

TEST_F(SessionFilesTest, SeriesFilesHoldTheRowsAfterTheUnsmoothedHeaderAndTheCopyOnlyWhenAsked) {
  std::string rows;
  // Each row ends in a blank before its newline.
  for (int i = 0; i < 5; ++i) rows += " " + real(20, 10, kT[i]) + " " + real(20, 10, kX[i]) + " \n";
  for (const bool copy : {false, true}) {
    SCOPED_TRACE(copy);
    // Removes what an earlier pass may have left, so that the existence check speaks for this call
    // alone.
    std::filesystem::remove("1.tmp");
    write_series_files(kT, kX, 5, copy);
    EXPECT_EQ(read_file("rampaves.dat"), "#_output_divaruvi.exe:_smoothed_average_knn=0\n" + rows);
    EXPECT_EQ(std::filesystem::exists("1.tmp"), copy);
    if (copy) {
      EXPECT_EQ(read_file("1.tmp"), rows);
    }
  }
}

TEST_F(SessionFilesTest, ResultFileIsTheTitledHeadThenTheFourReportBlocks) {
  const std::string fname = "series.txt" + std::string(25, ' ');
  const Fitreg fitreg{1.0f, 4.0f};
  const float treg[3] = {1.0f, 2.0f, 4.0f};
  const Stdpar stdpar{1.0f, 0.5f, 4.0f, 0.5f};
  const SrchT srch_t{1.0f, 2.0f, 2.0f, 4.0f};
  const SrchI srch_i{1, 2, 2, 3};
  const Fitres fitres{1.5f, 1.25f, 3.0f, 6.5f};
  const Sumsqu sumsqu{0.75f, 0.25f};
  const Residu residu{0.125f, 0.875f};
  const Autoco autoco{0.25, 1.5};
  Bstats bstats;
  bstats.t1ave = 1.25f;
  bstats.t1std = 0.5f;
  bstats.x2ave = 6.0f;
  bstats.x2std = 0.75f;
  const Durmid durmid{0.25f, 0.125f};
  const Nboots nboots{400};
  const Bootpr bootpr{3};
  float work1[5] = {}, work2[5] = {};

  std::ostringstream blocks;
  // Starts from the same values as xbound below, so the direct calls and the file writer can be
  // compared afterwards.
  Xbound shown{-7.0f, 7.0f};
  infot(blocks, 0.0f, 6.0f, 5);
  info1(blocks, kT, kX, work1, work2, 5, fname, fitreg, shown);
  info2(blocks, treg, 3, fitreg, stdpar, srch_t, srch_i, fitres, sumsqu);
  info3(blocks, 3, residu, autoco);
  info4(blocks, '+', fitres, bstats, durmid, nboots, bootpr);

  Xbound xbound{-7.0f, 7.0f};
  write_result_file(fname, kT, kX, work1, work2, 5, fitreg, xbound, treg, 3, stdpar, srch_t,
                    srch_i, fitres, sumsqu, residu, autoco, '+', bstats, durmid, nboots, bootpr);
  // Every title line gains a leading blank, so the line given as one blank comes out as two.
  EXPECT_EQ(read_file("rampout.dat"), " #_output_divaruvi.exe: result\n input file: " + fname +
                                          "\n  \n Total time interval: \n" + blocks.str());
  // The x range inside [1, 4] replaced the one before, as on the screen.
  EXPECT_EQ(xbound.xmin, 1.0f);
  EXPECT_EQ(xbound.xmax, 6.0f);
  EXPECT_EQ(shown.xmin, xbound.xmin);
  EXPECT_EQ(shown.xmax, xbound.xmax);
}

}  // namespace
}  // namespace brelvan
