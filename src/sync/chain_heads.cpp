#include "sync/chain_heads.h"

#include "sync/queue_files.h"
#include "util/atomic_file.h"
#include "util/log.h"

namespace kelv::sync {
namespace fs = std::filesystem;

UnwrittenHeads::Key UnwrittenHeads::key(const fs::path& dir, const std::string& session) {
  return {normal_dir(dir).string(), session};
}

void ChainHeads::advance_past(const fs::path& dir, const std::string& session_id, uint32_t seq,
                              const std::string& prev_hash, const std::string& hash) {
  const std::string name = record::chain_file_name(session_id);
  if (!record::is_safe_member_name(name) || seq == UINT32_MAX) return;
  util::MutexLock lock(lock_);
  const auto head = record::read_chain_head(dir, session_id);
  if (!head || head->seq != seq || head->prev_hash != prev_hash) return;
  if (auto w = util::write_file_atomic(dir / name, record::chain_head_text({seq + 1, hash})); !w)
    util::log_line("capture", "could not move the chain head on: " + w.error());
}

}  // namespace kelv::sync
