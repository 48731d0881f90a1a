// Reading the series file.
#pragma once

#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace brelvan {

struct SeriesScan {
  int points = 0;          // pairs kept
  int lines = 0;           // lines read
  bool stopped = false;    // reading ended at an unreadable pair, not at the end of the file
  int stop_line = 0;       // line of that pair
  int left_out = 0;        // pairs with a time or value that is not a finite 32-bit number
  int first_left_out = 0;  // line of the first of them
  int backwards_line = 0;  // first line whose time is below the previous time (0: none)

  bool byte_order_mark = false;  // a UTF-8 byte-order mark opened the text and was skipped
  std::string stop_text;         // the start of the stop line (at most kQuoted + 1 bytes, raw)
  int unread_lines = 0;          // lines after the stop line
  // Pairs that start on a line holding a single field and take their value from a later line.
  int split_pairs = 0;
  int first_split_line = 0;       // the line of the first such pair's time
  int first_split_value_line = 0; // the line its value came from
  double first_split_time = 0.0, first_split_value = 0.0;  // its pair as read
  int multi_field_lines = 0;      // lines read whole that hold two fields or more
  // Lines on which fields after the pair's second number were ignored.
  int crowded_lines = 0;
  int first_crowded_line = 0;
  int first_crowded_ignored = 0;  // fields ignored on the first of them
  std::string first_crowded_text; // its start (at most kQuoted + 1 bytes, raw)
  double first_crowded_time = 0.0, first_crowded_value = 0.0;  // the pair it completed
  // Spacings between consecutive kept times that the 32-bit times lose (distinct times become
  // equal) or change by more than kSpacingTolerance of the spacing as read.
  int coarse_spacings = 0;
  int first_coarse_line = 0;           // the line of the later time of the first of them
  double first_coarse_read = 0.0;      // that spacing as read (double)
  double first_coarse_stored = 0.0;    // and as stored (float times, subtracted in double)
  int tied_spacings = 0;               // of them, distinct times stored as one (ties)
};

// Bytes of a line quoted in a message (one more is kept, to tell that the line goes on).
inline constexpr std::size_t kQuoted = 40;
// The relative change of a spacing between times as read and as stored beyond which the
// stored series no longer has the spacing the file gave.
inline constexpr double kSpacingTolerance = 0.01;

// Reads time-value pairs in free form, each starting on a new line (a pair may continue on the
// next lines; numbers after the second are ignored; empty lines are passed over), up to the end
// of the file or the first pair that cannot be read as two numbers. A UTF-8 byte-order mark at
// the very start is passed over. Each number is read as a double and rounded to float. Pairs
// whose time or value is not finite as a float (a gap marked NaN, an overflow) are left out and
// counted: one such time would make every fit and every statistic of the series
// not-a-number. When t and x are given they receive the kept pairs (a counting pass passes
// nullptr). The scan also counts what a reader may not expect (see SeriesScan); it keeps no
// more than the previous time as read to compare spacings.
SeriesScan scan_series(std::istream& in, float* t, float* x);

// A series read from a file, with what the reader has to tell about it.
struct LoadedSeries {
  std::vector<float> t, x;         // the kept pairs, times increasing (n >= 4)
  std::vector<std::string> notes;  // one sentence each, for the user, in the order they arose
};

// Refuses, by throwing FatalError, an ordered series of `points` points whose first and last
// times are equal as stored, so that all are: no ramp can be fitted without a time span. coarse: distinct times of the file became equal as 32-bit numbers, and
// the sentence then says so and how to mend it. Returns when the times span an interval.
void refuse_without_time_span(const std::string& path, float first, float last,
                              long long points, bool coarse);

// The bytes of the series file at path, read whole, or with stop_at_nul only up to the end of
// the first piece of 64 KiB that holds a NUL byte: a reader that refuses such a file need not
// read gigabytes of a binary file to say so. Refuses, by throwing FatalError with one sentence
// that names the file and the cause, an empty path, a path that is not a regular file (a
// device or FIFO would never end) or one that cannot be read.
std::string read_series_bytes(const std::string& path, bool stop_at_nul = false);

// Reads the series file at path once into memory and hands it to read_series. Refuses, by
// throwing FatalError with one sentence that names the file and the cause, a path that is not
// a regular file or cannot be read. Prints nothing.
LoadedSeries load_series(const std::string& path);

// The series in the bytes of the file called name, read as scan_series reads. Refuses (FatalError,
// one sentence naming the file and the cause) text in UTF-16, a file of one number per line,
// a series whose times decrease, one of fewer than 4 usable points and one whose stored times
// are all equal (no ramp can be fitted to it). Notes, in this order: pairs left out, pairs
// spread over lines, lines with ignored fields, a series cut short before the end of the file,
// spacings the 32-bit times do not keep.
LoadedSeries read_series(std::string_view bytes, const std::string& name);

// A real field as the series reader converts it: the same value and the same verdict as
// parse_double, by a faster path for plain decimals.
bool read_real(std::string_view field, double& value);

// The file name to open from the typed line: trailing blanks and carriage returns removed. The
// whole name is opened, however long: a path cut to the 35 characters of the reports would fail
// on ordinary directories or open another file.
std::string series_path(const std::string& typed);
// The 35-character name for the reports: the typed line cut or padded with blanks.
std::string report_name(const std::string& typed);

}  // namespace brelvan
