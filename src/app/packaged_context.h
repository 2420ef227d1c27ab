// Everything start-up needs from what is compiled into the executable: the page's files by
// path, the content-security policy, this run's bridge key and the script that alone carries it.
// Built once before the toolkit starts; read-only afterwards, so thread-safe.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/assets.h"
#include "app/bridge/bridge_key.h"

namespace kelv::app {

struct PackagedContext {
  std::unordered_map<std::string_view, const EmbeddedAsset*> assets;
  std::string csp;
  bridge::BridgeKey bridge_key = bridge::BridgeKey::generate();
  std::string bridge_script;

  // The embedded file at URL path `path`, or null.
  const EmbeddedAsset* asset(std::string_view path) const;
};

// Builds the context on a thread with an 8 MiB stack, as deep template instantiations of the
// generated tables may need, and waits for it. When that thread cannot be made, or building
// fails, the process ends (status 101) after saying why on standard error.
std::unique_ptr<PackagedContext> build_packaged_context();

}  // namespace kelv::app
