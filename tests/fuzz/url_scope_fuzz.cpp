// URLs and redirect locations from the page and from servers, against the
// fetch scope and the shell-open pattern. Properties: a URL let through
// matches the scope's host exactly (or as a subdomain), over https on the
// default port, without user information; a redirect target let through is
// in the scope too; the opening pattern never lets through a target without
// one of its four prefixes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <brisel/http_fetch.hpp>
#include <brisel/scopes.hpp>

#include "fuzz_check.hpp"

namespace {

const std::vector<brisel::ScopeValue> kAllow = {{{"url", "https://api.example.com/*"}},
                                                {{"url", "https://*.cdn.example.org/*"}}};
const std::vector<brisel::ScopeValue> kDeny = {{{"url", "https://bad.cdn.example.org/*"}}};

bool host_ok(const std::string& host) {
  if (host == "api.example.com") return true;
  const std::string_view suffix = ".cdn.example.org";
  return host.size() > suffix.size() && host.ends_with(suffix) && host != "bad.cdn.example.org";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (auto url = brisel::check_fetch_url(kAllow, kDeny, text)) {
    FUZZ_CHECK(url->scheme == "https");
    FUZZ_CHECK(!url->has_userinfo);
    FUZZ_CHECK(!url->port || *url->port == 443);
    FUZZ_CHECK(host_ok(url->host));
    // What the client will connect to is what was checked.
    auto again = brisel::parse_url(url->text);
    FUZZ_CHECK(again && again->host == url->host);
  }
  if (auto next = brisel::redirect_target("https://api.example.com/start", text, kAllow, kDeny)) {
    FUZZ_CHECK(next->scheme == "https" && host_ok(next->host) && !next->has_userinfo);
  }
  if (brisel::shell_open_allowed(text)) {
    FUZZ_CHECK(text.starts_with("https://") || text.starts_with("http://") || text.starts_with("mailto:") ||
               text.starts_with("tel:"));
  }
  return 0;
}
