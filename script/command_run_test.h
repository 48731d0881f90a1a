// One run of a brelvan command in a test: its status and all it wrote, read back as text.
#pragma once

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "script/fit_command.h"

namespace brelvan::testing {

struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs command (run_fit, run_lag) on args with err not a terminal, so without progress, and
// two threads unless args give --threads.
template <class Command>
Outcome run_command(Command command, const std::vector<std::string>& args) {
  std::ostringstream out, err;
  Outcome r;
  r.status = command(args, out, err, false, 2);
  r.out = out.str();
  r.err = err.str();
  return r;
}

inline Outcome fit(const std::vector<std::string>& args) {
  return run_command(brelvan::script::run_fit, args);
}

}  // namespace brelvan::testing
