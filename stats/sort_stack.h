// The quicksort behind sort() with its stack passed in, so that the handling of a full stack can
// be exercised on small arrays. Only sort() and its tests use it.
#pragma once

namespace brelvan {

// Entries of the stack of sort(): 25 pairs of subarray bounds, enough for 2^25 * 8 elements
// because the larger part is always the one deferred.
inline constexpr int kSortStack = 50;

// Ascending in-place sort of arr[0..n-1] (n <= 0 leaves it alone) with a stack of nstack ints
// (an even number >= 0) in istack. When deferring a part would need more entries it writes
// " NSTACK too small in sort" to standard output and finishes the current subarray by straight
// insertion, so the result is sorted all the same.
void sort_bounded(int n, float* arr, int* istack, int nstack);

}  // namespace brelvan
