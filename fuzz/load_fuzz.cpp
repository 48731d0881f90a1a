// Fuzz target: the series loader and the free-form number reader over arbitrary bytes.
//
// The bytes are read three ways: as a series file (the counting pass and the reading pass, which
// must agree, and the loader, which keeps what they read or refuses it in one line), line by line as free-form fields (the three number readers must agree with each
// other), and as the dialogue's standard input (a sequence of answer, line and number reads
// chosen by the first byte, up to the FatalError that the end of input always brings).
// A broken property aborts, which libFuzzer and the replay both report.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "console/error.h"
#include "console/freeform.h"
#include "console/input.h"
#include "series/load.h"

namespace {

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "load_fuzz: property broken: %s\n", what);
  std::abort();
}

bool separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r' || c == '\n'; }

bool same_scan(const brelvan::SeriesScan& a, const brelvan::SeriesScan& b) {
  return a.points == b.points && a.lines == b.lines && a.stopped == b.stopped &&
         a.stop_line == b.stop_line && a.left_out == b.left_out &&
         a.first_left_out == b.first_left_out && a.backwards_line == b.backwards_line &&
         a.byte_order_mark == b.byte_order_mark && a.stop_text == b.stop_text &&
         a.unread_lines == b.unread_lines && a.split_pairs == b.split_pairs &&
         a.first_split_line == b.first_split_line &&
         a.first_split_value_line == b.first_split_value_line &&
         a.multi_field_lines == b.multi_field_lines && a.crowded_lines == b.crowded_lines &&
         a.first_crowded_line == b.first_crowded_line &&
         a.first_crowded_ignored == b.first_crowded_ignored &&
         a.first_crowded_text == b.first_crowded_text &&
         a.coarse_spacings == b.coarse_spacings && a.first_coarse_line == b.first_coarse_line;
}

void check_series(const std::string& bytes) {
  std::istringstream counting(bytes);
  const brelvan::SeriesScan counted = brelvan::scan_series(counting, nullptr, nullptr);
  require(counted.points >= 0 && counted.left_out >= 0, "counts are not negative");
  // Every kept or left-out pair starts on a line of its own.
  require(counted.points + counted.left_out <= counted.lines, "at most one pair per line");
  require(!counted.stopped || (counted.stop_line >= 1 && counted.stop_line <= counted.lines),
          "the stop line is a line that was read");
  require(counted.stopped || counted.unread_lines == 0, "lines are left unread only at a stop");
  require(counted.split_pairs <= counted.points + counted.left_out &&
              counted.crowded_lines <= counted.lines &&
              counted.coarse_spacings <= (counted.points > 0 ? counted.points - 1 : 0),
          "what is noted is counted among what was read");
  require(counted.stop_text.size() <= brelvan::kQuoted + 1 &&
              counted.first_crowded_text.size() <= brelvan::kQuoted + 1,
          "quoted lines are kept short");

  const std::size_t len = static_cast<std::size_t>(counted.points > 0 ? counted.points : 1);
  std::vector<float> t(len), x(len);
  std::istringstream reading(bytes);
  const brelvan::SeriesScan read = brelvan::scan_series(reading, t.data(), x.data());
  require(same_scan(read, counted), "the reading pass sees what the counting pass saw");
  bool backwards = false;
  for (int i = 0; i < read.points; ++i) {
    require(std::isfinite(t[i]) && std::isfinite(x[i]), "only finite pairs are kept");
    if (i > 0 && t[i] < t[i - 1]) backwards = true;
  }
  require(backwards == (read.backwards_line != 0), "a decreasing time is noted");

  // The loader keeps the pairs of the scan, or refuses in one line.
  try {
    const brelvan::LoadedSeries loaded = brelvan::read_series(bytes, "f");
    require(static_cast<int>(loaded.t.size()) == read.points && loaded.x.size() == loaded.t.size(),
            "the loader keeps every pair of the scan");
    for (int i = 0; i < read.points; ++i)
      require(loaded.t[i] == t[i] && loaded.x[i] == x[i], "the loader keeps the scanned values");
    require(read.points >= 4 && !backwards && loaded.t.front() < loaded.t.back(),
            "a loaded series can be fitted");
    for (const std::string& note : loaded.notes)
      require(!note.empty() && note.find('\n') == std::string::npos, "a note is one line");
  } catch (const brelvan::FatalError& e) {
    require(std::string(e.what()).find('\n') == std::string::npos, "a refusal is one line");
  }
}

void check_field(std::string_view f) {
  require(!f.empty(), "fields are not empty");
  for (char c : f) require(!separator(c), "fields hold no separator");
  double d = 0.0;
  float r = 0.0f;
  int i = 0;
  const bool is_double = brelvan::parse_double(f, d);
  const bool is_float = brelvan::parse_float(f, r);
  require(is_double == is_float, "the real readers accept the same fields");
  double fast = 0.0;
  require(brelvan::read_real(f, fast) == is_double, "the series reader accepts the same fields");
  require(!is_double || (std::isnan(d) ? std::isnan(fast) : std::memcmp(&fast, &d, sizeof d) == 0),
          "the series reader converts as parse_double does, bit for bit");
  if (is_double) {
    if (std::isnan(d)) {
      require(std::isnan(r), "not-a-number either way");
    } else {
      // Rounding the decimal straight to float can differ from rounding it through the double
      // by one step at most, never in direction or sign.
      const float via = static_cast<float>(d);
      require(r == via || std::nextafter(via, r) == r, "float and double agree to one step");
      require(std::signbit(r) == std::signbit(d), "the sign is kept");
    }
  }
  if (brelvan::parse_int(f, i)) {
    require(is_double && d == static_cast<double>(i), "a whole number is a real of its value");
  }
}

void check_fields(const std::string& bytes) {
  std::size_t start = 0;
  while (start <= bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    const std::string_view line(bytes.data() + start, end - start);
    const char* previous_end = line.data();
    for (std::string_view f : brelvan::fields(line)) {
      require(f.data() >= previous_end && f.data() + f.size() <= line.data() + line.size(),
              "fields come in line order, inside the line");
      for (const char* p = previous_end; p < f.data(); ++p)
        require(separator(*p), "only separators lie between fields");
      previous_end = f.data() + f.size();
      check_field(f);
    }
    for (const char* p = previous_end; p < line.data() + line.size(); ++p)
      require(separator(*p), "only separators follow the last field");
    start = end + 1;
  }
}

void check_input(const std::string& bytes) {
  if (bytes.empty()) return;
  unsigned choice = static_cast<unsigned char>(bytes[0]);
  std::istringstream stream(bytes.substr(1));
  brelvan::Input input(stream);
  // Every read takes at least one line or throws, so the loop ends at the end of the bytes.
  for (;;) {
    try {
      switch (choice % 5) {
        case 0:
          input.answer("an answer");
          break;
        case 1:
          require(input.line("a line").find('\n') == std::string::npos, "a line has no line end");
          break;
        case 2: {
          float v[4];
          input.reals(v, 1 + static_cast<int>(choice / 5 % 4), "numbers");
          break;
        }
        case 3:
          input.real("a number");
          break;
        default:
          input.whole("a whole number");
          break;
      }
    } catch (const brelvan::FatalError& e) {
      const std::string message = e.what();
      require(message.find('\n') == std::string::npos, "a failure is one line");
      return;
    }
    choice = choice * 1103515245u + 12345u;
    choice >>= 3;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  check_series(bytes);
  check_fields(bytes);
  check_input(bytes);
  return 0;
}
