#include "driver/program.h"

#include <cstring>

#include "bootstrap/bootstrap.h"
#include "console/error.h"
#include "console/fdwriter.h"
#include "console/input.h"
#include "driver/session.h"

namespace brelvan {

namespace {

// Tells a failed screen output (a full disk, a closed pipe): the run itself went on and wrote
// its files, but what it said never arrived. Returns whether there was such a failure.
bool output_failed(std::ostream& out, std::ostream& err) {
  out.flush();
  if (!out.fail()) return false;
  const int cause = write_error(out);
  err << "brelvan: cannot write standard output" << (cause ? ": " : "")
      << (cause ? std::strerror(cause) : "") << '\n';
  return true;
}

}  // namespace

int run_program(std::istream& in, std::ostream& out, std::ostream& err, Plotter& plotter,
                int threads, bool err_is_terminal) {
  Analysis analysis;
  Input input(in);
  Session session{analysis, input, out, plotter, threads, {}, err_is_terminal ? &err : nullptr};
  try {
    start(session);
    // The bootstrap sizes its scratch when it runs: one resampled fit interval per thread it
    // uses, no more.
    run_stages(session);
  } catch (const FatalError& e) {
    out.flush();
    err << "brelvan: " << e.what() << '\n';
    output_failed(out, err);
    return 2;
  }
  return output_failed(out, err) ? 2 : 0;
}

}  // namespace brelvan
