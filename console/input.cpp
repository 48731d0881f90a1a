/*
 * Turns lines of the stream into answers, with each read starting on a fresh line. Everything goes
 * through next_line, so the end of input and line ends are treated alike; numbers are then split
 * and converted by the free-form readers.
 */
#include "console/input.h"

#include <string>

#include "console/error.h"
#include "console/freeform.h"

namespace brelvan {

namespace {

std::string next_line(std::istream& in, std::string_view what) {
  std::string s;
  // getline fails only when nothing is left, so a last line without a newline still counts.
  if (!std::getline(in, s)) fatal("end of input while waiting for " + std::string(what));
  if (!s.empty() && s.back() == '\r') s.pop_back();
  return s;
}

std::string expected(std::string_view field, const char* kind, std::string_view what) {
  return "\"" + std::string(field) + "\" is not " + kind + " (expected " + std::string(what) +
         ")";
}

}  // namespace

char Input::answer(std::string_view what) {
  const std::string s = next_line(in_, what);
  return s.empty() ? ' ' : s[0];
}

std::string Input::line(std::string_view what) { return next_line(in_, what); }

void Input::reals(float* values, int count, std::string_view what) {
  int got = 0;
  while (got < count) {
    // The fields are views into s, so s must outlive the inner loop.
    const std::string s = next_line(in_, what);
    for (std::string_view f : fields(s)) {
      // Tested before parsing, so surplus fields are never checked: with count 1, "1 abc" is
      // accepted.
      if (got == count) break;
      if (!parse_float(f, values[got])) fatal(expected(f, "a number", what));
      ++got;
    }
  }
}

int Input::whole(std::string_view what) {
  for (;;) {
    const std::string s = next_line(in_, what);
    const auto f = fields(s);
    if (f.empty()) continue;
    int v = 0;
    switch (read_int(f[0], v)) {
      case IntField::ok:
        return v;
      case IntField::out_of_range:
        fatal("\"" + std::string(f[0]) +
              "\" is out of range (whole numbers run from -2147483648 to 2147483647; expected " +
              std::string(what) + ")");
      case IntField::malformed:
        break;
    }
    fatal(expected(f[0], "a whole number", what));
  }
}

}  // namespace brelvan
