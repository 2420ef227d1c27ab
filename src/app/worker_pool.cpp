#include "app/worker_pool.h"

#include "util/log.h"
#include "util/thread_name.h"

namespace kelv::app {
WorkerPool::WorkerPool(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i)
    threads_.emplace_back([this](std::stop_token st) {
      util::name_this_thread("kelv-worker");
      loop(st);
    });
}

WorkerPool::~WorkerPool() {
  for (auto& t : threads_) t.request_stop();
  cv_.notify_all();
}

void WorkerPool::submit(std::function<void()> job) {
  {
    util::MutexLock lock(mu_);
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
}

void WorkerPool::loop(std::stop_token st) {
  for (;;) {
    std::function<void()> job;
    {
      util::MutexLock lock(mu_);
      // The predicate runs with the lock held; the analysis cannot see that through the wait.
      if (!cv_.wait(lock, st, [this] {
            mu_.assert_held();
            return !jobs_.empty();
          }))
        return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job();
    } catch (const std::exception& e) {
      util::log_line("app", std::string("worker job failed: ") + e.what());
    }
  }
}
}  // namespace kelv::app
