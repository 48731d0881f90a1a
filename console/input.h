// The dialogue's input side: one answer per line of standard input.
//
// answer(): the first character of the next line, a blank for an empty line.
// line():   the next line, without its line end (a trailing carriage return is dropped).
// reals(), whole(): numbers in free form (console/freeform.h). A read that needs k numbers and
//   finds fewer on a line goes on with the next lines, passing over empty ones; numbers after
//   the k-th on the last line used are ignored.
// The end of input, or a malformed number, throws FatalError with one line that says what was
// expected ("what" names it: "the left boundary", "knn").
#pragma once

#include <istream>
#include <string>
#include <string_view>

namespace brelvan {

class Input {
 public:
  explicit Input(std::istream& in) : in_(in) {}

  char answer(std::string_view what);
  std::string line(std::string_view what);
  void reals(float* values, int count, std::string_view what);
  float real(std::string_view what) {
    float v = 0.0f;
    reals(&v, 1, what);
    return v;
  }
  int whole(std::string_view what);

 private:
  std::istream& in_;
};

}  // namespace brelvan
