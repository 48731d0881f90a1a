// `brelvan lag A B [options]` and `brelvan lag --pairs FILE [options]`: the lags between the
// change points of two series, event by event and combined.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace brelvan::script {

// Runs the command on args (the words after "lag"); out, err, err_is_terminal and
// default_threads as run_fit takes them. Returns 0 when every event was analysed, 2 for a bad
// option or table (nothing analysed) or when an event failed (the others are still reported).
int run_lag(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
            bool err_is_terminal, int default_threads);

}  // namespace brelvan::script
