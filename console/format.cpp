#include "console/format.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace brelvan {

namespace {

std::string stars(int w) { return std::string(w > 0 ? w : 0, '*'); }

std::string right(int w, const std::string& s) {
  if (static_cast<int>(s.size()) > w) return stars(w);
  return std::string(w - s.size(), ' ') + s;
}

}  // namespace

std::string real(int w, int d, double v) {
  if (std::isnan(v)) return right(w, "NaN");
  if (std::isinf(v)) {
    const bool neg = v < 0;
    const std::string full = neg ? "-Infinity" : "Infinity";
    if (static_cast<int>(full.size()) <= w) return right(w, full);
    return right(w, neg ? "-Inf" : "Inf");
  }
  if (d < 0) d = 0;
  // glibc rounds the exact binary value correctly (halves to even) and keeps the minus of a
  // negative value that rounds to zero, and of negative zero, which later stages rely on.
  // With no decimals the point still stands, so the field reads as a real.
  const int len = std::snprintf(nullptr, 0, "%#.*f", d, v);
  std::string s(static_cast<size_t>(len), '\0');
  std::snprintf(s.data(), s.size() + 1, "%#.*f", d, v);
  if (static_cast<int>(s.size()) > w && d > 0) {
    // The leading zero of |v| < 1 is the one character that may give way to make room.
    const size_t zero = (s[0] == '-') ? 1 : 0;
    if (s.compare(zero, 2, "0.") == 0) s.erase(zero, 1);
  }
  return right(w, s);
}

std::string integer(int w, long long v) { return right(w, std::to_string(v)); }

std::string integer(int w, int m, long long v) {
  // The magnitude as unsigned so that the most negative value has no overflow.
  const unsigned long long mag = v < 0 ? 0ULL - static_cast<unsigned long long>(v)
                                       : static_cast<unsigned long long>(v);
  std::string digits = std::to_string(mag);
  if (static_cast<int>(digits.size()) < m) digits.insert(0, m - digits.size(), '0');
  return right(w, (v < 0 ? "-" : "") + digits);
}

std::string blanks(int n) { return std::string(n > 0 ? n : 0, ' '); }

}  // namespace brelvan
