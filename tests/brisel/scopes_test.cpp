// The permission check's pieces without a display: label globs, the
// resolution of a capability, URL patterns, the shell-open pattern and the
// file-system scope.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <brisel/http_fetch.hpp>
#include <brisel/permissions.hpp>
#include <brisel/scopes.hpp>

namespace scopes_test {

namespace fs = std::filesystem;
using nlohmann::json;

// glob_match(pattern, text) matches the whole text. "*" takes any run, including an empty one and
// one containing "/". "?" takes exactly one character.
TEST(Glob, Labels) {
  EXPECT_TRUE(brisel::glob_match("main", "main"));
  EXPECT_FALSE(brisel::glob_match("main", "main2"));
  EXPECT_FALSE(brisel::glob_match("main", "mai"));
  EXPECT_FALSE(brisel::glob_match("main", ""));
  EXPECT_TRUE(brisel::glob_match("*", ""));
  EXPECT_TRUE(brisel::glob_match("pre*", "preview-1"));
  EXPECT_TRUE(brisel::glob_match("a*b*c", "axxbyyc"));
  EXPECT_FALSE(brisel::glob_match("a*b*c", "axxbyy"));
  EXPECT_TRUE(brisel::glob_match("m?in", "main"));
  EXPECT_TRUE(brisel::glob_match("/*", "/v1/chat/completions"));
  // The literal leading "/" must be present, so "v1" fails.
  EXPECT_FALSE(brisel::glob_match("/*", "v1"));
}

// A small catalogue that shows each resolution rule.
const json kCatalogue = json::parse(R"({
  "core:default": ["core:app:default"],
  "sets": [
    {"id": "core:app", "key": "app", "commands": ["name", "version", "hide"], "default": ["allow-name", "allow-version"]},
    {"id": "net", "key": "net", "commands": ["get", "put"], "default": ["allow-get", "only-scope"],
     "permissions": {"only-scope": {"scope": {"allow": [{"url": "https://a.example/*"}]}},
                     "bare": {}}}
  ]
})");

// core:default expands to core:app:default, which grants name and version. The explicit
// core:app:allow-name adds a second entry for name. net:default grants get without a scope and
// sets the set-wide URL scope. The inline allow-get adds a second get entry with its own command
// scope. net:deny-put lands in denied. hide is granted by nothing.
TEST(Resolve, RulesOfTheCatalogue) {
  const json capability = json::parse(R"({
    "windows": ["main"], "local": true,
    "permissions": ["core:default", "core:app:allow-name", "net:default", "net:bare",
                    {"identifier": "net:allow-get", "allow": [{"url": "https://b.example/*"}]},
                    "net:deny-put"]
  })");
  auto t = brisel::resolve_capability(kCatalogue, capability);
  ASSERT_TRUE(t) << t.error();
  // Three commands end up allowed: app name, app version and net get.
  EXPECT_EQ(t->allowed.size(), 3u);
  EXPECT_EQ(t->allowed.at("plugin:app|name").size(), 2u);
  EXPECT_EQ(t->allowed.at("plugin:app|version").size(), 1u);
  EXPECT_FALSE(t->allowed.contains("plugin:app|hide"));
  const auto& get = t->allowed.at("plugin:net|get");
  ASSERT_EQ(get.size(), 2u);
  // The entry from net:default has no scope id; the inline entry's id keys into command_scopes.
  EXPECT_FALSE(get[0].scope_id);
  ASSERT_TRUE(get[1].scope_id);
  EXPECT_EQ(t->command_scopes.at(*get[1].scope_id).allow,
            (std::vector<brisel::ScopeValue>{{{"url", "https://b.example/*"}}}));
  EXPECT_EQ(t->global_scopes.at("net").allow, (std::vector<brisel::ScopeValue>{{{"url", "https://a.example/*"}}}));
  EXPECT_EQ(t->denied.size(), 1u);
  EXPECT_TRUE(t->denied.contains("plugin:net|put"));
  // The app set defines no scoped permission, so it gets no global scope.
  EXPECT_FALSE(t->global_scopes.contains("app"));

  // A command listed in denied is refused with a message containing "not allowed".
  auto refused = brisel::check_access(*t, "plugin:net|put", {"main", "main", true, {}});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("not allowed"), std::string::npos);
}

// An unknown permission is refused with its name in the error. An inline URL with an ftp scheme
// and a set absent from the catalogue are refused as well.
TEST(Resolve, BadInputIsNamed) {
  auto unknown = brisel::resolve_capability(kCatalogue, json::parse(R"({"windows":["main"],"permissions":["net:allow-fly"]})"));
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().find("net:allow-fly"), std::string::npos);
  auto bad_url = brisel::resolve_capability(
      kCatalogue, json::parse(R"({"windows":["main"],"permissions":[{"identifier":"net:allow-get","allow":[{"url":"ftp://x/*"}]}]})"));
  EXPECT_FALSE(bad_url);
  auto no_set = brisel::resolve_capability(kCatalogue, json::parse(R"({"windows":["main"],"permissions":["zip:default"]})"));
  EXPECT_FALSE(no_set);
}

TEST(Resolve, SourceRoundTripsThroughTheEmitter) {
  auto t = brisel::resolve_capability(kCatalogue, json::parse(R"({"windows":["main"],"permissions":["net:default"]})"));
  ASSERT_TRUE(t);
  // The emitter turns a resolved table into source text that assigns t.allowed entries and spells
  // scope values as brace literals.
  std::string src = brisel::access_table_source(*t, "gen", "table");
  EXPECT_NE(src.find("t.allowed[\"plugin:net|get\"]"), std::string::npos);
  EXPECT_NE(src.find("{{\"url\", \"https://a.example/*\"}}"), std::string::npos);
}

TEST(UrlPattern, Matches) {
  const struct {
    const char* pattern;
    const char* url;
    bool match;
  } kCases[] = {
      {"https://api.openai.com/*", "https://api.openai.com/v1/chat/completions", true},
      {"https://api.openai.com/*", "https://api.openai.com", true},
      {"https://api.openai.com/*", "https://API.OpenAI.com/v1", true},
      {"https://api.openai.com/*", "https://api.openai.com/v1?key=x#frag", true},
      {"https://api.openai.com/*", "https://api.openai.com:443/v1", true},
      {"https://api.openai.com/*", "https://api.openai.com:8443/v1", false},
      {"https://api.openai.com/*", "http://api.openai.com/v1", false},
      {"https://api.openai.com/*", "https://api.openai.com.evil.net/v1", false},
      {"https://api.openai.com/*", "https://evil.net/api.openai.com/", false},
      {"https://api.openai.com/*", "https://user:pw@api.openai.com/v1", false},
      {"https://api.openai.com/*", "https://api.openai.com@evil.net/v1", false},
      {"https://api.openai.com/*", "https://xapi.openai.com/v1", false},
      {"https://api.openai.com/*", "https://api.openai.com./v1", false},
      {"https://*.huggingface.co/*", "https://cdn-lfs.huggingface.co/repos/x", true},
      {"https://*.huggingface.co/*", "https://a.b.huggingface.co/x", true},
      {"https://*.huggingface.co/*", "https://huggingface.co/x", false},
      {"https://*.huggingface.co/*", "https://evilhuggingface.co/x", false},
      {"https://*.huggingface.co/*", "https://huggingface.co.evil.net/x", false},
      {"https://huggingface.co/*", "https://127.0.0.1/x", false},
      {"https://api.openai.com/v1/*", "https://api.openai.com/v2/x", false},
      {"https://api.openai.com/v1/*", "https://api.openai.com/v1/x", true},
  };
  // Pattern and URL are parsed separately; a parse failure of either stops the test.
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.url);
    auto p = brisel::UrlPattern::parse(c.pattern);
    ASSERT_TRUE(p) << p.error();
    auto u = brisel::parse_url(c.url);
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(p->matches(*u), c.match);
  }
}

TEST(UrlPattern, BadPatternsAndUrls) {
  // Refused patterns: no scheme, ftp, no path, a wildcard-only host, two wildcard labels, an empty
  // label, a query, and an underscore in the host.
  for (const char* bad : {"api.openai.com/*", "ftp://x.example/*", "https://x.example", "https://*/*",
                          "https://*.*/*", "https://a..b/*", "https://x.example/*?q", "https://x_y.example/*"}) {
    EXPECT_FALSE(brisel::UrlPattern::parse(bad)) << bad;
  }
  // Refused URLs: empty text, no scheme, no host, and a 9000-character host.
  for (const std::string& bad : {std::string(), std::string("not a url"), std::string("https://"),
                                 "https://" + std::string(9000, 'a')}) {
    EXPECT_FALSE(brisel::parse_url(bad)) << bad;
  }
}

TEST(UrlScope, DenyWins) {
  std::vector<brisel::ScopeValue> allow{{{"url", "https://*.example.com/*"}}};
  std::vector<brisel::ScopeValue> deny{{{"url", "https://bad.example.com/*"}}};
  EXPECT_TRUE(brisel::url_in_scope(allow, deny, *brisel::parse_url("https://good.example.com/")));
  EXPECT_FALSE(brisel::url_in_scope(allow, deny, *brisel::parse_url("https://bad.example.com/")));
  // An empty allow list admits nothing, even with nothing denied.
  EXPECT_FALSE(brisel::url_in_scope({}, {}, *brisel::parse_url("https://good.example.com/")));
}

TEST(ShellOpen, Pattern) {
  const struct {
    const char* target;
    bool allowed;
  } kCases[] = {
      {"https://example.com/", true},
      {"http://example.com", true},
      {"mailto:someone@example.com", true},
      {"tel:+15551234", false},  // '+' is not a word character
      {"tel:15551234", true},
      {"https://x", false},      // a word character, then nothing
      {"https://xy", true},
      {"https://", false},
      {"https:///etc/passwd", false},
      {"file:///etc/passwd", false},
      {"/etc/passwd", false},
      {"javascript:alert(1)", false},
      {"--help", false},
      {"smb://host/share", false},
      {"HTTPS://example.com", false},
      {" https://example.com", false},
      {"https://a\nb", false},
      {"https://ab\nc", true},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(brisel::shell_open_allowed(c.target), c.allowed) << c.target;
  }
  // A 60000-character target still passes, so length alone is no reason to refuse.
  EXPECT_TRUE(brisel::shell_open_allowed("https://e" + std::string(60000, 'x')));
}

// Builds a tree with picked/sub/a.txt, secret/key, lone.txt and other.txt. Inside picked it adds a
// file link and a directory link, both pointing into secret.
class FsScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("brisel-fs-scope-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "picked" / "sub");
    fs::create_directories(root_ / "secret");
    write(root_ / "picked" / "sub" / "a.txt");
    write(root_ / "secret" / "key");
    write(root_ / "lone.txt");
    write(root_ / "other.txt");
    // These links make paths that look as if they lie inside picked but resolve into secret.
    fs::create_symlink(root_ / "secret" / "key", root_ / "picked" / "link");
    fs::create_directory_symlink(root_ / "secret", root_ / "picked" / "dirlink");
  }
  void TearDown() override { fs::remove_all(root_); }
  static void write(const fs::path& p) { std::ofstream(p) << "x"; }
  fs::path root_;
};

// An empty scope refuses everything. allow_file admits one exact file, and allow_directory admits
// the directory and everything beneath it. check resolves ".." and links before comparing, so
// "pickedx" is not inside "picked". Relative and empty paths are refused.
TEST_F(FsScopeTest, GrowsOnlyByPicksAndResolvesBeforeMatching) {
  brisel::FsScope scope;
  EXPECT_FALSE(scope.check(root_ / "lone.txt"));
  scope.allow_file(root_ / "lone.txt");
  scope.allow_directory(root_ / "picked");
  const struct {
    fs::path path;
    bool allowed;
  } kCases[] = {
      {root_ / "lone.txt", true},
      {root_ / "other.txt", false},
      {root_ / "picked", true},
      {root_ / "picked" / "sub" / "a.txt", true},
      {root_ / "picked" / "sub" / ".." / "sub" / "a.txt", true},
      {root_ / "picked" / ".." / "secret" / "key", false},
      {root_ / "picked" / "link", false},
      {root_ / "picked" / "dirlink" / "key", false},
      {root_ / "pickedx", false},
      {root_ / "secret" / "key", false},
      {fs::path("picked/sub/a.txt"), false},
      {fs::path(), false},
  };
  for (const auto& c : kCases) {
    auto r = scope.check(c.path);
    EXPECT_EQ(bool(r), c.allowed) << c.path;
    if (!r) {
      // An rfind anchored at 0 is a prefix test: every refusal begins with "forbidden path: ".
      EXPECT_EQ(r.error().rfind("forbidden path: ", 0), 0u);
    }
  }
}

TEST_F(FsScopeTest, APickedFileAllowsNothingBesideIt) {
  brisel::FsScope scope;
  scope.allow_file(root_ / "picked" / "sub" / "a.txt");
  EXPECT_TRUE(scope.check(root_ / "picked" / "sub" / "a.txt"));
  // Picking a file admits neither its parent directory nor its siblings.
  EXPECT_FALSE(scope.check(root_ / "picked" / "sub"));
  EXPECT_FALSE(scope.check(root_ / "picked" / "sub" / "b.txt"));
}

}  // namespace scopes_test

namespace scopes_test {

// redirect_target resolves the Location against the current URL and accepts the result only if it
// is in the allow list and not in the deny list. From /v1/list, "/v2/models" replaces the whole
// path, "models?page=2" replaces the last segment to give /v1/models?page=2, and "//host/…" keeps
// https.
TEST(Redirects, FollowedOnlyWithinTheScope) {
  const std::vector<brisel::ScopeValue> allow = {{{"url", "https://api.example.com/*"}},
                                                 {{"url", "https://*.cdn.example.org/*"}}};
  const std::vector<brisel::ScopeValue> deny = {{{"url", "https://bad.cdn.example.org/*"}}};
  const struct {
    const char* location;
    const char* next;  // nullptr: refused
  } kCases[] = {
      {"/v2/models", "https://api.example.com/v2/models"},
      {"models?page=2", "https://api.example.com/v1/models?page=2"},
      {"https://files.cdn.example.org/blob/1", "https://files.cdn.example.org/blob/1"},
      {"//files.cdn.example.org/blob/2", "https://files.cdn.example.org/blob/2"},
      {"https://bad.cdn.example.org/x", nullptr},
      {"http://api.example.com/v1", nullptr},
      {"https://127.0.0.1:8088/v1/models", nullptr},
      {"http://localhost:11435/", nullptr},
      {"https://evil.example/", nullptr},
      {"//evil.example/x", nullptr},
      {"https://api.example.com.evil.example/", nullptr},
      {"https://user@api.example.com/", nullptr},
      {"https://api.example.com:8443/", nullptr},
      {"file:///etc/passwd", nullptr},
      {"", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.location);
    auto next = brisel::redirect_target("https://api.example.com/v1/list", c.location, allow, deny);
    if (c.next) {
      ASSERT_TRUE(next) << next.error();
      // text holds the resolved absolute URL.
      EXPECT_EQ(next->text, c.next);
    } else {
      ASSERT_FALSE(next);
    }
  }
}

TEST(Fetch, OutsideTheScopeNothingIsSent) {
  // No listener exists at these addresses: the answer is the scope error,
  // not a connection failure, so the check came first.
  brisel::FetchOptions options;
  options.allow = {{{"url", "https://api.example.com/*"}}};
  for (const char* url : {"https://127.0.0.1:1/x", "http://api.example.com/x", "https://other.example/",
                          "not a url"}) {
    brisel::FetchRequest request;
    request.url = url;
    auto r = brisel::perform_fetch(request, options);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error(), "url not allowed on the configured scope: " + std::string(url));
  }
}

TEST(Fetch, BuiltInRootsAreEmbedded) {
  // The root certificates are compiled in as PEM text: more than 10000 bytes, containing a
  // certificate header.
  const std::string_view roots = brisel::built_in_roots();
  EXPECT_GT(roots.size(), 10000u);
  EXPECT_NE(roots.find("-----BEGIN CERTIFICATE-----"), std::string_view::npos);
}

}  // namespace scopes_test
