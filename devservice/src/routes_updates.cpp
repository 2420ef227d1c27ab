// Updates: the manifest and the packages of the directory given with --updates-dir, served as
// they are. Only plain file names directly inside that directory are ever opened.
#include <filesystem>
#include <fstream>
#include <memory>

#include "http_frame.h"
#include "routes.h"

namespace kelv::devservice {
namespace {

namespace fs = std::filesystem;

bool plain_name(const std::string& name) {
  if (name.empty() || name.size() > 255 || name[0] == '.') return false;
  return name.find_first_of("/\\") == std::string::npos && name.find('\0') == std::string::npos;
}

std::string content_type_of(const std::string& name) {
  const auto dot = name.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  if (ext == ".json") return "application/json";
  if (ext == ".sig" || ext == ".minisig" || ext == ".txt") return "text/plain";
  return "application/octet-stream";
}

void serve_file(const Service& svc, const std::string& name, httplib::Response& res) {
  if (!svc.opts.updates_dir) not_found("Update");
  if (!plain_name(name)) fail(400, "invalid_name", "That is not a file name.");
  const fs::path path = fs::path(*svc.opts.updates_dir) / name;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) not_found("Update file");
  const auto size = fs::file_size(path, ec);
  auto in = std::make_shared<std::ifstream>(path, std::ios::binary);
  if (ec || !*in) not_found("Update file");
  res.status = 200;
  res.set_header("Cache-Control", "no-store");
  // Packages can be large: stream them instead of reading them into memory.
  res.set_content_provider(static_cast<size_t>(size), content_type_of(name),
                           [in](size_t offset, size_t length, httplib::DataSink& sink) {
                             char buf[64 * 1024];
                             in->seekg(static_cast<std::streamoff>(offset));
                             const auto want =
                                 static_cast<std::streamsize>(std::min(length, sizeof buf));
                             in->read(buf, want);
                             const auto got = in->gcount();
                             if (got <= 0) return false;
                             sink.write(buf, static_cast<size_t>(got));
                             return true;
                           });
}

}  // namespace

void register_update_routes(Router& r) {
  Service& svc = r.service();
  r.get("/latest.json", [&svc](auto&, auto& res) { serve_file(svc, "latest.json", res); });
  r.get(R"(/downloads/([^/]+))",
        [&svc](auto& req, auto& res) { serve_file(svc, req.matches[1], res); });
}

}  // namespace kelv::devservice
