// Reading request bodies and their fields. Every reader throws HttpError 400 with a text that
// names the field, so handlers state what they need and never see a wrong type.
// Thread-safe (no state).
#pragma once

#include <httplib.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace kelv::devservice {

using nlohmann::json;

// The body as a JSON object; 400 when it is empty, not JSON, not an object, or nested deeper
// than any request of this service needs.
json body_object(const httplib::Request& req);

// Parses `text` unless its arrays and objects nest deeper than `max_depth`; nlohmann's JSON
// values are destroyed and written recursively, so a body of a few megabytes of brackets would
// otherwise overflow the stack. A discarded value when it does not parse or nests too deep.
json parse_limited(std::string_view text, int max_depth = 32);

std::string req_string(const json& o, const char* name, size_t max_len = 1000);
// Absent or null give nothing.
std::optional<std::string> opt_string(const json& o, const char* name, size_t max_len = 1000);
// A text that is not blank (see is_blank), returned trimmed.
std::string req_text(const json& o, const char* name, size_t max_len);
int64_t req_int(const json& o, const char* name, int64_t min, int64_t max);
std::optional<int64_t> opt_int(const json& o, const char* name, int64_t min, int64_t max);
double req_number(const json& o, const char* name, double min, double max);
std::optional<bool> opt_bool(const json& o, const char* name);
bool req_bool(const json& o, const char* name);
// An RFC 3339 time text, as milliseconds since the epoch.
int64_t req_time(const json& o, const char* name);
const json& req_array(const json& o, const char* name);

// Query parameters.
std::optional<int64_t> query_time(const httplib::Request& req, const char* name);
int64_t required_query_time(const httplib::Request& req, const char* name);

// Ids chosen by clients (session ids): 1 to 64 characters of letters, digits, ".", "_", "-".
bool is_client_id(const std::string& id);

// `s` without the white space at either end: ASCII and Unicode spaces, line and paragraph
// separators, and the invisible zero-width space, word joiner and byte-order mark.
std::string trim(std::string_view s);
// True when `s` holds nothing but such spaces. Every text the service requires to say
// something (reasons, titles, notes) is checked with this.
bool is_blank(std::string_view s);

}  // namespace kelv::devservice
