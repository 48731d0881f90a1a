/*
 * Reads a table of windows or of series pairs into checked choices, and turns a choice into a cut
 * series and a fit request. The first line that is neither blank nor a comment is the header; it
 * fixes the column map and the cell count that later rows are held to. Row then looks cells up by
 * column name and stops with file, line and column on a bad one. The closing functions make file
 * names from window names and find the short names that tell the two series of the pairs apart.
 */
#include "events/windows.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "console/error.h"
#include "console/format.h"
#include "console/freeform.h"
#include "console/utf8.h"
#include "regression/noise.h"

namespace brelvan::events {

namespace {

namespace fs = std::filesystem;

// A cell in a message, in single quotes, its bytes that are not UTF-8 as \xNN.
std::string quote(const std::string& cell) { return "'" + escape_invalid_utf8(cell) + "'"; }

// Removes blanks and tabs only, so a carriage return has to be gone before. Text of nothing but
// blanks returns early, as there is no first character to cut from.
std::string trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const auto last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

// Gives one cell more than there are commas: "a,,b," makes a, empty, b, empty. The check of a
// row's width relies on the empty cells being kept.
std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> cells;
  std::string::size_type start = 0;
  while (true) {
    const auto comma = line.find(',', start);
    cells.push_back(trim(line.substr(start, comma == std::string::npos ? std::string::npos
                                                                        : comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return cells;
}

// The path of a file named relative to a folder, as the system will find it: only "." steps
// and doubled separators are tidied away. A ".." stays, because it leaves the folder a symbolic
// link points to, not the link's own folder: removing "link/.." as text would name a different
// file whenever link is a symbolic link.
std::string beside(const fs::path& folder, const std::string& relative) {
  fs::path joined;
  // Folder "data" with "./x/../b.csv" gives "data/x/../b.csv".
  for (const fs::path& part : folder / relative)
    if (part != "." && !part.empty()) joined /= part;
  return joined.empty() ? std::string(".") : joined.string();
}

// The order here is only the order in which the message about an unknown column lists the names.
const std::vector<std::string>& known_columns(TableKind kind) {
  static const std::vector<std::string> windows = {"name",  "from",  "to",    "t1_from",
                                                   "t1_to", "t2_from", "t2_to", "sd"};
  static const std::vector<std::string> pairs = {"name",    "a",     "b",       "from", "to",
                                                 "t1_from", "t1_to", "t2_from", "t2_to", "sd"};
  return kind == TableKind::windows ? windows : pairs;
}

// One data row, its cells found by column name. It refers to the caller's path and column map
// without copying them, so it must not outlive them.
class Row {
 public:
  Row(const std::string& path, int line, const std::map<std::string, int>& columns,
      std::vector<std::string> cells)
      : path_(path), line_(line), columns_(columns), cells_(std::move(cells)) {}

  // An absent column reads like an empty cell, which is how optional columns may be left out. The
  // index is in range only because the row's width is checked before a Row is made.
  std::string cell(const std::string& column) const {
    const auto it = columns_.find(column);
    return it == columns_.end() ? "" : cells_[static_cast<std::size_t>(it->second)];
  }

  [[noreturn]] void bad(const std::string& column, const std::string& why) const {
    fatal(path_ + ", line " + std::to_string(line_) + ", " + column + ": " + why);
  }

  // Empty means a blank cell; anything else is a number or ends the reading. NaN has to be refused
  // here, because the comparison of the bounds would be false for it and let it pass.
  std::optional<float> number(const std::string& column) const {
    const std::string text = cell(column);
    if (text.empty()) return std::nullopt;
    float v = 0.0f;
    if (!parse_float(text, v) || std::isnan(v)) bad(column, quote(text) + " is not a number");
    return v;
  }

  std::optional<engine::Bounds> bounds(const std::string& lower, const std::string& upper) const {
    const std::optional<float> lo = number(lower), hi = number(upper);
    // The message names the blank cell: with from = 5 and no to, it is "to" that is reported.
    if (lo.has_value() != hi.has_value())
      bad(lo ? upper : lower, "is empty while " + (lo ? lower : upper) + " is given");
    if (!lo) return std::nullopt;
    // Equal bounds pass, and select a single time.
    if (*lo > *hi)
      bad(lower, "the lower bound " + cell(lower) + " exceeds " + upper + " " + cell(upper));
    return engine::Bounds{*lo, *hi};
  }

 private:
  const std::string& path_;
  int line_;
  const std::map<std::string, int>& columns_;
  std::vector<std::string> cells_;
};

}  // namespace

std::vector<WindowChoice> read_window_table(const std::string& path, TableKind kind) {
  std::error_code ec;
  // The error code keeps a failed look-up from throwing a filesystem exception; it ends in the
  // same message as a path that is no regular file.
  if (!fs::is_regular_file(path, ec)) fatal("cannot read the table " + path + ": not a file");
  std::ifstream in(path, std::ios::binary);
  if (!in) fatal("cannot open the table " + path);
  const fs::path folder = fs::path(path).parent_path();
  const std::vector<std::string>& known = known_columns(kind);

  // An empty map also means that no header has been read yet. A header cannot leave it empty:
  // split gives at least one cell, and each is stored or refused.
  std::map<std::string, int> columns;
  std::size_t width = 0;
  std::vector<WindowChoice> rows;
  std::set<std::string> names;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    // Counted before any line is passed over, so that messages give the line as an editor shows
    // it.
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A byte order mark would otherwise stick to the first column's name, or hide a '#' at the
    // start of the line.
    if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    const std::string bare = trim(line);
    if (bare.empty() || bare[0] == '#') continue;
    // Comes after the comment test, so comments may hold quotes.
    if (bare.find('"') != std::string::npos)
      fatal(path + ", line " + std::to_string(number) +
            ": quotes are not read in this table (a cell cannot hold a comma)");
    std::vector<std::string> cells = split(line);
    if (columns.empty()) {
      for (std::size_t c = 0; c < cells.size(); ++c) {
        const std::string& name = cells[c];
        if (std::find(known.begin(), known.end(), name) == known.end())
          fatal(path + ", line " + std::to_string(number) + ": the column " + quote(name) +
                " is not one of " + [&] {
                  std::string list;
                  for (const std::string& k : known) list += (list.empty() ? "" : ",") + k;
                  return list;
                }());
        if (!columns.emplace(name, static_cast<int>(c)).second)
          fatal(path + ", line " + std::to_string(number) + ": the column " + quote(name) +
                " appears twice");
      }
      const std::vector<std::string> needed =
          kind == TableKind::windows ? std::vector<std::string>{"name", "from", "to"}
                                     : std::vector<std::string>{"name", "a", "b"};
      for (const std::string& n : needed)
        if (!columns.count(n))
          fatal(path + ", line " + std::to_string(number) + ": the header lacks the column '" +
                n + "'");
      width = cells.size();
      continue;
    }
    // Short rows are refused too: under name,from,to,sd a row without sd still needs its last
    // comma, as in "w1,0,5,".
    if (cells.size() != width)
      fatal(path + ", line " + std::to_string(number) + ": " + std::to_string(cells.size()) +
            " cells where the header has " + std::to_string(width));
    const Row row(path, number, columns, std::move(cells));
    WindowChoice w;
    w.line = number;
    w.name = row.cell("name");
    if (w.name.empty()) row.bad("name", "is empty");
    if (!names.insert(w.name).second) row.bad("name", quote(w.name) + " is used twice");
    w.range = row.bounds("from", "to");
    // A half-given pair has already been refused, so no range here means both cells are blank. A
    // pairs table may leave it so.
    if (kind == TableKind::windows && !w.range) row.bad("from", "from and to must be given");
    w.t1 = row.bounds("t1_from", "t1_to");
    w.t2 = row.bounds("t2_from", "t2_to");
    const std::string sd = row.cell("sd");
    // Tested before the cell is read as a number, which would refuse the word.
    if (sd == "auto") {
      w.noise = engine::Noise{};
    } else if (!sd.empty()) {
      // The cell is not blank here, so number returns a value or does not return.
      const float s = *row.number("sd");
      if (!acceptable_std(s))
        row.bad("sd", quote(sd) + " is not a usable standard deviation (positive, finite, with "
                                 "a finite weight 1/sd^2), nor auto");
      w.noise = engine::Noise{engine::NoiseKind::constant, s, Stdpar{}};
    }
    if (kind == TableKind::pairs) {
      for (const char* column : {"a", "b"}) {
        const std::string p = row.cell(column);
        if (p.empty()) row.bad(column, "is empty");
        const std::string resolved = fs::path(p).is_absolute() ? p : beside(folder, p);
        (column[0] == 'a' ? w.a : w.b) = resolved;
      }
    }
    rows.push_back(std::move(w));
  }
  // The loop ends on a read error as it does at the end of the file; without this test a table
  // read in part would pass for a whole one.
  if (in.bad()) fatal("cannot read the table " + path);
  // Also reached by a file of comments and blank lines only.
  if (columns.empty()) fatal("the table " + path + " is empty: it needs a header line and rows");
  if (rows.empty()) fatal("the table " + path + " has a header but no rows");
  return rows;
}

// Carries over path, notes, t and x only; any other field of the result keeps its default.
engine::Series cut(const engine::Series& series, const engine::Bounds& range) {
  engine::Series s;
  s.path = series.path;
  s.notes = series.notes;
  for (std::size_t k = 0; k < series.t.size(); ++k) {
    if (series.t[k] >= range.lower && series.t[k] <= range.upper) {
      s.t.push_back(series.t[k]);
      s.x.push_back(series.x[k]);
    }
  }
  if (s.t.size() < 4)
    fatal("the window from " + shortest(range.lower) + " to " + shortest(range.upper) +
          " holds " + std::to_string(s.t.size()) + " points of the series: at least 4 are needed");
  return s;
}

engine::Series window_series(const engine::Series& record, const engine::Bounds& range,
                             const std::string& label) {
  engine::Series s;
  try {
    s = cut(record, range);
  } catch (const FatalError& e) {
    // The refusal of cut knows only the bounds; the label tells the user which window it was.
    fatal(label + ": " + e.what());
  }
  // Has to follow the cut, which copies the record's path and notes.
  s.path = label;
  s.notes.clear();
  return s;
}

engine::FitRequest window_request(const engine::FitRequest& base, const WindowChoice& window) {
  engine::FitRequest r = base;
  r.interval.reset();
  if (window.t1) r.t1 = window.t1;
  if (window.t2) r.t2 = window.t2;
  if (window.noise) r.noise = *window.noise;
  return r;
}

std::string file_stem(const std::string& name) {
  std::string s;
  // Works byte by byte, so a letter of two bytes in UTF-8 becomes two '_'.
  for (const char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_';
    s += plain ? c : '_';
  }
  // Catches the empty name too. ".." becomes "_..", which no longer names the parent folder.
  if (s.find_first_not_of('.') == std::string::npos) s = "_" + s;
  return s;
}

namespace {

bool separator(char c) { return c == '_' || c == '-' || c == '.' || c == ' '; }

// a and b without the parts they share at the start and the end, cut at separators.
std::pair<std::string, std::string> telling_apart(const std::string& a, const std::string& b) {
  std::size_t p = 0;
  // p moves only at a shared separator, so names are cut between parts and never inside one:
  // "NEEM_GI-3_Na" and "NEEM_GI-3_Ca" share ten characters up to the last '_'.
  for (std::size_t k = 1; k <= std::min(a.size(), b.size()); ++k) {
    if (a[k - 1] != b[k - 1]) break;
    if (separator(a[k - 1])) p = k;
  }
  std::size_t q = 0;  // the shared end's length
  // The limit keeps the shared end from overlapping the shared start in the shorter name, so the
  // lengths below cannot go negative. In Na and Ca the final "a" matches, but no separator follows
  // before they differ, and q stays 0.
  for (std::size_t k = 1; k <= std::min(a.size(), b.size()) - p; ++k) {
    if (a[a.size() - k] != b[b.size() - k]) break;
    if (separator(a[a.size() - k])) q = k;
  }
  return {a.substr(p, a.size() - p - q), b.substr(p, b.size() - p - q)};
}

}  // namespace

std::pair<std::string, std::string> proxy_names(
    const std::vector<std::pair<std::string, std::string>>& files) {
  const std::pair<std::string, std::string> plain{"A", "B"};
  std::optional<std::pair<std::string, std::string>> names;
  for (const auto& [a, b] : files) {
    const auto n = telling_apart(std::filesystem::path(a).stem().string(),
                                 std::filesystem::path(b).stem().string());
    // "run_" and "run_b" leave an empty first name, and two equal stems leave equal names; neither
    // could label two series.
    if (n.first.empty() || n.second.empty() || n.first == n.second) return plain;
    if (names && *names != n) return plain;
    names = n;
  }
  return names.value_or(plain);
}

}  // namespace brelvan::events
