// Text that came from files and arguments, made safe for readers that require UTF-8.
//
// File names, window names and lines of a file are bytes: nothing promises that they are UTF-8.
// The JSON writer replaces each byte that is not part of a valid UTF-8 sequence with U+FFFD
// (results/json.h); a piece of a file quoted in a message shows such a byte as \xNN instead, so
// that the reader can find it in the file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brelvan {

// The length of the valid UTF-8 sequence that starts text (1 to 4 bytes: no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0 when its first byte starts none. Empty text: 0.
std::size_t utf8_sequence(std::string_view text);

// Whether the whole of text is valid UTF-8 (the empty text is).
bool valid_utf8(std::string_view text);

// text with every byte that is not part of a valid UTF-8 sequence written as \xNN (two upper-case
// hexadecimal digits); valid text comes back unchanged.
std::string escape_invalid_utf8(std::string_view text);

}  // namespace brelvan
