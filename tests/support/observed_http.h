// The real libcurl client with a window onto its traffic: records the time-out of every client
// built and lets a test act just before or just after each request (for example, script a
// fault on the service once the first block has been answered). Thread-safe.
#pragma once
#include <functional>
#include <mutex>
#include <vector>

#include "platform/http.h"
#include "support/dev_http.h"

namespace kelv::test {

class ObservedHttp final : public platform::HttpFactory {
 public:
  using Hook = std::function<void(const platform::HttpRequest&)>;

 protected:
  std::expected<std::unique_ptr<platform::HttpClient>, std::string> open_client(
      std::chrono::seconds timeout, const platform::StopSignal* cancel) override {
    {
      std::lock_guard lock(mu_);
      timeouts_.push_back(static_cast<int>(timeout.count()));
      if (fail_next_make_ > 0) {
        --fail_next_make_;
        if (throw_instead_) throw std::runtime_error("simulated fault");
        return std::unexpected(std::string("simulated failure"));
      }
    }
    auto inner = dev_http().make_client(timeout, cancel);
    if (!inner) return inner;
    return std::make_unique<Client>(*this, std::move(*inner));
  }

 public:
  void before(Hook h) {
    std::lock_guard lock(mu_);
    before_ = std::move(h);
  }
  void after(Hook h) {
    std::lock_guard lock(mu_);
    after_ = std::move(h);
  }
  // The next `n` clients cannot be built (or their building throws).
  void fail_next_clients(int n, bool throw_instead = false) {
    std::lock_guard lock(mu_);
    fail_next_make_ = n;
    throw_instead_ = throw_instead;
  }
  std::vector<int> timeouts() const {
    std::lock_guard lock(mu_);
    return timeouts_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    timeouts_.clear();
  }

 private:
  class Client final : public platform::HttpClient {
   public:
    Client(ObservedHttp& owner, std::unique_ptr<platform::HttpClient> inner)
        : owner_(owner), inner_(std::move(inner)) {}
    std::expected<platform::HttpResponse, std::string> send(
        const platform::HttpRequest& r) override {
      Hook before, after;
      {
        std::lock_guard lock(owner_.mu_);
        before = owner_.before_;
        after = owner_.after_;
      }
      if (before) before(r);
      auto res = inner_->send(r);
      if (after) after(r);
      return res;
    }

   private:
    ObservedHttp& owner_;
    std::unique_ptr<platform::HttpClient> inner_;
  };

  mutable std::mutex mu_;
  std::vector<int> timeouts_;
  Hook before_, after_;
  int fail_next_make_ = 0;
  bool throw_instead_ = false;
};

}  // namespace kelv::test
