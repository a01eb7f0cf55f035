// How the bridge routes a connection from its first bytes, the request path,
// the forwarding rules and the bytes of its plain answers; the page lookup.
#include "mobile/routing.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "mobile/page.hpp"

namespace {

using namespace veltrane::runtime::mobile;
namespace fs = std::filesystem;

// Maps a Route to a fixed name so EXPECT_STREQ shows a readable route on a mismatch; "?" is
// reached only for a value outside the three enumerators.
const char* name_of(Route r) {
  switch (r) {
    case Route::WebSocket: return "websocket";
    case Route::Exposure: return "exposure";
    case Route::Page: return "page";
  }
  return "?";
}

// Each row holds the bytes a connection's first peek might contain and the route expected.
// WebSocket is expected for an "upgrade: websocket" marker in any case with exactly one space, and
// Exposure for a target starting "/exposure/" in lower case. Everything else is Page, including
// empty and non-HTTP bytes.
TEST(Routing, RouteOfPeekedBytes) {
  // The filler alone fills a whole peek, so the row built from it is longer than kPeekBytes and is
  // cut before route_of sees it.
  const std::string filler(kPeekBytes, 'x');
  const struct {
    std::string peeked;
    Route route;
  } rows[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n", Route::WebSocket},
      {"GET / HTTP/1.1\r\nUPGRADE: WebSocket\r\n\r\n", Route::WebSocket},
      // no space after the colon, or two: not the marker
      {"GET / HTTP/1.1\r\nUpgrade:websocket\r\n\r\n", Route::Page},
      {"GET / HTTP/1.1\r\nUpgrade:  websocket\r\n\r\n", Route::Page},
      // anywhere in the peeked bytes, even in the request line
      {"GET /upgrade: websocket HTTP/1.1\r\n\r\n", Route::WebSocket},
      {"GET /exposure/a.js HTTP/1.1\r\nX: 1\r\n\r\n", Route::Exposure},
      {"GET /exposure/app.js?v=2 HTTP/1.1\r\n\r\n", Route::Exposure},
      {"POST /exposure/x HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", Route::Exposure},
      {"GET /exposure HTTP/1.1\r\n\r\n", Route::Page},
      {"GET /Exposure/x HTTP/1.1\r\n\r\n", Route::Page},
      {"GET /EXPOSURE/x HTTP/1.1\r\n\r\n", Route::Page},
      {"GET /m?code=RT-AAAA-BBBB-CCCC HTTP/1.1\r\n\r\n", Route::Page},
      {"GET / HTTP/1.1\r\n\r\n", Route::Page},
      {"GET /index.html HTTP/1.1\r\n\r\n", Route::Page},
      {"GET /favicon.ico HTTP/1.1\r\n\r\n", Route::Page},
      {"hello there, not http", Route::Page},
      {"", Route::Page},
      {"\xff\xfe\x00garbage", Route::Page},
      // a marker beyond the first peek is never seen (the caller peeks 4,096)
      {"GET / HTTP/1.1\r\nX: " + filler, Route::Page},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.peeked.substr(0, 60));
    // Cuts each row to kPeekBytes as the caller's peek would, so route_of never sees more than
    // that many bytes.
    const std::string_view peek = std::string_view(row.peeked).substr(0, kPeekBytes);
    EXPECT_STREQ(name_of(route_of(peek)), name_of(row.route));
  }
}

// request_path returns the token after the method, up to the first '?', taken from the first line
// only. It gives "/" when that token is missing or empty. Leading spaces and tabs are skipped, a
// non-breaking space ends the path, and percent escapes stay as sent.
TEST(Routing, RequestPath) {
  const struct {
    const char* head;
    const char* path;
  } rows[] = {
      {"GET /m?code=RT-1 HTTP/1.1\r\n", "/m"},
      {"GET", "/"},
      {"GET\r\nHost: x\r\n", "/"},
      {"GET ?a=1 HTTP/1.1", "/"},
      {"   GET    /a/b    HTTP/1.1", "/a/b"},
      {"GET\t/tab HTTP/1.1", "/tab"},
      {"GET /exposure/%2e%2e/x HTTP/1.1", "/exposure/%2e%2e/x"},
      {"GET /a\xc2\xa0rest HTTP/1.1", "/a"},  // U+00A0 is white space
      {"", "/"},
      {"GET /only-line-no-newline", "/only-line-no-newline"},
      {"GET /x?y?z HTTP/1.1", "/x"},
      {"GET /first HTTP/1.1\r\nGET /second HTTP/1.1", "/first"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.head);
    EXPECT_EQ(request_path(decode_head(row.head)), row.path);
  }
}

// forwarding_allowed takes only paths under "/exposure/" in lower case and with no ".." anywhere,
// even inside a name like "a..b.js". Encoded "%2e%2e" passes because the path is not decoded.
TEST(Routing, ForwardingRulesAndTarget) {
  EXPECT_TRUE(forwarding_allowed("/exposure/three-bundle.js"));
  EXPECT_TRUE(forwarding_allowed("/exposure/%2e%2e/x"));  // forwarded unchanged
  EXPECT_FALSE(forwarding_allowed("/exposure/../secret"));
  EXPECT_FALSE(forwarding_allowed("/exposure/a..b.js"));
  EXPECT_FALSE(forwarding_allowed("/exposure"));
  EXPECT_FALSE(forwarding_allowed("/Exposure/x"));

  EXPECT_EQ(upstream_target("/exposure/app.js"), "/exposure/app.js");
  EXPECT_EQ(upstream_target("/exposure/%2e%2e/x"), "/exposure/%2e%2e/x");
  EXPECT_EQ(upstream_target("/exposure/a\rb\x01#\"<>\\^`{|}\x7f"), "/exposure/a%0Db%01%23%22%3C%3E%5C%5E%60%7B%7C%7D%7F");
  EXPECT_EQ(upstream_target("/exposure/\xc3\xa9"), "/exposure/%C3%A9");
}

// parse_upstream accepts only plain http with a host, an optional numeric port and at most a lone
// trailing "/"; the port defaults to "80". An https scheme, an empty host, a non-numeric port,
// user info, another scheme or a path all give an empty result.
TEST(Routing, UpstreamBase) {
  auto up = parse_upstream("http://127.0.0.1:8088");
  ASSERT_TRUE(up);
  EXPECT_EQ(up->host, "127.0.0.1");
  EXPECT_EQ(up->port, "8088");
  up = parse_upstream("http://localhost/");
  ASSERT_TRUE(up);
  EXPECT_EQ(up->port, "80");
  for (const char* bad : {"https://127.0.0.1:8088", "http://", "http://a:b", "http://u@h:1", "ftp://x", "http://h:1/p"}) {
    EXPECT_FALSE(parse_upstream(bad)) << bad;
  }
}

// relay_content_type passes an upstream type of printable ASCII and tabs through unchanged, even
// when it is empty. It gives application/octet-stream when no type was sent, or when the type
// holds a control byte or a byte above 0x7F.
TEST(Routing, RelayedContentType) {
  EXPECT_EQ(relay_content_type(std::nullopt), "application/octet-stream");
  EXPECT_EQ(relay_content_type("text/css; charset=utf-8"), "text/css; charset=utf-8");
  EXPECT_EQ(relay_content_type("a\tb"), "a\tb");
  EXPECT_EQ(relay_content_type("text/\xc3\xa9"), "application/octet-stream");
  EXPECT_EQ(relay_content_type(std::string_view("a\x01", 2)), "application/octet-stream");
  EXPECT_EQ(relay_content_type(""), "");
}

// Checks the exact bytes of each plain answer. Header names are lower case and every answer ends
// with connection: close. The page and relayed heads add cache-control: no-cache; the 404 and 502
// answers do not.
TEST(Routing, AnswerBytes) {
  EXPECT_EQ(page_head(12),
            "HTTP/1.1 200 OK\r\ncontent-type: text/html; charset=utf-8\r\ncontent-length: 12\r\n"
            "cache-control: no-cache\r\nconnection: close\r\n\r\n");
  EXPECT_EQ(not_found_response(),
            "HTTP/1.1 404 Not Found\r\ncontent-type: text/plain; charset=utf-8\r\ncontent-length: 9\r\n"
            "connection: close\r\n\r\nnot found");
  // The 502 body is kUnavailableBody, and its content-length of 50 is the byte count of that text.
  const std::string unavailable = bad_gateway_response(kUnavailableBody);
  EXPECT_EQ(unavailable,
            "HTTP/1.1 502 Bad Gateway\r\ncontent-type: text/plain; charset=utf-8\r\ncontent-length: 50\r\n"
            "connection: close\r\n\r\nexposure unavailable - is veltraned serving :8088?");
  // relay_head writes the upstream's status code with the reason "OK" whatever the code is, as
  // this 404 shows.
  EXPECT_EQ(relay_head(404, "text/plain", 3),
            "HTTP/1.1 404 OK\r\ncontent-type: text/plain\r\ncontent-length: 3\r\n"
            "cache-control: no-cache\r\nconnection: close\r\n\r\n");
  // A forwarded body of unknown length, relayed as it comes.
  EXPECT_EQ(relay_chunked_head(200, "text/css"),
            "HTTP/1.1 200 OK\r\ncontent-type: text/css\r\ntransfer-encoding: chunked\r\n"
            "cache-control: no-cache\r\nconnection: close\r\n\r\n");
  // Chunk sizes are lower-case hex without leading zeros, followed by CRLF: 65536 becomes "10000"
  // and 0xabc becomes "abc".
  EXPECT_EQ(chunk_head(1), "1\r\n");
  EXPECT_EQ(chunk_head(65536), "10000\r\n");
  EXPECT_EQ(chunk_head(0xabc), "abc\r\n");
}

// Each test gets a fresh tree under gtest's temp dir, named with the process id so separate
// processes do not share it. SetUp first removes any leftovers, then creates a/b/c, the base whose
// own folder and ancestors the lookup searches.
class PageLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) / ("page-lookup-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "a" / "b" / "c");
  }
  void TearDown() override { fs::remove_all(root_); }
  // Sets the mode with chmod after writing because the umask may strip bits when the file is
  // created. The unsafe-candidate test needs its group- and other-writable modes to survive.
  void write(const fs::path& file, const std::string& bytes, mode_t mode = 0644) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
    ::chmod(file.c_str(), mode);
  }
  fs::path root_;
};

// With no engine-host/mobile.html in or above the base, or with no bases at all, load_mobile_html
// returns built_in_page's text.
TEST_F(PageLookup, BuiltInPageWithoutCandidates) {
  const std::string page = load_mobile_html({root_ / "a" / "b" / "c"});
  EXPECT_EQ(page, std::string(built_in_page()));
  EXPECT_TRUE(page.ends_with("</html>\n"));
  EXPECT_EQ(load_mobile_html({}), std::string(built_in_page()));
}

// Candidates are engine-host/mobile.html in the base, then in its parent, then two folders up, and
// the nearest one that exists wins. Each write placed closer to the base therefore takes over, and
// the bytes come back unchanged even when they are not UTF-8.
TEST_F(PageLookup, CandidatesInOrderBytesUnchanged) {
  const fs::path base = root_ / "a" / "b" / "c";
  write(root_ / "a" / "engine-host" / "mobile.html", "two up");
  EXPECT_EQ(load_mobile_html({base}), "two up");
  write(root_ / "a" / "b" / "engine-host" / "mobile.html", "one up");
  EXPECT_EQ(load_mobile_html({base}), "one up");
  const std::string not_utf8 = "<p>\xff\xfe</p>";
  write(base / "engine-host" / "mobile.html", not_utf8);
  EXPECT_EQ(load_mobile_html({base}), not_utf8);
  // read anew on every request: an edit shows at once
  write(base / "engine-host" / "mobile.html", "edited");
  EXPECT_EQ(load_mobile_html({base}), "edited");
  // the first base wins over the second
  const fs::path other = root_ / "other";
  write(other / "engine-host" / "mobile.html", "other");
  // Bases are tried in the order given, so a candidate under the first base is taken before any
  // under the second.
  EXPECT_EQ(load_mobile_html({other, base}), "other");
}

// A group- or other-writable file, a folder or a FIFO in a candidate's place is skipped, and the
// lookup moves on to the next candidate up. A symlink is followed, and its target's bytes are
// served.
TEST_F(PageLookup, UnsafeOrUnusableCandidatesArePassedOver) {
  const fs::path base = root_ / "a" / "b" / "c";
  write(root_ / "a" / "engine-host" / "mobile.html", "safe");
  // writable by group or others
  write(base / "engine-host" / "mobile.html", "group", 0664);
  EXPECT_EQ(load_mobile_html({base}), "safe");
  write(base / "engine-host" / "mobile.html", "others", 0646);
  EXPECT_EQ(load_mobile_html({base}), "safe");
  // a folder in the candidate's place
  fs::remove(base / "engine-host" / "mobile.html");
  fs::create_directories(base / "engine-host" / "mobile.html");
  EXPECT_EQ(load_mobile_html({base}), "safe");
  // a link is followed to a file that may be served
  fs::remove_all(root_ / "a" / "b" / "engine-host");
  fs::create_directories(root_ / "a" / "b" / "engine-host");
  fs::create_symlink(root_ / "a" / "engine-host" / "mobile.html", root_ / "a" / "b" / "engine-host" / "mobile.html");
  write(root_ / "a" / "engine-host" / "mobile.html", "linked");
  EXPECT_EQ(load_mobile_html({base}), "linked");
  // a FIFO does not hold the lookup
  fs::remove(root_ / "a" / "b" / "engine-host" / "mobile.html");
  // Replaces the one-up link with a FIFO; the lookup passes it over and reaches the two-up file,
  // which still holds "linked".
  ASSERT_EQ(::mkfifo((root_ / "a" / "b" / "engine-host" / "mobile.html").c_str(), 0644), 0);
  EXPECT_EQ(load_mobile_html({base}), "linked");
}

// default_page_bases gives exactly three bases in order: the working directory, the running
// executable's folder as read from /proc/self/exe, and that folder's parent.
TEST(PageLookupDefaults, WorkingDirectoryAndExecutableFolders) {
  const auto bases = default_page_bases();
  ASSERT_EQ(bases.size(), 3u);
  EXPECT_EQ(bases[0], fs::current_path());
  EXPECT_EQ(bases[1], fs::read_symlink("/proc/self/exe").parent_path());
  EXPECT_EQ(bases[2], bases[1].parent_path());
}

}  // namespace
