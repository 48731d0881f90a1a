#include "console/freeform.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string>

namespace brelvan {

namespace {

bool separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r' || c == '\n'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_word(std::string_view s, std::string_view word) {
  if (s.size() != word.size()) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (lower(s[i]) != word[i]) return false;
  return true;
}

// Checks the real grammar and yields the text the C library converts: the exponent letter d/D
// becomes e, everything else is passed unchanged (the library then does the correct rounding).
// The library alone would also take hex, "nan(...)", leading blanks or trailing junk, so the
// grammar is checked here first.
bool real_text(std::string_view f, std::string& out) {
  size_t i = 0;
  if (i < f.size() && (f[i] == '+' || f[i] == '-')) ++i;
  const std::string_view body = f.substr(i);
  if (same_word(body, "nan") || same_word(body, "inf") || same_word(body, "infinity")) {
    out.assign(f);
    return true;
  }
  size_t mantissa_digits = 0;
  while (i < f.size() && digit(f[i])) ++i, ++mantissa_digits;
  if (i < f.size() && f[i] == '.') {
    ++i;
    while (i < f.size() && digit(f[i])) ++i, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return false;
  out.assign(f.substr(0, i));
  if (i < f.size()) {
    const char e = f[i];
    if (e != 'e' && e != 'E' && e != 'd' && e != 'D') return false;
    ++i;
    out.push_back('e');
    if (i < f.size() && (f[i] == '+' || f[i] == '-')) out.push_back(f[i++]);
    size_t exponent_digits = 0;
    while (i < f.size() && digit(f[i])) out.push_back(f[i++]), ++exponent_digits;
    if (exponent_digits == 0 || i != f.size()) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> result;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && separator(line[i])) ++i;
    const size_t start = i;
    while (i < line.size() && !separator(line[i])) ++i;
    if (i > start) result.push_back(line.substr(start, i - start));
  }
  return result;
}

namespace {

// The number that checked real text stands for, correctly rounded. std::from_chars rounds as
// the C library does and is several times faster on a long table; where it declines (it takes
// no leading '+', and leaves overflow and underflow to its caller) the C library converts, so
// overflow still gives an infinity and underflow the rounded tiny or zero value.
template <class Real, class Convert>
Real converted(const std::string& s, Convert library) {
  const char* first = s.data();
  const char* last = first + s.size();
  if (first != last && *first == '+') ++first;
  Real value{};
  const auto [end, error] = std::from_chars(first, last, value);
  if (error == std::errc() && end == last) return value;
  return library(s.c_str(), nullptr);
}

}  // namespace

// Overflow gives an infinity and underflow the rounded tiny or zero value; both are accepted,
// the caller decides what to do with a non-finite value.
bool parse_double(std::string_view field, double& value) {
  std::string s;
  if (!real_text(field, s)) return false;
  value = converted<double>(s, [](const char* p, char** e) { return std::strtod(p, e); });
  return true;
}

bool parse_float(std::string_view field, float& value) {
  std::string s;
  if (!real_text(field, s)) return false;
  value = converted<float>(s, [](const char* p, char** e) { return std::strtof(p, e); });
  return true;
}

IntField read_int(std::string_view field, int& value) {
  size_t i = 0;
  bool negative = false;
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
  if (i == field.size()) return IntField::malformed;
  long long magnitude = 0;
  bool too_large = false;
  for (; i < field.size(); ++i) {
    if (!digit(field[i])) return IntField::malformed;
    // Once past the range the digits are still checked, but no longer added up, so that the
    // long long cannot overflow.
    if (!too_large) magnitude = magnitude * 10 + (field[i] - '0');
    if (magnitude > 2147483648LL) too_large = true;
  }
  const long long v = negative ? -magnitude : magnitude;
  if (too_large || v > 2147483647LL || v < -2147483648LL) return IntField::out_of_range;
  value = static_cast<int>(v);
  return IntField::ok;
}

}  // namespace brelvan
