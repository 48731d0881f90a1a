#pragma once

#include <istream>
#include <ostream>

#include "plot/plot.h"

namespace brelvan {

// One whole interactive run: the dialogue reads `in` and writes the screen to `out`; a failure
// of the input or output layer goes as one line to `err`, and so, at the end, does a failure to
// write `out` (the run goes on without its screen and writes every file). Returns the exit
// status: 0 after the result file with the whole screen written, 2 after a failure. With
// err_is_terminal the calibrated intervals at the end draw their progress on `err` (the screen
// stays as it is).
int run_program(std::istream& in, std::ostream& out, std::ostream& err, Plotter& plotter,
                int threads, bool err_is_terminal = false);

}  // namespace brelvan
