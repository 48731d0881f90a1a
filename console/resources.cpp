#include "console/resources.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace brelvan {

namespace {

// The present virtual size and data (with stack) of this process in bytes, from
// /proc/self/statm; zeros where it cannot be read.
void present_use(std::uint64_t& virtual_size, std::uint64_t& data) {
  virtual_size = 0;
  data = 0;
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0, resident = 0, shared = 0, text = 0, lib = 0, data_pages = 0;
  if (!(statm >> size >> resident >> shared >> text >> lib >> data_pages)) return;
  const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  virtual_size = size * page;
  data = data_pages * page;
}

// The room under the soft limit of resource beyond used; UINT64_MAX without a limit.
std::uint64_t room_under(int resource, std::uint64_t used) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  const auto cap = static_cast<std::uint64_t>(limit.rlim_cur);
  return cap > used ? cap - used : 0;
}

}  // namespace

std::uint64_t memory_available() {
  std::uint64_t available = UINT64_MAX;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page > 0)
    available = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
  std::uint64_t virtual_size = 0, data = 0;
  present_use(virtual_size, data);
  available = std::min(available, room_under(RLIMIT_AS, virtual_size));
  available = std::min(available, room_under(RLIMIT_DATA, data));
  return available;
}

std::string memory_text(std::uint64_t bytes) {
  const char* const units[] = {"bytes", "KB", "MB", "GB", "TB", "PB", "EB"};
  double v = static_cast<double>(bytes);
  int u = 0;
  while (v >= 1024.0 && u < 6) {
    v /= 1024.0;
    ++u;
  }
  char text[32];
  if (u == 0)
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  else
    std::snprintf(text, sizeof text, v < 10.0 ? "%.1f %s" : "%.0f %s", v, units[u]);
  return text;
}

}  // namespace brelvan
