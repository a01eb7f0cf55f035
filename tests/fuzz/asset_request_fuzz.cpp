// Requests of the web view to the application's scheme: any URI is answered,
// with 200 from a key of the table (the start page is there, so nothing
// fails), the policy on HTML pages only, and no nonce
// placeholder ever leaves in a body. The first input byte picks whether the
// URI is taken as is or put below the application's origin.
#include <cstddef>
#include <cstdint>
#include <string>

#include <brisel/asset_server.hpp>
#include <brisel/pack.hpp>

#include "fuzz_check.hpp"

namespace {

const brisel::AssetTable& table() {
  static const brisel::AssetTable t = [] {
    brisel::AssetTable a;
    auto add = [&](const std::string& key, const std::string& text) {
      a.add(key, std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
    };
    add("/index.html", "<!doctype html><p>start</p>");
    add("/ui/index.html", "<!doctype html><style>p{}</style><script nonce=\"__BRISEL_SCRIPT_NONCE__\">x()</script>");
    add("/js/app.js", "app()");
    add("/a b.css", "p{}");
    return a;
  }();
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string uri = (data[0] & 1) ? "brisel://localhost/" + rest : rest;
  brisel::ContentSecurityPolicy policy;
  policy.directives = {{"default-src", {"'self'"}}};
  auto r = brisel::answer_asset_request(table(), policy, "brisel", uri, [] { return 42ull; });
  FUZZ_CHECK(r.status == 200 || r.status == 500);
  FUZZ_CHECK(r.allow_origin == "brisel://localhost");
  if (r.status == 200) {
    FUZZ_CHECK(table().contains(r.resolved_key));
    FUZZ_CHECK(r.body.find("__BRISEL_") == std::string::npos);
    FUZZ_CHECK(r.content_security_policy.has_value() == brisel::pack::is_html_key(r.resolved_key));
  } else {
    // "/index.html" is in the table: every request finds a page.
    FUZZ_CHECK(false);
  }
  return 0;
}
