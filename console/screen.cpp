#include "console/screen.h"

namespace brelvan {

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
