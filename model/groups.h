// The small shared groups of the analysis: the data model every subsystem shares. Each exists
// once per analysis (inside Analysis, driver/state.h, for the dialogue); the routines of the other
// subsystems take the groups they need as arguments, const where they only read. Fields keep the
// names of the labels the program prints.
#pragma once

namespace brelvan {

struct Fitreg {  // the fit interval [tleft, tright]
  float tleft = 0.0f;
  float tright = 0.0f;
};

struct Fitres {  // the current ramp fit
  float t1 = 0.0f;
  float x1 = 0.0f;
  float t2 = 0.0f;
  float x2 = 0.0f;
};

struct SrchT {  // the t-search rectangle after clamping to the fit interval
  float t1l = 0.0f;
  float t1r = 0.0f;
  float t2l = 0.0f;
  float t2r = 0.0f;
};

struct SrchI {  // the same rectangle as 1-based positions in treg
  int i1l = 0;
  int i1r = 0;
  int i2l = 0;
  int i2r = 0;
};

struct Stdpar {  // the prescribed noise standard deviation
  float t1s = 0.0f;
  float s1 = 0.0f;
  float t2s = 0.0f;
  float s2 = 0.0f;
};

struct Sumsqu {  // goodness of the current fit
  float ssqwn = 0.0f;
  float ssqwns = 0.0f;
};

struct Xbound {  // range of x inside the fit interval
  float xmin = 0.0f;
  float xmax = 0.0f;
};

struct Residu {  // location and spread of the weighted residuals
  float rmean = 0.0f;
  float rstd = 0.0f;
};

struct Autoco {  // AR(1) persistence of the standardised residuals
  double a = 0.0;
  double tau = 0.0;
};

struct Ran7no {  // state of the minimal standard generator, a whole number in [1, 2^31 - 2]
  double state = 0.0;
};

struct Nboots {
  int B = 0;
};

struct Bootpr {
  int l = 0;
};

struct Bstats {  // statistics of the bootstrap estimates of t1, x1, t2, x2
  float t1ave = 0.0f, t1std = 0.0f, t1med = 0.0f, t1mad = 0.0f, t1min = 0.0f, t1max = 0.0f;
  float x1ave = 0.0f, x1std = 0.0f, x1med = 0.0f, x1mad = 0.0f, x1min = 0.0f, x1max = 0.0f;
  float t2ave = 0.0f, t2std = 0.0f, t2med = 0.0f, t2mad = 0.0f, t2min = 0.0f, t2max = 0.0f;
  float x2ave = 0.0f, x2std = 0.0f, x2med = 0.0f, x2mad = 0.0f, x2min = 0.0f, x2max = 0.0f;
};

struct Durmid {  // standard errors of duration and midpoint (divisor B)
  float durse = 0.0f;
  float midse = 0.0f;
};

struct Bscaly {  // y-axis tops of the four bootstrap histograms
  float ymaxt1 = 0.0f;
  float ymaxx1 = 0.0f;
  float ymaxt2 = 0.0f;
  float ymaxx2 = 0.0f;
};

// Largest number of bootstrap resamples the dialogue accepts.
inline constexpr int kMaxResamples = 2000;
// Length of the file name kept for the reports.
inline constexpr int kFnameLength = 35;

}  // namespace brelvan
