// Every command under a hail of bad arguments: wrong types, missing and extra keys, huge numbers,
// deep nesting, long texts, and argument values that are not objects at all. Each call must be
// answered exactly once, with a value or an error text, and nothing may throw. The seed is
// printed, and KELV_BAD_INPUT_SEED replays a run.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <random>

#include "app/bridge/dispatcher.h"
#include "app/bridge/names.h"
#include "bridge/fake_shell.h"
#include "kelv/config.h"
#include "support/recording_app.h"
#include "support/test_parts.h"

namespace kelv {
namespace {

using nlohmann::json;

constexpr int kCallsPerCommand = 10000;

enum class Kind { kString, kBool, kInt, kCount, kOptInt };

// The arguments each command reads, as the page would send them.
const std::map<std::string, std::vector<std::pair<std::string, Kind>>>& argument_table() {
  static const std::map<std::string, std::vector<std::pair<std::string, Kind>>> table = {
      {"begin_capture",
       {{"token", Kind::kString},
        {"backend", Kind::kString},
        {"sessionId", Kind::kString},
        {"screenshotsPerBlock", Kind::kCount},
        {"blur", Kind::kBool},
        {"idleMinutes", Kind::kInt},
        {"baseElapsedSecs", Kind::kOptInt}}},
      {"keep_away_time", {{"secs", Kind::kInt}}},
      {"flush_now", {{"token", Kind::kString}, {"backend", Kind::kString}}},
      {"flush_now_async", {{"token", Kind::kString}, {"backend", Kind::kString}}},
      {"set_sync_auth", {{"token", Kind::kString}, {"backend", Kind::kString}}},
      {"notify_os", {{"title", Kind::kString}, {"body", Kind::kString}}},
      {"set_tracking_indicator", {{"active", Kind::kBool}}},
      {"window.set_size", {{"width", Kind::kInt}, {"height", Kind::kInt}}},
      {"process.exit", {{"code", Kind::kOptInt}}},
      {"opener.open", {{"url", Kind::kString}}},
  };
  return table;
}

class BadInput {
 public:
  explicit BadInput(uint64_t seed) : rng_(seed) {}

  // The argument value of one call for a command reading `keys`.
  json arguments(const std::vector<std::pair<std::string, Kind>>& keys) {
    if (chance(0.1)) return any(3);  // not an object at all
    json args = json::object();
    for (const auto& [key, kind] : keys) {
      const double r = unit();
      if (r < 0.15) continue;  // missing
      args[key] = r < 0.55 ? plausible(kind) : any(3);
    }
    if (chance(0.3))
      for (int n = pick(1, 5); n > 0; --n) args[text(pick(0, 12))] = any(3);
    return args;
  }

 private:
  bool chance(double p) { return unit() < p; }
  double unit() { return std::uniform_real_distribution<double>(0, 1)(rng_); }
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  // Valid UTF-8 only: the shell parses what the page posts, and the parser refuses anything else.
  std::string text(size_t n) {
    static const char* const pieces[] = {"a", "Z",  "0",      " ",        "\"", "\\",
                                         "/", "..", "%",      "\n",       "\t", "é",
                                         "€", "𝄞",  "\u200b", "<script>", "'",  "`"};
    std::string s;
    while (s.size() < n) s += pieces[pick(0, std::size(pieces) - 1)];
    return s;
  }

  std::string long_text() {
    // Sizes spread over 10 KiB to 1 MiB, in one-byte or two-byte characters.
    const auto n =
        static_cast<size_t>(std::exp2(std::uniform_real_distribution<double>(13.3, 20)(rng_)));
    if (chance(0.5)) return std::string(n, 'x');
    std::string s;
    s.reserve(n);
    while (s.size() + 2 <= n) s += "é";
    return s;
  }

  json number() {
    static const json edges[] = {
        0,
        1,
        -1,
        5,
        59,
        4294967295u,
        4294967296u,
        std::numeric_limits<int64_t>::max(),
        std::numeric_limits<int64_t>::min(),
        std::numeric_limits<uint64_t>::max(),
        1.5,
        -0.0,
        1e300,
        -1e300,
        2.0,
        9007199254740993.0,
    };
    if (chance(0.7)) return edges[pick(0, std::size(edges) - 1)];
    return std::uniform_int_distribution<int64_t>(std::numeric_limits<int64_t>::min(),
                                                  std::numeric_limits<int64_t>::max())(rng_);
  }

  // A value of the right JSON type, sometimes one that passes the command's own checks.
  json plausible(Kind kind) {
    switch (kind) {
      case Kind::kBool:
        return chance(0.5);
      case Kind::kInt:
      case Kind::kCount:
        return number();
      case Kind::kOptInt:
        return chance(0.2) ? json(nullptr) : number();
      case Kind::kString: {
        static const char* const known[] = {
            config::kDevEndpoint,
            config::kProductionEndpoint,
            "5f0c6a44-1b1e-4c55-9a51-0d6c8d3f9e21",
            "hdr.eyJ1c2VySWQiOiJ1LTEifQ.sig",
            "../../etc/passwd",
            "https://example.com/a",
            "mailto:a@example.com",
            "javascript:alert(1)",
            "file:///etc/passwd",
            "",
        };
        if (chance(0.5)) return known[pick(0, std::size(known) - 1)];
        if (chance(0.02)) return long_text();
        return text(pick(0, 40));
      }
    }
    return nullptr;
  }

  // Any JSON value; now and then a long text or a deep nest.
  json any(int depth) {
    if (chance(0.005)) return long_text();
    if (chance(0.005)) {
      json v = text(3);
      const bool arrays = chance(0.5);
      for (int d = pick(100, 5000); d > 0; --d)
        v = arrays ? json::array({std::move(v)}) : json{{"k", std::move(v)}};
      return v;
    }
    switch (pick(0, depth > 0 ? 6 : 4)) {
      case 0:
        return nullptr;
      case 1:
        return chance(0.5);
      case 2:
        return number();
      case 3:
      case 4:
        return text(pick(0, 20));
      case 5: {
        json a = json::array();
        for (int n = pick(0, 4); n > 0; --n) a.push_back(any(depth - 1));
        return a;
      }
      default: {
        json o = json::object();
        for (int n = pick(0, 4); n > 0; --n) o[text(pick(0, 8))] = any(depth - 1);
        return o;
      }
    }
  }

  std::mt19937_64 rng_;
};

uint64_t seed_from_environment() {
  if (const char* s = std::getenv("KELV_BAD_INPUT_SEED"); s && *s)
    return std::strtoull(s, nullptr, 10);
  return std::random_device{}() * uint64_t{0x9E3779B97F4A7C15} ^ std::random_device{}();
}

class BadInputTest : public ::testing::Test {
 protected:
  void TearDown() override { core_->shutdown(); }

  test::TestParts parts_;
  std::shared_ptr<test::RecordingApp> app_ = std::make_shared<test::RecordingApp>();
  std::unique_ptr<app::Core> core_ = std::make_unique<app::Core>(app_, parts_.parts());
  test::FakeShell shell_;
  bridge::Dispatcher dispatcher_{shell_, *core_, app_, [](std::function<void()> job) { job(); }};
};

TEST_F(BadInputTest, EveryCommandAnswersEveryArgumentObject) {
  const uint64_t seed = seed_from_environment();
  std::cout << "bad-input seed " << seed << " (replay with KELV_BAD_INPUT_SEED=" << seed << ")\n";
  SCOPED_TRACE("KELV_BAD_INPUT_SEED=" + std::to_string(seed));
  BadInput gen(seed);

  std::vector<std::string> commands(bridge::kCommands.begin(), bridge::kCommands.end());
  commands.insert(commands.end(), bridge::kShellCommands.begin(), bridge::kShellCommands.end());
  static const std::vector<std::pair<std::string, Kind>> kNone;

  struct Tally {
    int values = 0, errors = 0;
  };
  std::map<std::string, Tally> tally;
  const auto started = std::chrono::steady_clock::now();
  for (const auto& cmd : commands) {
    const auto known = argument_table().find(cmd);
    const auto& keys = known == argument_table().end() ? kNone : known->second;
    for (int i = 0; i < kCallsPerCommand; ++i) {
      const json args = gen.arguments(keys);
      int replies = 0;
      std::optional<bridge::Reply> reply;
      try {
        dispatcher_.dispatch(cmd, args, [&](bridge::Reply r) {
          ++replies;
          reply = std::move(r);
        });
      } catch (const std::exception& e) {
        FAIL() << cmd << " call " << i << " threw: " << e.what();
      }
      ASSERT_EQ(replies, 1) << cmd << " call " << i << " was not answered exactly once";
      if (*reply) {
        // The shell hands the value to the page as JSON text.
        EXPECT_NO_THROW((void)(*reply)->dump(-1, ' ', false, json::error_handler_t::replace))
            << cmd;
        ++tally[cmd].values;
      } else {
        ASSERT_FALSE(reply->error().empty()) << cmd << " call " << i << " failed without a text";
        ++tally[cmd].errors;
      }
      shell_.calls.clear();
      app_->clear_events();
    }
  }
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::cout << "bad-input figures: " << commands.size() << " commands x " << kCallsPerCommand
            << " calls in " << secs << " s\n";
  for (const auto& [cmd, t] : tally)
    std::cout << "  " << cmd << ": " << t.values << " values, " << t.errors << " error texts\n";
}

}  // namespace
}  // namespace kelv
