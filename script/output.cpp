#include "script/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <vector>

#include "console/dirlock.h"
#include "console/error.h"
#include "console/format.h"
#include "console/outfile.h"
#include "diagnostics/hist.h"
#include "diagnostics/probpl.h"
#include "regression/fitcurve.h"
#include "regression/noise.h"
#include "report/reports.h"
#include "report/session_files.h"
#include "report/tables.h"
#include "series/load.h"
#include "stats/smooth.h"

namespace brelvan::script {

Output::Output(const std::string& path) : path_(path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) fatal("cannot write " + path + ": it is a directory");
    errno = 0;
    direct_.open(path, std::ios::out | std::ios::binary);
    if (!direct_.is_open())
      fatal("cannot open " + path + (errno ? std::string(": ") + std::strerror(errno) : ""));
  } else {
    file_.emplace(path);
  }
}

std::ostream& Output::stream() { return file_ ? file_->stream() : direct_; }

void Output::commit() {
  if (file_) {
    file_->commit();
    return;
  }
  direct_.flush();
  if (!direct_) fatal("cannot write " + path_);
}

std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + '"';
}

JsonLines::JsonLines(std::ostream& out, const std::string& path)
    : out_(out), path_(path), to_out_(path == "-") {}

void JsonLines::open() {
  if (!path_.empty() && !to_out_) file_.emplace(path_);
}

void JsonLines::write(const results::Json& object) {
  if (to_out_) {
    // A reader of the pipe sees each object as it is done.
    out_ << results::dump(object) << '\n' << std::flush;
  } else if (file_) {
    file_->stream() << results::dump(object) << '\n';
  }
}

void JsonLines::commit() {
  if (file_) file_->commit();
}

void show_progress(engine::BootstrapRequest& boot, std::ostream& err, bool err_is_terminal,
                   const std::string& label, ProgressEnd end) {
  if (!err_is_terminal) return;
  // Shared, not copied with the callbacks: the bootstraps of a pair run on copies of boot and
  // draw on one line.
  struct Line {
    long long shown = -1;   // the percent drawn last
    std::size_t width = 0;  // of the widest draw, which a shorter one must blank out
    std::string resamples;  // the bootstrap's last draw, which the intervals' draws go on from
  };
  auto line = std::make_shared<Line>();
  // The line ends with the last step of the analysis: the intervals when there are any.
  const bool ends_with_intervals = boot.intervals;
  const auto draw = [&err, line](const std::string& text, bool last) {
    err << '\r' << text;
    if (text.size() < line->width) err << std::string(line->width - text.size(), ' ');
    line->width = std::max(line->width, text.size());
    err << (last ? "\n" : "") << std::flush;
  };
  // Whether done of total is worth a draw: once per percent, and always at the end.
  const auto due = [line](int done, int total) {
    const long long percent = 100LL * done / total;
    if (percent == line->shown && done != total) return false;
    line->shown = percent;
    return true;
  };
  const std::string head = "brelvan: " + label + ": ";
  boot.progress = [line, draw, due, head, end, ends_with_intervals](int done, int B) {
    if (!due(done, B)) return;
    line->resamples = head + "resamples done " + std::to_string(done) + " of " + std::to_string(B);
    draw(line->resamples, done == B && end == ProgressEnd::last_resample && !ends_with_intervals);
  };
  boot.intervals_progress = [&err, line, draw, due, end](int done, int total) {
    const bool last = done == total && end == ProgressEnd::last_resample;
    if (total == 0) {  // nothing simulated: only the line's end
      if (last) err << '\n' << std::flush;
      return;
    }
    if (!due(done, total)) return;
    draw(line->resamples + ", intervals' simulations done " + std::to_string(done) + " of " +
             std::to_string(total),
         last);
  };
  // An age model's members come first; the median scale's resamples then take the line over.
  boot.members_progress = [line, draw, due, head](int done, int total) {
    if (!due(done, total)) return;
    draw(head + "age members' fits and resamples done " + std::to_string(done) + " of " +
             std::to_string(total),
         false);
  };
}

int finish_command(std::ostream& out, std::ostream& err, bool all_ok,
                   const std::function<void()>& last_writes) {
  try {
    last_writes();
  } catch (const FatalError& e) {
    err << "brelvan: " << e.what() << '\n';
    return 2;
  }
  out.flush();
  if (!out) {
    err << "brelvan: cannot write the results to standard output\n";
    return 2;
  }
  return all_ok ? 0 : 2;
}

void write_estimates_csv(const engine::Bootstrap& b, const std::string& path) {
  Output output(path);
  std::ostream& file = output.stream();
  file << "t1,x1,t2,x2,duration,midpoint\n";
  for (int k = 0; k < b.B; ++k)
    file << shortest(b.t1[k]) << ',' << shortest(b.x1[k]) << ',' << shortest(b.t2[k]) << ','
         << shortest(b.x2[k]) << ',' << shortest(b.duration[k]) << ',' << shortest(b.midpoint[k])
         << '\n';
  output.commit();
}

void write_spectrum_csv(const ResidualSpectrum& sp, const std::string& path) {
  Output output(path);
  std::ostream& file = output.stream();
  file << "frequency,power,model_power,model_lower,model_upper\n";
  for (std::size_t j = 0; j < sp.frequency.size(); ++j) {
    const auto at = [&](const std::vector<double>& v) { return j < v.size() ? v[j] : NAN; };
    file << shortest(sp.frequency[j]) << ',' << shortest(at(sp.power)) << ','
         << shortest(at(sp.model_power)) << ',' << shortest(at(sp.model_lower)) << ','
         << shortest(at(sp.model_upper)) << '\n';
  }
  output.commit();
}

namespace {

char bootstrap_flag(const engine::Result& r) { return r.bootstrap ? '+' : '-'; }

Nboots nboots_of(const engine::Result& r) { return Nboots{r.bootstrap ? r.bootstrap->B : 0}; }
Bootpr bootpr_of(const engine::Result& r) { return Bootpr{r.bootstrap ? r.bootstrap->l : 0}; }

}  // namespace

namespace {

// A bound of the summary's tables in ten characters: unbounded where the data do not determine
// it (reasons not 0).
std::string bound_text(double v, unsigned reasons) {
  return reasons ? std::string(10 - std::strlen(kUnbounded), ' ') + kUnbounded : real(10, 3, v);
}

// The noise models of the intervals' world: the chosen one, and each fitted with its BIC and
// parameters (six significant digits).
void write_noise_models(std::ostream& out, const NoiseModelChoice& c) {
  out << " \nnoise model of the intervals' world: " << noise_model_name(c.chosen)
      << (c.requested == NoiseModelKind::automatic ? " (chosen by BIC)" : " (as requested)")
      << "\n \n";
  for (const NoiseModelFit& m : c.candidates) {
    char line[160];
    int k = std::snprintf(line, sizeof line, "   %-10s BIC %11.6g  sigma %-11.6g",
                          noise_model_name(m.kind), m.bic, m.sigma);
    if (m.kind == NoiseModelKind::ar1)
      k += std::snprintf(line + k, sizeof line - k, " tau %.6g", m.tau);
    else if (m.kind == NoiseModelKind::power_law)
      k += std::snprintf(line + k, sizeof line - k, " beta %.6g", m.beta);
    else
      k += std::snprintf(line + k, sizeof line - k, " period %.6g, damping time %.6g", m.period,
                         m.tau);
    out << line << '\n';
  }
}

// The residuals' spectral slope beside the slopes of the model's series (three significant
// digits).
void write_spectrum_slope(std::ostream& out, const ResidualSpectrum& sp) {
  if (!sp.valid) {
    out << " \nresiduals' spectral slope: not a number (too few points or no spread)\n";
    return;
  }
  char line[320];
  std::snprintf(line, sizeof line,
                " \nresiduals' spectral slope %.3g (%.0f %%: %.3g to %.3g) over %zu "
                "frequencies %.3g to %.3g\n   %s model's series: median %.3g, central %.0f %% "
                "%.3g to %.3g (%d series)%s\n",
                sp.slope, 100.0 * sp.level, sp.slope_lower, sp.slope_upper, sp.frequency.size(),
                sp.frequency.front(), sp.frequency.back(), noise_model_name(sp.model.kind),
                sp.model_median, 100.0 * sp.level, sp.model_lower_slope, sp.model_upper_slope,
                sp.simulations, sp.reproduced ? "" : ": not reproduced");
  out << line;
}

// The summary's blocks of the fit, the residuals and the bootstrap.
void write_lsq_blocks(std::ostream& out, const engine::Result& r, const std::string& typed) {
  const engine::Fit& f = r.fit;
  out << typed << ": " << r.series.t.size() << " points\n\n";
  info2(out, f.treg.data(), f.nreg, f.fitreg, f.stdpar, f.srch_t, f.srch_i, f.fitres, f.sumsqu);
  info3(out, f.nreg, r.diagnostics.residu, r.diagnostics.autoco);
  const Bstats bstats = r.bootstrap ? r.bootstrap->bstats : Bstats{};
  const Durmid durmid = r.bootstrap ? r.bootstrap->durmid : Durmid{};
  info4(out, bootstrap_flag(r), f.fitres, bstats, durmid, nboots_of(r), bootpr_of(r));
  if (!r.bootstrap) return;
  const engine::Bootstrap& b = *r.bootstrap;
  out << "bootstrap percentiles\n \n   ";
  for (const char* label : {"2.5 %", "5 %", "95 %", "97.5 %"})
    out << blanks(1) << std::string(10 - std::strlen(label), ' ') << label;
  out << '\n';
  for (int p = 0; p < kParameterCount; ++p) {
    const engine::ParameterSummary& s = parameter_member(b.summary, p);
    out << kParameterLabels[p] << blanks(1) << bound_text(s.p2_5, s.unbounded[0]) << blanks(1)
        << bound_text(s.p5, s.unbounded[1]) << blanks(1) << bound_text(s.p95, s.unbounded[2])
        << blanks(1) << bound_text(s.p97_5, s.unbounded[3]) << '\n';
  }
  if (!r.intervals) return;
  out << " \ncalibrated 95 % intervals (" << r.intervals->method << ")\n \n   ";
  for (const char* label : {"lower", "upper"})
    out << blanks(1) << std::string(10 - std::strlen(label), ' ') << label;
  out << '\n';
  for (int p = 0; p < kParameterCount; ++p) {
    const ParameterInterval& v = parameter_member(r.intervals->level95, p);
    const BoundReasons& why = parameter_member(r.intervals->unbounded95, p);
    out << kParameterLabels[p] << blanks(1) << bound_text(v.lower, why.lower) << blanks(1)
        << bound_text(v.upper, why.upper) << '\n';
  }
  write_noise_models(out, r.intervals->noise_model);
  if (r.spectrum) write_spectrum_slope(out, *r.spectrum);
}

// The header of a table of the summary: its labels right-aligned in fields of 10 after the
// three characters of the parameter labels.
void write_columns(std::ostream& out, std::initializer_list<const char*> labels) {
  out << "   ";
  for (const char* label : labels)
    out << blanks(1) << std::string(10 - std::strlen(label), ' ') << label;
  out << '\n';
}

// The posterior's medians and credible limits and its edge mass.
void write_posterior_block(std::ostream& out, const engine::RampPosterior& rp) {
  const posterior::Posterior& p = rp.summary;
  out << " \nposterior (grid, tau " << (rp.tau.integrate ? "integrated" : "fixed") << ")\n \n";
  write_columns(out, {"median", "2.5 %", "5 %", "95 %", "97.5 %"});
  for (int k = 0; k < kParameterCount; ++k) {
    const posterior::Quantiles& q = parameter_member(p, k);
    out << kParameterLabels[k] << blanks(1) << real(10, 3, q.median) << blanks(1)
        << real(10, 3, q.lo95) << blanks(1) << real(10, 3, q.lo90) << blanks(1)
        << real(10, 3, q.hi90) << blanks(1) << real(10, 3, q.hi95) << '\n';
  }
  out << " \nposterior mass within one mean spacing of an end of a search range\n \n";
  write_columns(out, {"t1 or t2", "t1", "t2", "prior"});
  // An invalid posterior's masses are not numbers either.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto mass = [&](double v) { return real(10, 3, p.valid ? v : nan); };
  out << "   " << blanks(1) << mass(p.edge_mass) << blanks(1) << mass(p.edge_mass_t1)
      << blanks(1) << mass(p.edge_mass_t2) << blanks(1) << mass(p.prior_edge_mass) << '\n';
}

}  // namespace

void write_summary(std::ostream& out, const engine::Result& r, const std::string& typed,
                   bool ages) {
  write_lsq_blocks(out, r, typed);
  if (r.posterior) write_posterior_block(out, *r.posterior);
  if (!ages) return;
  const Fitres& f = r.fit.fitres;
  out << " \nages (larger is older): the transition starts at t2 = " << shortest(f.t2)
      << " (level x2 = " << shortest(f.x2) << ") and ends at t1 = " << shortest(f.t1)
      << " (level x1 = " << shortest(f.x1) << ")\n";
}

void write_posterior_csv(const engine::Fit& f, const engine::RampPosterior& rp,
                         const std::string& path) {
  Output output(path);
  std::ostream& file = output.stream();
  file << "t1,t2,log_probability\n";
  for (const posterior::PairWeight& w : rp.pairs)
    file << shortest(f.treg[w.i - 1]) << ',' << shortest(f.treg[w.j - 1]) << ','
         << shortest(w.log_probability) << '\n';
  output.commit();
}

void write_marginals_csv(const engine::Fit& f, const engine::RampPosterior& rp,
                         const std::string& path) {
  Output output(path);
  std::ostream& file = output.stream();
  file << "parameter,time,probability\n";
  const auto rows = [&](const char* name, int first, const std::vector<double>& mass) {
    for (std::size_t k = 0; k < mass.size(); ++k)
      file << name << ',' << shortest(f.treg[first - 1 + static_cast<int>(k)]) << ','
           << shortest(mass[k]) << '\n';
  };
  rows("t1", f.srch_i.i1l, rp.summary.t1_mass);
  rows("t2", f.srch_i.i2l, rp.summary.t2_mass);
  output.commit();
}

namespace {

// Changes into a directory and back on every way out.
class InDirectory {
 public:
  explicit InDirectory(const std::string& dir) : back_(::open(".", O_RDONLY | O_DIRECTORY)) {
    if (back_ < 0) fatal(std::string("cannot open the working directory: ") + std::strerror(errno));
    if (::chdir(dir.c_str()) != 0) {
      const int err = errno;
      ::close(back_);
      fatal("cannot enter the directory " + dir + ": " + std::strerror(err));
    }
  }
  ~InDirectory() {
    if (::fchdir(back_) != 0) {
      // Nothing sensible is left to do: the files were written or their error is on its way.
    }
    ::close(back_);
  }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  int back_;
};

void write_fit_file(const engine::Fit& f) {
  write_fit_table(f.treg.data(), f.xreg.data(), f.xfit.data(), f.r.data(), f.nreg);
}

void write_estimates_file(const engine::Bootstrap& b) {
  write_estimates_table(b.t1.data(), b.x1.data(), b.t2.data(), b.x2.data(), b.B);
}

// The dialogue's default window for the spread of the detrended series.
constexpr int kDetrendedWindow = 10;

}  // namespace

void write_session_files(const engine::Result& r, const std::string& typed,
                         const std::string& dir, const std::function<void()>& extra_files) {
  const engine::Series& s = r.series;
  const engine::Fit& f = r.fit;
  const int n = static_cast<int>(s.t.size());
  const auto len = static_cast<std::size_t>(std::max(n, 1));
  std::vector<float> work1(len), work2(len), xc(len);
  std::vector<double> dumdp1(len), dumdp2(len);
  InDirectory in(dir);
  // An interactive run in dir (or another command writing there) would mix its files with these.
  const DirectoryLock lock;
  if (lock.state() == DirectoryLock::State::busy) fatal(lock.message());
  // The older run's report goes first and this one's comes last: a directory with rampout.dat
  // holds one whole run, and a run ended half-way leaves none.
  remove_session_files();
  if (extra_files) extra_files();

  write_series_files(s.t.data(), s.x.data(), n, false);
  write_stdp(s.t.data(), f.s.data(), n, f.stdpar);
  detr(s.t.data(), s.x.data(), xc.data(), n, f.fitres);
  smooth(s.t.data(), xc.data(), dumdp1.data(), dumdp2.data(), n, 'c', kDetrendedWindow);
  float ytop = 0.0f;
  hist(f.r.data(), work1.data(), work2.data(), f.nreg, " e ", ytop);
  probpl(f.r.data(), work1.data(), work2.data(), f.nreg);
  write_fit_file(f);
  if (r.bootstrap) {
    const engine::Bootstrap& b = *r.bootstrap;
    const auto blen = static_cast<std::size_t>(b.B);
    std::vector<float> bwork1(blen), bwork2(blen);
    write_estimates_file(b);
    hist(b.t1.data(), bwork1.data(), bwork2.data(), b.B, "nt1", ytop);
    hist(b.x1.data(), bwork1.data(), bwork2.data(), b.B, "nx1", ytop);
    hist(b.t2.data(), bwork1.data(), bwork2.data(), b.B, "nt2", ytop);
    hist(b.x2.data(), bwork1.data(), bwork2.data(), b.B, "nx2", ytop);
  }

  if (r.intervals) write_interval_file(*r.intervals, f.fitres);

  // The result file, as the dialogue's output step writes it.
  Xbound xbound;
  const Bstats bstats = r.bootstrap ? r.bootstrap->bstats : Bstats{};
  const Durmid durmid = r.bootstrap ? r.bootstrap->durmid : Durmid{};
  write_result_file(report_name(typed), s.t.data(), s.x.data(), work1.data(), work2.data(), n,
                    f.fitreg, xbound, f.treg.data(), f.nreg, f.stdpar, f.srch_t, f.srch_i,
                    f.fitres, f.sumsqu, r.diagnostics.residu, r.diagnostics.autoco,
                    bootstrap_flag(r), bstats, durmid, nboots_of(r), bootpr_of(r));
}

}  // namespace brelvan::script
