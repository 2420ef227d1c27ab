#include "util/thread_name.h"

#include <pthread.h>

#include <string>

namespace kelv::util {

void name_this_thread(std::string_view name) {
  constexpr std::size_t kMaxName = 15;
  const std::string kept(name.substr(0, kMaxName));
  pthread_setname_np(pthread_self(), kept.c_str());
}

}  // namespace kelv::util
