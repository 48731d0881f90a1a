#include "series/load.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string_view>

#include "console/error.h"
#include "console/freeform.h"
#include "model/groups.h"

namespace brelvan {

namespace {

std::ifstream open_series(const std::string& path) {
  struct stat info {};
  if (path.empty()) fatal("no series file name was given");
  if (::stat(path.c_str(), &info) != 0)
    fatal("cannot open the series file " + path + ": " + std::strerror(errno));
  if (S_ISDIR(info.st_mode)) fatal("cannot read the series file " + path + ": it is a directory");
  // The series is read twice, so it must be a file that stays: a pipe or a device would give
  // nothing the second time, and one that never ends (/dev/zero) or never starts (a FIFO with
  // no writer) would take all memory or wait for ever.
  if (!S_ISREG(info.st_mode))
    fatal("cannot read the series file " + path + ": it is not a regular file");
  std::ifstream in(path, std::ios::binary);
  if (!in) fatal("cannot open the series file " + path + ": " + std::strerror(errno));
  return in;
}

// Refuses a series that cannot be analysed; returns the notes on pairs that were left out.
std::vector<std::string> check_series(const std::string& path, const SeriesScan& scan) {
  if (scan.backwards_line != 0)
    fatal("the times of " + path + " decrease at line " + std::to_string(scan.backwards_line) +
          ": the series must be in increasing time order");
  if (scan.points < 4) {
    std::string why = "the series file " + path + " holds " + std::to_string(scan.points) +
                      " usable point" + (scan.points == 1 ? "" : "s") + ", at least 4 are needed";
    if (scan.stopped)
      why += " (reading stopped at line " + std::to_string(scan.stop_line) +
             ", which is not a time-value pair)";
    fatal(why);
  }
  std::vector<std::string> notes;
  if (scan.left_out > 0)
    notes.push_back(std::to_string(scan.left_out) + " pair" + (scan.left_out == 1 ? "" : "s") +
                    " of " + path + " with a time or value that is not a finite number " +
                    (scan.left_out == 1 ? "was" : "were") + " left out (the first at line " +
                    std::to_string(scan.first_left_out) + ")");
  return notes;
}

}  // namespace

LoadedSeries load_series(const std::string& path) {
  SeriesScan counted;
  {
    std::ifstream in = open_series(path);
    counted = scan_series(in, nullptr, nullptr);
    if (in.bad()) fatal("cannot read the series file " + path);
  }
  LoadedSeries series;
  series.notes = check_series(path, counted);
  series.t.assign(static_cast<std::size_t>(counted.points), 0.0f);
  series.x.assign(static_cast<std::size_t>(counted.points), 0.0f);
  {
    std::ifstream in = open_series(path);
    const SeriesScan read = scan_series(in, series.t.data(), series.x.data());
    if (read.points != counted.points) fatal("the series file " + path + " changed while read");
  }
  return series;
}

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
