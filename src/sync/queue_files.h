// Listing and naming rules for queue directories, shared by the flush, the sweep and the queue
// commands. Thread-safe (no state).
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kelv::sync {

struct DirEntry {
  std::filesystem::path path;  // as listed (the bytes the file system holds)
  std::string name;            // the file name as UTF-8, ill-formed sequences replaced
};

// The entries of `dir`; empty when it cannot be listed. Entries that cannot be read while
// listing are left out.
std::vector<DirEntry> list_dir(const std::filesystem::path& dir);

// Entries whose name begins with "block-", whatever its ending; 0 when `dir` cannot be listed.
uint32_t count_blocks(const std::filesystem::path& dir);

bool is_block_file_name(const std::string& name);  // "block-" … ".json"
bool is_shot_file_name(const std::string& name);   // "shot-" … ".webp"

// Whether a name found inside a block file may be used as a file of the same directory: not
// empty, no path separator, no "..". Anything else is skipped — never read, sent or deleted —
// so a crafted block file cannot reach outside its queue directory.
bool is_safe_member_name(const std::string& name);

// The whole content of a regular file; an error for anything else (a directory, a file that
// cannot be opened or read).
std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& path);

// `j[member]` as an unsigned number kept to its low 32 bits; 0 when missing or not unsigned.
uint32_t low_u32(const nlohmann::json& j, const char* member);
// `j[member]` as a string; empty when missing or not a string.
std::string string_member(const nlohmann::json& j, const char* member);

}  // namespace kelv::sync
