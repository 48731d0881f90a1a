// Reading a series table, as published data sets come: the reader of the script front end.
//
// The interactive program keeps its own free-form reader (series/load.h), whose pairs may run
// over lines. A table is read a pair per line instead, so that a missing value can never pair a
// time with the next line's time.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "series/load.h"

namespace brelvan {

// Which columns hold the time and the value. Each is a 1-based column number (digits only) or a
// name from the header line; an empty one is column 1 for the time and column 2 for the value.
struct TableOptions {
  std::string time_column, value_column;
  // Values that mark a missing measurement (-999, -9999): a line whose value equals one, as
  // read in double, is left out with a note; a time equal to one is refused.
  std::vector<double> missing = {};
};

// Values far from the bulk of a series: more than kFarSpreads robust spreads (1.4826 times the
// median absolute deviation, the standard deviation of normal data) from the median. Mostly
// missing-value markers that were read as data.
inline constexpr double kFarSpreads = 10.0;
struct FarValues {
  long long count = 0;      // values beyond kFarSpreads spreads (0 also when the spread is 0)
  std::size_t first = 0;    // index of the first of them
  float first_value = 0.0f;
  double median = 0.0, spread = 0.0;
};
// The far values of x[0..n-1] (n >= 1, finite). Median and MAD of the values widened to double
// (the mean of the two middle ones for even n); a spread of 0 (more than half the values equal)
// finds none: it cannot tell how far is far.
FarValues far_values(const float* x, long long n);
// The note on far values (far.count > 0): where names the series ("of PATH", "of the values"),
// at names the first ("line 12", "position 11").
std::string far_values_note(const FarValues& far, const std::string& where,
                            const std::string& at);

// Reads the series table at path. Returns the kept pairs in increasing time order (the time and
// the value each read as a double with parse_double, exactly as the interactive reader reads a
// number, and rounded once to float) and the notes, one sentence each naming the file, in this
// order: metadata block, header, columns, missing values, missing-value markers, non-finite
// pairs, times equal as floats, far values, reverse order.
//
// The file:
// - Lines end in LF, CRLF or CR. Empty lines and lines whose first non-blank character is '#'
//   are passed over, and so is a metadata block that opens the file with "/*" and ends with
//   "*/" (a note gives its lines; one never closed is refused). A UTF-8 byte order mark is skipped; UTF-16 and files holding a NUL byte are
//   refused.
// - Fields are separated by one of: runs of blanks and tabs, commas, semicolons, the same in the
//   whole file. The first data line of more than one field decides: semicolons if it holds one
//   (outside quotes), else commas if it holds one, else blanks; when no data line has more than
//   one field, the header decides the same way. Blanks become tabs when the header holds a tab:
//   then each tab separates (a line without one is split at blanks), so that header names may
//   hold blanks. Between commas, semicolons or tabs an empty field is a field. Double quotes are removed and keep the separators between them in the field ("" in
//   quotes is a quote); blanks around a field are removed.
// - The first line that is neither empty nor a comment is the header when none of its fields
//   reads as a number, or whenever a column is chosen by name; it is skipped with a note.
//   Any later line is a data line.
// - A data line whose time field is absent, empty or not a number is refused with its line
//   number: without a time the line cannot be placed, and such a line mostly means columns that
//   slipped. A data line whose value field is absent, empty or not a number (nan, NA, -, a
//   detection limit such as <0.5) is a missing value: left out, with one note that counts such
//   lines and quotes the first. So is a value equal to one of TableOptions::missing, with a note
//   of its own; a time equal to one is refused. A note counts the values far from the rest
//   (far_values), with the first. A number written with a decimal comma in either field is refused
//   (read as missing it would silently thin the series).
// - A time or value that is a number but not finite as a float (Inf, an overflow; NaN in the
//   time) leaves the pair out with a note, as the interactive reader does.
// - Times must not decrease from one kept line to the next (equal neighbours are allowed); when
//   the last time is below the first, they must instead not increase, and the pairs are read in
//   reverse order with a note. Anything else is refused, naming the first line out of order.
// - Fewer than 4 kept pairs are refused.
//
// Refusals throw FatalError with one sentence that names the file and the cause: also a path
// that is not a regular file or cannot be read (with the messages of load_series), a column
// number past the header (or the first data line), a name not in the header, a name that two
// columns share, and time and value from the same column. Prints nothing.
LoadedSeries read_table(const std::string& path, const TableOptions& columns = {});

}  // namespace brelvan
