// `brelvan lag A B [options]` and `brelvan lag --pairs FILE [options]`: the lags between the
// change points of two series, event by event and combined.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "events/lag.h"
#include "script/output.h"

namespace brelvan::script {

// The JSON objects of brelvan lag: an event's {"name", "a", "b", "resampling", "lag"} (a and b
// the objects of brelvan fit, with the files as given) and the closing {"combined": ...}.
// ages: the times are ages (larger is older), which decides the "precedes" fields only.
Json lag_event_json(const std::string& name, const events::PairAnalysis& r, const std::string& a,
                    const std::string& b, bool ages);
Json lag_combined_json(const events::CombinedLags& c, bool ages);

// Runs the command on args (the words after "lag"); out, err, err_is_terminal and
// default_threads as run_fit takes them. Returns 0 when every event was analysed, 2 for a bad
// option or table (nothing analysed) or when an event failed (the others are still reported).
int run_lag(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
            bool err_is_terminal, int default_threads);

}  // namespace brelvan::script
