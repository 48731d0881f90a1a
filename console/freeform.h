// Free-form numbers, as typed at a prompt or held in a series file.
//
// Fields are separated by blanks, tabs, commas and carriage returns; a run of separators counts
// as one (there are no null values). A real field is an optional sign followed by digits with an
// optional point (3, -2, +4, 1.5, .5, 5.) and an optional exponent with the letter e, E, d or D
// (1e3, 1.5E-2, 1d3), or NaN, Inf, Infinity in any case with an optional sign. Anything else
// (1/2, 3*1.0, 0x10, abc) is malformed. An integer field is an optional sign and digits only,
// within the 32-bit range.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brelvan {

// Splits a line into its fields.
std::vector<std::string_view> fields(std::string_view line);

// A real field converted to the correctly rounded double; false when malformed.
bool parse_double(std::string_view field, double& value);
// A real field converted straight from its decimal form to the correctly rounded float (which
// can differ in the last bit from rounding the double); false when malformed.
bool parse_float(std::string_view field, float& value);
// An integer field: ok with the value set, or what keeps it from being one (value unchanged).
// Digits beyond the 32-bit range are out_of_range however many there are; anything but an
// optional sign and digits is malformed.
enum class IntField { ok, malformed, out_of_range };
IntField read_int(std::string_view field, int& value);
// The same as a yes or no: false when malformed or outside the 32-bit range.
inline bool parse_int(std::string_view field, int& value) {
  return read_int(field, value) == IntField::ok;
}

}  // namespace brelvan
