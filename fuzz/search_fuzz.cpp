// Fuzz target: the change-point search against its yardstick. The bytes make a fit interval
// (times in increasing order, values, weights of acceptable standard deviations) and a typed
// rectangle; wherever the rectangle is admissible, rfit must return the bits rfit_reference
// returns, for all five results.
//
// Layout: byte 0 the number of points (4 to 40, or with its top bit set 128 to 255, where the
// search takes its head start on large rectangles); byte 1 the kinds of times, values and
// standard deviations; then per point a time step, a value and a standard deviation, each drawn
// from the bytes as a small whole number or, by the kind byte, as raw float bits; then the four
// rectangle bounds as positions, each range put in order. Bytes past the end of the input come from a fixed generator, so
// that a short input still makes a long uneven series.
// A first byte 'L' makes a long series instead: 10^5 points decoded alike (nearly all from
// the generator), and a narrow rectangle, where the reference stays affordable: after the kind
// byte, three bytes place the t1 range, one byte gives its width (up to 16 points), one the
// offset of the t2 range (below 128 up to 31 points on, so that the ranges may overlap, else
// far on), one its width; the points follow. A first byte 'H' makes 10^7 points alike, the
// longest record the search takes, in a narrower rectangle still (a fourth byte places the t1
// range finer; widths up to 4 points, the t2 range up to 7 points on or up to 9 million far).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "model/groups.h"
#include "regression/noise.h"
#include "regression/search.h"

namespace {

class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte() {
    if (pos_ < size_) return data_[pos_++];
    filler_ = filler_ * 1103515245u + 12345u;
    return static_cast<std::uint8_t>(filler_ >> 24);
  }
  float raw() {
    std::uint32_t b = 0;
    for (int k = 0; k < 4; ++k) b = (b << 8) | byte();
    float v;
    std::memcpy(&v, &b, sizeof v);
    return v;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  std::uint32_t filler_ = 1;
};

constexpr int kLongPoints = 100000;
constexpr int kHugePoints = 10000000;

std::uint32_t bits(float v) {
  std::uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

bool same(float a, float b) { return bits(a) == bits(b) || (std::isnan(a) && std::isnan(b)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  const std::uint8_t count = in.byte();
  const bool huge = count == 'H';
  const bool long_series = count == 'L' || huge;
  const int n = huge          ? kHugePoints
                : long_series ? kLongPoints
                : (count & 0x80) ? count
                                 : 4 + count % 37;
  const std::uint8_t kinds = in.byte();
  // The long series' rectangle, as positions.
  int p = 0, q = 0, w1 = 0, w2 = 0;
  if (long_series) {
    for (int k = 0; k < 3; ++k) p = (p << 8) | in.byte();
    p %= n;
    if (huge) p = static_cast<int>((static_cast<long long>(p) * 0x100 + in.byte()) % n);
    const int widths = huge ? 5 : 16, near = huge ? 8 : 32, far = huge ? 70000 : 700;
    w1 = in.byte() % widths;
    const std::uint8_t off = in.byte();
    q = off < 128 ? p + off % near : p + (off - 128) * far;
    w2 = in.byte() % widths;
  }
  std::vector<float> t(n), x(n), w(n);
  float time = 0.0f;
  for (int k = 0; k < n; ++k) {
    // Times: steps of whole or sixteenth units (zero steps give equal times), or raw bits.
    const std::uint8_t step = in.byte();
    if (kinds & 1) {
      const float v = in.raw();
      time = (std::isfinite(v) && v >= time) ? v : time + float(step);
    } else {
      time = (kinds & 2) ? time + float(step) / 16.0f : time + float(step % 4);
    }
    if (!std::isfinite(time)) return 0;
    t[k] = time;
    x[k] = (kinds & 4) ? in.raw() : float(static_cast<std::int8_t>(in.byte())) / 8.0f;
    if (!std::isfinite(x[k])) x[k] = 0.0f;
    const float s = (kinds & 8) ? in.raw() : float(1 + in.byte() % 16) / 4.0f;
    if (!brelvan::acceptable_std(s)) return 0;
    w[k] = 1.0f / (s * s);
  }
  float bounds[4];
  if (long_series) {
    auto at = [&](int k) { return t[std::min(k, n - 1)]; };
    bounds[0] = at(p);
    bounds[1] = at(p + w1);
    bounds[2] = at(q);
    bounds[3] = at(q + w2);
  } else {
    for (float& b : bounds) b = t[in.byte() % n];
  }
  // Each range typed in order: a reversed one is refused by the dialogue and tells nothing here.
  if (bounds[0] > bounds[1]) std::swap(bounds[0], bounds[1]);
  if (bounds[2] > bounds[3]) std::swap(bounds[2], bounds[3]);
  brelvan::SrchT srch_t;
  brelvan::SrchI srch_i;
  if (!brelvan::search_rectangle(t.data(), n, bounds[0], bounds[1], bounds[2], bounds[3], srch_t,
                                 srch_i))
    return 0;

  float a[5], b[5];
  brelvan::rfit_reference(t.data(), x.data(), w.data(), n, srch_i, a[0], a[1], a[2], a[3], a[4]);
  brelvan::rfit(t.data(), x.data(), w.data(), n, srch_i, b[0], b[1], b[2], b[3], b[4]);
  for (int k = 0; k < 5; ++k) {
    if (same(a[k], b[k])) continue;
    std::fprintf(stderr, "search_fuzz: result %d differs: rfit %.9g, reference %.9g\n", k, b[k],
                 a[k]);
    std::abort();
  }
  return 0;
}
