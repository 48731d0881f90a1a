#include "console/format.h"

#include <bit>
#include <charconv>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace brelvan {

namespace {

std::string stars(int w) { return std::string(w > 0 ? w : 0, '*'); }

std::string right(int w, std::string_view s) {
  if (static_cast<int>(s.size()) > w) return stars(w);
  std::string out(static_cast<size_t>(w), ' ');
  std::memcpy(out.data() + (w - s.size()), s.data(), s.size());
  return out;
}

// The fast writer covers finite values below 2^63 in magnitude with at most kFastDecimals
// decimals: there the 53-bit mantissa times 10^d stays below 2^53 * 10^10 < 2^87, so every step
// is exact in 128-bit integers. The data files write ten decimals of float values and of double
// running means, which is what it is for.
constexpr int kFastDecimals = 10;
constexpr int kFastRoom = 1 + 19 + 1 + kFastDecimals;  // sign, integer digits, point, decimals

constexpr std::uint64_t kPow10[kFastDecimals + 1] = {
    1ULL,         10ULL,         100ULL,         1000ULL,         10000ULL,         100000ULL,
    1000000ULL,   10000000ULL,   100000000ULL,   1000000000ULL,   10000000000ULL};

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the digits of u, most significant first, and returns the position after the last.
char* write_unsigned(char* p, std::uint64_t u) {
  char tmp[20];
  int n = 20;
  while (u >= 100) {
    const auto pair = static_cast<unsigned>(u % 100) * 2;
    u /= 100;
    tmp[--n] = kDigitPairs[pair + 1];
    tmp[--n] = kDigitPairs[pair];
  }
  if (u >= 10) {
    tmp[--n] = kDigitPairs[u * 2 + 1];
    tmp[--n] = kDigitPairs[u * 2];
  } else {
    tmp[--n] = static_cast<char>('0' + u);
  }
  std::memcpy(p, tmp + n, static_cast<size_t>(20 - n));
  return p + (20 - n);
}

// Writes the five digits of v < 10^5, with leading zeros.
void write_five(char* p, std::uint32_t v) {
  const std::uint32_t low4 = v % 10000;
  p[0] = static_cast<char>('0' + v / 10000);
  std::memcpy(p + 1, kDigitPairs + 2 * (low4 / 100), 2);
  std::memcpy(p + 3, kDigitPairs + 2 * (low4 % 100), 2);
}

// Writes exactly d digits of f < 10^d, with leading zeros.
void write_decimals(char* p, std::uint64_t f, int d) {
  if (d == 10) {
    // Two halves of 32 bits whose digits do not wait on each other.
    write_five(p, static_cast<std::uint32_t>(f / 100000));
    write_five(p + 5, static_cast<std::uint32_t>(f % 100000));
    return;
  }
  int i = d;
  while (i >= 2) {
    const auto pair = static_cast<unsigned>(f % 100) * 2;
    f /= 100;
    p[--i] = kDigitPairs[pair + 1];
    p[--i] = kDigitPairs[pair];
  }
  if (i == 1) p[0] = static_cast<char>('0' + f % 10);
}

// The text of "%#.*f" for v with d decimals, written into buf (kFastRoom characters), without the
// C library: the exact value m * 2^e of the double is scaled by 10^d and rounded to the nearest
// integer with halves to even, as the library does in the default rounding mode, which the
// caller has made sure is in force. Returns the length, or -1 where the fast path does not apply
// (too large or not finite, too many decimals): the caller then asks the library.
int fast_fixed(char* buf, int d, double v) {
  if (d > kFastDecimals || !(std::fabs(v) < 0x1p63)) return -1;

  using u128 = unsigned __int128;
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
  const int biased = static_cast<int>((bits >> 52) & 0x7ffu);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  const std::uint64_t m = biased == 0 ? fraction : (fraction | (std::uint64_t{1} << 52));
  const int e = biased == 0 ? -1074 : biased - 1075;  // |v| = m * 2^e

  std::uint64_t ip = 0, frac = 0;
  if (e >= 0) {
    ip = m << e;  // an integer below 2^63
  } else if (m != 0 && d == kFastDecimals && -e < 64 &&
             (m >> std::countr_zero(m)) < (std::uint64_t{1} << 30)) {
    // A float passed as a double, and every other value of at most 30 significant bits: with
    // the trailing zero bits shifted out, m * 10^10 stays below 2^64 and 64-bit steps suffice.
    const int z = std::countr_zero(m);
    const std::uint64_t m30 = m >> z;
    const int k = -e - z;
    if (k <= 0) {
      ip = m30 << -k;  // below 2^63: the value is
    } else {
      const std::uint64_t scaled = m30 * kPow10[kFastDecimals];  // below 2^64
      std::uint64_t q = scaled >> k;
      const std::uint64_t rest = scaled & ((std::uint64_t{1} << k) - 1);
      const std::uint64_t half = std::uint64_t{1} << (k - 1);
      if (rest > half || (rest == half && (q & 1) != 0)) ++q;
      ip = q / kPow10[kFastDecimals];
      frac = q % kPow10[kFastDecimals];
    }
  } else {
    const int k = -e;
    const u128 scaled = static_cast<u128>(m) * kPow10[d];  // below 2^87
    u128 q = 0;
    // From k = 88 on, scaled / 2^k is below one half: it rounds to zero.
    if (k < 88) {
      q = scaled >> k;
      const u128 rest = scaled & ((u128{1} << k) - 1);
      const u128 half = u128{1} << (k - 1);
      if (rest > half || (rest == half && (q & 1) != 0)) ++q;
    }
    // q is below 2^63 * 10^d + 1; the 64-bit division serves all but the largest values, and
    // the ten decimals of the data files divide by a constant.
    if ((q >> 64) == 0) {
      const auto q64 = static_cast<std::uint64_t>(q);
      if (d == kFastDecimals) {
        ip = q64 / kPow10[kFastDecimals];
        frac = q64 % kPow10[kFastDecimals];
      } else {
        ip = q64 / kPow10[d];
        frac = q64 % kPow10[d];
      }
    } else {
      ip = static_cast<std::uint64_t>(q / kPow10[d]);
      frac = static_cast<std::uint64_t>(q % kPow10[d]);
    }
  }

  char* p = buf;
  if (std::signbit(v)) *p++ = '-';
  p = write_unsigned(p, ip);
  *p++ = '.';
  write_decimals(p, frac, d);
  p += d;
  return static_cast<int>(p - buf);
}

// The library's text, which rounds the exact binary value correctly in the current rounding mode
// and keeps the minus of a negative value that rounds to zero, and of negative zero, which later
// stages rely on. With no decimals the point still stands, so the field reads as a real.
std::string library_fixed(int d, double v) {
  const int len = std::snprintf(nullptr, 0, "%#.*f", d, v);
  std::string s(static_cast<size_t>(len), '\0');
  std::snprintf(s.data(), s.size() + 1, "%#.*f", d, v);
  return s;
}

}  // namespace

std::string real(int w, int d, double v) {
  if (std::isnan(v)) return right(w, "NaN");
  if (std::isinf(v)) {
    const bool neg = v < 0;
    const std::string_view full = neg ? "-Infinity" : "Infinity";
    if (static_cast<int>(full.size()) <= w) return right(w, full);
    return right(w, neg ? "-Inf" : "Inf");
  }
  if (d < 0) d = 0;
  // A value too wide for its decimals keeps the field's width and gives up decimals, the last
  // first, down to none (the point stays); only then does it give way to asterisks. Fewer
  // decimals round afresh from the exact value, not from the longer text.
  char buf[kFastRoom];
  std::string slow;
  const bool nearest = std::fegetround() == FE_TONEAREST;
  for (int k = d;; --k) {
    std::string_view s;
    const int len = nearest ? fast_fixed(buf, k, v) : -1;
    if (len >= 0) {
      s = std::string_view(buf, static_cast<size_t>(len));
    } else {
      slow = library_fixed(k, v);
      s = slow;
    }
    if (static_cast<int>(s.size()) <= w) return right(w, s);
    if (k > 0 && static_cast<int>(s.size()) == w + 1) {
      // The leading zero of |v| < 1 is the one character that may give way to make room.
      const size_t zero = (s[0] == '-') ? 1 : 0;
      if (s.compare(zero, 2, "0.") == 0) {
        std::string t(s.substr(0, zero));
        t += s.substr(zero + 1);
        return right(w, t);
      }
    }
    if (k == 0) return stars(w);
  }
}

FieldWriter::FieldWriter(std::string& out)
    : out_(out), nearest_(std::fegetround() == FE_TONEAREST) {}

void FieldWriter::real(int w, int d, double v) {
  char buf[kFastRoom];
  const int len = nearest_ && d >= 0 ? fast_fixed(buf, d, v) : -1;
  if (len >= 0 && len <= w) {
    const std::size_t at = out_.size();
    out_.append(static_cast<size_t>(w), ' ');
    std::memcpy(out_.data() + at + (w - len), buf, static_cast<size_t>(len));
    return;
  }
  out_ += brelvan::real(w, d, v);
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

namespace {

template <class T>
std::string shortest_text(T v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace

std::string shortest(float v) { return shortest_text(v); }
std::string shortest(double v) { return shortest_text(v); }

}  // namespace brelvan
