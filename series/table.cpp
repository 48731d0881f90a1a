#include "series/table.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

#include "console/error.h"
#include "console/format.h"
#include "console/freeform.h"
#include "console/utf8.h"

namespace brelvan {

namespace {

constexpr int kMinPoints = 4;
// Longest piece of a line quoted in a message: enough to recognise the line, short enough to
// keep the message on a screen line or two.
constexpr std::size_t kQuoteBytes = 60;

std::string plural(long long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A piece of the file for a message: in double quotes, control characters shown as '?', bytes
// that are not UTF-8 as \xNN (the message goes into JSON too), cut (at a character boundary of
// UTF-8) when long.
std::string quoted(std::string_view s) {
  bool cut = false;
  if (s.size() > kQuoteBytes) {
    std::size_t end = kQuoteBytes;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    s = s.substr(0, end);
    cut = true;
  }
  std::string shown;
  // A tab separates fields: shown as a blank, as a terminal would.
  for (char c : s)
    shown.push_back(c == '\t'                                             ? ' '
                    : (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?'
                                                                          : c);
  return "\"" + escape_invalid_utf8(shown) + (cut ? "...\"" : "\"");
}

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

struct Line {
  std::string_view text;  // without its line end and the blanks around it
  int number;             // 1-based, counting every line of the file
  // Without its line end and the spaces around it: a tab at either end separates an empty
  // field in a tab-separated file.
  std::string_view cells;
};

std::string_view without_spaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// A leading metadata block, as archives write one before the header: its first and last lines
// (0: none).
struct Metadata {
  int first = 0, last = 0;
};

// The lines that hold something: empty lines, comments and a leading /* ... */ block are passed
// over here. Text after the block's closing "*/" on its line is a line of its own. A block that
// is opened and never closed is refused: everything after "/*" would be skipped.
std::vector<Line> content_lines(std::string_view bytes, const std::string& path, Metadata& meta) {
  std::vector<Line> lines;
  int number = 0;
  std::size_t i = 0;
  bool in_block = false;
  while (i < bytes.size()) {
    const std::size_t start = i;
    while (i < bytes.size() && bytes[i] != '\n' && bytes[i] != '\r') ++i;
    std::string_view cells = without_spaces(bytes.substr(start, i - start));
    std::string_view text = trimmed(cells);
    ++number;
    if (i < bytes.size())
      i += (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ? 2 : 1;
    if (!in_block && lines.empty() && meta.first == 0 && text.substr(0, 2) == "/*") {
      in_block = true;
      meta.first = number;
      text.remove_prefix(2);
    }
    if (in_block) {
      const std::size_t close = text.find("*/");
      if (close == std::string_view::npos) continue;
      in_block = false;
      meta.last = number;
      text = trimmed(text.substr(close + 2));
      cells = without_spaces(cells.substr(cells.find("*/") + 2));
    }
    if (text.empty() || text.front() == '#') continue;
    lines.push_back({text, number, cells});
  }
  if (in_block)
    fatal("the metadata block of " + path + " opened by \"/*\" at line " +
          std::to_string(meta.first) + " is never closed by \"*/\"");
  return lines;
}

enum class Separator { blanks, tabs, comma, semicolon };

// The separator a line asks for: a semicolon or a comma outside double quotes, the semicolon
// first (where it separates, a comma is mostly a decimal comma).
std::optional<Separator> separator_of(std::string_view line) {
  bool quoted_part = false, comma = false;
  for (char c : line) {
    if (c == '"') quoted_part = !quoted_part;
    if (quoted_part) continue;
    if (c == ';') return Separator::semicolon;
    if (c == ',') comma = true;
  }
  if (comma) return Separator::comma;
  return std::nullopt;
}

// The fields of a line into `fields` (its strings' storage reused from line to line). Quotes are
// removed and protect the separators between them ("" inside quotes is a quote); blanks around a
// field are removed.
void split_into(std::string_view line, Separator sep, std::vector<std::string>& fields) {
  // A line of a tab-separated file without a tab is split at its blanks.
  if (sep == Separator::tabs && line.find('\t') == std::string_view::npos) sep = Separator::blanks;
  const char mark = sep == Separator::comma ? ',' : sep == Separator::tabs ? '\t' : ';';
  auto separates = [&](char c) { return sep == Separator::blanks ? blank(c) : c == mark; };
  const bool quotes = line.find('"') != std::string_view::npos;
  std::size_t count = 0;
  std::size_t i = 0;
  while (true) {
    if (sep == Separator::blanks) {
      while (i < line.size() && blank(line[i])) ++i;
      if (i == line.size()) break;
    }
    if (count == fields.size()) fields.emplace_back();
    std::string& field = fields[count++];
    field.clear();
    if (!quotes) {
      // Most lines hold no quote: a field is the run up to the next separator.
      const std::size_t start = i;
      while (i < line.size() && !separates(line[i])) ++i;
      field.assign(trimmed(line.substr(start, i - start)));
      if (sep == Separator::blanks) continue;
      if (i == line.size()) break;
      ++i;
      continue;
    }
    bool in_quotes = false;
    for (; i < line.size() && (in_quotes || !separates(line[i])); ++i) {
      if (line[i] != '"') {
        field.push_back(line[i]);
      } else if (in_quotes && i + 1 < line.size() && line[i + 1] == '"') {
        field.push_back('"');
        ++i;
      } else {
        in_quotes = !in_quotes;
      }
    }
    const std::string_view kept = trimmed(field);
    if (kept.size() != field.size()) field = std::string(kept);
    if (sep == Separator::blanks) continue;
    if (i == line.size()) break;
    ++i;  // past the separator: after a trailing one an empty field follows
  }
  fields.resize(count);
}

std::vector<std::string> split(std::string_view line, Separator sep) {
  std::vector<std::string> fields;
  split_into(line, sep, fields);
  return fields;
}

bool any_number(const std::vector<std::string>& fields) {
  double v = 0.0;
  return std::any_of(fields.begin(), fields.end(),
                     [&](const std::string& f) { return parse_double(f, v); });
}

// A field that would be a number with a point in place of its one comma.
bool decimal_comma(std::string_view field) {
  if (std::count(field.begin(), field.end(), ',') != 1) return false;
  std::string pointed(field);
  std::replace(pointed.begin(), pointed.end(), ',', '.');
  double v = 0.0;
  return parse_double(pointed, v);
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct Columns {
  std::size_t time = 0, value = 1;  // 0-based
};

// One column choice: a number, a header name or the default.
std::size_t column_index(const std::string& path, const std::string& given, std::size_t fallback,
                         const char* role, const std::vector<std::string>* header,
                         std::size_t width) {
  if (given.empty()) return fallback;
  if (all_digits(given)) {
    int n = 0;
    if (!parse_int(given, n))
      fatal("the " + std::string(role) + " column of " + path + " is given as column " + given +
            ", far past the columns of any table");
    if (n < 1)
      fatal("the " + std::string(role) + " column of " + path + " is given as " + given +
            ", but columns are numbered from 1");
    const std::size_t index = static_cast<std::size_t>(n - 1);
    if (header != nullptr && index >= width)
      fatal("the " + std::string(role) + " column of " + path + " is given as column " + given +
            ", but its header has " + plural(static_cast<long long>(width), "column", "columns"));
    return index;
  }
  if (header == nullptr)
    fatal("the " + std::string(role) + " column of " + path + " is given by the name " +
          quoted(given) + ", but the file has no header line to find it in");
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < header->size(); ++i)
    if ((*header)[i] == given) found.push_back(i);
  if (found.size() > 1)
    fatal("the " + std::string(role) + " column of " + path + " is given by the name " +
          quoted(given) + ", which columns " + std::to_string(found[0] + 1) + " and " +
          std::to_string(found[1] + 1) + " share: give its number instead");
  if (found.empty()) {
    std::string names;
    for (std::size_t i = 0; i < header->size(); ++i)
      names += (i ? ", " : "") + quoted((*header)[i]);
    fatal("the " + std::string(role) + " column of " + path + " is given by the name " +
          quoted(given) + ", which its header does not hold (the header names " + names + ")");
  }
  return found[0];
}

struct Kept {
  float t, x;
  double time_read;  // the time as read, before rounding to float
  std::size_t line;  // its index in the content lines
};

// The median of v (reordered in place), n >= 1: the middle element of v sorted, or the mean of
// the two middle ones. Selection instead of a sort: the same values, in linear time.
double median_of(std::vector<double>& v) {
  const std::size_t n = v.size();
  const auto middle = v.begin() + static_cast<std::ptrdiff_t>(n / 2);
  std::nth_element(v.begin(), middle, v.end());
  if (n % 2 == 1) return *middle;
  // Below the middle element lie the n/2 smallest: the largest of them is the other middle one.
  return 0.5 * (*std::max_element(v.begin(), middle) + *middle);
}

}  // namespace

FarValues far_values(const float* x, long long n) {
  FarValues far;
  std::vector<double> v(x, x + n);
  far.median = median_of(v);
  for (double& d : v) d = std::fabs(d - far.median);
  // The factor makes the spread of normal data its standard deviation.
  far.spread = 1.4826 * median_of(v);
  if (!(far.spread > 0.0)) return far;
  for (long long i = 0; i < n; ++i)
    if (std::fabs(static_cast<double>(x[i]) - far.median) > kFarSpreads * far.spread &&
        far.count++ == 0) {
      far.first = static_cast<std::size_t>(i);
      far.first_value = x[i];
    }
  return far;
}

std::string far_values_note(const FarValues& far, const std::string& where,
                            const std::string& at) {
  return plural(far.count, "value ", "values ") + where + (far.count == 1 ? " lies" : " lie") +
         " more than 10 robust spreads from the median (median " +
         shortest(static_cast<float>(far.median)) +
         ", spread " + shortest(static_cast<float>(far.spread)) + "; " +
         (far.count == 1 ? "it is " : "the first is ") + shortest(far.first_value) + ", at " + at +
         "): if " + (far.count == 1 ? "it marks a missing value" : "they mark missing values") +
         ", name the marker as missing (--missing VALUE, missing= in Python)";
}

LoadedSeries read_table(const std::string& path, const TableOptions& options) {
  std::string bytes = read_series_bytes(path, true);
  std::string_view text = bytes;
  if (text.size() >= 2 && ((static_cast<unsigned char>(text[0]) == 0xFF &&
                            static_cast<unsigned char>(text[1]) == 0xFE) ||
                           (static_cast<unsigned char>(text[0]) == 0xFE &&
                            static_cast<unsigned char>(text[1]) == 0xFF)))
    fatal(
        "the series file " + path +
        " is in UTF-16 (it starts with a UTF-16 byte order mark): save it as plain text (ASCII or "
        "UTF-8)");
  if (text.find('\0') != std::string_view::npos)
    fatal(
        "the series file " + path +
        " holds NUL bytes, so it is not plain text (UTF-16 without a byte order mark, or a binary "
        "file): save it as plain text (ASCII or UTF-8)");
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

  Metadata meta;
  const std::vector<Line> lines = content_lines(text, path, meta);
  LoadedSeries series;
  if (meta.first != 0)
    series.notes.push_back("lines " + std::to_string(meta.first) + " to " +
                           std::to_string(meta.last) + " of " + path +
                           ", a metadata block between /* and */, were skipped");

  // The header and the separator.
  const bool named = (!options.time_column.empty() && !all_digits(options.time_column)) ||
                     (!options.value_column.empty() && !all_digits(options.value_column));
  std::size_t first_data = 0;
  const Line* header_line = nullptr;
  if (!lines.empty()) {
    Separator own = separator_of(lines[0].text).value_or(Separator::blanks);
    if (own == Separator::blanks && lines[0].text.find('\t') != std::string_view::npos)
      own = Separator::tabs;
    if (named || !any_number(split(lines[0].text, own))) {
      header_line = &lines[0];
      first_data = 1;
    }
  }
  // A data line of one field (a time whose value is missing) cannot show the separator.
  std::optional<Separator> sep;
  for (std::size_t i = first_data; i < lines.size() && !sep; ++i) {
    sep = separator_of(lines[i].text);
    if (!sep && split(lines[i].text, Separator::blanks).size() > 1) sep = Separator::blanks;
  }
  if (!sep && header_line != nullptr) sep = separator_of(header_line->text);
  Separator separator = sep.value_or(Separator::blanks);
  // Archives write tab-separated tables whose header names hold blanks ("Age [ka BP]") and
  // whose empty cells are missing values: with a header holding a tab, each tab separates.
  if (separator == Separator::blanks && header_line != nullptr &&
      header_line->text.find('\t') != std::string_view::npos)
    separator = Separator::tabs;

  std::vector<std::string> header;
  if (header_line != nullptr) {
    header = split(separator == Separator::tabs ? header_line->cells : header_line->text,
                   separator);
    series.notes.push_back("line " + std::to_string(header_line->number) + " of " + path + ", " +
                           quoted(header_line->text) + ", was read as the header, not as data");
  }

  // The columns.
  // A column number is checked against the header; without one, against the widest data line
  // once all are read (a line ending in a missing value may be the narrowest).
  const std::vector<std::string>* names = header_line != nullptr ? &header : nullptr;
  Columns col;
  col.time = column_index(path, options.time_column, 0, "time", names, header.size());
  col.value = column_index(path, options.value_column, 1, "value", names, header.size());
  if (col.time == col.value)
    fatal("the time and the value of " + path + " would both be read from column " +
          std::to_string(col.time + 1));

  // The data lines, a pair per line.
  std::vector<Kept> kept;
  std::size_t widest = 0;
  long long missing = 0, not_finite = 0, marked = 0;
  const Line* first_missing = nullptr;
  const Line* first_marked = nullptr;
  int first_not_finite = 0;
  const auto fields_of = [&](const Line& line, std::vector<std::string>& fields) {
    split_into(separator == Separator::tabs ? line.cells : line.text, separator, fields);
  };
  std::vector<std::string> fields;
  kept.reserve(lines.size() - first_data);
  for (std::size_t i = first_data; i < lines.size(); ++i) {
    const Line& line = lines[i];
    const auto where = [&] { return "line " + std::to_string(line.number) + " of " + path; };
    fields_of(line, fields);
    widest = std::max(widest, fields.size());
    if (col.time >= fields.size())
      fatal(where() + " has no time: it holds " +
            plural(static_cast<long long>(fields.size()), "field", "fields") +
            " and the time is in column " + std::to_string(col.time + 1));
    const std::string& time_field = fields[col.time];
    if (time_field.empty())
      fatal(where() + " has no time: its column " + std::to_string(col.time + 1) + " is empty");
    double time = 0.0;
    const bool time_read = parse_double(time_field, time);
    if (time_read && std::find(options.missing.begin(), options.missing.end(), time) !=
                         options.missing.end())
      fatal(where() + " has no time: its column " + std::to_string(col.time + 1) + " holds " +
            quoted(time_field) + ", a missing-value marker");
    if (!time_read) {
      if (decimal_comma(time_field))
        fatal(where() + " writes the time " + quoted(time_field) +
              " with a decimal comma: numbers need a decimal point");
      fatal(where() + " has no time: " + quoted(time_field) + " in column " +
            std::to_string(col.time + 1) + " is not a number");
    }
    double value = 0.0;
    bool has_value = col.value < fields.size() && parse_double(fields[col.value], value);
    if (!has_value && col.value < fields.size() && decimal_comma(fields[col.value]))
      fatal(where() + " writes the value " + quoted(fields[col.value]) +
            " with a decimal comma: numbers need a decimal point");
    if (!has_value || std::isnan(value)) {
      if (missing++ == 0) first_missing = &line;
      continue;
    }
    if (std::find(options.missing.begin(), options.missing.end(), value) != options.missing.end()) {
      if (marked++ == 0) first_marked = &line;
      continue;
    }
    const float t = static_cast<float>(time);
    const float x = static_cast<float>(value);
    if (!std::isfinite(t) || !std::isfinite(x)) {
      if (not_finite++ == 0) first_not_finite = line.number;
      continue;
    }
    kept.push_back({t, x, time, i});
  }

  const std::size_t width = names != nullptr ? header.size() : widest;
  if (names == nullptr && first_data < lines.size() && col.value >= widest)
    fatal("the value column of " + path + " is column " + std::to_string(col.value + 1) +
          ", but its widest line has " +
          plural(static_cast<long long>(widest), "column", "columns"));
  if (options.time_column.empty() && options.value_column.empty() && width > 2) {
    std::string note = path + " has " + std::to_string(width) +
                       " columns: the time is read from column 1 and the value from column 2";
    if (names != nullptr) note += " (" + quoted(header[0]) + " and " + quoted(header[1]) + ")";
    series.notes.push_back(note);
  }

  // The order of the times.
  const bool reverse = kept.size() >= 2 && kept.back().t < kept.front().t;
  const auto time_text = [&](const Kept& k) {
    std::vector<std::string> f;
    fields_of(lines[k.line], f);
    return f[col.time];
  };
  for (std::size_t i = 1; i < kept.size(); ++i) {
    const Kept& a = kept[i - 1];
    const Kept& b = kept[i];
    const auto step = [&] {
      return " at line " + std::to_string(lines[b.line].number) + " (from " + time_text(a) +
             " to " + time_text(b) + ")";
    };
    if (!reverse && b.t < a.t)
      fatal("the times of " + path + " decrease" + step() +
            ": a series must be in increasing time order, or in decreasing order throughout to be "
            "read in reverse");
    if (reverse && b.t > a.t)
      fatal("the times of " + path + " increase" + step() +
            " while its last time is below its first: a series must be in decreasing time order "
            "throughout to be read in reverse, or in increasing order");
  }
  if (kept.size() < static_cast<std::size_t>(kMinPoints)) {
    std::string why = "the series file " + path + " holds " +
                      plural(static_cast<long long>(kept.size()), "usable point", "usable points") +
                      ", at least " + std::to_string(kMinPoints) + " are needed";
    std::vector<std::string> lost;
    if (missing > 0)
      lost.push_back(plural(missing, "line", "lines") + " without a value (the first at line " +
                     std::to_string(first_missing->number) + ": " + quoted(first_missing->text) +
                     ")");
    if (marked > 0)
      lost.push_back(plural(marked, "line", "lines") + " holding a missing-value marker (the first at line " +
                     std::to_string(first_marked->number) + ": " + quoted(first_marked->text) +
                     ")");
    if (not_finite > 0)
      lost.push_back(plural(not_finite, "pair", "pairs") + " that " +
                     (not_finite == 1 ? "is" : "are") + " not finite");
    if (!lost.empty()) {
      why += "; left out: " + lost[0];
      for (std::size_t k = 1; k < lost.size(); ++k)
        why += (k + 1 == lost.size() ? " and " : ", ") + lost[k];
    }
    fatal(why);
  }

  // What was left out or changed on the way.
  if (missing > 0)
    series.notes.push_back(
        plural(missing, "line", "lines") + " of " + path +
        " without a value (an empty field or one that is not a number) " +
        (missing == 1 ? "was" : "were") + " left out (" + (missing == 1 ? "" : "the first at ") +
        "line " + std::to_string(first_missing->number) + ": " + quoted(first_missing->text) + ")");
  if (marked > 0)
    series.notes.push_back(plural(marked, "line", "lines") + " of " + path +
                           " whose value is a missing-value marker " +
                           (marked == 1 ? "was" : "were") + " left out (" +
                           (marked == 1 ? "" : "the first at ") + "line " +
                           std::to_string(first_marked->number) + ": " +
                           quoted(first_marked->text) + ")");
  if (not_finite > 0)
    series.notes.push_back(plural(not_finite, "pair", "pairs") + " of " + path +
                           " with a time or value that is not a finite number " +
                           (not_finite == 1 ? "was" : "were") + " left out (the first at line " +
                           std::to_string(first_not_finite) + ")");
  long long collapsed = 0;
  int first_collapsed = 0;
  for (std::size_t i = 1; i < kept.size(); ++i)
    if (kept[i].t == kept[i - 1].t && kept[i].time_read != kept[i - 1].time_read)
      if (collapsed++ == 0) first_collapsed = lines[kept[i].line].number;
  if (collapsed > 0)
    series.notes.push_back(plural(collapsed, "time", "times") + " of " + path +
                           (collapsed == 1 ? " differs in the file from the time before but equals"
                                           : " differ in the file from the time before but equal") +
                           " it once rounded to 32 bits (the first at line " +
                           std::to_string(first_collapsed) + ")");
  {
    std::vector<float> x(kept.size());
    for (std::size_t k = 0; k < kept.size(); ++k) x[k] = kept[k].x;
    const FarValues far = far_values(x.data(), static_cast<long long>(x.size()));
    if (far.count > 0)
      series.notes.push_back(far_values_note(
          far, "of " + path, "line " + std::to_string(lines[kept[far.first].line].number)));
  }
  refuse_without_time_span(path, kept.front().t, kept.back().t,
                           static_cast<long long>(kept.size()), collapsed > 0);
  if (reverse) {
    std::reverse(kept.begin(), kept.end());
    series.notes.push_back("the times of " + path +
                           " decrease from line to line, so the series is read in reverse order");
  }

  series.t.reserve(kept.size());
  series.x.reserve(kept.size());
  for (const Kept& k : kept) {
    series.t.push_back(k.t);
    series.x.push_back(k.x);
  }
  return series;
}

}  // namespace brelvan
