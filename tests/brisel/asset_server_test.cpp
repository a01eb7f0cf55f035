// Answering requests to the application's scheme from the asset table: the
// path, the fallback chain, content types, nonces and the amended policy.
#include "brisel/asset_server.hpp"

#include <gtest/gtest.h>

#include "brisel/pack.hpp"

namespace {

using brisel::answer_asset_request;
using brisel::pack::sha256_source;

// Views the string's bytes without copying them, so the string must stay alive while the span is
// used.
std::span<const unsigned char> bytes(const std::string& s) {
  return std::span(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

// Three directives; script-src and style-src are the two that the tests below see extended with
// hashes and nonces.
brisel::ContentSecurityPolicy base_policy() {
  brisel::ContentSecurityPolicy p;
  p.directives = {{"default-src", {"'self'"}},
                  {"script-src", {"'self'", "'unsafe-inline'", "https://cdn.example"}},
                  {"style-src", {"'self'", "'unsafe-inline'"}}};
  return p;
}

// add stores the body in keep and hands the table a byte view of that stored string.
struct Fixture {
  brisel::AssetTable table;
  std::vector<std::string> keep;
  void add(const std::string& key, std::string body) {
    keep.push_back(std::move(body));
    table.add(key, bytes(keep.back()));
  }
};

// Start pages at / and /ui/, a page reached without its extension, and files whose type comes from
// leading bytes, extension, or neither.
Fixture fixture() {
  Fixture f;
  f.add("/index.html", "<!doctype html><title>start</title><script>boot()</script>");
  f.add("/ui/index.html", "<!DOCTYPE html><style>p{}</style><p>ui</p>");
  f.add("/about.html", "<html><p>about</p></html>");
  f.add("/js/app.js", "app()");
  f.add("/css/app.css", "body{}");
  // The length is given because the bytes contain NULs; the const char* constructor would stop at
  // the first one and drop the rest.
  f.add("/fonts/a.woff2", std::string("wOF2\0\1\0\0", 8) + "font");
  f.add("/fonts/a.woff", std::string("wOFF\0\1\0\0", 8) + "font");
  f.add("/img/logo.svg", "<?xml version=\"1.0\"?><svg/>");
  f.add("/notes.md", "# Notes\n");
  f.add("/LICENSE", "MIT License\n");
  f.add("/dir name/a b.js", "spaced()");
  f.add("/caf\xc3\xa9.txt", "utf8 name");
  f.add("/data.json", "{\"a\":1}");
  f.add("/icon.png", std::string("\x89PNG\r\n\x1a\n", 8) + "png");
  return f;
}

// Increases from 1001 over every call in this file, so no two requests that use it get the same
// nonce.
std::uint64_t counter_nonce() {
  static std::uint64_t n = 1000;
  return ++n;
}

// The path is what follows the host, with query and fragment cut and percent escapes decoded; one
// trailing slash is dropped, so ui// becomes ui/. Only this exact scheme with host localhost and
// no port counts; any other URI, the empty one included, maps to index.html. Escapes that are cut
// short or not hex stay as written.
TEST(AssetPath, CutsDecodesAndFallsBackToTheStartPage) {
  const struct {
    std::string uri, path;
  } cases[] = {
      {"brisel://localhost", "index.html"},
      {"brisel://localhost/", "index.html"},
      {"brisel://localhost/js/app.js?v=1#top", "js/app.js"},
      {"brisel://localhost/ui/", "ui"},
      {"brisel://localhost/ui//", "ui/"},
      {"brisel://localhost/dir%20name/a%20b.js", "dir name/a b.js"},
      {"brisel://localhost/caf%C3%A9.txt", "caf\xc3\xa9.txt"},
      {"brisel://localhost/bad%FF", "bad\xef\xbf\xbd"},
      {"brisel://localhost/half%2", "half%2"},
      {"brisel://localhost/%zz", "%zz"},
      {"brisel://other/js/app.js", "index.html"},
      {"brisel://localhost.evil/js/app.js", "index.html"},
      {"brisel://localhost:8080/js/app.js", "index.html"},
      {"https://localhost/js/app.js", "index.html"},
      {"", "index.html"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.uri);
    EXPECT_EQ(brisel::request_asset_path("brisel", row.uri), row.path);
  }
}

TEST(AssetServer, ServesTheFallbackChainAndTypesByBytesThenName) {
  Fixture f = fixture();
  const auto policy = base_policy();
  const struct {
    std::string uri, key, type;
    bool csp;
  } cases[] = {
      {"brisel://localhost", "/index.html", "text/html", true},
      {"brisel://localhost/", "/index.html", "text/html", true},
      {"brisel://localhost/js/app.js?x=1#y", "/js/app.js", "text/javascript", false},
      {"brisel://localhost/css/app.css", "/css/app.css", "text/css", false},
      {"brisel://localhost/about", "/about.html", "text/html", true},
      {"brisel://localhost/ui", "/ui/index.html", "text/html", true},
      {"brisel://localhost/ui/", "/ui/index.html", "text/html", true},
      // A script name not in the table: the start page, typed by its bytes.
      {"brisel://localhost/js/missing.js", "/index.html", "text/html", true},
      {"brisel://localhost/fonts/a.woff2", "/fonts/a.woff2", "application/font-woff", false},
      {"brisel://localhost/fonts/a.woff", "/fonts/a.woff", "application/font-woff", false},
      {"brisel://localhost/img/logo.svg", "/img/logo.svg", "image/svg+xml", false},
      {"brisel://localhost/notes.md", "/notes.md", "text/html", false},
      {"brisel://localhost/LICENSE", "/LICENSE", "text/html", false},
      {"brisel://localhost/dir%20name/a%20b.js", "/dir name/a b.js", "text/javascript", false},
      {"brisel://localhost/caf%C3%A9.txt", "/caf\xc3\xa9.txt", "text/plain", false},
      {"brisel://localhost/data.json", "/data.json", "application/json", false},
      {"brisel://localhost/icon.png", "/icon.png", "image/png", false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.uri);
    auto r = answer_asset_request(f.table, policy, "brisel", row.uri, counter_nonce);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.resolved_key, row.key);
    EXPECT_EQ(r.content_type, row.type);
    EXPECT_EQ(r.allow_origin, "brisel://localhost");
    EXPECT_EQ(r.content_security_policy.has_value(), row.csp);
    // HTML bodies are rewritten with nonces, so only the other bodies are compared byte for byte
    // with the table.
    if (!row.csp) {
      EXPECT_EQ(r.body, f.table.get(row.key));
    }
  }
}

// Without /index.html the chain ends empty: a 500 in plain text naming the cut path some/page,
// query dropped, still with the origin header and no policy.
TEST(AssetServer, AnswersFiveHundredWhenNothingIsFound) {
  Fixture f;
  f.add("/js/app.js", "app()");
  auto r = answer_asset_request(f.table, base_policy(), "brisel", "brisel://localhost/some/page?q", counter_nonce);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.content_type, "text/plain");
  EXPECT_EQ(r.allow_origin, "brisel://localhost");
  EXPECT_EQ(r.body, "asset not found: some/page");
  EXPECT_FALSE(r.content_security_policy);
}

// A packed body that cannot be decompressed counts as not found, and the chain goes on to the
// start page.
TEST(AssetServer, ABodyThatDoesNotDecompressFallsThroughToTheNextKey) {
  static const unsigned char kBroken[] = {0xff, 0xff, 0xff};
  Fixture f;
  f.add("/index.html", "<!doctype html><p>start</p>");
  f.table.add_packed("/broken.js", kBroken, 10);
  auto r = answer_asset_request(f.table, base_policy(), "brisel", "brisel://localhost/broken.js", counter_nonce);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.resolved_key, "/index.html");
}

// With no nonce source passed, two loads of one page differ in body and policy, and no __BRISEL_
// placeholder remains in either.
TEST(AssetServer, EveryLoadGetsFreshNoncesAndNoPlaceholderSurvives) {
  Fixture f;
  f.add("/ui/index.html",
        "<!doctype html><style>a{}</style><style>b{}</style><script nonce=\"__BRISEL_SCRIPT_NONCE__\">x()</script>");
  const auto policy = base_policy();
  auto one = answer_asset_request(f.table, policy, "brisel", "brisel://localhost/ui/");
  auto two = answer_asset_request(f.table, policy, "brisel", "brisel://localhost/ui/");
  for (const auto* r : {&one, &two}) {
    EXPECT_EQ(r->body.find("__BRISEL_"), std::string::npos) << r->body;
    ASSERT_TRUE(r->content_security_policy);
  }
  EXPECT_NE(one.body, two.body);
  EXPECT_NE(*one.content_security_policy, *two.content_security_policy);
  // The nonce written into each style element is the one its policy lists.
  auto nonce_after = [](const std::string& text, std::size_t from) {
    // nonce=" is 7 characters, so start lands on the first character of the value, read up to the
    // closing quote.
    std::size_t start = text.find("nonce=\"", from) + 7;
    return text.substr(start, text.find('"', start) - start);
  };
  const std::string s1 = nonce_after(one.body, one.body.find("<style"));
  // The search starts one past the first <style, so it finds the second element.
  const std::string s2 = nonce_after(one.body, one.body.find("<style", one.body.find("<style") + 1));
  const std::string sc = nonce_after(one.body, one.body.find("<script"));
  // Each style element gets its own nonce.
  EXPECT_NE(s1, s2);
  for (const auto& n : {s1, s2, sc}) {
    EXPECT_FALSE(n.empty());
    EXPECT_EQ(n.find_first_not_of("0123456789"), std::string::npos) << n;
  }
  // The style nonces follow the configured style-src sources, in document order.
  EXPECT_NE(one.content_security_policy->find("style-src 'self' 'unsafe-inline' 'nonce-" + s1 + "' 'nonce-" + s2 + "'"),
            std::string::npos)
      << *one.content_security_policy;
  EXPECT_NE(one.content_security_policy->find("'nonce-" + sc + "'"), std::string::npos);
}

// An empty policy yields no header, yet the page still loses its placeholders.
TEST(AssetServer, NoPolicyConfiguredMeansNoPolicyHeader) {
  Fixture f;
  f.add("/index.html", "<!doctype html><style>p{}</style><script>boot()</script>");
  auto r = answer_asset_request(f.table, {}, "brisel", "brisel://localhost/");
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(r.content_security_policy);
  EXPECT_EQ(r.body.find("__BRISEL_"), std::string::npos);
}

// With the nonce source fixed at 7 the policy is exact: the configured script sources, then the
// hashes of b.js and a.mjs in the order they were added, then the page's import map and inline
// script in document order; style-src stays as configured for this page without style elements.
TEST(AssetServer, ThePolicyListsConfiguredSourcesThenGlobalHashesThenThePagesOwn) {
  Fixture f;
  f.add("/index.html", "<!doctype html><script type=importmap>{}</script><script>boot()</script>");
  f.add("/b.js", "b()");
  f.add("/a.mjs", "a()");
  auto r = answer_asset_request(f.table, base_policy(), "brisel", "brisel://localhost/", [] { return 7ull; });
  ASSERT_TRUE(r.content_security_policy);
  EXPECT_EQ(*r.content_security_policy,
            "default-src 'self'; script-src 'self' 'unsafe-inline' https://cdn.example " + sha256_source("b()") + " " +
                sha256_source("a()") + " " + sha256_source("{}") + " " + sha256_source("boot()") +
                "; style-src 'self' 'unsafe-inline'");
}

}  // namespace
