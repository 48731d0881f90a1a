// The analysis state: the one in-memory model of a run. The driver owns it and hands each routine
// of the other subsystems the arrays (with their counts) and the groups it needs.
#pragma once

#include <string>
#include <vector>

#include "model/groups.h"

namespace brelvan {

struct Analysis {
  // Series-length arrays, sized once right after the counting pass (size_arrays).
  std::vector<float> t, x;        // the loaded series
  std::vector<float> s;           // prescribed standard deviation of every series point
  std::vector<float> xc;          // the series minus the current ramp
  std::vector<float> treg, xreg, sreg, wreg;  // the fit interval and its weights sreg^-2
  std::vector<float> xfit;        // the current ramp at treg
  std::vector<float> r, rs;       // weighted and standardised weighted residuals
  std::vector<float> work1, work2;
  std::vector<double> dumdp1, dumdp2;
  // Bootstrap-length arrays.
  std::vector<float> t1b, x1b, t2b, x2b, durb, midb, bwork1, bwork2;

  int n = 0;
  int nreg = 0;

  Fitreg fitreg;
  Fitres fitres;
  SrchT srch_t;
  SrchI srch_i;
  Stdpar stdpar;
  Sumsqu sumsqu;
  Xbound xbound;
  Residu residu;
  Autoco autoco;
  Ran7no ran7no;
  Nboots nboots;
  Bootpr bootpr;
  Bstats bstats;
  Bscaly bscaly;
  Durmid durmid;

  // Driver settings.
  std::string fname = std::string(kFnameLength, ' ');  // the typed name, cut or padded to 35
  int knnm = 0;
  int knns = 10;
  char smkind = 'm';
  char mbbflag = '-';
  float wmean = 0.0f;
  bool prescribed = false;  // whether a noise standard deviation has been prescribed yet

  // Sizes every series-length array to npoints and the bootstrap arrays to their limit.
  void size_arrays(int npoints);
};

}  // namespace brelvan
