// An application handle for tests: records emitted events and points the data directory at a
// fresh temporary folder that is removed afterwards. Thread-safe.
#pragma once
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/app_handle.h"

namespace kelv::test {

struct Event {
  std::string name;
  nlohmann::json payload;
};

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kelv-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class RecordingApp final : public platform::AppHandle {
 public:
  RecordingApp() : data_dir_(tmp_.path() / "com.kelv.tracker") {}

  void emit(std::string_view name, const nlohmann::json& payload) override {
    platform::EventSink* also = nullptr;
    {
      std::lock_guard lock(mu_);
      events_.push_back({std::string(name), payload});
      also = also_;
    }
    if (also) also->emit(name, payload);
  }
  // Every event also goes to `sink` (not owned) from now on; none again when null.
  void also_to(platform::EventSink* sink) {
    std::lock_guard lock(mu_);
    also_ = sink;
  }
  std::expected<std::filesystem::path, std::string> data_dir() const override {
    if (!has_data_dir_) return std::unexpected(std::string("home directory not found"));
    return data_dir_;
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<Event> events_named(std::string_view name) const {
    std::vector<Event> out;
    for (auto& e : events())
      if (e.name == name) out.push_back(e);
    return out;
  }
  void clear_events() {
    std::lock_guard lock(mu_);
    events_.clear();
  }
  void set_has_data_dir(bool v) { has_data_dir_ = v; }
  const std::filesystem::path& root() const { return data_dir_; }

 private:
  TempDir tmp_;
  std::filesystem::path data_dir_;
  bool has_data_dir_ = true;
  mutable std::mutex mu_;
  std::vector<Event> events_;
  platform::EventSink* also_ = nullptr;
};

}  // namespace kelv::test
