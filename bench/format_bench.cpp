// Times the fixed-point fields of the data files: a million rows of four real 20.10 fields of
// float values (ages up to 110 977 at uneven spacing, values between -45 and -30), written by
// real(), by the table writer and by the C library's "%#.*f" with the same padding, fastest of five passes each. The
// two texts are compared: the run fails when they differ in a single character.
//
//   brelvan_format_bench
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "console/format.h"

namespace {

using Clock = std::chrono::steady_clock;

// The field as the C library writes it, for a value that fits: right-aligned "%#.*f".
std::string library_field(int w, int d, double v) {
  char buf[64];
  const int len = std::snprintf(buf, sizeof buf, "%#.*f", d, v);
  return std::string(w > len ? w - len : 0, ' ') + buf;
}

template <class Field>
double fastest_pass(const std::vector<float>& values, Field field, std::string& text) {
  double best = INFINITY;
  for (int pass = 0; pass < 5; ++pass) {
    const Clock::time_point a = Clock::now();
    std::string out;
    out.reserve(values.size() * 21 + values.size() / 4);
    for (std::size_t i = 0; i < values.size(); ++i) {
      out += ' ';
      out += field(values[i]);
      if (i % 4 == 3) out += '\n';
    }
    const double s = std::chrono::duration<double>(Clock::now() - a).count();
    if (s < best) best = s;
    text.swap(out);
  }
  return best;
}

}  // namespace

int main() {
  const int rows = 1000000;
  std::mt19937_64 rng(15);
  std::uniform_real_distribution<double> gap(0.0, 0.222), level(-45.0, -30.0);
  std::vector<float> values;
  double t = 0.0;
  for (int k = 0; k < rows; ++k) {
    t += gap(rng);
    for (float v : {float(t), float(level(rng)), float(t), float(level(rng))}) values.push_back(v);
  }
  std::string fast, library;
  const double s_fast =
      fastest_pass(values, [](float v) { return brelvan::real(20, 10, v); }, fast);
  const double s_library =
      fastest_pass(values, [](float v) { return library_field(20, 10, v); }, library);
  // The table writer the data files use: every field appended to one text.
  std::string table;
  double s_table = INFINITY;
  for (int pass = 0; pass < 5; ++pass) {
    const Clock::time_point a = Clock::now();
    std::string out;
    out.reserve(values.size() * 21 + values.size() / 4);
    brelvan::FieldWriter w(out);
    for (std::size_t i = 0; i < values.size(); ++i) {
      w.put(' ');
      w.real(20, 10, values[i]);
      if (i % 4 == 3) w.put('\n');
    }
    const double s = std::chrono::duration<double>(Clock::now() - a).count();
    if (s < s_table) s_table = s;
    table.swap(out);
  }
  const double fields = static_cast<double>(values.size());
  std::printf("real 20.10 fields of floats, %d rows of 4 (fastest of 5 passes)\n", rows);
  std::printf("%-16s %10s %12s\n", "writer", "s/pass", "ns/field");
  std::printf("%-16s %10.3f %12.1f\n", "real()", s_fast, s_fast / fields * 1e9);
  std::printf("%-16s %10.3f %12.1f\n", "FieldWriter", s_table, s_table / fields * 1e9);
  std::printf("%-16s %10.3f %12.1f\n", "C library", s_library, s_library / fields * 1e9);
  const bool same = fast == library && table == library;
  std::printf("speed-up %.1fx (FieldWriter %.1fx), texts %s\n", s_library / s_fast,
              s_library / s_table, same ? "identical" : "DIFFER");
  return same ? 0 : 1;
}
