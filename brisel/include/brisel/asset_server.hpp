#pragma once
// How one request of the web view to the application's own scheme is
// answered from the embedded asset table: the path's fallback chain, the
// decompression (on every request, nothing cached), the content type, and
// for HTML pages fresh nonces and the amended content security policy.
// A pure function of its inputs: no display, no WebKit; any thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "brisel/assets.hpp"
#include "brisel/csp.hpp"

namespace brisel {

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::string allow_origin;  // the page's own origin, "<scheme>://localhost"
  // HTML pages only, and only when the application configures a policy.
  std::optional<std::string> content_security_policy;
  std::string body;
  std::string resolved_key;  // the table key that answered; empty on failure
};

// A source of nonces: 8 random bytes as an unsigned 64-bit number.
using NonceSource = std::function<std::uint64_t()>;
std::uint64_t random_nonce();

// The asset path of a request URI: cut at "?" or "#"; the path below
// "<scheme>://localhost" (empty for any other origin); one trailing "/"
// removed; percent-decoded (invalid UTF-8 becomes U+FFFD); "index.html"
// when empty, else without its leading "/".
std::string request_asset_path(std::string_view scheme, std::string_view uri);

// The content type for `bytes` requested as `path`: a known file signature
// first (unless the path ends in ".svg"), then the path's ending.
std::string content_type_for(std::string_view path, std::string_view bytes);

AssetResponse answer_asset_request(const AssetTable& table, const ContentSecurityPolicy& policy,
                                   std::string_view scheme, std::string_view uri,
                                   const NonceSource& nonce = random_nonce);

}  // namespace brisel
