#include "app/heap.h"

#include <malloc.h>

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

}  // namespace kelv::app::heap
