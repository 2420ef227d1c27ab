// Listing queue directories, shared by the flush, the sweep and the queue commands. Thread-safe (no
// state).
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "record/block.h"
#include "record/queue_file.h"
#include "util/json_members.h"

namespace kelv::sync {

struct DirEntry {
  std::filesystem::path path;  // as listed (the bytes the file system holds)
  std::string name;            // the file name as UTF-8, ill-formed sequences replaced
};

// The entries of `dir`; empty when it cannot be listed. Entries that cannot be read while
// listing are left out.
std::vector<DirEntry> list_dir(const std::filesystem::path& dir);

// `dir` in one spelling: lexically normal, without trailing separators, so one directory has one
// flush lock and one identity however its path was written.
std::filesystem::path normal_dir(const std::filesystem::path& dir);

// Entries whose name begins with "block-", whatever its ending; 0 when `dir` cannot be listed.
uint32_t count_blocks(const std::filesystem::path& dir);

// Where blocks the service refused for good are kept for a while: the sibling "rejected" of the
// queue directory `dir`. They are out of the queue (not counted, never posted again) but not
// destroyed at once, so a fault on either side can still be looked into and mended.
std::filesystem::path rejected_dir_of(const std::filesystem::path& dir);

// The naming rules and readers these listings go with, from where they live.
using record::is_block_file_name;
using record::is_plain_file;
using record::is_safe_member_name;
using record::is_shot_file_name;
using record::is_shot_of_block;
using record::read_queue_file;
using util::low_u32;
using util::string_member;

}  // namespace kelv::sync
