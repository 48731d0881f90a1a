// Answers the dialogue does not take. The prompt comes again on the screen as it always has; the
// reason goes as one line to standard error, so that the screen stays as it is: what was typed,
// what is wrong with it, and what is accepted.
#pragma once

#include <string>
#include <string_view>

#include "model/groups.h"
#include "regression/noise.h"
#include "regression/search.h"

namespace brelvan {

// Writes "brelvan: " and the message as one line on standard error.
void tell_refused(std::string_view message);

// A one-character answer as the message shows it: quoted, or "an empty answer" for a blank.
std::string answer_text(char answer);

// The messages of the checks, each naming the typed values.
// knn: the window typed; accepted is lower < knn < n.
std::string window_refusal(int knn, int lower, int n);
std::string std_refusal(float s);
std::string ramp_refusal(const Stdpar& p, RampFault fault);
// bounds: t1l, t1r, t2l, t2r as typed; srch_i as rectangle_fault left it; treg the fit interval.
std::string rectangle_refusal(const float bounds[4], RectangleFault fault, const float* treg,
                              int nreg, const SrchI& srch_i);
// A whole number outside lower..upper (both accepted): "l = 0 refused: the block length must be
// a whole number from 1 to 52".
std::string range_refusal(std::string_view symbol, int value, std::string_view what, int lower,
                          int upper);

}  // namespace brelvan
