#include "driver/program.h"

#include "bootstrap/bootstrap.h"
#include "console/error.h"
#include "console/input.h"
#include "driver/session.h"

namespace brelvan {

int run_program(std::istream& in, std::ostream& out, std::ostream& err, Plotter& plotter,
                int threads) {
  Analysis analysis;
  Input input(in);
  Session session{analysis, input, out, plotter, threads, {}};
  try {
    start(session);
    session.scratch = make_bootstrap_scratch(analysis.n, threads);
    run_stages(session);
  } catch (const FatalError& e) {
    out.flush();
    err << "brelvan: " << e.what() << '\n';
    return 2;
  }
  out.flush();
  return 0;
}

}  // namespace brelvan
