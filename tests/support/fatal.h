// The message of the FatalError that f throws, or "no error".
#pragma once

#include <string>

#include "console/error.h"

namespace brelvan::testing {

template <class F>
std::string failure(F f) {
  try {
    f();
  } catch (const FatalError& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace brelvan::testing
