#include "series/load.h"

#include <cmath>
#include <algorithm>
#include <string_view>

#include "console/freeform.h"
#include "model/groups.h"

namespace brelvan {

SeriesScan scan_series(std::istream& in, float* t, float* x) {
  SeriesScan scan;
  std::string line;
  float previous_time = 0.0f;
  bool have_previous = false;
  while (true) {
    double pair[2];
    int got = 0;
    int pair_line = 0;
    bool malformed = false;
    bool eof = false;
    // One pair: it starts on a fresh line and may continue over the following ones.
    while (got < 2) {
      if (!std::getline(in, line)) {
        eof = true;
        break;
      }
      ++scan.lines;
      for (std::string_view field : fields(line)) {
        if (got == 2) break;  // the rest of the line is ignored
        double v = 0.0;
        if (!parse_double(field, v)) {
          malformed = true;
          break;
        }
        if (got == 0) {
          pair_line = scan.lines;
        }
        pair[got++] = v;
      }
      if (malformed) break;
    }
    if (malformed) {
      scan.stopped = true;
      scan.stop_line = scan.lines;
      return scan;
    }
    if (eof) {
      if (got == 1) {  // a lone number at the end of the file is an unreadable pair too
        scan.stopped = true;
        scan.stop_line = pair_line;
      }
      return scan;
    }
    const float ti = static_cast<float>(pair[0]);
    const float xi = static_cast<float>(pair[1]);
    if (!std::isfinite(ti) || !std::isfinite(xi)) {
      if (scan.left_out++ == 0) scan.first_left_out = pair_line;
      continue;
    }
    if (have_previous && ti < previous_time && scan.backwards_line == 0)
      scan.backwards_line = pair_line;
    if (t != nullptr) {
      t[scan.points] = ti;
      x[scan.points] = xi;
    }
    ++scan.points;
    previous_time = ti;
    have_previous = true;
  }
}

std::string series_path(const std::string& typed) {
  std::size_t end = typed.size();
  while (end > 0 && (typed[end - 1] == ' ' || typed[end - 1] == '\r' || typed[end - 1] == '\t'))
    --end;
  return typed.substr(0, end);
}

std::string report_name(const std::string& typed) {
  std::string name = typed.substr(0, std::min<std::size_t>(typed.size(), kFnameLength));
  for (char& c : name)
    if (c == '\r') c = ' ';
  name.resize(kFnameLength, ' ');
  return name;
}

}  // namespace brelvan
