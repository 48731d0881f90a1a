#pragma once

#include <string_view>

namespace brelvan {

// Histogram by Scott's rule of values[0..n-1] (n >= 1), bin centres and counts into centres,
// counts; ytop = 1.25 * largest count. Tag " e " writes ramphist.dat, any other three-character
// tag rampb<tag>.dat.
void hist(const float* values, float* centres, float* counts, int n, std::string_view tag,
          float& ytop);

}  // namespace brelvan
