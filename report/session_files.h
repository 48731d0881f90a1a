// The data files of a session that the dialogue and `brelvan fit --out` write alike, from the
// analysis's arrays and groups. They go to the working directory through OutFile (complete or
// not at all); a file that cannot be written throws FatalError naming it.
#pragma once

#include <string>

#include "model/groups.h"

namespace brelvan {

// rampaves.dat as it stands before any smoothing (its header with knn = 0, then the n series
// rows) and, with copy, 1.tmp with the same rows: the files the first plot reads. 1.tmp is
// committed before rampaves.dat.
void write_series_files(const float* t, const float* x, int n, bool copy);

// rampout.dat, the result report: its title, the input file's name fname (the 35-character
// report name), the total time interval of the n points of t, x, then the data, fit, residual
// and bootstrap blocks (info1 to info4) with the arguments of those blocks. work1, work2: n
// floats of scratch. xbound is refreshed as info1 does.
void write_result_file(const std::string& fname, const float* t, const float* x, float* work1,
                       float* work2, int n, const Fitreg& fitreg, Xbound& xbound,
                       const float* treg, int nreg, const Stdpar& stdpar, const SrchT& srch_t,
                       const SrchI& srch_i, const Fitres& fitres, const Sumsqu& sumsqu,
                       const Residu& residu, const Autoco& autoco, char mbbflag,
                       const Bstats& bstats, const Durmid& durmid, const Nboots& nboots,
                       const Bootpr& bootpr);

// The data files of a session as the dialogue and `brelvan fit --out` leave them, the result
// report first. A directory holding rampout.dat holds the files of the run that wrote it.
inline constexpr const char* kSessionDataFiles[] = {
    "rampout.dat",  "brelvan.dat",  "rampaves.dat", "rampstds.dat", "rampstdp.dat",
    "rampstdc.dat", "ramphist.dat", "rampprob.dat", "rampbn.dat",   "rampbnt1.dat",
    "rampbnx1.dat", "rampbnt2.dat", "rampbnx2.dat", "rampci.dat"};

// Removes from the working directory every file of kSessionDataFiles, rampout.dat first, so
// that a run which writes the others and then rampout.dat never leaves its files beside an
// older run's report, nor an older run's files beside its own: until its report is there the
// directory says that it holds no finished run. A file that is already missing is no fault;
// one that cannot be removed throws FatalError naming it.
void remove_session_files();

}  // namespace brelvan
