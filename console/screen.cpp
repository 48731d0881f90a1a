#include "console/screen.h"

namespace brelvan {

void say(std::ostream& out, std::string_view line) { out << ' ' << line << '\n'; }

void empty_line(std::ostream& out) { out << '\n'; }

void clear_screen(std::ostream& out) {
  for (int i = 0; i < 50; ++i) out << '\n';
}

}  // namespace brelvan
