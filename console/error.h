// A failure of the input or output layer: the end of standard input, a malformed number at a
// prompt, a file that cannot be opened, written or closed. It ends the program with one line on
// standard error and exit status 2; every file completed before it stays as it was.
#pragma once

#include <stdexcept>
#include <string>

namespace brelvan {

struct FatalError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] inline void fatal(const std::string& message) { throw FatalError(message); }

}  // namespace brelvan
