// The six parameters every result reports, in the order of every table, file and JSON object:
// the change points and levels of the ramp, then its duration t2 - t1 and its midpoint
// (t1 + t2) / 2. A record with one value per parameter is a PerParameter; a loop over the
// parameters takes them by position from parameter_member, so that no table lists them again.
#pragma once

#include <array>

namespace brelvan {

inline constexpr int kParameterCount = 6;

// The names in JSON, in CSV headers and in the result files.
inline constexpr std::array<const char*, kParameterCount> kParameterNames = {
    "t1", "x1", "t2", "x2", "duration", "midpoint"};
// The three-character labels of the summary's tables.
inline constexpr std::array<const char*, kParameterCount> kParameterLabels = {
    "t1 ", "x1 ", "t2 ", "x2 ", "dur", "mid"};

// One T per parameter, named as the parameters are.
template <class T>
struct PerParameter {
  T t1{}, x1{}, t2{}, x2{}, duration{}, midpoint{};
};

// The member of parameter p (0 t1, 1 x1, 2 t2, 3 x2, 4 duration, 5 midpoint) of any record whose
// members carry the parameters' names (a PerParameter, the bootstrap's six estimate arrays).
// Precondition: 0 <= p < kParameterCount.
template <class Set>
constexpr auto& parameter_member(Set& s, int p) {
  switch (p) {
    case 0:
      return s.t1;
    case 1:
      return s.x1;
    case 2:
      return s.t2;
    case 3:
      return s.x2;
    case 4:
      return s.duration;
    default:
      return s.midpoint;
  }
}

}  // namespace brelvan
