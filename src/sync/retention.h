// How long the account's files outside the queue are kept. The local copies of screenshots (the
// member's screen, tens of MB a day) and the blocks the service refused are kept for a week on
// the engine's clock, then deleted by the account sweep; only names of the forms the core writes
// are ever deleted, and only plain files. Thread-safe (no state).
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace kelv::sync {

// The capture time in milliseconds of a local screenshot copy named session id + "-" +
// milliseconds + "-m" + monitor index + ".webp"; none for any other name.
std::optional<int64_t> local_shot_millis(std::string_view name);

// Deletes the local screenshot copies in `shots_dir` taken more than a week before `now_secs`
// by the time in their name (exactly a week is kept, and so is a time in the future).
void sweep_local_shots(const std::filesystem::path& shots_dir, int64_t now_secs);

// Deletes the block and screenshot files in the rejected folder `dir` set aside more than a
// week before `now_secs`. A file whose time lies in the future (the clock was set back) is given
// `now_secs`, so it is kept a week from now rather than for ever.
void sweep_rejected(const std::filesystem::path& dir, int64_t now_secs);

}  // namespace kelv::sync
