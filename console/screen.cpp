/*
 * Prints the dialogue's fixed line forms to a stream passed in, and keeps one process-wide pointer
 * to the stream for numeric warnings, which a NumericWarningsTo object swaps for its lifetime.
 */
#include "console/screen.h"

#include <atomic>
#include <iostream>

namespace brelvan {

namespace {
std::atomic<std::ostream*> warnings_out{&std::cout};
}  // namespace

std::ostream& numeric_warnings() { return *warnings_out.load(); }

NumericWarningsTo::NumericWarningsTo(std::ostream& out) : previous_(warnings_out.exchange(&out)) {}

// Nested objects must end in reverse order, since each restores the stream it found.
NumericWarningsTo::~NumericWarningsTo() { warnings_out.store(previous_); }

void say(std::ostream& out, std::string_view line) { out << ' ' << line << '\n'; }

void empty_line(std::ostream& out) { out << '\n'; }

void clear_screen(std::ostream& out) {
  for (int i = 0; i < 50; ++i) out << '\n';
}

void menu(std::ostream& out, std::string_view title,
          std::initializer_list<std::string_view> entries) {
  empty_line(out);
  say(out, title);
  empty_line(out);
  for (std::string_view entry : entries) say(out, entry);
}

}  // namespace brelvan
