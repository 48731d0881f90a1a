#pragma once

#include <istream>
#include <ostream>

#include "plot/plot.h"

namespace brelvan {

// One whole interactive run: the dialogue reads `in` and writes the screen to `out`; a failure
// of the input or output layer goes as one line to `err`. Returns the exit status: 0 after the
// result file, 2 after such a failure.
int run_program(std::istream& in, std::ostream& out, std::ostream& err, Plotter& plotter,
                int threads);

}  // namespace brelvan
