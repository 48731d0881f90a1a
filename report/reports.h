// The fixed-layout report blocks. They write to the report stream `out` (the screen during the
// run, the result file at its end).
#pragma once

#include <ostream>
#include <string_view>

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

}  // namespace brelvan
