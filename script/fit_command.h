// `brelvan fit SERIES... [options]`: the analysis without the dialogue, for scripts.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace brelvan::script {

// Runs the command on args (the words after "fit"). The summary or the JSON goes to out,
// messages, warnings and progress to err (progress only when err_is_terminal). Returns the exit
// status: 0 when every series was analysed, 2 for a bad option or value (nothing analysed,
// nothing written) or when any series failed (the others are still analysed and reported).
// default_threads: the thread count when --threads is not given.
int run_fit(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
            bool err_is_terminal, int default_threads);

}  // namespace brelvan::script
