// Age models given as an ensemble of age scales: the reader of an ensemble file, the ages of a
// series' depths on one member, the members left out, the median age scale and how the
// resamples and the generator's seeds are shared out among the members. Plain functions over
// explicit arrays; nothing here fits or prints.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brelvan::ages {

// An ensemble of age scales on a common set of depths.
struct AgeEnsemble {
  std::string path;                         // as given
  std::vector<double> depth;                // strictly increasing, at least 2
  std::vector<std::vector<double>> members; // the kept members' ages at every depth
  std::vector<std::string> names;           // the kept members' column names
  bool ages_increase = true;                // the direction of age with depth of the kept members
  int not_monotonic = 0;                    // members left out: their ages turn back in depth
  int incomplete = 0;                       // members left out: an age missing or not finite
  // The age scale the fit interval is taken on: empty for the members' median (an ensemble
  // file), the counted ages themselves for a counting error (their errors' median is 0).
  std::vector<double> central;
};

// Reads an ensemble CSV as age-model programs write it: a header line (depth, then one name per
// member), then one line per depth: the depth and each member's age there. Fields are separated
// by commas (semicolons when the header holds one; blanks and tabs when it holds neither); double
// quotes around a field and blanks around it are removed; empty lines and lines starting with
// '#' are passed over; lines end in LF, CRLF or CR. Depths must strictly increase (or strictly
// decrease: the lines are then taken in reverse order). Numbers are read as parse_double reads
// them (to the correctly rounded double).
// A member is left out, and counted, when an age is empty, NA or not finite (incomplete), or when
// its ages are not monotonic in depth (not_monotonic): the direction of the ensemble is that of
// most complete members (from the first depth to the last; a member whose ages are all equal
// goes either way), and a member that decreases anywhere where it should increase, or the
// reverse, is left out. Equal neighbouring ages (a hiatus) are kept.
// Refused with FatalError (one sentence naming the file and, where there is one, the line): a
// file that cannot be read, no header or no member column, a line with another number of fields
// than the header, a depth that is not a finite number, depths that are not strictly monotonic,
// fewer than 2 depths, and no member left.
AgeEnsemble read_age_ensemble(const std::string& path);

// The ensemble of columns given as arrays (the module's ages=): depth[0..n-1] and each member's
// ages there (ages[j], n each; a member whose names[j] is missing is called "member j+1"),
// with the reader's rules from the depths on: depths strictly increasing or decreasing
// (reversed), a member with an age that is not finite incomplete, one that turns back against
// the direction of most not monotonic, both left out and counted. path names it in messages.
// Refused with FatalError: fewer than 2 depths, a depth not finite, depths not strictly
// monotonic (naming the first, 1-based), a member of another length, no member left.
AgeEnsemble ensemble_of_columns(const std::string& path, std::vector<double> depth,
                                std::vector<std::vector<double>> ages,
                                std::vector<std::string> names);

// The index of the first of at[0..m-1] outside [depth[0], depth[n-1]] (not a number counts as
// outside), or none. n >= 1.
std::optional<int> first_outside(const double* depth, int n, const float* at, int m);

// The ages at the depths at[0..m-1], each interpolated linearly between the two neighbouring
// depths of depth[0..n-1] with ages[0..n-1] (the age at a depth of the file is its own age):
// in double, from the float depths converted to double, rounded once to float at the store.
// Preconditions: n >= 2, depth strictly increasing, every at[i] within [depth[0], depth[n-1]]
// (first_outside gives none). at need not be ordered; O(m log n).
void interpolate_ages(const double* depth, const double* ages, int n, const float* at, int m,
                      float* out);

// The median age scale: at every depth the median of the members' ages there (the mean of the
// two middle ones for an even count, in double). The median of monotonic members is monotonic in
// the same direction. Precondition: at least one member, all of the same length.
std::vector<double> median_ages(const std::vector<std::vector<double>>& members);

// The resamples of member k (0-based) of `members` when B are shared out: B / members each and
// one more for the first B % members. Precondition: B >= members >= 1.
int resample_share(int B, int members, int k);

// The generator's start for member k (0-based) of a run started at seed (a whole number in
// [1, 2^31 - 2]): a whole number in [1, 2^31 - 2] taken from a 64-bit mix of seed and k, so that
// members draw apart from each other and a member's draws depend on neither the thread that
// runs it nor on the other members.
double member_seed(double seed, int k);

}  // namespace brelvan::ages

namespace brelvan::ages {

// Age scales from a counting error instead of an ensemble: `members` draws of the ages at the n
// samples (ages[0..n-1] strictly increasing, in depth order) whose error is a random walk in
// depth that never turns back. The first age is off by a normal error of sd sd[0]; the span
// between samples i-1 and i, of length d = ages[i] - ages[i-1], is drawn from the gamma
// distribution of mean d and variance w = max(sd[i]^2 - v, 0), v the largest sd[j]^2 before
// (shape d^2 / w, scale w / d; the span itself where w is 0). The spans are independent and
// positive: every draw keeps the samples in order, its mean is the counted age and the variance
// of its error at sample i is the running maximum of sd^2 (sd itself where it grows with depth,
// as a counting error does). Draws of member k come from a generator started at
// member_seed(seed, k) (64-bit mixing; normals by Box-Muller, gammas by Marsaglia and Tsang's
// method, in double), so they depend on neither threads nor the other members.
// Preconditions: n >= 1, ages strictly increasing, sd[i] finite and >= 0.
std::vector<std::vector<double>> counting_error_members(const double* ages, const double* sd, int n,
                                                        int members, double seed);


}  // namespace brelvan::ages
