// Every command under bad arguments. First, for every argument of every command in the command
// table, the cases the decoder must refuse (a wrong type, a missing required key, a value out of
// range), each with the exact text the page sees and without the command's work starting. Then a
// hail of random arguments: wrong types, missing and extra keys, huge numbers, deep nesting, long
// texts, and argument values that are not objects at all. Each call must be answered exactly once,
// with a value or an error text, and nothing may throw. The seed is printed, and
// KELV_BAD_INPUT_SEED replays a run.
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

#include "app/bridge/commands.h"
#include "app/bridge/dispatcher.h"
#include "bridge/fake_shell.h"
#include "kelv/config.h"
#include "support/recording_app.h"
#include "support/test_parts.h"

namespace kelv {
namespace {

using nlohmann::json;

constexpr int kCallsPerCommand = 10000;

class BadInput {
 public:
  explicit BadInput(uint64_t seed) : rng_(seed) {}

  // The argument value of one call for a command reading `keys`.
  json arguments(const std::vector<bridge::ArgSpec>& keys) {
    if (chance(0.1)) return any(3);  // not an object at all
    json args = json::object();
    for (const auto& key : keys) {
      const double r = unit();
      if (r < 0.15) continue;  // missing
      args[key.name] = r < 0.55 ? plausible(key) : any(3);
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

  json number(const std::optional<bridge::Bounds>& bounds = std::nullopt) {
    // Now and then a value at the edge of the argument's own range.
    if (bounds && chance(0.3)) {
      const int64_t edges[] = {bounds->min - 1, bounds->min, bounds->max, bounds->max + 1};
      return edges[pick(0, 3)];
    }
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
  json plausible(const bridge::ArgSpec& key) {
    if (!key.required && chance(0.2)) return nullptr;
    switch (key.type) {
      case bridge::ArgType::boolean:
        return chance(0.5);
      case bridge::ArgType::integer:
      case bridge::ArgType::count:
        return number(key.bounds);
      case bridge::ArgType::string: {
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

// A value the decoder accepts for `key`, inside its range.
json good_value(const bridge::ArgSpec& key) {
  switch (key.type) {
    case bridge::ArgType::string:
      return "x";
    case bridge::ArgType::boolean:
      return true;
    case bridge::ArgType::integer:
    case bridge::ArgType::count:
      return key.bounds ? key.bounds->min : 1;
  }
  return nullptr;
}

// How the decoder names the type it expected.
std::string expected_type(const bridge::ArgSpec& key) {
  switch (key.type) {
    case bridge::ArgType::string:
      return "a string";
    case bridge::ArgType::boolean:
      return "a boolean";
    case bridge::ArgType::integer:
      return key.required ? "i64" : "i64 or null";
    case bridge::ArgType::count:
      return "u32";
  }
  return "";
}

struct Refusal {
  std::string what;  // for the failure message
  json value;        // none: the key is absent
  bool absent = false;
  std::string reason;  // after "invalid args `key` for command `cmd`: "; empty: a range's text
  std::string whole;   // the whole text instead, for a range of the command's own
};

// What the decoder must refuse for one argument, and the text it answers with.
std::vector<Refusal> refusals(const bridge::Command& command, const bridge::ArgSpec& key) {
  const std::string cmd(command.name), name(key.name), want = expected_type(key);
  std::vector<Refusal> out;
  auto wrong = [&](json v, std::string found) {
    out.push_back({"wrong type " + v.dump(), std::move(v), false,
                   "invalid type: " + found + ", expected " + want, ""});
  };
  if (key.type != bridge::ArgType::string) wrong("7", "string \"7\"");
  if (key.type != bridge::ArgType::boolean) wrong(true, "boolean `true`");
  if (key.type == bridge::ArgType::string || key.type == bridge::ArgType::boolean)
    wrong(7, "integer `7`");
  else
    wrong(1.5, "floating point `1.5`");
  wrong(json::array({1}), "sequence");
  wrong(json::object(), "map");
  if (key.required) {
    wrong(nullptr, "null");
    out.push_back(
        {"missing", nullptr, true, "command " + cmd + " missing required key " + name, ""});
  }
  if (key.type == bridge::ArgType::count) {
    out.push_back({"below 0", -1, false, "invalid value: integer `-1`, expected u32", ""});
    out.push_back({"above u32", 4294967296LL, false,
                   "invalid value: integer `4294967296`, expected u32", ""});
  }
  if (key.type == bridge::ArgType::integer) {
    out.push_back({"above i64", 9223372036854775808ULL, false,
                   "invalid value: integer `9223372036854775808`, expected i64", ""});
  }
  if (key.bounds) {
    const std::string text(key.bounds->error);
    out.push_back({"below its range", key.bounds->min - 1, false, "", text});
    out.push_back({"above its range", key.bounds->max + 1, false, "", text});
  }
  return out;
}

// Every argument of every command: a wrong type, a missing required key and a value out of range
// are refused with the page's text, naming the first bad argument in table order, and nothing of
// the command's work starts. The arguments after the bad one are bad too, so a decoder that
// reported any but the first would be caught.
TEST_F(BadInputTest, EveryArgumentIsRefusedWithItsText) {
  app_->clear_events();
  int arguments = 0;
  for (const bridge::Command& command : bridge::commands()) {
    const std::string cmd(command.name);
    for (size_t i = 0; i < command.args.size(); ++i) {
      const bridge::ArgSpec& key = command.args[i];
      ++arguments;
      for (const Refusal& r : refusals(command, key)) {
        SCOPED_TRACE(cmd + " " + std::string(key.name) + ": " + r.what);
        json args = json::object();
        for (size_t j = 0; j < i; ++j) args[command.args[j].name] = good_value(command.args[j]);
        if (!r.absent) args[key.name] = r.value;
        // Later arguments are wrong as well, except under a range check, which runs only once
        // every argument has decoded.
        for (size_t j = i + 1; j < command.args.size(); ++j)
          args[command.args[j].name] =
              r.whole.empty() ? json::array() : good_value(command.args[j]);

        std::optional<bridge::Reply> reply;
        int replies = 0;
        dispatcher_.dispatch(cmd, args, [&](bridge::Reply got) {
          reply = std::move(got);
          ++replies;
        });
        ASSERT_EQ(replies, 1);
        ASSERT_FALSE(reply->has_value()) << args.dump();
        const std::string expected = r.whole.empty()
                                         ? "invalid args `" + std::string(key.name) +
                                               "` for command `" + cmd + "`: " + r.reason
                                         : r.whole;
        EXPECT_EQ(reply->error(), expected) << args.dump();
        EXPECT_EQ(shell_.calls, std::vector<std::string>{}) << "the shell was asked";
        EXPECT_FALSE(core_->capture().active());
        EXPECT_TRUE(app_->events().empty()) << "an event was sent";
      }
    }
  }
  EXPECT_GT(arguments, 0) << "the command table lists no arguments";
}

// An argument that is not required may be absent or null: the call is not refused for it.
TEST_F(BadInputTest, OptionalArgumentsMayBeAbsentOrNull) {
  for (const bridge::Command& command : bridge::commands()) {
    for (const bridge::ArgSpec& key : command.args) {
      if (key.required) continue;
      for (const bool absent : {true, false}) {
        json args = json::object();
        // The other arguments are wrong, so the command's work never starts.
        for (const bridge::ArgSpec& other : command.args)
          if (other.name != key.name) args[other.name] = json::array();
        if (!absent) args[key.name] = nullptr;
        std::optional<bridge::Reply> reply;
        dispatcher_.dispatch(std::string(command.name), args,
                             [&](bridge::Reply got) { reply = std::move(got); });
        ASSERT_TRUE(reply.has_value());
        if (!*reply) {
          EXPECT_EQ(reply->error().find("invalid args `" + std::string(key.name) + "`"),
                    std::string::npos)
              << command.name << " " << args.dump();
        }
      }
    }
  }
}

TEST_F(BadInputTest, EveryCommandAnswersEveryArgumentObject) {
  const uint64_t seed = seed_from_environment();
  std::cout << "bad-input seed " << seed << " (replay with KELV_BAD_INPUT_SEED=" << seed << ")\n";
  SCOPED_TRACE("KELV_BAD_INPUT_SEED=" + std::to_string(seed));
  BadInput gen(seed);

  struct Tally {
    int values = 0, errors = 0;
  };
  std::map<std::string, Tally> tally;
  const auto started = std::chrono::steady_clock::now();
  for (const bridge::Command& command : bridge::commands()) {
    const std::string cmd(command.name);
    for (int i = 0; i < kCallsPerCommand; ++i) {
      const json args = gen.arguments(command.args);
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
  std::cout << "bad-input figures: " << bridge::commands().size() << " commands x "
            << kCallsPerCommand << " calls in " << secs << " s\n";
  for (const auto& [cmd, t] : tally)
    std::cout << "  " << cmd << ": " << t.values << " values, " << t.errors << " error texts\n";
}

}  // namespace
}  // namespace kelv
