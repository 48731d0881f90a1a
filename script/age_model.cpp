#include "script/age_model.h"

#include <cmath>

#include "console/format.h"
#include "script/output.h"

namespace brelvan::script {

namespace {

std::string bound(double v) {
  return std::isfinite(v) ? real(10, 3, v)
                          : std::string(10 - std::string(kUnbounded).size(), ' ') + kUnbounded;
}

}  // namespace

void write_age_summary(std::ostream& out, const engine::EnsembleResult& e,
                       const std::string& file) {
  out << " \nage model " << file << ": " << e.members_used << " members used, "
      << e.not_monotonic << " left out as not monotonic in depth, " << e.incomplete
      << " with missing ages, " << e.failed << " not fitted; " << e.t1.size()
      << " resamples pooled\n";
  out << "fit on the median age scale (" << e.fit_method << "), ages: the members' fits, "
      << "total: members and resamples pooled\n \n   ";
  for (const char* label : {"fit 2.5 %", "fit 97.5 %", "ages 2.5 %", "ages 97.5 %",
                            "total 2.5 %", "total 97.5 %"})
    out << blanks(1) << std::string(12 - std::string(label).size(), ' ') << label;
  out << '\n';
  for (std::size_t i = 0; i < engine::kTimingParameters.size(); ++i) {
    out << kParameterLabels[engine::kTimingParameters[i]];
    for (const engine::AgeInterval& v : {e.fit[i], e.ages[i], e.total[i]})
      out << blanks(3) << bound(v.lower) << blanks(3) << bound(v.upper);
    out << '\n';
  }
}

}  // namespace brelvan::script
