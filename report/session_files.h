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

}  // namespace brelvan
