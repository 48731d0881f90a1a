/*
 * Turns a text table or ready-made columns of ages into a checked AgeEnsemble, and supplies the
 * arithmetic applied to it afterwards. Both routes end in ensemble_of_columns, so reversal, the
 * vote on direction and the leaving out of members happen in one place; the file reader only
 * parses and repeats the depth checks early, while it can still name a line. Interpolation, median
 * and resample shares are pure functions of their arguments. The counting-error path builds
 * members from random draws, each from its own Stream started by member_seed, so no generator
 * state is shared.
 */
#include "ages/ensemble.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "console/error.h"
#include "console/freeform.h"

namespace brelvan::ages {

namespace {

std::string trimmed(std::string_view f) {
  while (!f.empty() && (f.front() == ' ' || f.front() == '\t')) f.remove_prefix(1);
  while (!f.empty() && (f.back() == ' ' || f.back() == '\t')) f.remove_suffix(1);
  // One pair of quotes goes, after the outer blanks, so blanks inside the quotes stay part of the
  // field. The size test keeps a lone quote character from counting as both ends.
  if (f.size() >= 2 && f.front() == '"' && f.back() == '"') f = f.substr(1, f.size() - 2);
  return std::string(f);
}

// The fields of line, split at sep (' ': runs of blanks and tabs).
std::vector<std::string> split(const std::string& line, char sep) {
  std::vector<std::string> out;
  if (sep == ' ') {
    std::istringstream in(line);
    std::string f;
    while (in >> f) out.push_back(trimmed(f));
    return out;
  }
  std::size_t from = 0;
  bool quoted = false;
  // Runs one past the last character so that the end of the line closes the last field. A trailing
  // separator therefore yields an empty field: "1,2," gives three, the last empty.
  for (std::size_t i = 0; i <= line.size(); ++i) {
    // A separator between quotes belongs to the field: "a,b" in quotes is one name. The quotes
    // themselves are removed later by trimmed.
    if (i < line.size() && line[i] == '"') quoted = !quoted;
    if (i == line.size() || (line[i] == sep && !quoted)) {
      out.push_back(trimmed(std::string_view(line).substr(from, i - from)));
      from = i + 1;
    }
  }
  return out;
}

// The lines of bytes, ended by LF, CRLF or CR, with their 1-based numbers; empty lines and
// comments passed over.
std::vector<std::pair<int, std::string>> content_lines(const std::string& bytes) {
  std::vector<std::pair<int, std::string>> lines;
  int number = 0;
  std::size_t i = 0;
  // A UTF-8 byte order mark would otherwise stick to the first line and hide a leading '#'.
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) i = 3;
  while (i < bytes.size()) {
    std::size_t end = i;
    while (end < bytes.size() && bytes[end] != '\n' && bytes[end] != '\r') ++end;
    // Counted before the line can be passed over, so messages give the number an editor shows.
    ++number;
    std::string line = bytes.substr(i, end - i);
    // CRLF is one line end; taken as two it would add an empty line and put every later number
    // off.
    if (end < bytes.size() && bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n')
      ++end;
    i = end + 1;
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    lines.emplace_back(number, std::move(line));
  }
  return lines;
}

}  // namespace

AgeEnsemble read_age_ensemble(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fatal(path + ": the age ensemble cannot be read");
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) fatal(path + ": the age ensemble cannot be read");
  const std::string bytes = buffer.str();
  if (bytes.find('\0') != std::string::npos)
    fatal(path + ": the age ensemble holds a NUL byte: not a text table");
  const auto lines = content_lines(bytes);
  if (lines.empty()) fatal(path + ": the age ensemble is empty");
  const std::string& head = lines.front().second;
  // The header alone decides, semicolon first, so "depth;a,b" has one member column named "a,b".
  // The data lines are then split the same way whatever they hold.
  const char sep = head.find(';') != std::string::npos   ? ';'
                   : head.find(',') != std::string::npos ? ','
                                                         : ' ';
  const std::vector<std::string> header = split(head, sep);
  // A number in the second field means that the first content line is already data. Taken as a
  // header, it would silently cost the ensemble its first depth.
  double probe = 0.0;
  if (header.size() >= 2 && parse_double(header[1], probe))
    fatal(path + ", line " + std::to_string(lines.front().first) +
          ": the age ensemble needs a header (depth, then a name per member)");
  if (header.size() < 2)
    fatal(path + ": the age ensemble has no member column beside the depth");
  const std::size_t columns = header.size();
  const std::size_t m = columns - 1;

  AgeEnsemble e;
  e.path = path;
  std::vector<std::vector<double>> ages(m);
  std::vector<bool> complete(m, true);
  // The file line of each depth, since passed-over lines make the row index differ from it.
  std::vector<int> depth_line;
  for (std::size_t k = 1; k < lines.size(); ++k) {
    const auto& [number, line] = lines[k];
    const std::string where = path + ", line " + std::to_string(number);
    const std::vector<std::string> f = split(line, sep);
    if (f.size() != columns)
      fatal(where + ": " + std::to_string(f.size()) + " fields where the header has " +
            std::to_string(columns));
    double d = 0.0;
    if (!parse_double(f[0], d) || !std::isfinite(d))
      fatal(where + ": the depth '" + f[0] + "' is not a finite number");
    e.depth.push_back(d);
    depth_line.push_back(number);
    for (std::size_t j = 0; j < m; ++j) {
      double a = 0.0;
      // An unreadable age spoils its member only, unlike a depth, which stops the reading. The 0
      // merely keeps the column as long as the others; the whole column is overwritten with NAN
      // below.
      if (!parse_double(f[j + 1], a) || !std::isfinite(a)) {
        complete[j] = false;
        a = 0.0;
      }
      ages[j].push_back(a);
    }
  }
  const std::size_t n = e.depth.size();
  if (n < 2) fatal(path + ": the age ensemble needs at least 2 depths, it has " + std::to_string(n));
  // The ends set the expected direction and each step must then follow it. Depths 0, 2, 1 count as
  // increasing, since 1 > 0, and fail at the third. Equal ends fail too, as no strictly ordered
  // run can return to its start.
  const bool reversed = e.depth[n - 1] < e.depth[0];
  for (std::size_t i = 1; i < n; ++i)
    if (reversed ? !(e.depth[i] < e.depth[i - 1]) : !(e.depth[i] > e.depth[i - 1]))
      fatal(path + ", line " + std::to_string(depth_line[i]) +
            ": the depths must strictly increase (or strictly decrease) from line to line");
  std::vector<std::string> names(header.begin() + 1, header.end());
  // NAN carries the incomplete mark into ensemble_of_columns, which finds it by isfinite and
  // counts the member there.
  for (std::size_t j = 0; j < m; ++j)
    if (!complete[j]) ages[j].assign(n, NAN);
  return ensemble_of_columns(path, std::move(e.depth), std::move(ages), std::move(names));
}

AgeEnsemble ensemble_of_columns(const std::string& path, std::vector<double> depth,
                                std::vector<std::vector<double>> ages,
                                std::vector<std::string> names) {
  AgeEnsemble e;
  e.path = path;
  e.depth = std::move(depth);
  const std::size_t n = e.depth.size();
  const std::size_t m = ages.size();
  if (n < 2) fatal(path + ": the age ensemble needs at least 2 depths, it has " + std::to_string(n));
  // Comes before the order test, which 0 followed by infinity would pass.
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isfinite(e.depth[i]))
      fatal(path + ": the depth " + std::to_string(i + 1) + " is not a finite number");
  const bool reversed = e.depth[n - 1] < e.depth[0];
  for (std::size_t i = 1; i < n; ++i)
    if (reversed ? !(e.depth[i] < e.depth[i - 1]) : !(e.depth[i] > e.depth[i - 1]))
      fatal(path + ": the depths must strictly increase (or strictly decrease): depth " +
            std::to_string(i + 1) + " does not");
  std::vector<bool> complete(m, true);
  for (std::size_t j = 0; j < m; ++j) {
    // The loops below index every member up to n - 1, so a shorter one must be stopped here.
    if (ages[j].size() != n)
      fatal(path + ": member " + std::to_string(j + 1) + " has " + std::to_string(ages[j].size()) +
            " ages for " + std::to_string(n) + " depths");
    for (const double a : ages[j]) complete[j] = complete[j] && std::isfinite(a);
  }
  // Depths and ages turn together, so ages[j][i] still belongs to depth[i]. This must precede the
  // vote, which reads front() as the age at the least depth.
  if (reversed) {
    std::reverse(e.depth.begin(), e.depth.end());
    for (auto& a : ages) std::reverse(a.begin(), a.end());
  }

  // The ensemble's direction: that of most complete members whose ages change at all.
  int up = 0, down = 0;
  // Each complete member votes by its two ends only, even if it turns back in between and is left
  // out later. A tie, or no vote at all, gives increasing.
  for (std::size_t j = 0; j < m; ++j) {
    if (!complete[j]) continue;
    if (ages[j].back() > ages[j].front()) ++up;
    if (ages[j].back() < ages[j].front()) ++down;
  }
  e.ages_increase = up >= down;
  for (std::size_t j = 0; j < m; ++j) {
    if (!complete[j]) {
      ++e.incomplete;
      continue;
    }
    bool monotonic = true;
    for (std::size_t i = 1; i < n && monotonic; ++i)
      monotonic = e.ages_increase ? ages[j][i] >= ages[j][i - 1] : ages[j][i] <= ages[j][i - 1];
    if (!monotonic) {
      ++e.not_monotonic;
      continue;
    }
    e.members.push_back(std::move(ages[j]));
    // Indexed by the original column j, so a kept member retains its own name when earlier ones
    // are left out.
    e.names.push_back(j < names.size() ? names[j] : "member " + std::to_string(j + 1));
  }
  if (e.members.empty())
    fatal(path + ": no member of the age ensemble is usable (" + std::to_string(e.incomplete) +
          " with missing ages, " + std::to_string(e.not_monotonic) +
          " not monotonic in depth)");
  return e;
}

std::optional<int> first_outside(const double* depth, int n, const float* at, int m) {
  for (int i = 0; i < m; ++i) {
    const double d = static_cast<double>(at[i]);
    // Written as a negated "inside" because every comparison with NaN is false. The comparison is
    // in double: 0.1f widens to slightly more than 0.1 and so lies beyond a last depth of 0.1.
    if (!(d >= depth[0] && d <= depth[n - 1])) return i;
  }
  return std::nullopt;
}

void interpolate_ages(const double* depth, const double* ages, int n, const float* at, int m,
                      float* out) {
  for (int i = 0; i < m; ++i) {
    const double d = static_cast<double>(at[i]);
    // The first depth above d; d on a depth of the file takes that depth's age.
    const double* hi = std::upper_bound(depth, depth + n, d);
    int k = static_cast<int>(hi - depth);
    // The last depth has none above it, so d there arrives with k == n, and depth[k] would read
    // past the end.
    if (k >= n) {
      out[i] = static_cast<float>(ages[n - 1]);
      continue;
    }
    if (k == 0) k = 1;
    const double d0 = depth[k - 1], d1 = depth[k];
    if (d == d0) {
      out[i] = static_cast<float>(ages[k - 1]);
      continue;
    }
    // With depths 0, 10, 30 and ages 100, 200, 1000, d = 20 gives k = 2, w = 0.5 and 200 + 0.5 *
    // 800 = 600.
    const double w = (d - d0) / (d1 - d0);
    out[i] = static_cast<float>(ages[k - 1] + w * (ages[k] - ages[k - 1]));
  }
}

std::vector<double> median_ages(const std::vector<std::vector<double>>& members) {
  const std::size_t n = members.front().size(), m = members.size();
  std::vector<double> out(n), column(m);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < m; ++j) column[j] = members[j][i];
    std::sort(column.begin(), column.end());
    // Halving before adding keeps two huge ages from overflowing. Sorted 0, 1, 2, 5 gives 0.5 + 1
    // = 1.5.
    out[i] = m % 2 == 1 ? column[m / 2] : column[m / 2 - 1] * 0.5 + column[m / 2] * 0.5;
  }
  return out;
}

// B = 5 over 3 members gives 2, 2, 1, so the shares add up to B exactly.
int resample_share(int B, int members, int k) { return B / members + (k < B % members ? 1 : 0); }

double member_seed(double seed, int k) {
  // splitmix64's finaliser over the run's seed and the member's number.
  std::uint64_t z = static_cast<std::uint64_t>(seed) * 0x9E3779B97F4A7C15ULL +
                    (static_cast<std::uint64_t>(k) + 1) * 0xD1B54A32D192ED03ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  // The remainder is 0 to 2147483645, so adding 1 gives 1 to 2^31 - 2, whole numbers a double
  // holds exactly.
  return static_cast<double>(1 + z % 2147483646ULL);
}

}  // namespace brelvan::ages

namespace brelvan::ages {

namespace {

// splitmix64: a 64-bit stream, for the counting error's normals.
struct Stream {
  std::uint64_t state;
  std::uint64_t next() {
    // The state is a plain counter and only the returned copy is mixed, so the starting value
    // fixes the whole stream.
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform in (0, 1): 53 bits and a half step off zero.
  double uniform() { return (static_cast<double>(next() >> 11) + 0.5) * 0x1p-53; }
  // Uses the cosine half of the pair and drops the sine half, so nothing is carried over between
  // calls. The logarithm is finite because u is above 0.
  double normal() {
    const double u = uniform(), v = uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
  }
  // Gamma of the shape and scale 1: Marsaglia and Tsang; below shape 1 through shape + 1.
  double gamma(double shape) {
    // Recurses once at most, as shape + 1 is at least 1 for the positive shapes passed here. For
    // shape 0.5 the factor is a uniform squared.
    if (shape < 1.0) return gamma(shape + 1.0) * std::pow(uniform(), 1.0 / shape);
    const double d = shape - 1.0 / 3.0, c = 1.0 / std::sqrt(9.0 * d);
    for (;;) {
      double x = 0.0, v = 0.0;
      // Redrawn until positive, because log(v) is taken below.
      do {
        x = normal();
        v = 1.0 + c * x;
      } while (v <= 0.0);
      v = v * v * v;
      const double u = uniform();
      if (std::log(u) < 0.5 * x * x + d - d * v + d * std::log(v)) return d * v;
    }
  }
};

}  // namespace

std::vector<std::vector<double>> counting_error_members(const double* ages, const double* sd, int n,
                                                        int members, double seed) {
  std::vector<std::vector<double>> out(static_cast<std::size_t>(members));
  for (int k = 0; k < members; ++k) {
    Stream g{static_cast<std::uint64_t>(member_seed(seed, k))};
    std::vector<double>& a = out[static_cast<std::size_t>(k)];
    a.resize(static_cast<std::size_t>(n));
    // The largest variance so far, which is the error variance the walk has already built up.
    double v = sd[0] * sd[0];
    a[0] = ages[0] + sd[0] * g.normal();
    for (int i = 1; i < n; ++i) {
      const double span = ages[i] - ages[i - 1], target = sd[i] * sd[i];
      // Only the variance still lacking is added. Ages 1000 and 1020 with sd 50 and 51 give w =
      // 2601 - 2500 = 101, hence shape 400 / 101, scale 101 / 20 and mean 20. The span is a
      // divisor, so equal neighbouring ages are not allowed.
      const double w = target > v ? target - v : 0.0;
      v = std::max(v, target);
      a[static_cast<std::size_t>(i)] =
          a[static_cast<std::size_t>(i) - 1] +
          (w > 0.0 ? g.gamma(span * span / w) * (w / span) : span);
    }
  }
  return out;
}

}  // namespace brelvan::ages
