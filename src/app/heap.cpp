#include "app/heap.h"

#include <dlfcn.h>
#include <malloc.h>
#include <sys/mman.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace kelv::app::heap {

void limit_growth() {
  // A fixed threshold: by default the C library raises it after each large block is freed, so a
  // screenshot's buffers would come from the heap from then on and stay there once freed.
  mallopt(M_MMAP_THRESHOLD, 512 * 1024);
  // A handful of threads each allocate a little; one arena per thread would each keep its own
  // free memory.
  mallopt(M_ARENA_MAX, 2);
}

void trim() {
  malloc_trim(0);
}

void release_idle_pages() {
#ifdef MADV_PAGEOUT
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream in(line);
    std::string range, perms, offset, device, inode, path;
    in >> range >> perms >> offset >> device >> inode >> path;
    // Only mappings of files that are never written: anonymous memory has nowhere to go without
    // swap, and a page written since it was read is no longer the file's.
    if (path.empty() || path.front() != '/' || perms.size() < 4 || perms[1] != '-' ||
        perms[3] != 'p')
      continue;
    const auto dash = range.find('-');
    if (dash == std::string::npos) continue;
    const uintptr_t from = std::strtoull(range.substr(0, dash).c_str(), nullptr, 16);
    const uintptr_t to = std::strtoull(range.substr(dash + 1).c_str(), nullptr, 16);
    // Pages shared with another process are left where they are by the kernel itself.
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_PAGEOUT);
  }
#endif
  malloc_trim(0);
}

bool pace_engine_scavenger() {
  // The engine's allocator runs a thread that hands freed pages back to the system. While anything
  // in the process allocates (the page's clock each second, the core's input figures), that thread
  // wakes every 100 ms and each pass walks every thread's cache: together a third of a percent of a
  // core in the window's and the page's processes while a session runs, for memory that is just as
  // well handed back once a second. The allocator exports the period as a variable of its library.
  constexpr double kPeriodMs = 1000;
  void* symbol = dlsym(RTLD_DEFAULT, "pas_scavenger_period_in_milliseconds");
  if (!symbol || reinterpret_cast<uintptr_t>(symbol) % std::atomic_ref<double>::required_alignment)
    return false;
  // The scavenger thread reads the period on each pass, so the write is atomic. A value that is not
  // a plausible period means the engine changed what the name holds: leave it alone.
  std::atomic_ref<double> period(*static_cast<double*>(symbol));
  const double was = period.load(std::memory_order_relaxed);
  if (!std::isfinite(was) || was <= 0 || was > 60'000) return false;
  if (was < kPeriodMs) period.store(kPeriodMs, std::memory_order_relaxed);
  return true;
}

}  // namespace kelv::app::heap
