// What the machine lets this process have, asked before a large allocation so that an analysis
// too big for it is refused with its size instead of ending on the out-of-memory killer.
#pragma once

#include <cstdint>
#include <string>

namespace brelvan {

// The bytes this process may still allocate: the machine's physical memory, or less where a
// limit is set: the room left under the address-space limit (RLIMIT_AS) beyond the process's
// present virtual size, and under the data limit (RLIMIT_DATA) beyond its present data. An
// estimate, not a promise (other processes use memory too); UINT64_MAX when nothing is known.
std::uint64_t memory_available();

// Bytes as a person reads them: "512 MB", "3.2 GB", "206 GB" (powers of 1024, three digits).
std::string memory_text(std::uint64_t bytes);

}  // namespace brelvan
