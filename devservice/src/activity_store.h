// Activity blocks: validation of a posted block, chain verification against its neighbours,
// and storage. A block that breaks its session's chain is stored all the same and marks the
// session `tamperSuspected`; re-sending an identical block changes nothing.
// Runs inside the caller's transaction.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "sessions_store.h"
#include "sqlite.h"

namespace kelv::devservice {

// How a stored block relates to the chain of its session.
//   ok        its hash is right and it follows its predecessor (or is a proper first block)
//   unlinked  its hash is right but its predecessor has not arrived yet
//   bad_hash  its hash does not match its own fields
//   bad_link  its prevHash is not its predecessor's hash (or a first block's is not GENESIS)
//   fork      another, different block with the same sequence number is already stored
struct StoredBlock {
  bool duplicate = false;
  std::string chain_status;
  bool tamper = false;  // this arrival made the session suspect
};

// Checks the fields of `block` and throws HttpError 400 naming the first bad one.
void validate_block(const nlohmann::json& block);

StoredBlock store_block(Tx& tx, const SessionRow& session, const nlohmann::json& block,
                        int64_t now);

}  // namespace kelv::devservice
