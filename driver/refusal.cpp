/*
 * Turns a fault already found by one of the input checks into a one-line text, and writes such a
 * line to standard error. The functions that build a message return a string and print nothing;
 * tell_refused does the printing, so a caller in the dialogue joins the two and then asks again.
 * Numbers go through shortest, and the accepted range of a standard deviation comes from one
 * helper, so the messages about s and about the ramp quote the same limits.
 */
#include "driver/refusal.h"

#include <cmath>
#include <iostream>

#include "console/format.h"

namespace brelvan {

namespace {

// What is wrong with a standard deviation called name, as a predicate: "is not positive".
std::string std_reason(std::string_view name, float s) {
  // A RampFault tells which of s1 and s2 failed but not how, so the kind of fault is worked out
  // again here from the value. The name goes into the weight texts: "s1" gives "1/s1^2 overflows".
  const std::string n(name);
  switch (std_fault(s)) {
    case StdFault::not_a_number:
      return "is not a number";
    case StdFault::not_positive:
      return "is not positive";
    case StdFault::infinite:
      return "is infinite";
    case StdFault::weight_infinite:
      return "is so small that its weight 1/" + n + "^2 overflows";
    case StdFault::weight_zero:
      return "is so large that its weight 1/" + n + "^2 is zero";
    case StdFault::none:
      break;
  }
  // Reached with a value that std_fault accepts, so that the function returns a text for it too.
  return "is accepted";
}

std::string std_range() { return "from " + shortest(kLeastStd) + " to " + shortest(kGreatestStd); }

}  // namespace

void tell_refused(std::string_view message) { std::cerr << "brelvan: " << message << '\n'; }

std::string answer_text(char answer) {
  if (answer == ' ') return "an empty answer";
  return std::string("\"") + answer + "\"";
}

// A loaded series holds at least 4 points, so that the range is never empty.
std::string window_refusal(int knn, int lower, int n) {
  // The check accepts lower < knn < n with both ends excluded, while the message gives the ends
  // that are included: lower = 2 and n = 50 read "from 3 to 49".
  return "knn = " + std::to_string(knn) + " refused: the window size must be a whole number from " +
         std::to_string(lower + 1) + " to " + std::to_string(n - 1);
}

std::string std_refusal(float s) {
  return "s = " + shortest(s) + " refused: it " + std_reason("s", s) +
         "; the standard deviation must be a number " + std_range();
}

std::string ramp_refusal(const Stdpar& p, RampFault fault) {
  // One fault is named, the one passed in, but the closing sentence gives the rules for all four
  // numbers, since the dialogue reads all four again.
  std::string why;
  switch (fault) {
    case RampFault::s1:
      why = "s1 = " + shortest(p.s1) + " " + std_reason("s1", p.s1);
      break;
    case RampFault::s2:
      why = "s2 = " + shortest(p.s2) + " " + std_reason("s2", p.s2);
      break;
    case RampFault::t1s_not_finite:
      why = "t1s = " + shortest(p.t1s) + " is not a finite number";
      break;
    case RampFault::t2s_not_finite:
      why = "t2s = " + shortest(p.t2s) + " is not a finite number";
      break;
    case RampFault::t1s_after_t2s:
      why = "t1s = " + shortest(p.t1s) + " lies after t2s = " + shortest(p.t2s);
      break;
    case RampFault::none:
      why = "nothing is wrong";
      break;
  }
  return "ramp prescription refused: " + why + "; s1 and s2 must be numbers " + std_range() +
         ", t1s and t2s finite numbers with t1s <= t2s";
}

std::string rectangle_refusal(const float bounds[4], RectangleFault fault, const float* treg,
                              int nreg, const SrchI& srch_i) {
  // The order must stay that of bounds, because the same k picks both the name and the value.
  static constexpr const char* kNames[4] = {"t1l", "t1r", "t2l", "t2r"};
  const auto typed = [&](int k) { return std::string(kNames[k]) + " = " + shortest(bounds[k]); };
  // Search indices count from 1, so index i is treg[i - 1]. An index outside 1..nreg gives "?" and
  // reads nothing from the array.
  const auto time_at = [&](int i) { return i >= 1 && i <= nreg ? shortest(treg[i - 1]) : "?"; };
  // Left empty for an interval without points, where treg[0] and treg[nreg - 1] would not exist.
  const std::string interval =
      nreg >= 1 ? " (the fit interval runs from " + shortest(treg[0]) + " to " +
                      shortest(treg[nreg - 1]) + ")"
                : std::string();
  std::string why;
  switch (fault) {
    case RectangleFault::too_few_points:
      why = "the fit interval holds fewer than two points";
      break;
    case RectangleFault::not_a_number: {
      // The scan stops at 3 without testing it: if the first three bounds are numbers, the fault
      // must lie in the fourth.
      int k = 0;
      while (k < 3 && !std::isnan(bounds[k])) ++k;
      why = std::string(kNames[k]) + " is not a number; every bound must be a number";
      break;
    }
    case RectangleFault::t1_reversed:
      why = typed(0) + " lies after " + typed(1) + "; a range runs from its lower bound up";
      break;
    case RectangleFault::t2_reversed:
      why = typed(2) + " lies after " + typed(3) + "; a range runs from its lower bound up";
      break;
    case RectangleFault::t1_empty:
      why = "no data time lies between " + typed(0) + " and " + typed(1) +
            "; each range must hold a data time of the fit interval" + interval;
      break;
    case RectangleFault::t2_empty:
      why = "no data time lies between " + typed(2) + " and " + typed(3) +
            "; each range must hold a data time of the fit interval" + interval;
      break;
    case RectangleFault::ranges_cross:
      why = "the ranges cross: the t2 range ends at data time " + time_at(srch_i.i2r) +
            ", the t1 range starts at data time " + time_at(srch_i.i1l) +
            "; the t2 range must reach beyond the first data time of the t1 range";
      break;
    case RectangleFault::none:
      why = "nothing is wrong";
      break;
  }
  return "search rectangle refused: " + why;
}

std::string range_refusal(std::string_view symbol, int value, std::string_view what, int lower,
                          int upper) {
  return std::string(symbol) + " = " + std::to_string(value) + " refused: " + std::string(what) +
         " must be a whole number from " + std::to_string(lower) + " to " + std::to_string(upper);
}

}  // namespace brelvan
