// The rows " a b " of the regression's two-column data files (the fitted curve, the noise
// prescription): two reals of width 20 with 10 decimals, appended to the file's buffer, which
// spill() passes on in pieces.
#pragma once

#include "console/format.h"
#include "console/outfile.h"

namespace brelvan {

struct PairRows {
  OutFile& out;
  FieldWriter fields{out.buffer()};
  void operator()(float a, float b) {
    fields.put(' ');
    fields.real(20, 10, a);
    fields.put(' ');
    fields.real(20, 10, b);
    fields.put(" \n");
    out.spill();
  }
};

}  // namespace brelvan
