#include "json_input.h"

#include <algorithm>
#include <cmath>

#include "http_frame.h"
#include "timetext.h"

namespace kelv::devservice {
namespace {

[[noreturn]] void bad_field(const char* name, const std::string& what) {
  fail(400, "invalid_field", std::string("Field \"") + name + "\" " + what + ".");
}

const json* find(const json& o, const char* name) {
  const auto it = o.find(name);
  if (it == o.end() || it->is_null()) return nullptr;
  return &*it;
}

// Characters that show as empty space or as nothing at all: Unicode's white space (ASCII
// whitespace, next line, the no-break, typographic and ideographic spaces, the line and
// paragraph separators) and the invisible zero-width space, word joiner and byte-order mark.
// Pasted text and some keyboards bring them in, and a reason made of them reads as none.
bool is_space(char32_t c) {
  switch (c) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case U'\u0085':
    case U'\u00A0':
    case U'\u1680':
    case U'\u180E':
    case U'\u2028':
    case U'\u2029':
    case U'\u202F':
    case U'\u205F':
    case U'\u2060':
    case U'\u3000':
    case U'\uFEFF':
      return true;
    default:
      return c >= U'\u2000' && c <= U'\u200B';
  }
}

}  // namespace

std::string trim(std::string_view s) {
  size_t begin = s.size(), end = 0;
  for (size_t i = 0; i < s.size();) {
    // The code point at i; texts reach here from the JSON reader, which refuses invalid
    // UTF-8, and a stray byte would count as a visible character anyway.
    const auto lead = static_cast<unsigned char>(s[i]);
    const size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? lead : lead & (0x3F >> (len - 1));
    for (size_t k = 1; k < len && i + k < s.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    const size_t next = std::min(i + len, s.size());
    if (!is_space(c)) {
      begin = std::min(begin, i);
      end = next;
    }
    i = next;
  }
  return begin < end ? std::string(s.substr(begin, end - begin)) : std::string();
}

bool is_blank(std::string_view s) {
  return trim(s).empty();
}

json parse_limited(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return json(json::value_t::discarded);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return json::parse(text, nullptr, false);
}

json body_object(const httplib::Request& req) {
  if (req.body.empty()) fail(400, "invalid_json", "The request needs a JSON object body.");
  json parsed = parse_limited(req.body);
  if (parsed.is_discarded()) fail(400, "invalid_json", "The request body is not valid JSON.");
  if (!parsed.is_object()) fail(400, "invalid_json", "The request body must be a JSON object.");
  return parsed;
}

std::optional<std::string> opt_string(const json& o, const char* name, size_t max_len) {
  const json* v = find(o, name);
  if (!v) return std::nullopt;
  if (!v->is_string()) bad_field(name, "must be a text");
  std::string s = v->get<std::string>();
  if (s.size() > max_len) bad_field(name, "is too long");
  return s;
}

std::string req_string(const json& o, const char* name, size_t max_len) {
  auto s = opt_string(o, name, max_len);
  if (!s) bad_field(name, "is required");
  return *s;
}

std::string req_text(const json& o, const char* name, size_t max_len) {
  std::string s = trim(req_string(o, name, max_len * 4));
  if (is_blank(s)) bad_field(name, "must not be blank");
  if (s.size() > max_len) bad_field(name, "is too long");
  return s;
}

std::optional<int64_t> opt_int(const json& o, const char* name, int64_t min, int64_t max) {
  const json* v = find(o, name);
  if (!v) return std::nullopt;
  int64_t n = 0;
  if (v->is_number_unsigned()) {
    const auto u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(max)) bad_field(name, "is out of range");
    n = static_cast<int64_t>(u);
  } else if (v->is_number_integer()) {
    n = v->get<int64_t>();
  } else {
    bad_field(name, "must be a whole number");
  }
  if (n < min || n > max) bad_field(name, "is out of range");
  return n;
}

int64_t req_int(const json& o, const char* name, int64_t min, int64_t max) {
  auto n = opt_int(o, name, min, max);
  if (!n) bad_field(name, "is required");
  return *n;
}

double req_number(const json& o, const char* name, double min, double max) {
  const json* v = find(o, name);
  if (!v) bad_field(name, "is required");
  if (!v->is_number()) bad_field(name, "must be a number");
  const double d = v->get<double>();
  if (!std::isfinite(d) || d < min || d > max) bad_field(name, "is out of range");
  return d;
}

std::optional<bool> opt_bool(const json& o, const char* name) {
  const json* v = find(o, name);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) bad_field(name, "must be true or false");
  return v->get<bool>();
}

bool req_bool(const json& o, const char* name) {
  auto b = opt_bool(o, name);
  if (!b) bad_field(name, "is required");
  return *b;
}

int64_t req_time(const json& o, const char* name) {
  const std::string s = req_string(o, name, 64);
  const auto t = parse_time_ms(s);
  if (!t) bad_field(name, "must be an RFC 3339 time such as 2025-01-01T10:00:00.000Z");
  return *t;
}

const json& req_array(const json& o, const char* name) {
  const json* v = find(o, name);
  if (!v) bad_field(name, "is required");
  if (!v->is_array()) bad_field(name, "must be a list");
  return *v;
}

std::optional<int64_t> query_time(const httplib::Request& req, const char* name) {
  if (!req.has_param(name)) return std::nullopt;
  const std::string v = req.get_param_value(name);
  const auto t = parse_time_ms(v);
  if (!t) {
    fail(400, "invalid_query",
         std::string("Query parameter \"") + name + "\" must be an RFC 3339 time.");
  }
  return *t;
}

int64_t required_query_time(const httplib::Request& req, const char* name) {
  auto t = query_time(req, name);
  if (!t) {
    fail(400, "invalid_query", std::string("Query parameter \"") + name + "\" is required.");
  }
  return *t;
}

bool is_client_id(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  for (const char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace kelv::devservice
