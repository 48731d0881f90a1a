#include "plot/summary.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "console/error.h"
#include "console/format.h"

extern char** environ;

namespace brelvan {
namespace {

namespace fs = std::filesystem;

constexpr int kEnvelopePoints = 401;       // time grid of the bootstrap envelope
constexpr double kEnvelopeLow = 0.025;     // pointwise percentiles of the envelope
constexpr double kEnvelopeHigh = 0.975;
constexpr int kMostBins = 100;             // histogram bins on the time axis at the finest
constexpr double kTopRoom = 0.12;          // y headroom of the top panel for the t1, t2 marks
constexpr double kBottomRoom = 0.05;
constexpr int kLogLines = 5;               // lines of gnuplot's complaint in an error message


// A tick step of 1, 2 or 5 times a power of ten giving at most about `ticks` ticks up to top > 0:
// the short panels would crowd gnuplot's own choice.
double tick_step(double top, int ticks) {
  const double raw = top / ticks;
  const double decade = std::pow(10.0, std::floor(std::log10(raw)));
  const double f = raw / decade;
  return decade * (f <= 1.0 ? 1.0 : f <= 2.0 ? 2.0 : f <= 5.0 ? 5.0 : 10.0);
}

}  // namespace

std::vector<std::pair<double, double>> marginal_density_steps(const TimeMarginal& m) {
  const std::size_t n = m.time.size();
  std::vector<std::pair<double, double>> steps;
  if (n == 0 || m.probability.size() != n) return steps;
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isfinite(m.time[i]) || !std::isfinite(m.probability[i]) ||
        (i > 0 && !(m.time[i] > m.time[i - 1])))
      return steps;
  if (n == 1) {
    steps = {{m.time[0] - 0.5, m.probability[0]}, {m.time[0] + 0.5, m.probability[0]}};
    return steps;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const double left = i == 0 ? m.time[0] : 0.5 * (m.time[i - 1] + m.time[i]);
    const double right = i + 1 == n ? m.time[n - 1] : 0.5 * (m.time[i] + m.time[i + 1]);
    const double density = m.probability[i] / (right - left);
    steps.push_back({left, density});
    steps.push_back({right, density});
  }
  return steps;
}

void FigureRange::add(double v) {
  if (!std::isfinite(v)) return;
  lo = std::min(lo, v);
  hi = std::max(hi, v);
}

std::string figure_points(const std::vector<float>& t, const std::vector<float>& x,
                          FigureRange& tr, FigureRange& xr) {
  std::ostringstream points;
  for (std::size_t k = 0; k < t.size(); ++k) {
    if (!std::isfinite(t[k]) || !std::isfinite(x[k])) continue;
    points << shortest(t[k]) << ' ' << shortest(x[k]) << '\n';
    tr.add(t[k]);
    xr.add(x[k]);
  }
  return points.str();
}

// Terminal line for each format: fixed size, a sans-serif font readable at print size.
std::string figure_terminal(std::string_view format) {
  if (format == "png")
    return "set terminal pngcairo noenhanced size 1000,750 font 'sans,12' linewidth 1.2 background '#ffffff'\n";
  if (format == "svg")
    return "set terminal svg noenhanced size 900,675 fixed font 'sans-serif,12' linewidth 1.2 background '#ffffff'\n";
  if (format == "pdf")
    return "set terminal pdfcairo noenhanced size 16cm,12cm font 'sans,9' linewidth 1.2\n";
  fatal("the figure format '" + std::string(format) + "' is not one of png, svg, pdf");
}

namespace {

float ramp_at(float t1, float x1, float t2, float x2, float tau) {
  // The ramp as the fit defines it, in float, product before division.
  if (tau <= t1) return x1;
  if (tau >= t2) return x2;
  return x1 + ((tau - t1) * (x2 - x1)) / (t2 - t1);
}

// Linear interpolation between order statistics of the sorted values v (not empty).
double percentile(const std::vector<float>& v, double p) {
  const double pos = p * static_cast<double>(v.size() - 1);
  const std::size_t i = static_cast<std::size_t>(pos);
  if (i + 1 >= v.size()) return v.back();
  const double f = pos - static_cast<double>(i);
  return static_cast<double>(v[i]) + f * (static_cast<double>(v[i + 1]) - static_cast<double>(v[i]));
}

bool shaded(const ParameterRange& r) {
  return std::isfinite(r.lower) && std::isfinite(r.upper) && r.upper > r.lower;
}

void check_input(const SummaryFigure& fig) {
  if (fig.t.size() != fig.x.size())
    fatal("the figure's data have " + std::to_string(fig.t.size()) + " times but " +
          std::to_string(fig.x.size()) + " values");
  const std::size_t B = fig.t1b.size();
  if (fig.x1b.size() != B || fig.t2b.size() != B || fig.x2b.size() != B)
    fatal("the figure's bootstrap fits differ in length (t1 " + std::to_string(B) + ", x1 " +
          std::to_string(fig.x1b.size()) + ", t2 " + std::to_string(fig.t2b.size()) + ", x2 " +
          std::to_string(fig.x2b.size()) + ")");
  bool any = false;
  for (std::size_t k = 0; k < fig.t.size(); ++k)
    any = any || (std::isfinite(fig.t[k]) && std::isfinite(fig.x[k]));
  if (!any) fatal("the figure has no data point to show");
  const Fitres& f = fig.fit;
  if (!std::isfinite(f.t1) || !std::isfinite(f.x1) || !std::isfinite(f.t2) ||
      !std::isfinite(f.x2) || f.t1 > f.t2)
    fatal("the figure's ramp fit is not a finite ramp with t1 <= t2");
}

}  // namespace

std::string gnuplot_literal(std::string_view text) {
  std::string s = "'";
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f)
      s += ' ';
    else if (c == '\'')
      s += "''";
    else
      s += c;
  }
  return s + "'";
}

std::vector<SummaryText> summary_figure_texts(const SummaryFigure& fig, std::string_view format) {
  const std::string terminal = figure_terminal(format);
  check_input(fig);
  const Fitres& f = fig.fit;

  // The data, and the time range every panel shares.
  FigureRange tr, xr;
  const std::string series = figure_points(fig.t, fig.x, tr, xr);
  const double tdata_lo = tr.lo, tdata_hi = tr.hi;
  tr.add(f.t1);
  tr.add(f.t2);
  for (const std::vector<float>* v : {&fig.t1b, &fig.t2b})
    for (const float t : *v) tr.add(t);
  if (shaded(fig.t1_interval)) tr.add(fig.t1_interval.lower), tr.add(fig.t1_interval.upper);
  if (shaded(fig.t2_interval)) tr.add(fig.t2_interval.lower), tr.add(fig.t2_interval.upper);
  for (const ParameterRange* r : {&fig.t1_total, &fig.t2_total})
    if (shaded(*r)) tr.add(r->lower), tr.add(r->upper);
  // The posterior's marginals as densities on the same time axis.
  const std::array<std::vector<std::pair<double, double>>, 2> density{
      marginal_density_steps(fig.t1_posterior), marginal_density_steps(fig.t2_posterior)};
  std::array<std::string, 2> density_text;
  double dmax = 0.0;
  for (int i = 0; i < 2; ++i) {
    std::ostringstream d;
    for (const auto& [time, value] : density[i]) {
      d << shortest(time) << ' ' << shortest(value) << '\n';
      tr.add(time);
      dmax = std::max(dmax, value);
    }
    density_text[i] = d.str();
  }
  const bool posterior = !density[0].empty() || !density[1].empty();
  if (tr.hi == tr.lo) tr.lo -= 0.5, tr.hi += 0.5;

  // The fitted ramp with its corners, over the data's time range.
  std::ostringstream ramp;
  if (tdata_lo < f.t1) ramp << shortest(tdata_lo) << ' ' << shortest(f.x1) << '\n';
  ramp << shortest(f.t1) << ' ' << shortest(f.x1) << '\n' << shortest(f.t2) << ' ' << shortest(f.x2) << '\n';
  if (tdata_hi > f.t2) ramp << shortest(tdata_hi) << ' ' << shortest(f.x2) << '\n';
  xr.add(f.x1);
  xr.add(f.x2);

  // Pointwise percentiles of the bootstrap ramps on a regular time grid.
  std::vector<std::size_t> usable;
  for (std::size_t k = 0; k < fig.t1b.size(); ++k)
    if (std::isfinite(fig.t1b[k]) && std::isfinite(fig.x1b[k]) && std::isfinite(fig.t2b[k]) &&
        std::isfinite(fig.x2b[k]) && fig.t1b[k] <= fig.t2b[k])
      usable.push_back(k);
  std::ostringstream envelope;
  if (!usable.empty()) {
    std::vector<float> values(usable.size());
    for (int g = 0; g < kEnvelopePoints; ++g) {
      const double frac = static_cast<double>(g) / static_cast<double>(kEnvelopePoints - 1);
      const float tau = static_cast<float>(tr.lo + (tr.hi - tr.lo) * frac);
      for (std::size_t m = 0; m < usable.size(); ++m) {
        const std::size_t k = usable[m];
        values[m] = ramp_at(fig.t1b[k], fig.x1b[k], fig.t2b[k], fig.x2b[k], tau);
      }
      std::sort(values.begin(), values.end());
      const float lo = static_cast<float>(percentile(values, kEnvelopeLow));
      const float hi = static_cast<float>(percentile(values, kEnvelopeHigh));
      envelope << shortest(tau) << ' ' << shortest(lo) << ' ' << shortest(hi) << '\n';
      xr.add(lo);
      xr.add(hi);
    }
  }
  if (xr.hi == xr.lo) xr.lo -= 0.5, xr.hi += 0.5;
  const double xspan = xr.hi - xr.lo;
  const double ylo = xr.lo - kBottomRoom * xspan, yhi = xr.hi + kTopRoom * xspan;

  // Histogram bins: no narrower than the typical data spacing, since bootstrap change points
  // are data times and narrower bins would alternate between full and empty.
  std::vector<float> gaps;
  {
    std::vector<float> ts;
    for (std::size_t k = 0; k < fig.t.size(); ++k)
      if (std::isfinite(fig.t[k]) && std::isfinite(fig.x[k])) ts.push_back(fig.t[k]);
    std::sort(ts.begin(), ts.end());
    for (std::size_t k = 1; k < ts.size(); ++k)
      if (ts[k] > ts[k - 1]) gaps.push_back(ts[k] - ts[k - 1]);
    std::sort(gaps.begin(), gaps.end());
  }
  const double tspan = tr.hi - tr.lo;
  double width = tspan / kMostBins;
  if (!gaps.empty()) width = std::max(width, static_cast<double>(gaps[gaps.size() / 2]));
  const int bins = std::max(1, static_cast<int>(std::ceil(tspan / width)));
  std::vector<int> c1(bins, 0), c2(bins, 0);
  auto count = [&](const std::vector<float>& v, std::vector<int>& c) {
    for (const float t : v) {
      if (!std::isfinite(t)) continue;
      int b = static_cast<int>((static_cast<double>(t) - tr.lo) / width);
      c[std::clamp(b, 0, bins - 1)] += 1;
    }
  };
  count(fig.t1b, c1);
  count(fig.t2b, c2);
  const bool histograms = !fig.t1b.empty();
  std::ostringstream histogram;
  int cmax = 0;
  for (int b = 0; b < bins; ++b) {
    histogram << shortest(tr.lo + (static_cast<double>(b) + 0.5) * width) << ' ' << c1[b] << ' '
              << c2[b] << '\n';
    cmax = std::max({cmax, c1[b], c2[b]});
  }

  // The script. Every name it reads or writes is fixed; outside text enters only through
  // gnuplot_literal; no text is read as enhanced-text markup (subscripts are characters).
  const std::string c_data = "'#3a3a3a'", c_fit = "'#c0392b'", c_env = "'#7f8c8d'",
                    c_t1 = "'#1f77b4'", c_t2 = "'#e67e22'";
  std::ostringstream s;
  s << "set encoding utf8\n" << terminal << "set output 'figure." << format << "'\n";
  s << "set multiplot\n"
       "set lmargin at screen 0.10\n"
       "set rmargin at screen 0.75\n"
       "set border 3 linewidth 1\n"
       "set tics nomirror out\n"
       "set mxtics 2\n"
       "set grid xtics ytics linecolor '#dddddd' linewidth 0.8 dashtype 1\n"
       "set key outside right top Left reverse samplen 2.5 spacing 1.3 width 1 noautotitle\n"
       "set datafile separator whitespace\n";
  s << "set xrange [" << shortest(tr.lo) << ":" << shortest(tr.hi) << "]\n";

  // Top panel; the histograms below it, and the posterior's densities at the bottom, each in
  // a band of its own.
  s << "set tmargin at screen " << (fig.title.empty() ? "0.96" : "0.91") << "\n";
  s << "set bmargin at screen "
    << (histograms && posterior ? "0.53" : histograms || posterior ? "0.42" : "0.11") << "\n";
  if (!fig.title.empty()) s << "set title " << gnuplot_literal(fig.title) << " noenhanced\n";
  s << "set ylabel " << gnuplot_literal(fig.ylabel) << " noenhanced\n";
  if (histograms || posterior)
    s << "set format x ''\nunset xlabel\n";
  else
    s << "set xlabel " << gnuplot_literal(fig.xlabel) << " noenhanced\n";
  s << "set yrange [" << shortest(ylo) << ":" << shortest(yhi) << "]\n";
  const std::array<const ParameterRange*, 2> intervals{&fig.t1_interval, &fig.t2_interval};
  const std::array<std::string, 2> colours{c_t1, c_t2};
  for (int i = 0; i < 2; ++i)
    if (shaded(*intervals[i]))
      s << "set object " << i + 1 << " rectangle from " << shortest(intervals[i]->lower)
        << ", graph 0 to " << shortest(intervals[i]->upper) << ", graph 1 behind fillcolor "
        << colours[i] << " fillstyle transparent solid 0.18 noborder\n";
  // The wider intervals lighter, behind the narrower ones.
  const std::array<const ParameterRange*, 2> totals{&fig.t1_total, &fig.t2_total};
  for (int i = 0; i < 2; ++i)
    if (shaded(*totals[i]))
      s << "set object " << i + 3 << " rectangle from " << shortest(totals[i]->lower)
        << ", graph 0 to " << shortest(totals[i]->upper) << ", graph 1 behind fillcolor "
        << colours[i] << " fillstyle transparent solid 0.07 noborder\n";
  const std::array<float, 2> marks{f.t1, f.t2};
  const std::array<std::string, 2> names{"t₁", "t₂"};
  for (int i = 0; i < 2; ++i)
    s << "set arrow " << i + 1 << " from " << shortest(marks[i]) << ", graph 0 to " << shortest(marks[i])
      << ", graph 1 nohead linecolor " << colours[i] << " linewidth 1.5 dashtype 2 front\n";
  // t1 to the left of its line and t2 to the right of its own, so that they never run into each
  // other; a mark close to the edge of the panel turns inwards, and a close neighbour of it
  // moves one line down.
  const double edge = 0.04 * (tr.hi - tr.lo);
  const bool t1_turns = f.t1 - tr.lo < edge, t2_turns = tr.hi - f.t2 < edge;
  const bool near = f.t2 - f.t1 < 1.5 * edge;
  const std::array<bool, 2> to_right{t1_turns, !t2_turns};
  const std::array<bool, 2> lower{!t1_turns && t2_turns && near, t1_turns && !t2_turns && near};
  for (int i = 0; i < 2; ++i)
    s << "set label " << i + 1 << " '" << names[i] << "' at " << shortest(marks[i]) << ", graph "
      << (lower[i] ? "0.895" : "0.955") << (to_right[i] ? " left offset 0.4,0" : " right offset -0.4,0")
      << " textcolor " << colours[i] << " front\n";
  s << "plot ";
  if (!usable.empty())
    s << "'envelope.dat' using 1:2:3 with filledcurves fillcolor " << c_env
      << " fillstyle transparent solid 0.35 noborder title 'bootstrap 2.5–97.5 % envelope', \\\n"
         "     ";
  s << "'series.dat' using 1:2 with linespoints linecolor " << c_data
    << " linewidth 0.8 pointtype 7 pointsize 0.55 title 'data', \\\n"
       "     'ramp.dat' using 1:2 with lines linecolor "
    << c_fit << " linewidth 3 title 'ramp fit'";
  for (int i = 0; i < 2; ++i)
    if (shaded(*intervals[i]))
      s << ", \\\n     keyentry with boxes fillcolor " << colours[i]
        << " fillstyle transparent solid 0.18 noborder title '" << names[i] << " interval'";
  for (int i = 0; i < 2; ++i)
    if (shaded(*totals[i]))
      s << ", \\\n     keyentry with boxes fillcolor " << colours[i]
        << " fillstyle transparent solid 0.07 noborder title '" << names[i]
        << " with the age model'";
  s << "\n";

  // Bottom panel: the bootstrap change points on the same time axis.
  if (histograms || posterior)
    s << "unset title\nunset object 1\nunset object 2\nunset label 1\nunset label 2\n";
  if (histograms || posterior)
    for (int i = 0; i < 2; ++i)
      if (shaded(*totals[i])) s << "unset object " << i + 3 << "\n";
  if (histograms) {
    if (posterior) {
      s << "set tmargin at screen 0.48\nset bmargin at screen 0.31\n";
    } else {
      s << "set tmargin at screen 0.36\nset bmargin at screen 0.10\n";
      s << "set format x '% h'\n";
      s << "set xlabel " << gnuplot_literal(fig.xlabel) << " noenhanced\n";
    }
    s << "set ylabel 'bootstrap count'\n";
    s << "set yrange [0:" << shortest(std::max(1.0, 1.1 * cmax)) << "]\n";
    if (posterior)
      s << "set ytics " << shortest(tick_step(std::max(1.0, 1.1 * cmax), 3)) << "\n";
    else
      s << "set ytics autofreq\n";
    s << "set boxwidth " << shortest(width) << " absolute\n";
    s << "plot 'histogram.dat' using 1:2 with boxes fillcolor " << c_t1
      << " fillstyle transparent solid 0.55 border linecolor " << c_t1
      << " title 't₁ (B = " << fig.t1b.size() << ")', \\\n"
      << "     'histogram.dat' using 1:3 with boxes fillcolor " << c_t2
      << " fillstyle transparent solid 0.55 border linecolor " << c_t2
      << " title 't₂ (B = " << fig.t2b.size() << ")'\n";
  }
  // Bottom panel: the posterior's marginal densities, filled steps over each time's cell.
  if (posterior) {
    s << "set tmargin at screen " << (histograms ? "0.26" : "0.36") << "\n";
    s << "set bmargin at screen " << (histograms ? "0.08" : "0.10") << "\n";
    s << "set format x '% h'\n";
    s << "set xlabel " << gnuplot_literal(fig.xlabel) << " noenhanced\n";
    s << "set ylabel 'posterior density'\n";
    const double top = dmax > 0.0 ? 1.1 * dmax : 1.0;
    s << "set yrange [0:" << shortest(top) << "]\n";
    s << "set ytics " << shortest(tick_step(top, 4)) << "\n";
    s << "plot ";
    const std::array<std::string, 2> files{"posterior-t1.dat", "posterior-t2.dat"};
    bool more = false;
    for (int i = 0; i < 2; ++i) {
      if (density[i].empty()) continue;
      s << (more ? ", \\\n     " : "") << "'" << files[i]
        << "' using 1:2 with filledcurves y=0 fillcolor " << colours[i]
        << " fillstyle transparent solid 0.30 noborder, \\\n     '" << files[i]
        << "' using 1:2 with lines linecolor " << colours[i] << " linewidth 1.5 title '"
        << names[i] << " posterior'";
      more = true;
    }
    s << "\n";
  }
  s << "unset multiplot\nunset output\n";

  std::vector<SummaryText> texts{{"figure.gp", s.str()},
                                 {"series.dat", series},
                                 {"ramp.dat", ramp.str()}};
  if (!usable.empty()) texts.push_back({"envelope.dat", envelope.str()});
  if (histograms) texts.push_back({"histogram.dat", histogram.str()});
  if (!density[0].empty()) texts.push_back({"posterior-t1.dat", density_text[0]});
  if (!density[1].empty()) texts.push_back({"posterior-t2.dat", density_text[1]});
  return texts;
}

namespace {

// A private directory that is removed with everything in it, whatever happens.
class TempDir {
 public:
  TempDir() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "brelvan-figure-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
      fatal("cannot make a temporary directory for the figure in " + base.string() + ": " +
            std::strerror(errno));
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string lower_extension(const std::string& path) {
  std::string ext = fs::path(path).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

std::string first_lines(const fs::path& file) {
  std::ifstream in(file);
  std::string out, line;
  for (int i = 0; i < kLogLines && std::getline(in, line); ++i) {
    // gnuplot points at the offending column with a line of blanks and a caret: keep it short.
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    if (line.find_first_not_of(' ') == std::string::npos) {
      --i;
      continue;
    }
    out += (out.empty() ? "" : " | ") + line;
  }
  return out;
}

// Copies from into a fresh file beside to and renames it over to: used when the two are on
// different file systems.
void copy_beside(const fs::path& from, const std::string& to) {
  std::string temp = to + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) fatal("cannot write the figure " + to + ": " + std::strerror(errno));
  bool ok = true;
  std::string why;
  {
    std::ifstream in(from, std::ios::binary);
    std::array<char, 65536> buf;
    while (ok && in) {
      in.read(buf.data(), buf.size());
      const std::streamsize got = in.gcount();
      for (std::streamsize done = 0; ok && done < got;) {
        const ssize_t w = ::write(fd, buf.data() + done, static_cast<std::size_t>(got - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) ok = false, why = std::strerror(errno);
        else done += w;
      }
    }
    if (ok && in.bad()) ok = false, why = "cannot read the rendered figure";
  }
  // A made file gets the permissions of any new file, not mkstemp's private ones.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (ok && ::fchmod(fd, 0666 & ~mask) != 0) ok = false, why = std::strerror(errno);
  if (ok && ::fsync(fd) != 0) ok = false, why = std::strerror(errno);
  if (::close(fd) != 0 && ok) ok = false, why = std::strerror(errno);
  if (ok && std::rename(temp.c_str(), to.c_str()) != 0) ok = false, why = std::strerror(errno);
  if (!ok) {
    ::unlink(temp.c_str());
    fatal("cannot write the figure " + to + ": " + why);
  }
}

}  // namespace

std::string figure_format(const std::string& output_path) {
  const std::string ext = lower_extension(output_path);
  if (ext != ".png" && ext != ".svg" && ext != ".pdf")
    fatal("cannot write the figure " + output_path +
          (ext.empty() ? std::string(": it has no extension")
                       : ": the extension " + ext + " is not a figure format") +
          " (use .png, .svg or .pdf)");
  return ext.substr(1);
}

void render_summary_figure(const SummaryFigure& fig, const std::string& output_path,
                           const std::string& gnuplot_command) {
  const std::string format = figure_format(output_path);
  render_figure_texts(summary_figure_texts(fig, format), format, output_path, gnuplot_command);
}

void render_figure_texts(const std::vector<SummaryText>& texts, const std::string& format,
                         const std::string& output_path, const std::string& gnuplot_command) {
  TempDir dir;
  for (const SummaryText& t : texts) {
    std::ofstream out(dir.path() / t.name, std::ios::binary);
    out << t.text;
    out.close();
    if (!out) fatal("cannot write the figure's temporary file " + (dir.path() / t.name).string());
  }

  // The program runs inside the temporary directory, so a relative program path is resolved
  // against the caller's directory first.
  std::string program = gnuplot_command;
  if (program.empty()) fatal("no plotting program was given for the figure");
  if (program.find('/') != std::string::npos) program = fs::absolute(program).string();
  const std::string log = (dir.path() / "gnuplot.log").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 2, 1);
  posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
  // -d: no start-up file of the user's changes the figure.
  std::string a0 = program, a1 = "-d", a2 = "figure.gp";
  char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0)
    fatal("cannot start the plotting program " + gnuplot_command + " for the figure " +
          output_path + ": " + std::strerror(spawned));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      fatal("lost the plotting program " + gnuplot_command + ": " + std::strerror(errno));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    const std::string how = WIFEXITED(status)
                                ? "exit status " + std::to_string(WEXITSTATUS(status))
                                : "signal " + std::to_string(WTERMSIG(status));
    const std::string said = first_lines(log);
    fatal("the plotting program " + gnuplot_command + " failed (" + how + ") on the figure " +
          output_path + (said.empty() ? std::string() : ": " + said));
  }
  const fs::path made = dir.path() / ("figure." + format);
  std::error_code ec;
  const auto size = fs::file_size(made, ec);
  if (ec || size == 0)
    fatal("the plotting program " + gnuplot_command + " made no figure for " + output_path);

  if (std::rename(made.c_str(), output_path.c_str()) != 0) {
    if (errno != EXDEV)
      fatal("cannot write the figure " + output_path + ": " + std::strerror(errno));
    copy_beside(made, output_path);
  }
}

}  // namespace brelvan
