/*
 * Computes the lag between two series of one core over the members of an age ensemble. A first
 * threaded pass fits both series on a member's ages, a serial step keeps the members on which both
 * fits succeeded, and a second threaded pass resamples those fits into pooled arrays at offsets
 * fixed beforehand. The median age scale then goes through analyse_pair, and its estimates head
 * the pooled lags. The remaining functions repackage the result as an EventLags for combining, and
 * build an ensemble from counting errors the two series share.
 */
#include "events/ensemble_lag.h"

#include <algorithm>

#include "console/error.h"
#include "console/format.h"

namespace brelvan::events {

namespace {

// The pooled resamples of one side: share_offsets' layout over the used members.
void allocate_pooled(engine::EnsembleResult& r, std::size_t B) {
  // Sized before the threads start, because resample_into writes through raw pointers into these
  // arrays and nothing may reallocate them meanwhile.
  for (auto* v : {&r.t1, &r.x1, &r.t2, &r.x2, &r.duration, &r.midpoint}) v->assign(B, 0.0f);
}

// Fills positions at to at + share - 1 of the six pooled arrays. Members get disjoint ranges, so
// the threads need no lock.
void resample_into(engine::EnsembleResult& r, const engine::Fit& f, int l, double seed,
                   std::size_t at, int share) {
  engine::resample_member(f, l, seed, share, r.t1.data() + at, r.x1.data() + at,
                          r.t2.data() + at, r.x2.data() + at, r.duration.data() + at,
                          r.midpoint.data() + at);
}

// The lag of the differences b - a with its estimate replaced.
Lag lag_with_estimate(float estimate, const std::vector<float>& a, const std::vector<float>& b) {
  // The zeros stand in for the two fits' estimates; only the percentiles and P(lag < 0) of this
  // call are kept. a must not be empty, and b must be at least as long.
  Lag l = lag_of(0.0f, 0.0f, a.data(), b.data(), static_cast<int>(a.size()));
  l.estimate = estimate;
  return l;
}

}  // namespace

EnsembleLags analyse_pair_ensemble(const engine::Series& a, const engine::Series& b,
                                   const ages::AgeEnsemble& e, const engine::FitRequest& request,
                                   const engine::BootstrapRequest& boot) {
  const int members = static_cast<int>(e.members.size());
  for (const engine::Series* s : {&a, &b})
    engine::check_ensemble_request(s->path.empty() ? "" : s->path + ": ", *s, e, request, boot);
  const std::string name_a = a.path.empty() ? "" : a.path + ": ";
  const std::string name_b = b.path.empty() ? "" : b.path + ": ";

  EnsembleLags out;
  for (engine::EnsembleResult* side : {&out.a, &out.b}) {
    side->not_monotonic = e.not_monotonic;
    side->incomplete = e.incomplete;
  }
  const Progress& told = boot.members_progress;
  // One slot per member, sized up front: a worker writes slot k alone, so the outcome does not
  // depend on which thread finishes first.
  std::vector<engine::MemberFit> fa(static_cast<std::size_t>(members)), fb(fa.size());
  engine::for_each_member(
      members, boot.threads,
      [&](int k) {
        fa[k] = engine::fit_member(a, e, k, request, boot, name_a);
        // Without a fit of a the member is lost anyway, so b is not fitted and its slot stays
        // empty.
        if (fa[k].fit) fb[k] = engine::fit_member(b, e, k, request, boot, name_b);
      },
      told ? Progress([&](int done, int) { told(done, 2 * members); }) : Progress{});
  std::vector<int> used;
  int failed = 0;
  std::string first_failure;
  for (int k = 0; k < members; ++k) {
    if (fa[k].fit && fb[k].fit) {
      used.push_back(k);
      continue;
    }
    // The loop runs in member order, so the refusal kept is that of the lowest failed member
    // whatever the thread timing. b's refusal counts only where a was fitted.
    if (failed++ == 0) first_failure = fa[k].fit ? fb[k].refusal : fa[k].refusal;
  }
  if (used.empty())
    fatal(name_b + "no member of the age ensemble could be fitted to both series; the first: " +
          first_failure);
  for (engine::EnsembleResult* side : {&out.a, &out.b}) {
    side->failed = failed;
    side->first_failure = first_failure;
    side->members_used = static_cast<int>(used.size());
  }
  out.members_used = static_cast<int>(used.size());
  // The j-th used member owns resamples offset[j] up to but not including offset[j + 1]; the last
  // entry is the pooled total.
  const std::vector<std::size_t> offset = engine::share_offsets(boot.B, out.members_used);
  out.resamples = static_cast<int>(offset.back());
  allocate_pooled(out.a, offset.back());
  allocate_pooled(out.b, offset.back());
  // Progress continues from the first pass and counts failed members as done, so it ends on the
  // full total: with 5 members and 1 failed, the last call tells 5 + 1 + 4 = 10 of 10.
  engine::for_each_member(
      out.members_used, boot.threads,
      [&](int j) {
        // j counts used members and k is the place in the ensemble. Seeding by k keeps a member's
        // seed the same when another member drops out.
        const int k = used[j];
        const engine::Fit& f_a = *fa[k].fit;
        const engine::Fit& f_b = *fb[k].fit;
        const double seed = ages::member_seed(boot.seed, k);
        const int share = static_cast<int>(offset[j + 1] - offset[j]);
        // One pair resampled as analyse_pair resamples it, on this member's ages.
        if (same_times(f_a, f_b)) {
          // A shared seed and block length make resample n of both sides draw the same blocks,
          // which is what lets their difference cancel common noise.
          const int l = boot.block ? *boot.block : std::max(fa[k].l, fb[k].l);
          resample_into(out.a, f_a, l, seed, offset[j], share);
          resample_into(out.b, f_b, l, seed, offset[j], share);
        } else {
          resample_into(out.a, f_a, fa[k].l, seed, offset[j], share);
          resample_into(out.b, f_b, fb[k].l, independent_seed(seed), offset[j], share);
        }
      },
      told ? Progress([&](int done, int) { told(members + failed + done, 2 * members); })
           : Progress{});

  // The median age scale: the pair analysed as without an age model.
  const std::vector<double> central = e.central.empty() ? ages::median_ages(e.members) : e.central;
  out.median = analyse_pair(engine::series_on_ages(a, e.depth, central, e.ages_increase),
                            engine::series_on_ages(b, e.depth, central, e.ages_increase), request,
                            boot);
  // These point into fa and fb, which must not be resized while the pointers are in use.
  std::vector<const engine::Fit*> kept_a, kept_b;
  for (int k : used) {
    kept_a.push_back(&*fa[k].fit);
    kept_b.push_back(&*fb[k].fit);
  }
  engine::summarise_ensemble(out.a, out.median.a, kept_a);
  engine::summarise_ensemble(out.b, out.median.b, kept_b);

  // The lags: the median scale's, the members', and the pooled resamples'.
  const EventLags& m = out.median.lags;
  out.fit[0] = m.t1;
  out.fit[1] = m.t2;
  out.fit[2] = m.midpoint;
  // Index 0 is t1, 1 is t2 and 2 is the midpoint, the same order as in fit, ages and total.
  std::vector<float> pa[3], pb[3];
  for (std::size_t j = 0; j < used.size(); ++j) {
    pa[0].push_back(kept_a[j]->fitres.t1), pb[0].push_back(kept_b[j]->fitres.t1);
    pa[1].push_back(kept_a[j]->fitres.t2), pb[1].push_back(kept_b[j]->fitres.t2);
    pa[2].push_back(kept_a[j]->midpoint), pb[2].push_back(kept_b[j]->midpoint);
  }
  for (int i = 0; i < 3; ++i) {
    // No single fit stands for the members, so the zero is a placeholder until the next line puts
    // the median lag there.
    out.ages[i] = lag_with_estimate(0.0f, pa[i], pb[i]);
    out.ages[i].estimate = out.ages[i].median;
  }
  out.total[0] = lag_with_estimate(m.t1.estimate, out.a.t1, out.b.t1);
  out.total[1] = lag_with_estimate(m.t2.estimate, out.a.t2, out.b.t2);
  out.total[2] = lag_with_estimate(m.midpoint.estimate, out.a.midpoint, out.b.midpoint);
  // Kept in resample order, not sorted, so that position k still belongs to one member and one
  // draw on both sides.
  for (std::size_t k = 0; k < out.a.t1.size(); ++k) {
    out.d_t1.push_back(out.b.t1[k] - out.a.t1[k]);
    out.d_t2.push_back(out.b.t2[k] - out.a.t2[k]);
    out.d_midpoint.push_back(out.b.midpoint[k] - out.a.midpoint[k]);
  }
  return out;
}

EventLags pooled_lags(const EnsembleLags& e) {
  EventLags l;
  l.t1 = e.total[0];
  l.t2 = e.total[1];
  l.midpoint = e.total[2];
  l.d_t1 = e.d_t1;
  l.d_t2 = e.d_t2;
  l.d_midpoint = e.d_midpoint;
  return l;
}

ages::AgeEnsemble shared_counting_error_ensemble(const engine::Series& a,
                                                 const engine::Series& a_errors,
                                                 const engine::Series& b,
                                                 const engine::Series& b_errors, int members,
                                                 double seed) {
  // Each side on its own first, so that its refusals name its file.
  for (const auto& [s, err] : {std::pair{&a, &a_errors}, std::pair{&b, &b_errors}})
    engine::counting_error_ensemble(*s, *err, 1, seed);
  std::vector<std::pair<float, float>> both;
  for (const auto& [s, err] : {std::pair{&a, &a_errors}, std::pair{&b, &b_errors}})
    for (std::size_t i = 0; i < s->t.size(); ++i) both.emplace_back(s->t[i], err->x[i]);
  // Stability matters: at an equal age a's pair stays ahead of b's, and the message below relies
  // on it to attribute the first error to a and the second to b.
  std::stable_sort(both.begin(), both.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  engine::Series ages, errors;
  ages.path = errors.path = b.path;
  for (const auto& [t, sd] : both) {
    // Ages match only when exactly equal as floats. Two series of 6 ages with one in common and
    // the same error there give 6 + 6 - 1 = 11 samples.
    if (!ages.t.empty() && ages.t.back() == t) {
      if (errors.x.back() != sd)
        fatal(b.path + ": the age " + shortest(t) + " has the error " + shortest(errors.x.back()) +
              " in " + a.path + " and " + shortest(sd) +
              " here: one core has one counting error at each age");
      continue;
    }
    ages.t.push_back(t);
    ages.x.push_back(0.0f);
    errors.t.push_back(t);
    errors.x.push_back(sd);
  }
  return engine::counting_error_ensemble(ages, errors, members, seed);
}

}  // namespace brelvan::events
