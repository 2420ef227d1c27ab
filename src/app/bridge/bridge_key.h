// The bridge's second lock. The view's address says which page is loaded, not which frame or
// script posted a message; so every start makes a random key that only the script injected into
// the application's main frame knows, and a message is let through only when it carries that key.
// Thread-safe after construction (the key never changes).
#pragma once
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace kelv::bridge {

class BridgeKey {
 public:
  // A fresh key from the system's cryptographic generator: 32 bytes as 64 lower-case hex digits.
  static BridgeKey generate();
  explicit BridgeKey(std::string text) : text_(std::move(text)) {}

  const std::string& text() const { return text_; }
  // Compares in constant time, so the answer's timing tells a sender nothing about the key.
  bool matches(std::string_view candidate) const;

 private:
  std::string text_;
};

// One invocation from the page: {"cmd": name, "args": object, "key": the bridge key}.
struct Invocation {
  std::string cmd;
  nlohmann::json args;
};

// The text a message without the right key is answered with.
inline constexpr std::string_view kRefusedSender = "Command refused: unknown sender";

// Reads a message posted to the bridge's handler. The key is checked before anything else; a
// message without it, or with another, is refused and logged without any of its content (it may
// carry a token). A keyed message that is not an invocation, and text that did not parse (a
// discarded value), are refused as "invalid invocation".
// The key is not part of what is answered.
std::expected<Invocation, std::string> read_invocation(const nlohmann::json& message,
                                                       const BridgeKey& key);

}  // namespace kelv::bridge
