// What `brelvan fit` and `brelvan lag` write: the JSON Lines sink of the objects of
// results/json.h, the progress line, the CSV of the bootstrap estimates, the human-readable
// summary and the data files of the interactive session.
#pragma once

#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "console/format.h"
#include "console/outfile.h"
#include "engine/engine.h"
#include "results/json.h"

namespace brelvan::script {

// What the summaries and tables print in place of a bound the data do not determine (a bound
// with reasons, intervals/bounds.h), which is not a number in the results.
inline constexpr const char* kUnbounded = "unbounded";

// A CSV field as RFC 4180 has it: quoted, its quotes doubled, when it holds a comma, a quote, a
// carriage return or a line feed (a name with a line break stays one field of one row); else
// as it is.
std::string csv_field(const std::string& text);

// An output file of the command: a regular file (or a new one) is written through OutFile,
// complete or not at all; a path that exists as something else (/dev/stdout, a pipe) is
// written straight, since renaming a finished file over a device would replace the device.
class Output {
 public:
  explicit Output(const std::string& path);
  std::ostream& stream();
  // Flushes and, for a regular file, renames it into place; throws FatalError naming the path.
  void commit();

 private:
  std::string path_;
  std::optional<OutFile> file_;
  std::ofstream direct_;
};

// The JSON Lines of a command, one object a line: to out for "-", else to the file, which
// appears complete at commit(); nothing for an empty path.
class JsonLines {
 public:
  JsonLines(std::ostream& out, const std::string& path);
  // Makes the file before any analysis, so that a path that cannot be written is told at once;
  // throws FatalError naming the path.
  void open();
  // Whether the objects go to out, which then carries no summary.
  bool to_out() const { return to_out_; }
  void write(const results::Json& object);
  // Puts the file in place; throws FatalError naming the path.
  void commit();

 private:
  std::ostream& out_;
  std::string path_;
  bool to_out_;
  std::optional<Output> file_;
};

// Where the progress line of an analysis ends: after its last step (the last resample, or the
// calibrated intervals' last simulation when it has them), or where the caller writes the
// newline (a pair of series draws both its bootstraps on one line).
enum class ProgressEnd { last_resample, by_caller };

// When err is a terminal, has boot.progress draw "\rbrelvan: LABEL: resamples done K of B" on
// err and then boot.intervals_progress the same line with ", intervals' simulations done K of N"
// after its last resample, each redrawn at most once per percent and always at its end, padded
// with blanks to the widest draw before; copies of the request share the line. With an age
// model boot.members_progress draws "age members' fits and resamples done K of N" before the
// resamples. Otherwise boot is left as it is.
void show_progress(engine::BootstrapRequest& boot, std::ostream& err, bool err_is_terminal,
                   const std::string& label, ProgressEnd end);

// The end of a command once every series or event is done: runs last_writes (the files that
// are finished only then), flushes out and gives the exit status. A FatalError from last_writes,
// or an out that did not take everything, is said on err and gives 2; otherwise 0 when all_ok,
// 2 when not.
int finish_command(std::ostream& out, std::ostream& err, bool all_ok,
                   const std::function<void()>& last_writes);

// The estimates in resample order as CSV: header t1,x1,t2,x2,duration,midpoint, one line per
// resample, every value in shortest round-trip form. Written through Output.
void write_estimates_csv(const engine::Bootstrap& b, const std::string& path);

// The residuals' spectrum as CSV: header frequency,power,model_power,model_lower,model_upper,
// one line per frequency ascending: the weighted residuals' periodogram, the mean periodogram of
// the model's series and their central 95 % at that frequency (nan where there are none), in
// shortest round-trip form. Written through Output.
void write_spectrum_csv(const ResidualSpectrum& sp, const std::string& path);

// The summary on the screen: the result report's fit, residual and bootstrap blocks, then the
// bootstrap percentiles of the six parameters and, when computed, the calibrated 95 % intervals
// and the posterior's medians, 95 and 90 % credible limits and edge mass. ages: the times are
// ages (larger is older), and a last line names the older end, t2, as the transition's start.
void write_summary(std::ostream& out, const engine::Result& r, const std::string& typed,
                   bool ages = false);

// The posterior of every pair of f's rectangle as CSV: header t1,t2,log_probability, one line
// per pair in rp.pairs (t1 ascending, then t2), the times and the normalised log probability in
// shortest round-trip form (-inf for a pair given no weight, nan for all of an invalid
// posterior). Written through Output. Precondition: rp from f with the pairs asked for.
void write_posterior_csv(const engine::Fit& f, const engine::RampPosterior& rp,
                         const std::string& path);

// The posterior's marginals of t1 and t2 as CSV: header parameter,time,probability, the rows of
// t1 (its range's times ascending) and then those of t2, shortest round-trip numbers. Written
// through Output.
void write_marginals_csv(const engine::Fit& f, const engine::RampPosterior& rp,
                         const std::string& path);

// Writes into the existing directory dir the data files an interactive session with the same
// choices leaves (rampaves.dat without smoothing, rampstdp.dat, rampstdc.dat with the default
// window of 10, ramphist.dat, rampprob.dat, brelvan.dat, with a bootstrap rampbn.dat and the
// four rampbn??.dat, with calibrated intervals rampci.dat, and rampout.dat last), byte for byte,
// once every session data file an older run left there is removed, its rampout.dat first
// (remove_session_files): a directory with rampout.dat holds one whole run.
// typed: the series name as it would be typed at the prompt (the report keeps its first 35
// characters). The writers write into the working directory, so this changes into dir for the
// time it writes and back: not for use while another thread depends on the working directory. A
// directory another run holds (the lock of console/dirlock.h) is refused.
// extra_files, when given, is called in dir once the older run's files are gone and before any
// of this run's: files a caller keeps beside the session's (a window's result.json) then belong
// to the run that rampout.dat reports, too.
void write_session_files(const engine::Result& r, const std::string& typed,
                         const std::string& dir,
                         const std::function<void()>& extra_files = {});

}  // namespace brelvan::script
