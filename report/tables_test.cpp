#include "report/tables.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/format.h"
#include "tests/support/tempdir.h"

namespace brelvan {
namespace {

using testing::read_file;
using TablesTest = testing::InTempDir;

// The rows as the per-field writer gives them.
std::string series_rows(const std::vector<float>& t, const std::vector<float>& x) {
  std::string s;
  for (std::size_t i = 0; i < t.size(); ++i)
    s += " " + real(20, 10, t[i]) + " " + real(20, 10, x[i]) + " \n";
  return s;
}

TEST_F(TablesTest, SeriesRowsGoToEveryFileWholeAndInOrder) {
  // Long enough that the text passes on in several pieces, short enough to fit one.
  for (const int n : {3, 9000}) {
    SCOPED_TRACE(n);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> value(-50.0f, 50.0f);
    std::vector<float> t, x;
    for (int i = 0; i < n; ++i) {
      t.push_back(static_cast<float>(i) * 0.37f);
      x.push_back(value(rng));
    }
    {
      OutFile copy("1.tmp");
      OutFile aves("rampaves.dat");
      aves << text("#_header") << '\n';
      write_series_rows(t.data(), x.data(), n, {&copy, &aves});
      copy.commit();
      aves.commit();
    }
    const std::string rows = series_rows(t, x);
    ASSERT_EQ(rows.size() > 2 * OutFile::kPiece, n > 1000);
    EXPECT_EQ(read_file("1.tmp"), rows);
    EXPECT_EQ(read_file("rampaves.dat"), "#_header\n" + rows);
  }
}

}  // namespace
}  // namespace brelvan
