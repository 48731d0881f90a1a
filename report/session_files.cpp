/*
 * Writes and removes the files of a session in the working directory. Each writer opens its
 * OutFile, fills it through the table or report functions and commits it at the end.
 * remove_session_files clears the way for a new run.
 */
#include "report/session_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <ostream>

#include "console/error.h"
#include "console/format.h"
#include "console/outfile.h"
#include "console/screen.h"
#include "report/reports.h"
#include "report/tables.h"

namespace brelvan {

void write_series_files(const float* t, const float* x, int n, bool copy) {
  // Empty unless a copy is wanted, so without one 1.tmp is never opened.
  std::optional<OutFile> tmp;
  if (copy) tmp.emplace("1.tmp");
  OutFile aves("rampaves.dat");
  aves << text("#_output_divaruvi.exe:_smoothed_average_knn=0") << '\n';
  if (tmp) {
    // One call serves both files, so their rows are identical; only rampaves.dat has a header
    // before them.
    write_series_rows(t, x, n, {&*tmp, &aves});
    tmp->commit();
  } else {
    write_series_rows(t, x, n, {&aves});
  }
  aves.commit();
}

void write_result_file(const std::string& fname, const float* t, const float* x, float* work1,
                       float* work2, int n, const Fitreg& fitreg, Xbound& xbound,
                       const float* treg, int nreg, const Stdpar& stdpar, const SrchT& srch_t,
                       const SrchI& srch_i, const Fitres& fitres, const Sumsqu& sumsqu,
                       const Residu& residu, const Autoco& autoco, char mbbflag,
                       const Bstats& bstats, const Durmid& durmid, const Nboots& nboots,
                       const Bootpr& bootpr) {
  OutFile file("rampout.dat");
  std::ostream& out = file.stream();
  say(out, "#_output_divaruvi.exe: result");
  say(out, "input file: " + fname);
  say(out, " ");
  say(out, "Total time interval: ");
  // Reads the first and last time, so n must be at least 1; the times are taken to be in order.
  infot(out, t[0], t[n - 1], n);
  info1(out, t, x, work1, work2, n, fname, fitreg, xbound);
  info2(out, treg, nreg, fitreg, stdpar, srch_t, srch_i, fitres, sumsqu);
  info3(out, nreg, residu, autoco);
  info4(out, mbbflag, fitres, bstats, durmid, nboots, bootpr);
  file.commit();
}

void remove_session_files() {
  // Goes in list order and stops at the first file that cannot be removed; the later ones then
  // stay. errno is read directly after the failed call, before anything else can change it.
  for (const char* name : kSessionDataFiles)
    if (std::remove(name) != 0 && errno != ENOENT)
      fatal(std::string("cannot remove the older ") + name + ": " + std::strerror(errno));
}

}  // namespace brelvan
