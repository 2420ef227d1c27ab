#include "app/bridge/bridge_key.h"

#include <openssl/crypto.h>

#include "util/crypto.h"
#include "util/log.h"

namespace kelv::bridge {

using nlohmann::json;

BridgeKey BridgeKey::generate() {
  unsigned char bytes[32];
  util::random_bytes(bytes, sizeof bytes);
  return BridgeKey(util::hex_lower(bytes, sizeof bytes));
}

bool BridgeKey::matches(std::string_view candidate) const {
  // An empty key would let an empty candidate through; a key is never empty once generated.
  if (text_.empty() || candidate.size() != text_.size()) return false;
  return CRYPTO_memcmp(candidate.data(), text_.data(), text_.size()) == 0;
}

std::expected<Invocation, std::string> read_invocation(const json& message, const BridgeKey& key) {
  // Text the parser refused (a lone surrogate from a script, for instance) carries no key to
  // check, whoever sent it; it never reaches a command either way.
  if (message.is_discarded()) return std::unexpected(std::string("invalid invocation"));
  const json* k = nullptr;
  if (message.is_object()) {
    const auto it = message.find("key");
    if (it != message.end() && it->is_string()) k = &*it;
  }
  if (!k || !key.matches(k->get_ref<const std::string&>())) {
    util::log_line("bridge", k ? "refused a message with a wrong bridge key"
                               : "refused a message without the bridge key");
    return std::unexpected(std::string(kRefusedSender));
  }
  const auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string())
    return std::unexpected(std::string("invalid invocation"));
  const auto args = message.find("args");
  return Invocation{cmd->get<std::string>(), args == message.end() ? json::object() : *args};
}

}  // namespace kelv::bridge
