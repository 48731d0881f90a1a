/*
 * Pins down how a time series is read from text: which points come back, which notes accompany
 * them and which inputs are refused. Most cases go through read_series, which needs no file, so a
 * case is just a string of bytes plus the name that its messages should quote. Two tables drive
 * it: one compares loaded times and notes in full, the other turns the thrown FatalError into a
 * string and compares how it starts. Beneath that, the scanner and the number parser are tested
 * directly. The last tests write real files and check that reading from disk agrees with reading
 * from memory.
 */
#include "series/load.h"

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/error.h"
#include "console/freeform.h"
#include "tests/support/tempdir.h"

namespace brelvan {
namespace {

// The refusal of read_series, or "" when the series is loaded.
std::string refusal(const std::string& bytes) {
  try {
    read_series(bytes, "s.txt");
  } catch (const FatalError& e) {
    return e.what();
  }
  return "";
}

// Builds n lines of "time value", with the values cycling through 0, 1, 2. Ten significant digits
// are enough to write the times used here in full, such as 10000000.25 or 1000000005, so any loss
// of precision a test sees arises in the reader and not in this text.
std::string times(int n, double first, double step) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "%.10g %d\n", first + step * i, i % 3);
    s += line;
  }
  return s;
}

// Ending shared by the messages about times that 32-bit floats cannot hold apart. Notes are
// compared whole, so a change of wording in the reader must be repeated here exactly.
const char* const kSubtract = " (subtract a reference time, such as the first, from every time)";

TEST(ReadSeries, NotesWhatWasReadOtherwiseThanTheFileMayMean) {
  struct Case {
    const char* name;
    std::string bytes;
    // Compared exactly, without a tolerance, so each entry must be the very float the reader
    // stores.
    std::vector<float> t;  // the loaded times
    // The complete list in its order: an empty list asserts that the reader stays silent.
    std::vector<std::string> notes;
  };
  // Four pairs are the fewest that load, so text appended after them can stop the reading without
  // causing a refusal.
  const std::string four = "1 1\n2 2\n3 3\n4 4\n";
  const Case cases[] = {
      {"plain pairs", "0.1 0\n0.2 0\n0.3 0\n0.4 0\n", {0.1f, 0.2f, 0.3f, 0.4f}, {}},
      {"a UTF-8 byte-order mark is passed over", "\xEF\xBB\xBF" + four, {1, 2, 3, 4}, {}},
      {"trailing empty lines and blanks end nothing", four + "\n \r\n\n", {1, 2, 3, 4}, {}},
      {"a comment half-way down", four + "# second core\n5 5\n6 6\n", {1, 2, 3, 4},
       {"reading of s.txt stopped at line 5 \"# second core\", which is not a time-value pair: "
        "4 points were read and the 2 lines after it were left unread"}},
      {"a word on the last line", four + "end\r\n", {1, 2, 3, 4},
       {"reading of s.txt stopped at line 5 \"end\", which is not a time-value pair: 4 points "
        "were read and no line follows it"}},
      {"a lone number at the end", four + "5\n\n", {1, 2, 3, 4},
       {"reading of s.txt stopped at line 5 \"5\", which is not a time-value pair: 4 points "
        "were read and the 1 line after it was left unread"}},
      {"a long stop line is cut", four + "5 " + std::string(60, 'x') + "\n", {1, 2, 3, 4},
       {"reading of s.txt stopped at line 5 \"5 " + std::string(38, 'x') + "...\", which is "
        "not a time-value pair: 4 points were read and no line follows it"}},
      {"control bytes of the stop line are not echoed", four + "\x1b[2J\tx\x80y\n", {1, 2, 3, 4},
       {"reading of s.txt stopped at line 5 \"?[2J x?y\", which is not a time-value pair: 4 "
        "points were read and no line follows it"}},
      {"decimal commas", "10000,5 -35,21\n10001,5 -35,5\n10002,5 -36\n10003,5 -34,1\n",
       {10000, 10001, 10002, 10003},
       {"4 lines of s.txt hold more than a time and a value; the first, line 1 \"10000,5 "
        "-35,21\", was read as the pair (10000, 5) and its 2 further fields were ignored (a "
        "comma separates numbers: decimals need a point)"}},
      {"a third column", "1 1\n2 2 0.5\n3 3 0.5\n4 4\n", {1, 2, 3, 4},
       {"2 lines of s.txt hold more than a time and a value; the first, line 2 \"2 2 0.5\", "
        "was read as the pair (2, 2) and its 1 further field was ignored"}},
      {"a pair over two lines", "1\n\n1.5\n2 2\n3 3\n4 4\n", {1, 2, 3, 4},
       {"1 pair of s.txt starts on a line holding a single number; the first, at line 1, was "
        "read as the pair (1, 1.5) with its value from line 3"}},
      {"a pair over two lines that carry on", "1\n1.5 9\n2 2\n3 3\n4 4\n", {1, 2, 3, 4},
       {"1 pair of s.txt starts on a line holding a single number; the first, at line 1, was "
        "read as the pair (1, 1.5) with its value from line 2",
        "1 line of s.txt holds more than a time and a value; the first, line 2 \"1.5 9\", was "
        "read as the pair (1, 1.5) and its 1 further field was ignored"}},
      // 1e7 + 0.25 i is stored as 1e7 + 0, 0, 0, 1, 1, 1, 2, 2: every spacing is wrong.
      {"times too close for floats", times(8, 1e7, 0.25),
       {1e7f, 1e7f, 1e7f, 1e7f + 1, 1e7f + 1, 1e7f + 1, 1e7f + 2, 1e7f + 2},
       {std::string("7 of the 7 time spacings in s.txt are lost or changed by more than 1 % when the "
                    "times are stored as 32-bit numbers (5 times tie with the one before, so "
                    "that no change point can lie between them); the first, at line 2, is 0.25 in the "
                    "file and 0 as stored") + kSubtract}},
      // Near 12345.68 a float step is 2^-10: 12345.68 is 12641976.3 steps and 12345.69 is
      // 12641986.56, stored 11 steps apart.
      {"spacings changed by several per cent", times(5, 12345.68, 0.01),
       {12345.68f, 12345.69f, 12345.70f, 12345.71f, 12345.72f},
       {std::string("4 of the 4 time spacings in s.txt are lost or changed by more than 1 % when the "
                    "times are stored as 32-bit numbers; the first, at line 2, is 0.01 in the "
                    "file and 0.0107422 as stored") + kSubtract}},
      {"one spacing below the float step", "1 0\n2 0\n2.0000001 0\n3 0\n4 0\n", {1, 2, 2, 3, 4},
       {std::string("1 of the 4 time spacings in s.txt is lost or changed by more than 1 % when the "
                    "times are stored as 32-bit numbers (1 time ties with the one before, so "
                    "that no change point can lie between them); the first, at line 3, is 1e-07 in the "
                    "file and 0 as stored") + kSubtract}},
      {"equal times in the file are not a loss", "1 1\n2 2\n2 3\n4 4\n", {1, 2, 2, 4}, {}},
      {"notes come in a fixed order", "1 1\n2 NaN\n2.5 2\n3 3 3\n4\n4\n5 5\nstop\n",
       {1, 2.5, 3, 4, 5},
       {"1 pair of s.txt with a time or value that is not a finite number was left out (the "
        "first at line 2)",
        "1 pair of s.txt starts on a line holding a single number; the first, at line 5, was "
        "read as the pair (4, 4) with its value from line 6",
        "1 line of s.txt holds more than a time and a value; the first, line 4 \"3 3 3\", was "
        "read as the pair (3, 3) and its 1 further field was ignored",
        "reading of s.txt stopped at line 8 \"stop\", which is not a time-value pair: 5 points "
        "were read and no line follows it"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LoadedSeries s = read_series(c.bytes, "s.txt");
    EXPECT_EQ(s.t, c.t);
    // The values themselves are not compared, just that there is one for each time.
    EXPECT_EQ(s.x.size(), c.t.size());
    EXPECT_EQ(s.notes, c.notes);
  }
}

TEST(ReadSeries, RefusesWhatCannotBeAnalysedWithItsCause) {
  struct Case {
    const char* name;
    std::string bytes;
    // The start of the expected message; some cases give its first words alone.
    std::string message;
  };
  // "1 1\n2 2\n" in little-endian UTF-16: 8 characters, 16 bytes. The length is passed because
  // construction from a plain literal would end at the first NUL, and the literal is split because
  // "\0" followed by a digit would be read as one longer octal escape.
  const std::string le("1\0 \0" "1\0\n\0" "2\0 \0" "2\0\n\0", 16);
  // Dropping the first byte of `le` and adding a NUL at the end shifts the byte pairs, which turns
  // the rest of the text into big-endian. The single columns matter because a pair may span two
  // lines: 1 to 8 would otherwise load as (1, 2), (3, 4), (5, 6), (7, 8). Near 1e9 floats are 64
  // apart, so the six times 1e9 to 1e9 + 5 all become 1e9.
  const Case cases[] = {
      {"UTF-16 with its mark", "\xFF\xFE" + le,
       "the series file s.txt is in UTF-16 (two bytes per character): save it as plain text "
       "(UTF-8 or ASCII)"},
      {"UTF-16 big-endian with its mark", std::string("\xFE\xFF\0" "1", 4),
       "the series file s.txt is in UTF-16"},
      {"UTF-16 without a mark", le, "the series file s.txt is in UTF-16"},
      {"UTF-16 big-endian without a mark", le.substr(1) + '\0',
       "the series file s.txt is in UTF-16"},
      {"one column that would decrease", "10000\n-35.5\n10020\n-36\n10040\n-35\n10060\n-34\n",
       "the series file s.txt holds one number per line (line 1: 10000), but each line must hold "
       "a time and a value"},
      {"one column that increases", "\n1\n2\n3\n4\n5\n6\n7\n8\n9\n",
       "the series file s.txt holds one number per line (line 2: 1), but each line must hold a "
       "time and a value"},
      {"times all equal", "5 1\n5 2\n5 3\n5 4\n",
       "all 4 times of s.txt are equal (5): no ramp can be fitted to a series without a time "
       "span"},
      {"times that floats store as one", times(6, 1e9, 1),
       std::string("the times of s.txt cannot be told apart as 32-bit numbers: all 6 are stored "
                   "as 1000000000") + kSubtract},
      {"decreasing times", "1 1\n2 2\n1.5 3\n4 4\n",
       "the times of s.txt decrease at line 3: the series must be in increasing time order"},
      {"a header line", "time value\n1 1\n2 2\n3 3\n4 4\n",
       "the series file s.txt holds 0 usable points, at least 4 are needed (reading stopped at "
       "line 1, which is not a time-value pair)"},
      {"only a byte-order mark", "\xEF\xBB\xBF",
       "the series file s.txt holds 0 usable points, at least 4 are needed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = refusal(c.bytes);
    // A series that loads gives "", which differs from every expected message, so a missing
    // refusal fails here too.
    EXPECT_EQ(got.substr(0, c.message.size()), c.message) << got;
    // A refusal must stay on one line, even though it may quote text from the file.
    EXPECT_EQ(got.find('\n'), std::string::npos);
  }
}

// The mark is skipped only at the very start, where spreadsheets write it.
TEST(ScanSeries, PassesOverAByteOrderMarkOnlyAtTheStart) {
  // The literal is split after the mark because a hex escape takes in every hex digit that
  // follows, so "\xBF1" would not be the byte BF and a 1.
  std::istringstream marked("\xEF\xBB\xBF" "1 2\n3 4\n");
  float t[2], x[2];
  const SeriesScan scan = scan_series(marked, t, x);
  EXPECT_TRUE(scan.byte_order_mark);
  EXPECT_EQ(scan.points, 2);
  EXPECT_EQ(t[0], 1.0f);
  std::istringstream later("1 2\n\xEF\xBB\xBF" "3 4\n");
  const SeriesScan stopped = scan_series(later, nullptr, nullptr);
  EXPECT_EQ(stopped.points, 1);
  EXPECT_EQ(stopped.stop_line, 2);
}

// parse_double serves as the reference, so no expected values are listed. The fields cover the
// edges of the double range (overflow, subnormals, halfway cases), exponent spellings, malformed
// numbers and very long digit strings.
TEST(ReadReal, GivesWhatParseDoubleGivesBitForBit) {
  const std::string fields[] = {
      "0", "-0", "7", "0.1", "-0.1", ".5", "5.", "-.5", "123456789012345678901234567890",
      "1e308", "1.7976931348623157e308", "1.7976931348623159e308", "1e309", "-1e400", "1e-400",
      "4.9e-324", "2.4703282292062327e-324", "2.2250738585072011e-308", "1E5", "1e+5", "1e-5",
      "+1", "1d3", "1D-2", "nan", "-Inf", "infinity", "1e", "1e+", "e5", ".", "-", "1.2.3",
      "--1", "0x10", "1,5", std::string(800, '9') + ".5", "0." + std::string(400, '0') + "1"};
  for (const std::string& f : fields) {
    SCOPED_TRACE(f);
    double fast = 0.0, general = 0.0;
    const bool fast_ok = read_real(f, fast);
    // Both must agree on acceptance before the values mean anything; a mismatch ends the test at
    // once.
    ASSERT_EQ(fast_ok, parse_double(f, general));
    if (!fast_ok) continue;
    // NaNs may differ in sign or payload bits, so being NaN is all that is required.
    if (std::isnan(general)) {
      EXPECT_TRUE(std::isnan(fast));
    } else {
      // Comparing bytes tells -0 from 0, which == would treat as equal.
      EXPECT_EQ(std::memcmp(&fast, &general, sizeof fast), 0) << fast << " " << general;
    }
  }
}

class LoadSeriesTest : public testing::InTempDir {};

TEST_F(LoadSeriesTest, ReadsTheFileAsItsBytesRead) {
  const std::string bytes = "\xEF\xBB\xBF" "1 1\r\n2 2\r\n3 3\r\n4 4\r\n5 x\r\n";
  // Binary mode keeps each "\r\n" as written on every platform. The temporary stream closes at the
  // end of this statement, so the file is complete before it is loaded.
  std::ofstream("s.txt", std::ios::binary) << bytes;
  const LoadedSeries file = load_series("s.txt");
  const LoadedSeries memory = read_series(bytes, "s.txt");
  EXPECT_EQ(file.t, memory.t);
  EXPECT_EQ(file.x, memory.x);
  EXPECT_EQ(file.notes, memory.notes);
  EXPECT_EQ(file.t.size(), 4u);
  EXPECT_EQ(file.notes.size(), 1u);
}

TEST_F(LoadSeriesTest, StopsAtThePieceWithTheFirstNulWhenAsked) {
  // A NUL past the first piece, and 4 MiB after it that a refusal need not read.
  std::string bytes(100000, '1');
  // With pieces of 65536 bytes, offset 70000 falls in the second one.
  bytes[70000] = '\0';
  bytes += std::string(4 << 20, '\0');
  std::ofstream("s.bin", std::ios::binary) << bytes;
  const std::string head = read_series_bytes("s.bin", true);
  // Two whole pieces, 131072 bytes: the piece holding the NUL is kept to its end and nothing after
  // it is returned.
  EXPECT_EQ(head.size(), std::size_t{2} << 16);
  EXPECT_EQ(head, bytes.substr(0, head.size()));
  EXPECT_EQ(read_series_bytes("s.bin"), bytes);
  std::ofstream("s.txt", std::ios::binary) << std::string(200000, '2');
  // Without a NUL the whole file comes back even when stopping is asked for. 200000 is no multiple
  // of 65536, so the last piece is a short one.
  EXPECT_EQ(read_series_bytes("s.txt", true).size(), 200000u);
}

}  // namespace
}  // namespace brelvan
