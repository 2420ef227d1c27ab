// How long the files beside an account's queue are kept. The local copies of screenshots (the
// member's screen, tens of MB a day) and the blocks the service refused are kept for a week on
// the engine's clock, then deleted by the sweep, in the folder of every account on the device,
// not only the signed-in one's. Only names of the forms the core writes are ever deleted, only
// plain files, and no link is followed on the way to them. Thread-safe (no state).
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace kelv::sync {

// The capture time in milliseconds of a local screenshot copy named session id + "-" +
// milliseconds + "-m" + monitor index + ".webp"; none for any other name.
std::optional<int64_t> local_shot_millis(std::string_view name);

// Whether `name` is one the core gives a file it sets aside in a rejected folder: a block or
// screenshot file name of the queue, with a ".N" suffix when one of that name was there already.
bool is_set_aside_name(std::string_view name);

// Whether `name` is an account key: 16 lower-case hexadecimal characters.
bool is_account_key(std::string_view name);

// The week of a kept file counts from the later of the time in its name (none when the name holds
// none) and its modification time, each ignored when it lies after `now_ns`: a clock that was
// wrong when the file was made neither keeps it for ever nor deletes it young. When both lie in
// the future the file's modification time is set to now, so it is kept a week from now. An age
// of exactly a week is kept.
//
// The local screenshot copies of one shots folder, by that rule.
void sweep_local_shots(const std::filesystem::path& shots_dir, int64_t now_ns);
// The block and screenshot files of one rejected folder, by the time they were set aside.
void sweep_rejected(const std::filesystem::path& dir, int64_t now_ns);
// The shots and rejected folders of every account folder in `users_dir` (storage root /
// "users"). Only directories named by an account key are entered, and none through a link.
void sweep_account_folders(const std::filesystem::path& users_dir, int64_t now_ns);

}  // namespace kelv::sync
