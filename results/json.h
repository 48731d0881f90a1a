// The JSON of the results, for `brelvan fit`, `brelvan lag` and the Python module alike: the
// object of an analysis, of a window and of a lag event, the closing combined lags, and the
// writer of their text (layout in docs/files.md, "JSON layout", and docs/lags.md).
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "events/lag.h"

namespace brelvan::results {

// Objects keep their keys in the order written: inputs, fit, residuals, bootstrap, intervals,
// posterior (when made), warnings.
using Json = nlohmann::ordered_json;

// The program version the JSON carries.
inline constexpr const char* kVersion = "1.2";

// A float as a JSON number whose text is the float's shortest round-trip form: the decimal
// text read as a double (nlohmann then prints a double's shortest form, which reads back as
// the same double and so, rounded to float, as v). Not-a-number and infinities have no JSON
// number and become null.
Json number(float v);
// A double as a JSON number, null when not finite.
Json number(double v);
// A double that is a 32-bit number widened (a data time, a level at its float estimate) as
// number(float) writes that number, in its shortest form ("6108.29", not "6108.2900390625");
// any other double as number(double). Read back as a float it is the same bits.
Json bound_number(double v);

// The JSON text of j on one line. nlohmann's own text of a double reads back right but is not
// always the shortest (1e-40f would come out with 17 digits): a number that is the decimal
// image of a float (as number(float) makes it) is written as that float's shortest form, with
// ".0" added to a whole number so that it stays a real; other numbers, strings (escaped by
// nlohmann) and the structure as nlohmann writes them. The text is always valid UTF-8: a byte of
// a string or key that is not part of a valid UTF-8 sequence is written as U+FFFD (names and
// paths are bytes as the system gives them). Never throws for the text of a string.
std::string dump(const Json& j);

// The analysis as one JSON object (layout in docs/files.md, "JSON layout"). file: the series
// argument as given, in "file"; null for a series from no file (the Python module's arrays).
Json result_json(const engine::Result& r, const std::optional<std::string>& file);
// The object of result_json for times that are ages (larger is older): "age" true after
// "file", and in "fit" the ends of the transition in the order it ran, "start" the older end
// {"parameter": "t2", "time", "level"} and "end" the younger ({"parameter": "t1", ...}).
Json with_ages(Json object, const engine::Fit& f);
// The object for a series that failed: version, file (as in result_json), error.
Json error_json(const std::optional<std::string>& file, const std::string& error);

// A window's object: {"name": name} followed by the fields of object (result_json's or
// error_json's), in their order.
Json window_json(const std::string& name, const Json& object);

// Which of the two series comes first by a lag B - A: "a", "b" or "neither". With times, a
// negative lag puts B first; with ages (larger is older) a positive one.
const char* precedes(float lag, bool ages);

// An event of brelvan lag: {"name", "a", "b", "resampling", ["lag_method", "lag_noise",] "lag"},
// a and b the objects of result_json with the files a_file and b_file; "resampling" "none"
// without a bootstrap; with the posterior lags only "lag_method" (EventLags::method) and, for
// kPosteriorSharedNoise, "lag_noise": {"cross_correlation", "tau": {"a", "b"}, "spread_kept":
// {"t1", "t2", "midpoint"}} (the lag posteriors' persistence times and the factors of the
// spread). ages: the times are ages (larger is older), which decides the "precedes" fields only.
Json lag_event_json(const std::string& name, const events::PairAnalysis& r,
                    const std::optional<std::string>& a_file,
                    const std::optional<std::string>& b_file, bool ages);
// An event that could not be analysed: {"name", "error"}.
Json lag_error_json(const std::string& name, const std::string& error);
// The closing {"combined": {"rule", ["assumes",] "events", RULE: {"t1", "t2", "midpoint"},
// "median_of_events"}} of several events: RULE the name of c.rule ("mean", "product",
// "median"), "assumes" for the product only. From the posterior also "lag_method" ("posterior-"
// and the rule) after "rule" (and "assumes"), with the mean "step" {"t1", "t2", "midpoint"} (the
// grids' steps) and with the median "draws" (kMedianDraws) after it.
Json lag_combined_json(const events::CombinedLags& c, bool ages);

}  // namespace brelvan::results
