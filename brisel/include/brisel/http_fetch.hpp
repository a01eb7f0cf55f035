#pragma once
// The HTTP extension's requests: made by the native side for the page, only
// to URLs that the fetch scope allows, trusting only the root certificates
// built into the program. Redirects are followed by hand, and only to a URL
// that the scope also allows, checked at every hop; a redirect anywhere else
// fails the request.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <veltrane/common/result.hpp>

#include "brisel/permissions.hpp"
#include "brisel/scopes.hpp"

namespace brisel {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct FetchRequest {
  std::string method = "GET";
  std::string url;
  HeaderList headers;
  std::optional<std::string> body;
  std::chrono::milliseconds connect_timeout{30000};
};

struct FetchResponse {
  int status = 0;
  std::string status_text;
  HeaderList headers;
  std::string url;  // the URL of the last hop
  std::string body;
};

struct FetchOptions {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
  // PEM certificates trusted besides the built-in roots (a test seam; the
  // program sets none).
  std::string extra_roots_pem;
  // libcurl CONNECT_TO entries, "host:port:connect-host:connect-port" (a
  // test seam; the program sets none).
  std::vector<std::string> connect_to;
  std::size_t max_body = 128u * 1024 * 1024;
  int max_redirects = 10;
  std::chrono::milliseconds total_timeout{300000};
  const std::atomic<bool>* cancel = nullptr;
};

// The error of a URL outside the scope.
std::string fetch_scope_error(std::string_view url);

// Parses `url` and checks it against the scope; nothing is sent.
veltrane::Result<ParsedUrl> check_fetch_url(const std::vector<ScopeValue>& allow,
                                            const std::vector<ScopeValue>& deny, std::string_view url);

// The next hop of a redirect: `location` resolved against `current`, which
// must itself be in the scope.
veltrane::Result<ParsedUrl> redirect_target(std::string_view current, std::string_view location,
                                            const std::vector<ScopeValue>& allow,
                                            const std::vector<ScopeValue>& deny);

// The root certificates built into the program (PEM).
std::string_view built_in_roots();

// Performs the request. Fails with the scope error before any connection
// when the URL is outside the scope.
veltrane::Result<FetchResponse> perform_fetch(FetchRequest request, const FetchOptions& options);

}  // namespace brisel
