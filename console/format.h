// Fixed-layout fields of the screen, the reports and the data files.
//
//   out << text(" xmax:                   ") << real(9, 3, xmax);
//
// real(w, d, v): fixed point with d decimals, right-aligned in w characters. The decimal digits
//   are the correctly rounded value of the exact binary number (a float passes exactly as a
//   double). A leading zero stands before the point for |v| < 1 when the field has room for it,
//   and is dropped when only that makes the value fit. A value that does not fit keeps the width
//   and gives up decimals from the last on, each time rounded afresh from the exact value, down
//   to none with the point ("123456."); only a value that does not fit even so fills the field
//   with asterisks. Not-a-number prints as "NaN"; infinities as "Infinity" / "-Infinity" when
//   the field is wide enough, else "Inf" / "-Inf", else asterisks. Negative zero keeps its sign.
// integer(w, v): right-aligned in w characters, asterisks when too wide.
// integer(w, m, v): the same with at least m digits, zero-padded.
// blanks(n): n blank characters.
// shortest(v): the shortest decimal text that reads back as exactly v, in any locale ("0.1",
//   "1e-30", "11573", "inf", "-inf", "nan"): how numbers are quoted in messages and written to
//   CSV, JSON and figure data, so that a value quoted is the value stored.
#pragma once

#include <string>
#include <string_view>

namespace brelvan {

std::string real(int w, int d, double v);
std::string integer(int w, long long v);
std::string integer(int w, int m, long long v);
std::string blanks(int n);
inline std::string_view text(std::string_view s) { return s; }
std::string shortest(float v);
std::string shortest(double v);

// The fields of a long table appended to one text, where a string per field would cost more
// than its digits: real() gives the characters real(w, d, v) gives. The rounding mode that
// decides the last digit is read once, when the writer is made, not at every field: a table is
// written under one mode.
class FieldWriter {
 public:
  explicit FieldWriter(std::string& out);
  void real(int w, int d, double v);
  void put(char c) { out_ += c; }
  void put(std::string_view s) { out_ += s; }

 private:
  std::string& out_;
  bool nearest_;  // round to nearest in force: the exact writer applies
};

}  // namespace brelvan
