#include "scheme.hpp"

#include <webkit2/webkit2.h>

#include <veltrane/common/log.hpp>

namespace brisel {

std::string asset_path(const std::string& request_path) {
  std::size_t start = request_path.find_first_not_of('/');
  return start == std::string::npos ? std::string() : request_path.substr(start);
}

namespace {

void finish_status(WebKitURISchemeRequest* request, guint status, const char* reason) {
  static const char kEmpty[] = "";
  GInputStream* stream = g_memory_input_stream_new_from_data(kEmpty, 0, nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, 0);
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, "text/plain");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* assets = static_cast<const AssetTable*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // Only <scheme>://localhost is the application's origin.
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  const bool local = parsed && g_uri_get_host(parsed) && g_str_equal(g_uri_get_host(parsed), "localhost") &&
                     g_uri_get_port(parsed) == -1 && !g_uri_get_userinfo(parsed);
  if (parsed) g_uri_unref(parsed);
  if (!local) {
    finish_status(request, 404, "Not Found");
    return;
  }
  std::string path = asset_path(webkit_uri_scheme_request_get_path(request));
  if (path.empty()) path = "index.html";
  const Asset* asset = assets->find(path);
  if (!asset) {
    finish_status(request, 404, "Not Found");
    return;
  }
  // The bytes live for the process; the stream does not copy them.
  GInputStream* stream = g_memory_input_stream_new_from_data(
      asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* web_context, const std::string& scheme,
                           const AssetTable* assets) {
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), serve,
                                         const_cast<AssetTable*>(assets), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // A secure context, like https: the page gets the APIs that need one.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace brisel
