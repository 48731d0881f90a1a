// The fixed-layout report blocks. They write to the report stream `out` (the screen during the
// run, the result file at its end).
#pragma once

#include <ostream>
#include <string_view>

#include "intervals/intervals.h"
#include "model/groups.h"

namespace brelvan {

void infot(std::ostream& out, float a, float b, int count);
// fname: the 35-character blank-padded name. Refreshes xbound when 3 or more points are inside.
void info1(std::ostream& out, const float* t, const float* x, float* work1, float* work2, int n,
           std::string_view fname, const Fitreg& fitreg, Xbound& xbound);
void info2(std::ostream& out, const float* treg, int nreg, const Fitreg& fitreg,
           const Stdpar& stdpar, const SrchT& srch_t, const SrchI& srch_i, const Fitres& fitres,
           const Sumsqu& sumsqu);
void info3(std::ostream& out, int nreg, const Residu& residu, const Autoco& autoco);
void info4(std::ostream& out, char mbbflag, const Fitres& fitres, const Bstats& bstats,
           const Durmid& durmid, const Nboots& nboots, const Bootpr& bootpr);
void infof(std::ostream& out);

// rampci.dat in the working directory, through OutFile (complete or not at all): a header line,
// then for t1, x1, t2, x2, duration and midpoint one line with the name, the estimate of `fit`
// (duration t2 - t1 and midpoint (t1 + t2) * 0.5f in float, as the report has them), the lower
// and upper bounds at 95 % and at 90 %, and the method. Throws FatalError naming the file.
void write_interval_file(const CalibratedIntervals& ci, const Fitres& fit);

}  // namespace brelvan
