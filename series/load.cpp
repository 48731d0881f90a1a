/*
 * Turns the text of a file of time-value pairs into two float vectors and a list of notes for the
 * user. load_series reads the bytes with read_series_bytes and hands them to read_series, which
 * turns UTF-16 away, runs scan_text and passes the resulting SeriesScan to check_series. scan_text
 * itself refuses nothing: it delivers pairs through a callback and records counts and first
 * occurrences, which check_series then turns into a fatal error or into notes. scan_series runs
 * the same scan for a caller that supplies its own arrays. The checks rely on fatal not returning,
 * since the code after each one assumes that the condition was ruled out.
 */
#include "series/load.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "console/error.h"
#include "console/freeform.h"
#include "model/groups.h"

namespace brelvan {

namespace {

// The separators of console/freeform.h; a line never holds '\n'.
bool separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// The verb can travel inside the phrase so that it agrees too: plural(1, "point was", "points
// were") gives "1 point was".
std::string plural(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// %g counts significant digits and drops trailing zeros, so 0.1 prints as "0.1". At the default 10
// digits the longest result is under 20 characters, well inside the buffer.
std::string number(double v, int digits = 10) {
  char s[40];
  std::snprintf(s, sizeof s, "%.*g", digits, v);
  return s;
}

// A difference of two times read as doubles carries their rounding, large beside a small
// spacing: six digits show the spacing, not that noise.
constexpr int kSpacingDigits = 6;

// A line for a message: cut to kQuoted bytes, bytes that a terminal would not show as such
// replaced, in quotes.
std::string quoted(std::string_view line) {
  // Measured before the cut and the trimming: a 60-byte line arrives here as its first 41 bytes,
  // and that extra byte is what brings the "..." after the 40 shown.
  const bool cut = line.size() > kQuoted;
  line = line.substr(0, kQuoted);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  std::string s = "\"";
  for (char c : line) s += c == '\t' ? ' ' : (c >= 0x20 && c < 0x7f) ? c : '?';
  return s + (cut ? "...\"" : "\"");
}

// Lines of the rest of a text, counted as getline would give them.
int lines_in(std::string_view rest) {
  int n = static_cast<int>(std::count(rest.begin(), rest.end(), '\n'));
  // A last line without its newline still counts: "a\nb" has one '\n' but gives 2, while "a\n"
  // gives 1 and an empty rest 0.
  if (!rest.empty() && rest.back() != '\n') ++n;
  return n;
}

// The scan of scan_series over text in memory; keep(t, x) receives each kept pair.
template <class Keep>
SeriesScan scan_text(std::string_view text, Keep&& keep) {
  SeriesScan scan;
  std::size_t pos = 0;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    pos = 3;
    scan.byte_order_mark = true;
  }
  // Yields the next line without its '\n' and leaves pos just past it. Text ending in '\n'
  // produces no extra empty line, which agrees with lines_in, so scan.lines and unread_lines add
  // up to the whole file.
  auto next_line = [&](std::string_view& line) {
    if (pos >= text.size()) return false;
    const void* nl = std::memchr(text.data() + pos, '\n', text.size() - pos);
    const std::size_t end =
        nl != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nl) - text.data())
                      : text.size();
    line = text.substr(pos, end - pos);
    pos = nl != nullptr ? end + 1 : text.size();
    return true;
  };

  double previous_read = 0.0;  // the previous kept time as read, for its spacing to this one
  // This is the previous kept time as stored. It must change together with previous_read, or the
  // two spacings compared below would belong to different pairs.
  float previous_time = 0.0f;
  bool have_previous = false;
  std::string_view line;
  while (true) {
    double pair[2];
    int got = 0;
    int pair_line = 0;
    std::string_view pair_text;
    bool malformed = false;
    bool eof = false;
    // One pair: it starts on a fresh line and may continue over the following ones.
    while (got < 2) {
      if (!next_line(line)) {
        eof = true;
        break;
      }
      ++scan.lines;
      // Counts the numbers this line gave to the pair, while got counts across lines.
      int taken = 0;
      std::size_t i = 0;
      std::size_t ignored_from = std::string_view::npos;
      while (true) {
        while (i < line.size() && separator(line[i])) ++i;
        if (i == line.size()) break;
        const std::size_t start = i;
        while (i < line.size() && !separator(line[i])) ++i;
        // Reached just on the line that completed the pair, because the outer loop ends once got
        // is 2. The extra field is not parsed, so "1 2 abc" is accepted as the pair (1, 2).
        if (got == 2) {  // the rest of the line is ignored
          ignored_from = start;
          break;
        }
        double v = 0.0;
        // A bad field in place of either number ends the whole scan, and a time already read for
        // this pair is dropped. The stop line is the one holding the bad field, even if the pair
        // began earlier.
        if (!read_real(line.substr(start, i - start), v)) {
          malformed = true;
          break;
        }
        if (got == 0) {
          pair_line = scan.lines;
          pair_text = line;
        }
        pair[got++] = v;
        ++taken;
      }
      if (malformed) break;
      // An ignored field counts as one more, so a line "7 9" that supplies a value and then an
      // extra field still has two. A single such line is enough to keep check_series from calling
      // the file one number per line.
      if (taken + (ignored_from != std::string_view::npos ? 1 : 0) >= 2) ++scan.multi_field_lines;
      if (got == 2 && pair_line != scan.lines && scan.split_pairs++ == 0) {
        scan.first_split_line = pair_line;
        scan.first_split_value_line = scan.lines;
        scan.first_split_time = pair[0];
        scan.first_split_value = pair[1];
      }
      if (ignored_from != std::string_view::npos && scan.crowded_lines++ == 0) {
        scan.first_crowded_line = scan.lines;
        scan.first_crowded_text = std::string(line.substr(0, kQuoted + 1));
        scan.first_crowded_time = pair[0];
        scan.first_crowded_value = pair[1];
        // Counts the remaining fields for the message. In "1,5 2,5" the commas separate, so the
        // pair is (1, 5) and two fields, 2 and 5, are ignored.
        for (std::size_t j = ignored_from; j < line.size();) {
          while (j < line.size() && separator(line[j])) ++j;
          if (j == line.size()) break;
          ++scan.first_crowded_ignored;
          while (j < line.size() && !separator(line[j])) ++j;
        }
      }
    }
    if (malformed) {
      scan.stopped = true;
      scan.stop_line = scan.lines;
      scan.stop_text = std::string(line.substr(0, kQuoted + 1));
      // pos already lies past the stop line, so this counts what follows it. It never exceeds
      // text.size(), which keeps substr valid.
      scan.unread_lines = lines_in(text.substr(pos));
      return scan;
    }
    if (eof) {
      // With got at 0 the text ended cleanly between pairs. With 1, the lines after pair_line held
      // no fields, so their number is the difference taken below.
      if (got == 1) {  // a lone number at the end of the file is an unreadable pair too
        scan.stopped = true;
        scan.stop_line = pair_line;
        scan.stop_text = std::string(pair_text.substr(0, kQuoted + 1));
        scan.unread_lines = scan.lines - pair_line;
      }
      return scan;
    }
    const float ti = static_cast<float>(pair[0]);
    const float xi = static_cast<float>(pair[1]);
    // Tested after the rounding to float, so a time such as 1e39, finite as a double, is left out
    // as well. The previous times stay as they were, and the next spacing is measured from the
    // last kept pair.
    if (!std::isfinite(ti) || !std::isfinite(xi)) {
      if (scan.left_out++ == 0) scan.first_left_out = pair_line;
      continue;
    }
    if (have_previous) {
      const double read = pair[0] - previous_read;
      const double stored = static_cast<double>(ti) - static_cast<double>(previous_time);
      // Times 16777216 and 16777217 are 1 apart as read, but both are stored as 16777216, so the
      // change of 1 exceeds 0.01 and the spacing counts. Times equal in the file give 0 > 0 and do
      // not count, so a stored spacing of 0 below means a tie made by rounding.
      if (std::fabs(stored - read) > kSpacingTolerance * std::fabs(read)) {
        if (scan.coarse_spacings++ == 0) {
          scan.first_coarse_line = pair_line;
          scan.first_coarse_read = read;
          scan.first_coarse_stored = stored;
        }
        if (stored == 0.0) ++scan.tied_spacings;
      }
    }
    // Compares the stored times, so equal ones pass. Line numbers start at 1, which leaves 0 free
    // to mean that no decrease was found.
    if (have_previous && ti < previous_time && scan.backwards_line == 0)
      scan.backwards_line = pair_line;
    keep(ti, xi);
    ++scan.points;
    previous_read = pair[0];
    previous_time = ti;
    have_previous = true;
  }
}

// Text with every second byte NUL, or a UTF-16 byte-order mark: each number would be read
// as malformed at line 1, which tells nothing of the cause.
bool utf16(std::string_view b) {
  if (b.size() >= 2 && ((b[0] == '\xFF' && b[1] == '\xFE') || (b[0] == '\xFE' && b[1] == '\xFF')))
    return true;
  // Samples at most the first 512 bytes. "1\0" "2\0" gives two pairs with the NUL second, and 4 >
  // 2 decides for UTF-16; a pair of two NULs supports neither byte order.
  const std::size_t pairs = std::min<std::size_t>(b.size() / 2, 256);
  std::size_t low_first = 0, high_first = 0;
  for (std::size_t k = 0; k < pairs; ++k) {
    const bool zero0 = b[2 * k] == '\0', zero1 = b[2 * k + 1] == '\0';
    if (!zero0 && zero1) ++low_first;
    if (zero0 && !zero1) ++high_first;
  }
  return pairs > 0 && (2 * low_first > pairs || 2 * high_first > pairs);
}

// Refuses a series that cannot be analysed; returns the notes on what was read otherwise than
// the file may have meant.
std::vector<std::string> check_series(const std::string& path, const SeriesScan& scan,
                                      const std::vector<float>& t) {
  // Comes before the other checks because such a file would pair each number with the next and
  // then fail for a misleading reason. "1", "2", "3", "4" on four lines give two split pairs and
  // no line of two fields.
  if (scan.split_pairs > 0 && scan.multi_field_lines == 0)
    fatal("the series file " + path + " holds one number per line (line " +
          std::to_string(scan.first_split_line) + ": " + number(scan.first_split_time) +
          "), but each line must hold a time and a value");
  if (scan.backwards_line != 0)
    fatal("the times of " + path + " decrease at line " + std::to_string(scan.backwards_line) +
          ": the series must be in increasing time order");
  // Must precede the time-span check, which takes t.front() and t.back() and so needs a vector
  // that is not empty.
  if (scan.points < 4) {
    std::string why = "the series file " + path + " holds " + std::to_string(scan.points) +
                      " usable point" + (scan.points == 1 ? "" : "s") + ", at least 4 are needed";
    if (scan.stopped)
      why += " (reading stopped at line " + std::to_string(scan.stop_line) +
             ", which is not a time-value pair)";
    fatal(why);
  }
  // The order check above makes equal first and last times mean that all times are equal.
  refuse_without_time_span(path, t.front(), t.back(), scan.points, scan.coarse_spacings > 0);
  std::vector<std::string> notes;
  if (scan.left_out > 0)
    notes.push_back(std::to_string(scan.left_out) + " pair" + (scan.left_out == 1 ? "" : "s") +
                    " of " + path + " with a time or value that is not a finite number " +
                    (scan.left_out == 1 ? "was" : "were") + " left out (the first at line " +
                    std::to_string(scan.first_left_out) + ")");
  if (scan.split_pairs > 0)
    notes.push_back(plural(scan.split_pairs, "pair", "pairs") + " of " + path + " " +
                    (scan.split_pairs == 1 ? "starts" : "start") +
                    " on a line holding a single number; the first, at line " +
                    std::to_string(scan.first_split_line) + ", was read as the pair (" +
                    number(scan.first_split_time) + ", " + number(scan.first_split_value) +
                    ") with its value from line " + std::to_string(scan.first_split_value_line));
  if (scan.crowded_lines > 0) {
    std::string note = plural(scan.crowded_lines, "line", "lines") + " of " + path + " " +
                       (scan.crowded_lines == 1 ? "holds" : "hold") +
                       " more than a time and a value; the first, line " +
                       std::to_string(scan.first_crowded_line) + " " +
                       quoted(scan.first_crowded_text) + ", was read as the pair (" +
                       number(scan.first_crowded_time) + ", " +
                       number(scan.first_crowded_value) + ") and its " +
                       plural(scan.first_crowded_ignored, "further field was", "further fields were") +
                       " ignored";
    // Looks at the stored start of the line, at most 41 bytes, so a comma further on does not
    // bring the hint.
    if (scan.first_crowded_text.find(',') != std::string::npos)
      note += " (a comma separates numbers: decimals need a point)";
    notes.push_back(note);
  }
  // By now at least 4 points were kept, so an early stop is reported as a note and the points
  // before it are used.
  if (scan.stopped)
    notes.push_back("reading of " + path + " stopped at line " + std::to_string(scan.stop_line) +
                    " " + quoted(scan.stop_text) + ", which is not a time-value pair: " +
                    plural(scan.points, "point was", "points were") + " read and " +
                    (scan.unread_lines == 0
                         ? std::string("no line follows it")
                         : "the " + plural(scan.unread_lines, "line", "lines") +
                               " after it " + (scan.unread_lines == 1 ? "was" : "were") +
                               " left unread"));
  // n points have n - 1 spacings, the total given here. Ties are part of coarse_spacings, not an
  // addition to it.
  if (scan.coarse_spacings > 0)
    notes.push_back(std::to_string(scan.coarse_spacings) + " of the " +
                    plural(scan.points - 1, "time spacing", "time spacings") + " in " + path + " " +
                    (scan.coarse_spacings == 1 ? "is" : "are") +
                    " lost or changed by more than 1 % when the times are stored as 32-bit "
                    "numbers" +
                    (scan.tied_spacings == 0
                         ? std::string()
                         : " (" + std::to_string(scan.tied_spacings) +
                               (scan.tied_spacings == 1 ? " time ties" : " times tie") +
                               " with the one before, so that no change point can lie between "
                               "them)") +
                    "; the first, at line " + std::to_string(scan.first_coarse_line) +
                    ", is " + number(scan.first_coarse_read, kSpacingDigits) +
                    " in the file and " + number(scan.first_coarse_stored, kSpacingDigits) +
                    " as stored (subtract a reference time, such as the first, from every time)");
  return notes;
}

}  // namespace

bool read_real(std::string_view f, double& value) {
  // A plain decimal ([-]digits[.digits][e[+-]digits]) goes to from_chars, which rounds
  // correctly as strtod does; everything else, and a value out of range (where from_chars
  // leaves no value), goes the general way.
  const std::size_t n = f.size();
  std::size_t i = 0;
  if (i < n && f[i] == '-') ++i;
  // Counts digits on both sides of the point, so ".5" and "5." are plain while "." and "-" are
  // not.
  std::size_t digits = 0;
  while (i < n && digit(f[i])) ++i, ++digits;
  if (i < n && f[i] == '.') {
    ++i;
    while (i < n && digit(f[i])) ++i, ++digits;
  }
  bool plain = digits > 0;
  if (plain && i < n && (f[i] == 'e' || f[i] == 'E')) {
    ++i;
    if (i < n && (f[i] == '+' || f[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < n && digit(f[i])) ++i, ++exponent_digits;
    // An exponent mark without digits, as in "1e", is left to parse_double to judge.
    plain = exponent_digits > 0;
  }
  // The whole field must have been consumed: "12abc" stops at i = 2, and from_chars alone would
  // accept its 12. A leading '+' also ends up with parse_double, as from_chars does not take one.
  if (plain && i == n) {
    double v = 0.0;
    const std::from_chars_result r = std::from_chars(f.data(), f.data() + n, v);
    if (r.ec == std::errc() && r.ptr == f.data() + n) {
      value = v;
      return true;
    }
  }
  return parse_double(f, value);
}

// Consumes the stream, so a counting pass must be followed by a rewind before the filling pass.
// Only t is tested for null: give both arrays or neither, each with room for the number of points
// the first pass returned.
SeriesScan scan_series(std::istream& in, float* t, float* x) {
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  int kept = 0;
  return scan_text(bytes, [&](float ti, float xi) {
    if (t != nullptr) {
      t[kept] = ti;
      x[kept] = xi;
    }
    ++kept;
  });
}

LoadedSeries read_series(std::string_view bytes, const std::string& name) {
  // Has to come before the scan, which would stop at the first field and report a malformed line
  // instead of the encoding.
  if (utf16(bytes))
    fatal("the series file " + name +
          " is in UTF-16 (two bytes per character): save it as plain text (UTF-8 or ASCII)");
  LoadedSeries series;
  const SeriesScan scan = scan_text(bytes, [&](float ti, float xi) {
    series.t.push_back(ti);
    series.x.push_back(xi);
  });
  // series.t holds exactly scan.points times, since the callback runs once per counted point;
  // check_series depends on that.
  series.notes = check_series(name, scan, series.t);
  return series;
}

void refuse_without_time_span(const std::string& path, float first, float last,
                              long long points, bool coarse) {
  // Exact comparison is meant: both are stored floats, and any difference at all gives a time
  // span.
  if (first != last) return;
  if (coarse)
    fatal("the times of " + path + " cannot be told apart as 32-bit numbers: all " +
          std::to_string(points) + " are stored as " + number(first) +
          " (subtract a reference time, such as the first, from every time)");
  fatal("all " + std::to_string(points) + " times of " + path + " are equal (" + number(first) +
        "): no ramp can be fitted to a series without a time span");
}

std::string read_series_bytes(const std::string& path, bool stop_at_nul) {
  struct stat info {};
  if (path.empty()) fatal("no series file name was given");
  // stat follows symbolic links, so a link to a regular file is accepted.
  if (::stat(path.c_str(), &info) != 0)
    fatal("cannot open the series file " + path + ": " + std::strerror(errno));
  if (S_ISDIR(info.st_mode)) fatal("cannot read the series file " + path + ": it is a directory");
  // Only a file that ends: a device of endless bytes (/dev/zero) would take all memory, and a
  // FIFO with no writer would wait for ever.
  if (!S_ISREG(info.st_mode))
    fatal("cannot read the series file " + path + ": it is not a regular file");
  // Binary mode keeps the bytes as they are in the file; the '\r' of a CRLF line end is dealt with
  // later as a separator.
  std::ifstream in(path, std::ios::binary);
  if (!in) fatal("cannot open the series file " + path + ": " + std::strerror(errno));
  std::string bytes;
  // Reserved only for a plain text file: a binary one is refused at its first piece.
  if (!stop_at_nul) bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[1 << 16];
  // The last, short piece makes read fail although bytes arrived, hence the gcount test. A file of
  // 70000 bytes gives 65536, then 4464, then a read of 0 that ends the loop.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    const auto got = static_cast<std::size_t>(in.gcount());
    bytes.append(buffer, got);
    // Comes after the append, so the returned bytes include the NUL and the caller can find it.
    if (stop_at_nul && std::memchr(buffer, '\0', got) != nullptr) break;
  }
  // Reaching the end also leaves the stream in a failed state; bad() singles out a real read
  // error.
  if (in.bad()) fatal("cannot read the series file " + path);
  return bytes;
}

LoadedSeries load_series(const std::string& path) {
  // The temporary string lives until read_series returns, and the result holds copies, so no view
  // into the bytes outlives them.
  return read_series(read_series_bytes(path), path);
}

std::string series_path(const std::string& typed) {
  // Leading blanks stay, as they may belong to the name. A line of blanks alone gives an empty
  // path, which read_series_bytes refuses.
  std::size_t end = typed.size();
  while (end > 0 && (typed[end - 1] == ' ' || typed[end - 1] == '\r' || typed[end - 1] == '\t'))
    --end;
  return typed.substr(0, end);
}

std::string report_name(const std::string& typed) {
  std::string name = typed.substr(0, std::min<std::size_t>(typed.size(), kFnameLength));
  // A carriage return inside the kept part becomes a blank, so that it cannot upset a report line.
  // "a.dat\r" ends up as "a.dat" followed by blanks to the full width.
  for (char& c : name)
    if (c == '\r') c = ' ';
  name.resize(kFnameLength, ' ');
  return name;
}

}  // namespace brelvan
