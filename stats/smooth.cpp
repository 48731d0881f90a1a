#include "stats/smooth.h"

#include <cmath>
#include <string>

#include "console/format.h"
#include "console/outfile.h"
#include "stats/stats.h"

namespace brelvan {

namespace {

struct SmoothFile {
  const char* name;
  std::string header;
};

SmoothFile file_for(char kind, int knn) {
  switch (kind) {
    case 's':
      return {"rampstds.dat",
              std::string(text("#_output_divaruvi.exe:_smoothed_standard_deviation_knn=")) +
                  integer(4, 4, knn)};
    case 'c':
      return {"rampstdc.dat",
              std::string(text("#_output_divaruvi.exe:_smoothed_standard_deviation-brelvan_co"
                               "    rrected_knn=")) +
                  integer(8, knn)};
    default:
      return {"rampaves.dat",
              std::string(text("#_output_divaruvi.exe:_smoothed_average_knn=")) +
                  integer(4, 4, knn)};
  }
}

}  // namespace

void smooth(const float* t, const float* v, double* tave, double* vave, int n, char kind,
            int knn) {
  const bool spread = kind == 's' || kind == 'c';
  const SmoothFile file = file_for(kind, knn);
  OutFile out(file.name);
  out << file.header << "\n";

  // A window must fit inside the series (a window of all n points is the one row); otherwise
  // the file says only which window was asked.
  const int nwin = n - knn + 1;
  if (knn < 1 || knn > n) {
    out.commit();
    return;
  }

  double st = 0.0;
  double sv = 0.0;
  for (int j = 0; j < knn; ++j) {
    st += double(t[j]);
    sv += double(v[j]);
  }
  tave[0] = st / knn;
  vave[0] = sv / knn;
  for (int i = 1; i < nwin; ++i) {
    st = st - double(t[i - 1]) + double(t[i + knn - 1]);
    sv = sv - double(v[i - 1]) + double(v[i + knn - 1]);
    tave[i] = st / knn;
    vave[i] = sv / knn;
  }

  if (spread) {
    // Every window carries the sample variance (divisor knn - 1). Moving from a window to the
    // next replaces f by e next to the knn - 1 shared values of sum S, which changes the sum of
    // squares by e^2 - f^2 and the squared sum by 2 S (e - f) + e^2 - f^2; divided as the
    // sample variance divides them this is the increment below.
    float ave = 0.0f;
    float sdev = 0.0f;
    avestd(v, knn, ave, sdev, vave[0]);
    double s = 0.0;
    for (int j = 1; j < knn; ++j) s += double(v[j]);
    for (int i = 1; i < nwin; ++i) {
      const double e = double(v[i + knn - 1]);
      const double f = double(v[i - 1]);
      vave[i] = vave[i - 1] + (e * e - f * f) / knn -
                2.0 * s * (e - f) / (double(knn) * (knn - 1));
      s = s + e - double(v[i]);
    }
  }

  FieldWriter rows(out.buffer());
  for (int i = 0; i < nwin; ++i) {
    const double value = spread ? std::sqrt(vave[i]) : vave[i];
    rows.put(' ');
    rows.real(20, 10, tave[i]);
    rows.put(' ');
    rows.real(20, 10, value);
    rows.put(" \n");
    out.spill();
  }
  out.commit();
}

}  // namespace brelvan
