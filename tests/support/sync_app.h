// An application handle for the sealing and sync tests: records every event with its payload
// and the exact JSON text it would reach the page as (so member order can be checked), and
// keeps its data directory in a temporary folder. Thread-safe.
#pragma once
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/app_handle.h"
#include "support/recording_app.h"

namespace kelv::test {

struct TextEvent {
  std::string name;
  nlohmann::json payload;
  std::string text;  // the payload as serialised for the page
};

class SyncTestApp final : public platform::AppHandle {
 public:
  SyncTestApp() : root_(tmp_.path() / "com.kelv.tracker") {}

  void emit(std::string_view name, const nlohmann::json& payload) override {
    record(name, payload, payload.dump());
  }
  void emit_ordered(std::string_view name, const nlohmann::ordered_json& payload) override {
    record(name, nlohmann::json::parse(payload.dump()), payload.dump());
  }
  std::expected<std::filesystem::path, std::string> data_dir() const override { return root_; }
  void notify(const std::string& title, const std::string& body) override {
    std::lock_guard lock(mu_);
    notices_.push_back({title, body});
  }

  const std::filesystem::path& root() const { return root_; }
  std::vector<TextEvent> events(std::string_view name) const {
    std::lock_guard lock(mu_);
    std::vector<TextEvent> out;
    for (const auto& e : events_)
      if (e.name == name) out.push_back(e);
    return out;
  }
  void clear() {
    std::lock_guard lock(mu_);
    events_.clear();
    notices_.clear();
  }
  // Desktop notifications the core sent, as title and body.
  std::vector<std::pair<std::string, std::string>> notices() const {
    std::lock_guard lock(mu_);
    return notices_;
  }

 private:
  void record(std::string_view name, const nlohmann::json& payload, std::string text) {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(name), payload, std::move(text)});
  }

  TempDir tmp_;
  std::filesystem::path root_;
  mutable std::mutex mu_;
  std::vector<TextEvent> events_;
  std::vector<std::pair<std::string, std::string>> notices_;
};

}  // namespace kelv::test
