// brelvan: fits a ramp to a time series and measures how certain the fit is.

#include <unistd.h>

#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "bootstrap/bootstrap.h"
#include "console/dirlock.h"
#include "console/fdwriter.h"
#include "driver/program.h"
#include "plot/plot.h"
#include "script/fit_command.h"
#include "script/lag_command.h"
#include "script/options.h"

namespace {

const char* const kUsage =
    "usage: brelvan [-h | --help | -V | --version | help [fit | lag]]\n"
    "       brelvan fit SERIES... [options]\n"
    "       brelvan lag A B [options] | brelvan lag --pairs FILE [options]\n"
    "\n"
    "Fits a ramp (level x1 up to t1, a straight line to (t2, x2), level x2 after t2) to a time\n"
    "series by weighted least squares with an exhaustive search of t1 and t2, examines the\n"
    "residuals (histogram, normal probability plot, AR(1) persistence for uneven spacing) and\n"
    "measures the uncertainty of the fit with a moving block bootstrap.\n"
    "\n"
    "The program is interactive: it asks for the series file (one time and one value per line)\n"
    "and leads through its stages with one-letter menus read from standard input.\n"
    "\n"
    "brelvan fit runs the same analysis without the dialogue, every choice an option with a\n"
    "default, and writes a summary, JSON, the bootstrap estimates or the session's data files\n"
    "(brelvan fit --help); with --windows FILE it fits every window of one record. brelvan lag\n"
    "fits two proxies of the same events and reports the lags between their transitions, per\n"
    "event and combined, with resampled intervals (brelvan lag --help).\n"
    "\n"
    "Settings (environment variables):\n"
    "  BRELVAN_GNUPLOT  the plotting program (default gnuplot); none: write scripts, show nothing\n"
    "  BRELVAN_PLOTS    a directory: render every plot into DIR/NNN-K.png instead of a window\n"
    "  BRELVAN_THREADS  the number of threads of the bootstrap, the calibrated intervals and\n"
    "                   the persistence estimate (default: all hardware threads)\n"
    "\n"
    "Files written in the working directory:\n"
    "  rampaves.dat rampstds.dat rampstdp.dat rampstdc.dat brelvan.dat ramphist.dat\n"
    "  rampprob.dat rampbn.dat rampbnt1.dat rampbnx1.dat rampbnt2.dat rampbnx2.dat\n"
    "  rampout.dat (the result report), rampci.dat (the calibrated intervals, after a\n"
    "  bootstrap), and the scratch files 1.tmp to 5.tmp\n";

// The thread count of BRELVAN_THREADS, a setting that is no count named on standard error.
int threads_of_setting() {
  std::string warning;
  const int threads = brelvan::bootstrap_threads(&warning);
  if (!warning.empty()) std::cerr << "brelvan: " << warning << "\n";
  return threads;
}

// A command with its words, run_fit or run_lag, run so that no failure ends the program
// uncaught: an exception that escapes the command is reported in one line with status 2, after
// the unwinding has removed every temporary file of the outputs not yet complete (an uncaught
// exception would end on terminate and leave them behind).
int run_command(const std::string& command, const std::vector<std::string>& args) {
  const auto run = command == "fit" ? brelvan::script::run_fit : brelvan::script::run_lag;
  try {
    return run(args, std::cout, std::cerr, isatty(STDERR_FILENO) == 1, threads_of_setting());
  } catch (const std::bad_alloc&) {
    std::cerr << "brelvan " << command << ": not enough memory\n";
  } catch (const std::exception& e) {
    std::cerr << "brelvan " << command << ": stopped by an unexpected failure: " << e.what()
              << '\n';
  } catch (...) {
    std::cerr << "brelvan " << command << ": stopped by an unexpected failure\n";
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> words(argv + 1, argv + argc);
  if (!words.empty() && (words[0] == "fit" || words[0] == "lag"))
    return run_command(words[0], std::vector<std::string>(words.begin() + 1, words.end()));
  if (!words.empty()) {
    const std::string& w = words[0];
    if (w == "help" && words.size() == 2 && (words[1] == "fit" || words[1] == "lag"))
      return run_command(words[1], {"--help"});
    if (words.size() == 1 && (w == "--help" || w == "-h" || w == "help")) {
      std::cout << kUsage;
      return 0;
    }
    if (words.size() == 1 && (w == "--version" || w == "-V")) {
      std::cout << "brelvan 1.2\n";
      return 0;
    }
    if (w == "help") {
      std::cerr << "brelvan: help knows the commands fit and lag, not "
                << (words.size() > 1 ? words[1] : std::string()) << "\n";
      return 2;
    }
    if (w == "--help" || w == "-h" || w == "--version" || w == "-V") {
      std::cerr << "brelvan: " << w << " stands alone, without further words\n";
      return 2;
    }
    const std::string near = brelvan::script::nearest_name(
        w, {"fit", "lag", "help", "--help", "--version"});
    std::cerr << "brelvan: unknown " << (w[0] == '-' ? "option " : "command ") << w
              << (near.empty() ? "" : ": did you mean " + near + "?")
              << "\nRun 'brelvan --help' for the usage.\n";
    return 2;
  }
  std::ios::sync_with_stdio(false);
  // Before anything is written: a second run in the same directory would mix its files with
  // those of the first.
  const brelvan::DirectoryLock lock;
  if (lock.state() == brelvan::DirectoryLock::State::busy) {
    std::cerr << "brelvan: " << lock.message() << '\n';
    return 2;
  }
  if (lock.state() == brelvan::DirectoryLock::State::unavailable)
    std::cerr << "brelvan: " << lock.message() << '\n';
  // The screen goes through a buffer that keeps the reason of a failed write for the report at
  // the end; std::cout stays the stream the plotting step flushes and the input is tied to.
  brelvan::FdWriter screen(STDOUT_FILENO);
  std::streambuf* const standard = std::cout.rdbuf(&screen);
  brelvan::Plotter plotter = brelvan::Plotter::from_environment();
  const int threads = threads_of_setting();
  const int status = brelvan::run_program(std::cin, std::cout, std::cerr, plotter, threads,
                                          isatty(STDERR_FILENO) == 1);
  std::cout.rdbuf(standard);
  return status;
}
