// Screen conventions of the dialogue: a free-form line is one blank followed by the text; an
// empty line has nothing on it; clearing the screen is 50 empty lines (no control codes).
#pragma once

#include <initializer_list>
#include <ostream>
#include <string_view>

namespace brelvan {

void say(std::ostream& out, std::string_view line);  // " " + line + "\n"
void empty_line(std::ostream& out);                   // "\n"
void clear_screen(std::ostream& out);                 // 50 x "\n"
// A menu: an empty line, the title, an empty line, then one free-form line per entry.
void menu(std::ostream& out, std::string_view title, std::initializer_list<std::string_view> entries);

// Where the numerics' two free-form warnings go (" brent exceed maximum iterations", " domain
// error in function zp"): standard output, the dialogue's screen, unless a front end whose
// standard output holds its results (JSON Lines, a summary) sends them elsewhere while it runs.
std::ostream& numeric_warnings();

// Sends the numerics' warnings to `out` for the object's lifetime, then back where they went.
// Made before the computations' threads start and ended after they are joined.
class NumericWarningsTo {
 public:
  explicit NumericWarningsTo(std::ostream& out);
  ~NumericWarningsTo();
  NumericWarningsTo(const NumericWarningsTo&) = delete;
  NumericWarningsTo& operator=(const NumericWarningsTo&) = delete;

 private:
  std::ostream* previous_;
};

}  // namespace brelvan
