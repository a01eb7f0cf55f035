/*
 * Registers a custom URI scheme on a WebKit web context and answers its requests from an asset
 * table under a content security policy. register_asset_scheme heap-allocates the scheme name and
 * the two pointers as SchemeData, hands them to WebKit with serve as the handler and
 * free_scheme_data as the destroy function, then marks the scheme secure and CORS-enabled. For
 * each request, serve passes the URI to answer_asset_request and copies the status, content type,
 * allowed origin and optional policy into a WebKit response.
 */
#include "scheme.hpp"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "brisel/asset_server.hpp"

namespace brisel {

namespace {

struct SchemeData {
  std::string scheme;
  // Not owned; the caller keeps the table and the policy alive.
  const AssetTable* assets = nullptr;
  const ContentSecurityPolicy* policy = nullptr;
};

void free_body(gpointer body) { delete static_cast<std::string*>(body); }

// Requests are answered one at a time on the main thread, each in full
// (lookup, decompression, policy) before its response is handed back.
void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* self = static_cast<const SchemeData*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // A null URI is answered as an empty one.
  AssetResponse answer = answer_asset_request(*self->assets, *self->policy, self->scheme, uri ? uri : "");

  // The body moves to the heap; the GBytes frees it through free_body when its last reference
  // goes, which may be after serve returns.
  auto* body = new std::string(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(), free_body, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  // Any status other than 200, e.g. 404, gets the text "Internal Server Error".
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status),
                                        answer.status == 200 ? "OK" : "Internal Server Error");
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", answer.allow_origin.c_str());
  soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
  if (answer.content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy", answer.content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // serve's own references are released once the response is handed over.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void free_scheme_data(gpointer data) { delete static_cast<SchemeData*>(data); }

}  // namespace

void register_asset_scheme(WebKitWebContext* web_context, const std::string& scheme,
                           const AssetTable* assets, const ContentSecurityPolicy* policy) {
  // Owned by WebKit from here on and deleted through free_scheme_data.
  auto* data = new SchemeData{scheme, assets, policy};
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), serve, data, free_scheme_data);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // A secure context, like https: the page gets the APIs that need one.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace brisel
