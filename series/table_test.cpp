/*
 * Checks read_table from four sides: hand-written files with the exact series and notes they must
 * give, files it must refuse with the exact message, published ice-core files compared with a
 * second, simpler reader, and random tables. Hand-made and random files are written under a short
 * relative name just before the call, so the expected texts can quote that name. Series are
 * compared as floats without a tolerance. The random tests come in two kinds: one builds a known
 * series and expects it back, the other writes half-broken lines and checks what holds for either
 * outcome.
 */
#include "series/table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "console/error.h"
#include "tests/support/fatal.h"
#include "tests/support/tempdir.h"

namespace brelvan {
namespace {

using testing::failure;
using testing::InTempDir;

// Ends in a slash because file names are appended to it directly. BRELVAN_SOURCE_DIR must be
// defined by the build as a string.
const std::string kNeem = std::string(BRELVAN_SOURCE_DIR) + "/tests/data/erhardt2019-neem/";

// A new file each time: truncating one that exists makes the file system flush it first, which
// costs milliseconds where writing costs microseconds.
void write(const std::string& path, const std::string& bytes) {
  // The result is ignored on purpose: at the first write of a name there is nothing to remove.
  std::remove(path.c_str());
  // Binary mode keeps the line ends as the case spells them, which the CR and CRLF cases depend
  // on. The stream is a temporary, so it is flushed and closed at the end of this statement,
  // before read_table opens the file.
  std::ofstream(path, std::ios::binary) << bytes;
}

using Floats = std::vector<float>;
using Notes = std::vector<std::string>;

// One file that must be read, with everything read_table must return for it. The pairs stand in
// increasing time order, even where the file runs backwards.
struct Accepted {
  // Also the source of the test's name, so two cases must still differ once blanks and punctuation
  // are dropped.
  const char* what;
  std::string file;
  // Written {} for the defaults: time from column 1, value from column 2, no markers.
  TableOptions columns;
  Floats t, x;
  Notes notes;
};

// Must stay above kAccepted, as must kX: the table copies both while it is initialized, and
// globals of one source file are initialized in the order they are defined.
const Floats kT = {1, 2, 3, 4};
const Floats kX = {10, 20, 30, 40};

const std::vector<Accepted> kAccepted = {
    {"empty value fields are missing values, never paired across lines",
     "1,10\n2,\n3,20\n4,\n5,\n6,30\n7,40\n",
     {},
     {1, 3, 6, 7},
     kX,
     {"3 lines of s.csv without a value (an empty field or one that is not a number) were left "
      "out (the first at line 2: \"2,\")"}},
    {"nan, NaN, NA, a dash and a detection limit are missing values",
     "1 10\n2 nan\n3 NaN\n4 20\n5 NA\n6 -\n7 <0.5\n8 30\n9 40\n",
     {},
     {1, 4, 8, 9},
     kX,
     {"5 lines of s.csv without a value (an empty field or one that is not a number) were left "
      "out (the first at line 2: \"2 nan\")"}},
    {"a line with a time alone has no value",
     "1 10\n2\n3 20\n4 30\n5 40\n",
     {},
     {1, 3, 4, 5},
     kX,
     {"1 line of s.csv without a value (an empty field or one that is not a number) was left out "
      "(line 2: \"2\")"}},
    {"a first line with a time alone does not decide the separator",
     "0\n1,10\n2,20\n3,30\n4,40\n",
     {},
     kT,
     kX,
     {"1 line of s.csv without a value (an empty field or one that is not a number) was left out "
      "(line 1: \"0\")"}},
    {"a header line is skipped with a note",
     "age d18O\n1 10\n2 20\n3 30\n4 40\n",
     {},
     kT,
     kX,
     {"line 1 of s.csv, \"age d18O\", was read as the header, not as data"}},
    {"columns by header name",
     "depth,age,Na\n0.5,1,10\n0.6,2,20\n0.7,3,30\n0.8,4,40\n",
     {"age", "Na"},
     kT,
     kX,
     {"line 1 of s.csv, \"depth,age,Na\", was read as the header, not as data"}},
    {"columns by number, in any order", "10 0 1\n20 0 2\n30 0 3\n40 0 4\n", {"3", "1"}, kT, kX, {}},
    {"the first two of three columns by default, with a note naming them",
     "age;Na;Ca\n1;10;7\n2;20;7\n3;30;7\n4;40;7\n",
     {},
     kT,
     kX,
     {"line 1 of s.csv, \"age;Na;Ca\", was read as the header, not as data",
      "s.csv has 3 columns: the time is read from column 1 and the value from column 2 "
      "(\"age\" and \"Na\")"}},
    {"semicolons, with empty fields kept as fields",
     "1;;99\n2;10\n3;20\n4;30\n5;40\n",
     {"1", "2"},
     {2, 3, 4, 5},
     kX,
     {"1 line of s.csv without a value (an empty field or one that is not a number) was left out "
      "(line 1: \"1;;99\")"}},
    {"runs of blanks and tabs separate once",
     " 1 \t 10\n2\t\t20\n3   30\n\t4 40  \n",
     {},
     kT,
     kX,
     {}},
    {"blanks around comma-separated fields", "1 , 10\n2,20 \n 3 ,30\n4, 40\n", {}, kT, kX, {}},
    {"quoted fields as spreadsheets and data frames write them",
     "\"\",\"age, yr\",\"Na\"\n\"1\",1,10\n\"2\",2,20\n\"3\",3,30\n\"4\",4,40\n",
     {"age, yr", "Na"},
     kT,
     kX,
     {"line 1 of s.csv, \"\"\",\"age, yr\",\"Na\"\", was read as the header, not as data"}},
    {"times decreasing throughout are read in reverse order",
     "4,40\n3,30\n2,\n2,20\n1,10\n",
     {},
     kT,
     kX,
     {"1 line of s.csv without a value (an empty field or one that is not a number) was left out "
      "(line 3: \"2,\")",
      "the times of s.csv decrease from line to line, so the series is read in reverse order"}},
    {"equal neighbouring times are allowed in either direction",
     "3 30\n3 31\n1 10\n1 11\n",
     {},
     {1, 1, 3, 3},
     {11, 10, 31, 30},
     {"the times of s.csv decrease from line to line, so the series is read in reverse order"}},
    {"comments, empty lines, CRLF and a byte order mark are passed over",
     "\xEF\xBB\xBF# NEEM Na\r\n\r\nt,x\r\n1,10\r\n  # a comment\r\n2,20\r\n\r\n3,30\r\n4,40\r\n",
     {},
     kT,
     kX,
     {"line 3 of s.csv, \"t,x\", was read as the header, not as data"}},
    {"lines ending in a carriage return alone", "1 10\r2 20\r3 30\r4 40", {}, kT, kX, {}},
    {"values and times that are not finite as floats are left out",
     "1 10\n2 inf\nnan 5\n3 20\n4 1e39\n5 30\n6 40\n",
     {},
     {1, 3, 5, 6},
     kX,
     {"3 pairs of s.csv with a time or value that is not a finite number were left out (the first "
      "at line 2)"}},
    {"times that are distinct only before rounding to float",
     "100000.001 10\n100000.002 20\n100000.003 30\n100001 40\n",
     {},
     {100000.0f, 100000.0f, 100000.0f, 100001.0f},
     kX,
     {"2 times of s.csv differ in the file from the time before but equal it once rounded to 32 "
      "bits (the first at line 2)"}},
    {"a tab-separated header splits at tabs only, and empty cells stay in their column",
     "Depth [m]\tAge [ka BP]\td18O [per mil]\n0.1\t1\t10\n\t2\t20\n0.3\t2.5\t\n0.4\t3\t30\n"
     "0.5\t4\t40\n",
     {"Age [ka BP]", "3"},
     kT,
     kX,
     {"line 1 of s.csv, \"Depth [m] Age [ka BP] d18O [per mil]\", was read as the header, not as "
      "data",
      "1 line of s.csv without a value (an empty field or one that is not a number) was left out "
      "(line 4: \"0.3 2.5\")"}},
    {"a leading metadata block is skipped, and text after its end is read",
     "/* DATA DESCRIPTION:\nCitation:\t1 2\n*/ t x\n1 10\n2 20\n3 30\n4 40\n",
     {},
     kT,
     kX,
     {"lines 1 to 3 of s.csv, a metadata block between /* and */, were skipped",
      "line 3 of s.csv, \"t x\", was read as the header, not as data"}},
    {"missing-value markers are left out, compared as read",
     "1 10\n1.5 -999\n2 20\n2.5 -9999.0\n3 30\n4 40\n",
     {"", "", {-999.0, -9999.0}},
     kT,
     kX,
     {"2 lines of s.csv whose value is a missing-value marker were left out (the first at line "
      "2: \"1.5 -999\")"}},
    {"a marker not named is data, and a note names the far value",
     "1 10\n2 11\n3 12\n4 13\n5 -999\n",
     {},
     {1, 2, 3, 4, 5},
     {10, 11, 12, 13, -999},
     {"1 value of s.csv lies more than 10 robust spreads from the median (median 11, spread "
      "1.4826; it is -999, at line 5): if it marks a missing value, name the marker as missing "
      "(--missing VALUE, missing= in Python)"}},
    {"numbers read as the interactive reader reads them",
     "1d0 0.1\n+2 1.5E-2\n3. -.5\n4 1e-50\n",
     {},
     kT,
     {static_cast<float>(0.1), static_cast<float>(1.5e-2), -0.5f, 0.0f},
     {}},
};

// GoogleTest finds this by the argument's namespace, so it must stay beside Accepted. Without it a
// failure would show the raw bytes of the struct instead of the case's description.
void PrintTo(const Accepted& c, std::ostream* os) { *os << c.what; }

// WithParamInterface supplies GetParam, which TEST_P needs and a plain fixture lacks.
class ReadTable : public InTempDir, public ::testing::WithParamInterface<Accepted> {};

// The checks are EXPECT, not ASSERT, so that a wrong series still shows which notes came with it.
TEST_P(ReadTable, KeepsEachReadablePairOfItsLineAndSaysWhatItLeftOut) {
  const Accepted& c = GetParam();
  write("s.csv", c.file);
  const LoadedSeries s = read_table("s.csv", c.columns);
  // Reading in reverse also swaps the lines that share a time: 3 30, 3 31, 1 10, 1 11 must come
  // back with the values 11, 10, 31, 30.
  EXPECT_EQ(s.t, c.t);
  EXPECT_EQ(s.x, c.x);
  // Compares the number, order and full wording of the notes. An empty list in a case therefore
  // demands that nothing be reported.
  EXPECT_EQ(s.notes, c.notes);
}

// Makes a separate test of each table entry, so one failing case does not hide the others.
INSTANTIATE_TEST_SUITE_P(FileRules, ReadTable, ::testing::ValuesIn(kAccepted),
                         [](const ::testing::TestParamInfo<Accepted>& info) {
                           std::string name;
                           // GoogleTest allows no blanks or punctuation in a test name, so
                           // "columns by header name" becomes "columnsbyheadername". The cast to
                           // unsigned char is needed because isalnum is undefined for negative
                           // char values.
                           for (const char* p = info.param.what; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

// One file that must be refused, with the whole message. It has no label, so a failure is told
// apart by printing the file's text.
struct Refused {
  std::string file;
  TableOptions columns;
  std::string message;
};

using ReadTableRefuses = InTempDir;

TEST_F(ReadTableRefuses, DisorderMissingTimesAndBadColumnsWithOneSentenceNamingTheLine) {
  // The direction comes from the ends: in 5, 4, 4.5, 3, 2 the last time is below the first, so the
  // rise to 4.5 is the error, while in 1, 2, 1.5, 3, 4 the fall to 1.5 is. Floats near 100000 are
  // 1/128 apart, so 100000.0001 to 100000.0004 all become 100000. In "1;2,5" the semicolon wins as
  // separator, which leaves "2,5" whole to be recognized as a decimal comma. The column number
  // 99999999999 does not fit in 32 bits.
  const std::vector<Refused> cases = {
      {"1,1\n2,2\n1.5,3\n3,4\n4,5\n",
       {},
       "the times of s.csv decrease at line 3 (from 2 to 1.5): a series must be in increasing time "
       "order, or in decreasing order throughout to be read in reverse"},
      {"5,1\n4,2\n4.5,3\n3,4\n2,5\n",
       {},
       "the times of s.csv increase at line 3 (from 4 to 4.5) while its last time is below its "
       "first: a series must be in decreasing time order throughout to be read in reverse, or in "
       "increasing order"},
      {"1,1\n2,2\n,3\n4,4\n5,5\n", {}, "line 3 of s.csv has no time: its column 1 is empty"},
      {"5 1\n5 2\n5 3\n5 4\n",
       {},
       "all 4 times of s.csv are equal (5): no ramp can be fitted to a series without a time span"},
      {"100000.0001 1\n100000.0002 2\n100000.0003 3\n100000.0004 4\n",
       {},
       "the times of s.csv cannot be told apart as 32-bit numbers: all 4 are stored as 100000 "
       "(subtract a reference time, such as the first, from every time)"},
      {"t x\n1 1\nNA 2\n3 3\n4 4\n",
       {},
       "line 3 of s.csv has no time: \"NA\" in column 1 is not a number"},
      {"t x\nyr ng/g\n1 1\n2 2\n3 3\n4 4\n",
       {},
       "line 2 of s.csv has no time: \"yr\" in column 1 is not a number"},
      {"a b c\n1 1 1\n2 2\n",
       {"3", "1"},
       "line 3 of s.csv has no time: it holds 2 fields and the time is in column 3"},
      {"1;2,5\n2;3\n3;4\n4;5\n",
       {},
       "line 1 of s.csv writes the value \"2,5\" with a decimal comma: numbers need a decimal "
       "point"},
      {"1,5;2\n2;3\n3;4\n4;5\n",
       {},
       "line 1 of s.csv writes the time \"1,5\" with a decimal comma: numbers need a decimal "
       "point"},
      {"1,1\n2,\n3,nan\n4,4\n",
       {},
       "the series file s.csv holds 2 usable points, at least 4 are needed; left out: 2 lines "
       "without a value (the first at line 2: \"2,\")"},
      {"t,x\n", {}, "the series file s.csv holds 0 usable points, at least 4 are needed"},
      {"1 1\n2 inf\n3 3\n4 4\n",
       {},
       "the series file s.csv holds 3 usable points, at least 4 are needed; left out: 1 pair that "
       "is not finite"},
      {"age,Na\n1,1\n",
       {"age", "Ca"},
       "the value column of s.csv is given by the name \"Ca\", which its header does not hold (the "
       "header names \"age\", \"Na\")"},
      {"Na,age,Na\n1,1,1\n",
       {"age", "Na"},
       "the value column of s.csv is given by the name \"Na\", which columns 1 and 3 share: give "
       "its number instead"},
      {"1 1 1\n",
       {"0", "1"},
       "the time column of s.csv is given as 0, but columns are numbered from 1"},
      {"1 1 1\n2 2 2\n",
       {"1", "4"},
       "the value column of s.csv is column 4, but its widest line has 3 columns"},
      {"1\n2\n3\n4\n",
       {},
       "the value column of s.csv is column 2, but its widest line has 1 column"},
      {"t x\n1 1 1\n",
       {"3", "1"},
       "the time column of s.csv is given as column 3, but its header has 2 columns"},
      {"1 1\n", {"", "1"}, "the time and the value of s.csv would both be read from column 1"},
      {"/* a block\n1 1\n2 2\n3 3\n4 4\n",
       {},
       "the metadata block of s.csv opened by \"/*\" at line 1 is never closed by \"*/\""},
      {"1 1\n-999 2\n3 3\n4 4\n5 5\n",
       {"", "", {-999.0}},
       "line 2 of s.csv has no time: its column 1 holds \"-999\", a missing-value marker"},
      {"1 1\n",
       {"1", "99999999999"},
       "the value column of s.csv is given as column 99999999999, far past the columns of any "
       "table"},
  };
  for (const Refused& c : cases) {
    write("s.csv", c.file);
    // The lambda drops the returned series, since the comparison is about the refusal's text
    // alone.
    EXPECT_EQ(failure([&] { read_table("s.csv", c.columns); }), c.message) << c.file;
  }
}

TEST_F(ReadTableRefuses, ColumnsByNameWithoutAHeaderLine) {
  // The first line is taken for the header whenever a column is named: it holds no such name.
  write("s.csv", "1 10\n2 20\n3 30\n4 40\n5 50\n");
  EXPECT_EQ(failure([] { read_table("s.csv", {"age", ""}); }),
            "the time column of s.csv is given by the name \"age\", which its header does not hold "
            "(the header names \"1\", \"10\")");
}

TEST_F(ReadTableRefuses, FilesThatAreNotPlainTextOrNotFiles) {
  // These bytes hold both a byte order mark and NULs. The expected message names the mark, so the
  // mark must be reported ahead of the NUL bytes.
  const char utf16[] = {'\xFF', '\xFE', '1', 0, ' ', 0, '2', 0};
  // The size is passed because a string built from the pointer alone would end at the first zero
  // byte.
  write("u16.csv", std::string(utf16, sizeof utf16));
  EXPECT_EQ(failure([] { read_table("u16.csv"); }),
            "the series file u16.csv is in UTF-16 (it starts with a UTF-16 byte order mark): save "
            "it as plain text (ASCII or UTF-8)");
  // With no mark at the start, the zero bytes are the sign that this is not plain text.
  const char no_mark[] = {'1', 0, ' ', 0, '2', 0, '\n', 0};
  write("nul.csv", std::string(no_mark, sizeof no_mark));
  EXPECT_EQ(failure([] { read_table("nul.csv"); }),
            "the series file nul.csv holds NUL bytes, so it is not plain text (UTF-16 without a "
            "byte order mark, or a binary file): save it as plain text (ASCII or UTF-8)");
  std::filesystem::create_directory("dir");
  EXPECT_EQ(failure([] { read_table("dir"); }),
            "cannot read the series file dir: it is a directory");
  // This device opens and reads as an empty file, so it has to be refused for its kind and not for
  // a failed read.
  EXPECT_EQ(failure([] { read_table("/dev/null"); }),
            "cannot read the series file /dev/null: it is not a regular file");
  // The text after the colon is the system's own wording for a missing file.
  EXPECT_EQ(failure([] { read_table("absent.csv"); }),
            "cannot open the series file absent.csv: No such file or directory");
  // An empty path has no name to quote, hence a sentence of its own.
  EXPECT_EQ(failure([] { read_table(""); }), "no series file name was given");
}

// The rows of a published file that hold a value, each read on its own, in increasing time.
void rows_with_a_value(const std::string& path, Floats& t, Floats& x, int& without) {
  // Shares no parsing code with read_table, so a fault there cannot also bend the expected values.
  // Results go out by reference because ASSERT macros need a function returning void. Pairs are
  // added to t and x without clearing them, so callers pass empty vectors; the count is reset
  // here.
  std::ifstream in(path);
  without = 0;
  for (std::string line; std::getline(in, line);) {
    const std::size_t comma = line.find(',');
    ASSERT_NE(comma, std::string::npos) << line;
    // A comma at the very end means an empty value, as in "-6.5,".
    if (comma + 1 == line.size()) {
      ++without;
      continue;
    }
    // The files run from late to early times, so inserting at the front leaves the pairs in
    // increasing order. Reading as double and then casting repeats the rounding promised by
    // read_table; strtof rounds once from the text and could differ in the last bit.
    t.insert(t.begin(), static_cast<float>(std::strtod(line.substr(0, comma).c_str(), nullptr)));
    x.insert(x.begin(), static_cast<float>(std::strtod(line.c_str() + comma + 1, nullptr)));
  }
}

TEST(ReadTableOnNeem, KeepsExactlyTheRowsWithAValueAndNoFakePoints) {
  // ln of the sodium and calcium concentrations in ng/g lies far inside this range; a time read as
  // a value (the fault of pairing across lines) lies outside it.
  constexpr float kLowestLog = 0.0f, kHighestLog = 8.0f;
  // The field rows counts the lines without a value too: 134 rows with 9 such lines must give 125
  // pairs.
  struct File {
    const char* name;
    std::size_t rows, without;
  };
  for (const File f : {File{"NEEM_GI-3_Na.csv", 134, 9}, File{"NEEM_GI-3_Ca.csv", 134, 2},
                       File{"NEEM_Holocene_Na.csv", 251, 0}}) {
    const std::string path = kNeem + f.name;
    const LoadedSeries s = read_table(path);
    Floats t, x;
    int without = 0;
    rows_with_a_value(path, t, x, without);
    // Checks the data file and the helper against the known count before the sizes below rely on
    // them.
    EXPECT_EQ(static_cast<std::size_t>(without), f.without) << f.name;
    EXPECT_EQ(s.t.size(), f.rows - f.without) << f.name;
    EXPECT_EQ(s.t, t) << f.name;
    EXPECT_EQ(s.x, x) << f.name;
    for (float v : s.x) {
      EXPECT_GE(v, kLowestLog) << f.name;
      EXPECT_LE(v, kHighestLog) << f.name;
    }
    EXPECT_TRUE(std::is_sorted(s.t.begin(), s.t.end())) << f.name;
    // Must be an ASSERT, because back() on an empty vector is undefined.
    ASSERT_FALSE(s.notes.empty()) << f.name;
    // The note on reverse order comes last in the promised order of notes.
    EXPECT_EQ(s.notes.back(), "the times of " + path +
                                  " decrease from line to line, so the series is read in "
                                  "reverse order");
    // One note for the reversal and one more where values are missing. The exact count also shows
    // that no header, far-value or equal-time note was raised.
    EXPECT_EQ(s.notes.size(), f.without > 0 ? 2u : 1u) << f.name;
  }
  const LoadedSeries na = read_table(kNeem + "NEEM_GI-3_Na.csv");
  // The line number counts lines as they stand in the file, not positions in the reversed series.
  EXPECT_EQ(na.notes[0],
            "9 lines of " + kNeem +
                "NEEM_GI-3_Na.csv without a value (an empty field or one that is not a "
                "number) were left out (the first at line 53: \"-6.5,\")");
}

// Random tables of a known series, written in every way the reader accepts: the series comes back
// (a file in decreasing time order is read in reverse, so it gives the series as it was before
// its lines were reversed).
using ReadTableProperty = InTempDir;

TEST_F(ReadTableProperty, AnyAcceptedLayoutOfASeriesGivesTheSeriesBack) {
  // The fixed seed repeats the same tables on each run. Plain remainders are used since the output
  // of the standard distributions differs between libraries.
  std::mt19937 rng(20191);
  const char* const missing[] = {"", "nan", "NaN", "NA", "-"};
  for (int round = 0; round < 300; ++round) {
    const int seps = static_cast<int>(rng() % 3);
    // The "\t " form checks that a tab and a blank next to each other separate once.
    const std::string sep = seps == 0 ? (rng() % 2 ? " " : "\t ") : seps == 1 ? "," : ";";
    const bool header = rng() % 2, backwards = rng() % 2, crlf = rng() % 2;
    // The width is 2 to 4 columns, so there is room for a time and a value.
    const std::size_t width = 2 + rng() % 3, time_col = rng() % width;
    std::size_t value_col = rng() % width;
    // Moves to the next column, wrapping at the end: with width 3 and the time in column index 2,
    // the value goes to index 0.
    if (value_col == time_col) value_col = (time_col + 1) % width;
    const std::string eol = crlf ? "\r\n" : "\n";

    std::vector<std::string> lines;
    Floats t, x;
    int time = static_cast<int>(rng() % 100) - 50;
    const int rows = 4 + static_cast<int>(rng() % 20);
    // Gaps are held back until four pairs are kept. With at least four rows this guarantees the
    // minimum that read_table asks for, so a refusal for too few pairs cannot occur.
    int kept = 0;
    for (int r = 0; r < rows; ++r) {
      time += static_cast<int>(rng() % 3);  // equal neighbours too
      // A missing value needs a field of its own: in a blank-separated file it can only be the
      // last one, and an empty one cannot be written at all.
      const bool gap = kept >= 4 && rng() % 4 == 0;
      std::string gap_text = missing[rng() % 5];
      // Between blanks an empty field would vanish and shift the later columns to the left.
      if (seps == 0 && gap_text.empty()) gap_text = "nan";
      // Leaves the field out altogether instead of writing a missing-value text. This works in the
      // last column alone, where no later field can slip into its place.
      const bool value_absent = gap && seps == 0 && value_col == width - 1 && rng() % 2;
      const double value = static_cast<double>(rng() % 2000) / 7.0 - 100.0;
      std::string line;
      for (std::size_t c = 0; c < width; ++c) {
        // Columns that are not chosen hold 7, a valid number that would show up in the series if
        // the wrong column were read.
        std::string field = c == time_col    ? std::to_string(time)
                            : c == value_col ? (gap ? gap_text : std::to_string(value))
                                             : "7";
        // Stops before the separator is added, so the line ends right after the field before.
        if (c == value_col && value_absent) break;
        line += (c > 0 ? sep : "") + field;
      }
      lines.push_back(line);
      if (!gap) {
        t.push_back(static_cast<float>(time));
        // Goes through the same six-decimal text that is written to the file. For example, 1/7 -
        // 100 is written as -99.857143, and casting the unrounded double could give a neighbouring
        // float.
        x.push_back(static_cast<float>(std::strtod(std::to_string(value).c_str(), nullptr)));
        ++kept;
      }
    }
    // The first four rows are never gaps, so front() and back() are valid here.
    if (t.front() == t.back()) continue;  // all equal: refused, as the refusal cases show
    // Turns the lines around but not t and x: reading in reverse must undo this, including the
    // order of pairs with equal times.
    if (backwards) std::reverse(lines.begin(), lines.end());
    std::string file = header ? "# made up" + eol : "";
    if (header) {
      // Unchosen columns share the name "d", which is allowed as long as no column is asked for by
      // that name.
      for (std::size_t c = 0; c < width; ++c)
        file += (c > 0 ? sep : "") + std::string(c == time_col    ? "age"
                                                 : c == value_col ? "Na"
                                                                  : "d");
      file += eol;
    }
    for (const std::string& line : lines) file += line + eol;

    const std::string path = "p.csv";
    write(path, file);
    // Names need a header line; numbers work with or without one and count from 1, hence the + 1.
    const TableOptions columns = header && rng() % 2 ? TableOptions{"age", "Na"}
                                                     : TableOptions{std::to_string(time_col + 1),
                                                                    std::to_string(value_col + 1)};
    const LoadedSeries s = read_table(path, columns);
    // An ASSERT ends the test at the first bad table and prints it, so the failing layout can be
    // copied into a case of its own.
    ASSERT_EQ(s.t, t) << file;
    ASSERT_EQ(s.x, x) << file;
    for (const std::string& note : s.notes) EXPECT_NE(note.find(path), std::string::npos) << note;
  }
}

// Lines of random fields and separators, now and then broken by a random piece: a series that
// keeps the promises of the contract, or one sentence naming the file.
TEST_F(ReadTableProperty, AnyLinesGiveAnIncreasingFiniteSeriesOrARefusalNamingTheFile) {
  // Several pieces change the structure and not just a value: a quote can swallow separators, "#"
  // at the start makes a comment, "\r" ends the line early, and "," or ";" can change which
  // separator is chosen for the file.
  const char* const junk[] = {"nan", "NA", "inf",          "-",  "x", "\"", "#", "1e39",
                              "7,5", "",   "\xEF\xBB\xBF", "\r", ";", ","};
  const char* const seps[] = {" ", "\t", ",", ";", ", ", "  "};
  const char* const eols[] = {"\n", "\r\n", "\r", "\n\n"};
  std::mt19937 rng(811825);
  int read = 0, refused = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string file;
    const std::string sep = seps[rng() % std::size(seps)];
    int time = static_cast<int>(rng() % 10);
    const int lines = 4 + static_cast<int>(rng() % 12);
    for (int l = 0; l < lines; ++l) {
      const int width = 1 + static_cast<int>(rng() % 3);
      for (int f = 0; f < width; ++f) {
        // About one separator in ten is drawn afresh, so that a file may mix them.
        if (f > 0) file += rng() % 10 ? sep : seps[rng() % std::size(seps)];
        if (rng() % 8 == 0) {
          file += junk[rng() % std::size(junk)];
        } else {
          // Times rise by 0 to 3, but about one step in ten is lowered by 5, giving -5 to -2. That
          // leaves some files in order and breaks others. The clock moves for number fields in
          // later columns too, so the times on successive lines can lie further apart.
          time += static_cast<int>(rng() % 4) - (rng() % 10 == 0 ? 5 : 0);
          file += std::to_string(f == 0 ? time : static_cast<int>(rng() % 100));
        }
      }
      file += eols[rng() % std::size(eols)];
    }
    write("p.csv", file);
    // A quarter of the rounds choose columns by number. The two numbers may be equal or lie past
    // the widest line, which leads to refusals of another kind.
    const TableOptions columns =
        rng() % 4 == 0 ? TableOptions{std::to_string(1 + rng() % 3), std::to_string(1 + rng() % 3)}
                       : TableOptions{};
    try {
      const LoadedSeries s = read_table("p.csv", columns);
      // Reached only when read_table did not throw, so a round is counted as read or as refused,
      // not both.
      ++read;
      // Checked first because the loop below indexes x by the size of t.
      ASSERT_EQ(s.t.size(), s.x.size());
      ASSERT_GE(s.t.size(), 4u) << file;
      for (std::size_t i = 0; i < s.t.size(); ++i) {
        ASSERT_TRUE(std::isfinite(s.t[i]) && std::isfinite(s.x[i])) << file;
        if (i > 0) {
          ASSERT_LE(s.t[i - 1], s.t[i]) << file;
        }
      }
      for (const std::string& note : s.notes) ASSERT_NE(note.find("p.csv"), std::string::npos);
    } catch (const FatalError& e) {
      // Other exception types are not caught here and fail the test: a refusal has to be a
      // FatalError.
      ++refused;
      const std::string message = e.what();
      ASSERT_NE(message.find("p.csv"), std::string::npos) << message;
      // A message may quote text from the file, so this also shows that no line break slips in
      // with the quote.
      ASSERT_EQ(message.find('\n'), std::string::npos) << message;
    }
  }
  // Both outcomes are exercised, or the check says nothing.
  EXPECT_GT(read, 100);
  // A change to the generator that makes nearly all files good, or nearly all bad, fails at one of
  // these two counts.
  EXPECT_GT(refused, 100);
}

}  // namespace
}  // namespace brelvan
