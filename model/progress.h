// How a long computation tells its caller how far it has come, so that the numerics print
// nothing and each front end decides what progress looks like (lines on the dialogue's screen,
// a line on a terminal, a check for Ctrl-C).
#pragma once

#include <functional>

namespace brelvan {

// Called with the work done so far out of its total, always from the thread that started the
// computation; an empty one is not called. It may throw to stop the computation, which then
// stops its threads and passes the exception on. Each computation says when it calls.
using Progress = std::function<void(int done, int total)>;

}  // namespace brelvan
