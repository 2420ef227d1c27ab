#include "app/heap.h"

#include <malloc.h>
#include <sys/mman.h>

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

}  // namespace kelv::app::heap
