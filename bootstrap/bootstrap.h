// The block bootstrap loop: B resamples of the current fit, each refitted over the search
// rectangle, on one or more threads with the same bits whatever their number.
#pragma once

#include <string>
#include <vector>

#include "model/groups.h"
#include "model/progress.h"

namespace brelvan {

// Per-thread work arrays of the resampling loop: the resampled series (xstar) of `npoints`
// entries for each thread, all the search needs. block_bootstrap enlarges it to what a run needs
// (nreg entries for each thread it uses) and keeps it for the next run.
struct BootstrapScratch {
  int npoints = 0;
  std::vector<std::vector<float>> xstar;
};

// Scratch for up to `threads` threads over series of up to `npoints` points (a count below 1
// is taken as 1 thread, a negative npoints as 0).
BootstrapScratch make_bootstrap_scratch(int npoints, int threads);

// Number of threads for the bootstrap: the setting BRELVAN_THREADS when it is a positive whole
// number (digits only), at most std::thread::hardware_concurrency(); that count (at least 1) by
// default (unset, empty) and for anything else (0, a sign, letters, out of range). For the
// latter, a warning (one line, no prefix, no line end) naming the setting and the count used
// goes to *warning when it is given; otherwise *warning is left as it is.
int bootstrap_threads(std::string* warning = nullptr);

// Runs resamples k = 1..B of the fit xfit with weighted residuals r and standard deviations
// sreg at the times treg: bootm with block length l, then rfit over srch_i with the weights
// wreg into t1b[k-1], x1b[k-1], t2b[k-1], x2b[k-1]; durb = t2b - t1b and
// midb = (t1b + t2b) * 0.5f in float. Once resamples 1..k are done and before resample k + 1
// starts (k < B, (k + 1) % 10 == 0), progress(k, B) is called from the calling thread (the
// dialogue announces resample k + 1 there); there is no call at the end.
// Every resample consumes exactly nreg draws, so resample k starts from the state of gen at the
// call advanced by (k - 1) * nreg steps; the resamples run on `threads` threads (1: in the
// calling thread, no thread started; more than B: B) and give the same results, the same
// progress calls in the same order, and the same final state of gen (B * nreg draws on) for
// every thread count. Preconditions as for bootm and rfit; B <= 0 does nothing. An exception
// from a refit or from `progress` stops the other threads and is passed on.
void block_bootstrap(const float* treg, const float* xfit, const float* sreg, const float* r,
                     const float* wreg, int nreg, int l, const SrchI& srch_i, int B, Ran7no& gen,
                     float* t1b, float* x1b, float* t2b, float* x2b, float* durb, float* midb,
                     const Progress& progress, int threads, BootstrapScratch& scratch);

}  // namespace brelvan
