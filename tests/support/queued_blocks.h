// Queue files for tests: valid sealed blocks (their hashes check out on the service) written
// the way the capture engine writes them, with screenshots and usage.
#pragma once
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "capture/seal.h"
#include "record/block.h"
#include "util/atomic_file.h"

namespace kelv::test {

// 2025-01-01T10:00:00Z, as the start of block 0 of a test chain.
inline constexpr int64_t kChainStart = 1735725600;

// A sealed block `seq` of `session` chained to `prev`, ten minutes long.
inline record::BlockPayload sealed_block(const std::string& session, uint32_t seq,
                                         const std::string& prev = "GENESIS") {
  static const std::set<int64_t> kb = {kChainStart + 1}, none;
  capture::SealInput in;
  in.session_id = session;
  in.seq = seq;
  in.prev_hash = prev;
  const int64_t start = (kChainStart + 600LL * seq) * 1000000000LL;
  in.block_start_ns = start;
  in.end_ns = start + 600LL * 1000000000LL;
  in.start_clock = {1000ULL * 1000000000ULL, 1000ULL * 1000000000ULL, start / 1000000};
  in.end_clock = {1600ULL * 1000000000ULL, 1600ULL * 1000000000ULL, in.end_ns / 1000000};
  in.keyboard_secs = &kb;
  in.mouse_secs = &none;
  in.probe_active_secs = &none;
  in.synthetic_secs = &none;
  return capture::seal_block(in);
}

// A real 1 × 1 lossless WebP file, as the service reads it before taking an upload, followed by
// `tag` (past the end its RIFF header gives, so readers ignore it) to tell the pictures apart.
inline std::string webp_bytes(const std::string& tag) {
  static const unsigned char kOnePixel[] = {0x52, 0x49, 0x46, 0x46, 0x1a, 0x00, 0x00, 0x00, 0x57,
                                            0x45, 0x42, 0x50, 0x56, 0x50, 0x38, 0x4c, 0x0d, 0x00,
                                            0x00, 0x00, 0x2f, 0x00, 0x00, 0x00, 0x10, 0x07, 0x10,
                                            0x11, 0x11, 0x88, 0x88, 0xfe, 0x07, 0x00};
  return std::string(reinterpret_cast<const char*>(kOnePixel), sizeof kOnePixel) + tag;
}

struct QueuedBlock {
  std::string session;
  uint32_t seq = 0;
  record::BlockPayload block;
  std::vector<std::string> shot_files;
};

// Writes block `seq` of `session` with `shots` screenshot files and the given usage into `dir`.
inline QueuedBlock queue_block_file(const std::filesystem::path& dir, const std::string& session,
                                    uint32_t seq, int shots = 0, record::UsagePairs apps = {},
                                    const std::string& prev = "GENESIS") {
  std::filesystem::create_directories(dir);
  QueuedBlock q{session, seq, sealed_block(session, seq, prev), {}};
  record::BlockFile f;
  f.block = q.block;
  f.seq = seq;
  f.session_id = session;
  f.app_usage = std::move(apps);
  const std::string base = record::block_base(session, seq);
  for (int i = 0; i < shots; ++i) {
    const std::string name = record::shot_file_name(base, i);
    (void)util::write_file_atomic(dir / name, webp_bytes(name));
    f.shots.push_back({name, static_cast<uint32_t>(i), q.block.block_start});
    q.shot_files.push_back(name);
  }
  (void)util::write_file_atomic(dir / record::block_file_name(base), record::block_file_text(f));
  return q;
}

// Writes a block file with arbitrary content.
inline void queue_raw_block(const std::filesystem::path& dir, const std::string& name,
                            const nlohmann::json& content) {
  std::filesystem::create_directories(dir);
  (void)util::write_file_atomic(dir / name, content.dump());
}

}  // namespace kelv::test
