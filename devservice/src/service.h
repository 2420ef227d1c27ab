// The running service's shared context: options, database, clock, signing secret and the
// test controls. Created once in main and handed to every route. Thread-safe: the database is
// reached only through `Tx`, the clock and controls lock themselves, `image_jobs` is a
// semaphore, the rest is read-only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <semaphore>
#include <string>

#include "control.h"
#include "options.h"
#include "sqlite.h"

namespace kelv::devservice {

// Wall time that tests may move forward (through the control endpoints) to let tokens expire
// and sessions go quiet without waiting.
class ServiceClock {
 public:
  int64_t now_ms() const {
    const auto real = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    return real + offset_ms_.load();
  }
  int64_t now_secs() const { return now_ms() / 1000; }
  void advance(int64_t ms) { offset_ms_ += ms; }
  int64_t offset_ms() const { return offset_ms_.load(); }

 private:
  std::atomic<int64_t> offset_ms_{0};
};

// Screenshots decoded at once: the confirm's blurred copy and thumbnail. One at the size limit
// takes about 470 MB and 16 s of a core, from an upload of 32 bytes; with every worker on one,
// a member's parallel confirms would take the machine's memory.
constexpr std::ptrdiff_t kImageJobs = 2;

struct Service {
  Service(Options o, std::string db_path, std::string signing_secret)
      : opts(std::move(o)), db(db_path), secret(std::move(signing_secret)) {}

  Options opts;
  Db db;
  ServiceClock clock;
  std::string secret;       // never logged, never sent
  std::string public_base;  // origin of this service as clients reach it, no trailing slash
  Control control;
  std::counting_semaphore<kImageJobs> image_jobs{kImageJobs};
};

}  // namespace kelv::devservice
