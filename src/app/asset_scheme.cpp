#include "app/asset_scheme.h"

#include <string>

#include "app/page_address.h"

namespace kelv::app {
namespace {

void finish_not_found(WebKitURISchemeRequest* req) {
  GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(req, err);
  g_error_free(err);
}

void on_scheme_request(WebKitURISchemeRequest* req, gpointer data) {
  const auto& ctx = *static_cast<const PackagedContext*>(data);
  const char* raw_uri = webkit_uri_scheme_request_get_uri(req);
  const std::string_view uri = raw_uri ? raw_uri : "";
  if (!raw_uri || (!on_app_page(uri) && uri != kOrigin)) return finish_not_found(req);
  const char* raw_path = webkit_uri_scheme_request_get_path(req);
  std::string path = raw_path && *raw_path ? raw_path : "/";
  if (path == "/") path = "/index.html";
  const EmbeddedAsset* asset = ctx.asset(path);
  if (!asset) return finish_not_found(req);
  auto body = decompress(*asset);
  if (!body) return finish_not_found(req);
  const auto size = body->size();
  auto* owned = new std::string(std::move(*body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  const std::string mime(mime_for_path(path));
  webkit_uri_scheme_response_set_content_type(resp, mime.c_str());
  webkit_uri_scheme_response_set_status(resp, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  if (mime == "text/html")
    soup_message_headers_append(headers, "Content-Security-Policy", ctx.csp.c_str());
  webkit_uri_scheme_response_set_http_headers(resp, headers);
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(stream);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* web_context, const PackagedContext& ctx) {
  const std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), on_scheme_request,
                                         const_cast<PackagedContext*>(&ctx), nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(sm, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, scheme.c_str());
}

}  // namespace kelv::app
