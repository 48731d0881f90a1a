// The long data tables that the dialogue and the scripted run both write: one row per series
// point, fit point or resample, every field real 20.10 after a blank.
#pragma once

#include <initializer_list>

#include "console/outfile.h"

namespace brelvan {

// Rows " t x \n" of the series (n points) into each of the files, which receive the same text
// after whatever they hold already (a header line).
void write_series_rows(const float* t, const float* x, int n, std::initializer_list<OutFile*> files);

// brelvan.dat: the header, then for each of the nreg fit points " t x xfit r", from the second
// point on followed by " r(i-1)". Throws FatalError when the file cannot be written.
void write_fit_table(const float* treg, const float* xreg, const float* xfit, const float* r,
                     int nreg);

// rampbn.dat: the header, then " t1 x1 t2 x2" for each of the B resamples. Throws FatalError
// when the file cannot be written.
void write_estimates_table(const float* t1, const float* x1, const float* t2, const float* x2,
                           int B);

}  // namespace brelvan
