// Reading the series file.
#pragma once

#include <istream>
#include <string>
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
};

// Reads time-value pairs in free form, each starting on a new line (a pair may continue on the
// next lines; numbers after the second are ignored; empty lines are passed over), up to the end
// of the file or the first pair that cannot be read as two numbers. Each number is read as a
// double and rounded to float. Pairs whose time or value is not finite as a float (a gap marked
// NaN, an overflow) are left out and counted: one such time would make every fit and every
// statistic of the series not-a-number. When t and x are given they receive the kept pairs (the counting pass passes
// nullptr).
SeriesScan scan_series(std::istream& in, float* t, float* x);

// A series read from a file, with what the reader has to tell about it.
struct LoadedSeries {
  std::vector<float> t, x;         // the kept pairs, times increasing (n >= 4)
  std::vector<std::string> notes;  // one sentence each, for the user, in the order they arose
};

// Reads the series file at path with scan_series (twice: a counting pass sizes the arrays) and
// refuses, by throwing FatalError with one sentence that names the file and the cause, a path
// that is not a regular file or cannot be read, a series whose times decrease, and a series of
// fewer than 4 usable points. Prints nothing.
LoadedSeries load_series(const std::string& path);

// The file name to open from the typed line: trailing blanks and carriage returns removed. The
// whole name is opened, however long: a path cut to the 35 characters of the reports would fail
// on ordinary directories or open another file.
std::string series_path(const std::string& typed);
// The 35-character name for the reports: the typed line cut or padded with blanks.
std::string report_name(const std::string& typed);

}  // namespace brelvan
