// The HTTP transport against a scripted server on a loopback port: the server
// reads one request per connection, records it, and plays a list of byte
// pieces (with pauses between them) before it closes or holds the connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "veltrane/common/unique_fd.hpp"
#include "veltrane/mcp/http_transport.hpp"
#include "veltrane/mcp/limits.hpp"

namespace veltrane::mcp {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// What the scripted server saw of one request; head stops before the blank line, and headers maps
// each lower-cased name to its value with one leading space dropped, a later line with the same
// name overwriting an earlier one.
struct Recorded {
  std::string method;
  std::string head;  // request line and header lines as sent
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// A chunk of response bytes written with one send; pause_before lets a test make the client see
// the chunks in separate reads.
struct Piece {
  std::string bytes;
  std::chrono::milliseconds pause_before{0};
};

// The whole behaviour for one connection, chosen per request by the function given to
// ScriptedServer.
struct Script {
  std::vector<Piece> pieces;
  bool hold_open = false;  // keep the connection open after the pieces
};

std::string lower(std::string s) {
  // The cast to unsigned char keeps bytes above 0x7f from reaching tolower as negative values,
  // which would be undefined.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Listens on a kernel-chosen loopback port; one acceptor thread starts a session thread per
// connection, and each session reads one request, asks the script what to send, records the
// request and plays the script. requests_ and sessions_ are shared under mu_, while stop_ is an
// atomic read by every thread.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::function<Script(const Recorded&)> script)
      : script_(std::move(script)) {
    // SOCK_CLOEXEC keeps the listener from being inherited by any process started while the server
    // runs.
    listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname below reads it back so url() can name
    // it.
    addr.sin_port = 0;
    EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listener_.get(), 16), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, so the thread sees listener_ and port_ already set.
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~ScriptedServer() {
    // Setting stop_ makes every wait_readable loop give up within one 20 ms poll, so the acceptor
    // and held-open sessions end; the acceptor is joined first so sessions_ no longer grows while
    // it is walked.
    stop_ = true;
    acceptor_.join();
    std::lock_guard lock(mu_);
    for (std::thread& t : sessions_) t.join();
  }

  // Path /mcp is what the tests expect to see in the request line.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/mcp"; }

  // Returns a copy taken under the lock; a request shows up here only after its whole body was
  // read and its script chosen.
  std::vector<Recorded> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  // Waits until `fd` is readable or the server stops.
  bool wait_readable(int fd) {
    // Polls in 20 ms slices rather than blocking so that a stop is noticed; a true result also
    // covers hang-up or error, which the caller's read then reports as 0 or -1.
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }

  void accept_loop() {
    while (wait_readable(listener_.get())) {
      const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      // A failed accept is skipped and the loop waits for the next connection.
      if (fd < 0) continue;
      std::lock_guard lock(mu_);
      // The session takes ownership of fd through UniqueFd; the thread is kept so the destructor
      // can join it.
      sessions_.emplace_back([this, fd] { serve(UniqueFd(fd)); });
    }
  }

  void serve(UniqueFd conn) {
    std::string in;
    char buf[4096];
    std::size_t head_end = std::string::npos;
    // Reads until the blank line that ends the head; body bytes that arrived with it stay in `in`
    // and are used below.
    while (head_end == std::string::npos) {
      if (!wait_readable(conn.get())) return;
      const ssize_t n = ::read(conn.get(), buf, sizeof buf);
      if (n <= 0) return;
      in.append(buf, static_cast<std::size_t>(n));
      head_end = in.find("\r\n\r\n");
    }
    Recorded req;
    req.head = in.substr(0, head_end);
    // The method is the text before the first space of the request line, such as POST or DELETE.
    req.method = req.head.substr(0, req.head.find(' '));
    // Header lines begin after the first CRLF; each pass takes the text between this CRLF and the
    // next, or up to the end for the last line.
    std::size_t pos = req.head.find("\r\n");
    while (pos != std::string::npos) {
      const std::size_t next = req.head.find("\r\n", pos + 2);
      const std::string line = req.head.substr(pos + 2, next == std::string::npos
                                                            ? std::string::npos
                                                            : next - pos - 2);
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        // Only one leading space is removed, so tests see values as sent, such as an empty session
        // id staying empty.
        if (!value.empty() && value.front() == ' ') value.erase(0, 1);
        req.headers[lower(line.substr(0, colon))] = value;
      }
      pos = next;
    }
    // Without Content-Length the body is whatever arrived together with the head.
    std::size_t length = 0;
    if (auto it = req.headers.find("content-length"); it != req.headers.end()) {
      length = std::stoul(it->second);
    }
    req.body = in.substr(head_end + 4);
    // Keeps reading until Content-Length bytes are in hand; with a length of 58 and 20 bytes
    // already read, reads continue until 38 more arrive or the client closes.
    while (req.body.size() < length) {
      if (!wait_readable(conn.get())) return;
      const ssize_t n = ::read(conn.get(), buf, sizeof buf);
      if (n <= 0) return;
      req.body.append(buf, static_cast<std::size_t>(n));
    }
    // The script runs before the request is recorded, and both happen before any response byte is
    // sent.
    const Script script = script_(req);
    {
      std::lock_guard lock(mu_);
      requests_.push_back(req);
    }
    for (const Piece& piece : script.pieces) {
      if (piece.pause_before.count() > 0) std::this_thread::sleep_for(piece.pause_before);
      // MSG_NOSIGNAL turns a send to a closed client into an error return instead of SIGPIPE, and
      // the session then ends.
      if (::send(conn.get(), piece.bytes.data(), piece.bytes.size(), MSG_NOSIGNAL) < 0) return;
    }
    // Returning closes conn through UniqueFd, which the client sees as the end of the response.
    if (!script.hold_open) return;
    // Held open until the client closes its end or the server stops.
    while (wait_readable(conn.get())) {
      // Any further bytes from the client are read and dropped.
      if (::read(conn.get(), buf, sizeof buf) <= 0) return;
    }
  }

  std::function<Script(const Recorded&)> script_;
  UniqueFd listener_;
  int port_ = 0;
  // Read by every thread without taking the mutex.
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::mutex mu_;
  // Guarded by mu_, as is requests_.
  std::vector<std::thread> sessions_;
  std::vector<Recorded> requests_;
};

// A response head; `extra` holds whole header lines ending in CRLF.
std::string head(int status, const std::string& content_type, const std::string& extra = "") {
  // The reason phrase is arbitrary; the transport is only tested on the status code.
  std::string h = "HTTP/1.1 " + std::to_string(status) + " Whatever\r\n";
  if (!content_type.empty()) h += "Content-Type: " + content_type + "\r\n";
  // Connection: close lets the end of the connection mark the end of a body sent without a length,
  // unless a script holds it open.
  return h + extra + "Connection: close\r\n\r\n";
}

// Content-Length counts bytes of the body, so a 30-byte body gets "Content-Length: 30".
std::string json_response(int status, const std::string& body, const std::string& extra = "") {
  return head(status, "application/json",
              extra + "Content-Length: " + std::to_string(body.size()) + "\r\n") +
         body;
}

Script reply_with(std::string bytes, bool hold_open = false) {
  // A single piece with no pause.
  return Script{{Piece{std::move(bytes)}}, hold_open};
}

// A tools/list request with the given id; in event streams the transport looks for a reply
// carrying this id.
json request(std::int64_t id) {
  return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/list"}, {"params", json::object()}};
}

const json kNotification = {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}};

std::string reply_text(std::int64_t id, const std::string& marker) {
  // Raw text of a success reply to `id`; the marker is what tests read back from result.marker to
  // tell replies apart.
  return R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":{"marker":")" + marker +
         R"("}})";
}

class HttpTransport : public ::testing::Test {
 protected:
  // Runs once before the suite's tests.
  static void SetUpTestSuite() {
    // Loopback only, whatever proxy the machine names.
    ::setenv("no_proxy", "*", 1);
    ::setenv("NO_PROXY", "*", 1);
  }
};

// Checks the header lines and compact body the transport sends, and that the session id header of
// the reply is handed back.
TEST_F(HttpTransport, PostsTheRequestAndReturnsAJsonReply) {
  ScriptedServer server([](const Recorded&) {
    return reply_with(json_response(200, reply_text(3, "ok"), "Mcp-Session-Id: sess-1\r\n"));
  });
  // Arguments are the URL, an optional session id, the protocol version, the message and a
  // time-out in milliseconds.
  auto reply = http_rpc(server.url(), std::string("abc"), "2025-06-18", request(3), 5000);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->message["result"]["marker"], "ok");
  EXPECT_EQ(reply->session_id, "sess-1");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const Recorded& req = requests[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_THAT(req.head, StartsWith("POST /mcp HTTP/1.1\r\n"));
  // Header names are expected in lower case in the raw head, exactly as the transport writes them.
  EXPECT_THAT(req.head, HasSubstr("\r\ncontent-type: application/json\r\n"));
  EXPECT_THAT(req.head, HasSubstr("\r\naccept: application/json, text/event-stream\r\n"));
  EXPECT_THAT(req.head, HasSubstr("\r\nmcp-session-id: abc\r\n"));
  EXPECT_THAT(req.head, HasSubstr("\r\nmcp-protocol-version: 2025-06-18\r\n"));
  // The body is compact JSON with keys in sorted order, not in the order the request was built.
  EXPECT_EQ(req.body, R"({"id":3,"jsonrpc":"2.0","method":"tools/list","params":{}})");
}

// std::nullopt leaves the session header out while an empty string sends it with an empty value;
// an empty version leaves the version header out.
TEST_F(HttpTransport, SessionAndVersionHeadersOnlyWhenGiven) {
  ScriptedServer server([](const Recorded& req) {
    return reply_with(json_response(200, reply_text(1, req.method)));
  });
  ASSERT_TRUE(http_rpc(server.url(), std::nullopt, "", request(1), 5000));
  ASSERT_TRUE(http_rpc(server.url(), std::string(), "v", request(2), 5000));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].headers.count("mcp-session-id"), 0u);
  EXPECT_EQ(requests[0].headers.count("mcp-protocol-version"), 0u);
  ASSERT_EQ(requests[1].headers.count("mcp-session-id"), 1u);
  EXPECT_EQ(requests[1].headers.at("mcp-session-id"), "");
  EXPECT_EQ(requests[1].headers.at("mcp-protocol-version"), "v");
}

// A session id is kept only if its bytes are visible ASCII or a tab; one byte above 0x7e makes the
// whole id absent rather than shortened.
TEST_F(HttpTransport, SessionIdOnlyWhenVisibleAscii) {
  struct Case {
    const char* name;
    std::string header;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"plain", "mcp-session-id: 9f2c\r\n", "9f2c"},
      {"with a tab inside", "mcp-session-id: a\tb\r\n", "a\tb"},
      {"absent", "", std::nullopt},
      {"byte above 0x7e", "mcp-session-id: caf\xC3\xA9\r\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(
        [&](const Recorded&) { return reply_with(json_response(200, reply_text(1, "s"), c.header)); });
    auto reply = http_rpc(server.url(), std::nullopt, "", request(1), 5000);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->session_id, c.expected);
  }
}

// A JSON reply is handed back as it arrives: the content type is matched without regard to case
// and with parameters, and neither the id nor a result member is checked.
TEST_F(HttpTransport, JsonRepliesWhateverTheirShape) {
  struct Case {
    const char* name;
    std::string content_type;
    std::string body;
    json expected;
  };
  const std::vector<Case> cases = {
      {"capitals and a charset", "Application/JSON; charset=utf-8", reply_text(1, "caps"),
       json::parse(reply_text(1, "caps"))},
      {"another id is still the reply", "application/json", reply_text(99, "other"),
       json::parse(reply_text(99, "other"))},
      {"an error reply is a reply", "application/json",
       R"({"error":{"code":-32601,"message":"Method not found"},"id":1,"jsonrpc":"2.0"})",
       json::parse(R"({"error":{"code":-32601,"message":"Method not found"},"id":1,"jsonrpc":"2.0"})")},
      {"no result member", "application/json", R"({"id":1,"jsonrpc":"2.0"})",
       json::parse(R"({"id":1,"jsonrpc":"2.0"})")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server([&](const Recorded&) {
      return reply_with(head(200, c.content_type,
                             "Content-Length: " + std::to_string(c.body.size()) + "\r\n") +
                        c.body);
    });
    auto reply = http_rpc(server.url(), std::nullopt, "", request(1), 5000);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->message, c.expected);
  }
}

// A message without an id gets a null message plus the session id from the head.
TEST_F(HttpTransport, NotificationReturnsNullWithoutReadingTheBody) {
  // The body never ends: a transport that read it would run into its time-out.
  ScriptedServer server([](const Recorded&) {
    // hold_open keeps the stream open, so reading the event body would block until the 5000 ms
    // time-out.
    return reply_with(head(202, "text/event-stream", "Mcp-Session-Id: n1\r\n") + "data: x\n\n",
                      /*hold_open=*/true);
  });
  auto reply = http_rpc(server.url(), std::string("s"), "2025-06-18", kNotification, 5000);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_TRUE(reply->message.is_null());
  EXPECT_EQ(reply->session_id, "n1");
  EXPECT_EQ(server.requests().at(0).body,
            R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
}

// Statuses outside 2xx fail with mcp_http_ and the status; 404 and 405 get a fixed hint, others
// the start of the body cut to 300 characters, decoded by the declared charset with invalid UTF-8
// replaced.
TEST_F(HttpTransport, StatusFailures) {
  // 1000 bytes whose first 300 are all a, so a message cut at 300 characters contains no b.
  const std::string thousand = std::string(700, 'a') + std::string(300, 'b');
  std::string accented_400, accented_300;  // é is two bytes
  // 400 two-byte characters make 800 bytes; cutting at 300 characters keeps 600 bytes, where a
  // byte cut would keep only 150 characters.
  for (int i = 0; i < 400; ++i) accented_400 += "\xC3\xA9";
  for (int i = 0; i < 300; ++i) accented_300 += "\xC3\xA9";
  struct Case {
    const char* name;
    std::string response;
    bool hold_open;
    std::string expected;
  };
  // The 404 head promises 100000 bytes and keeps the connection open, so a transport reading that
  // body would time out instead of returning the hint; the held-open 500 case likewise must stop
  // at 300 characters without waiting for close.
  const std::vector<Case> cases = {
      {"404 body not read", head(404, "text/plain", "Content-Length: 100000\r\n") + "partial", true,
       "mcp_http_404: the server did not accept a Streamable HTTP POST \xE2\x80\x94 it likely "
       "speaks the deprecated 2024-11-05 HTTP+SSE transport. Bridge it via a stdio adapter (e.g. "
       "`npx mcp-remote <url>`) or use a Streamable HTTP endpoint."},
      {"405", head(405, "", "Content-Length: 0\r\n"), false,
       "mcp_http_405: the server did not accept a Streamable HTTP POST \xE2\x80\x94 it likely "
       "speaks the deprecated 2024-11-05 HTTP+SSE transport. Bridge it via a stdio adapter (e.g. "
       "`npx mcp-remote <url>`) or use a Streamable HTTP endpoint."},
      {"500 with a long body", head(500, "text/plain") + thousand, false,
       "mcp_http_500: " + std::string(300, 'a')},
      {"500 with a long body held open", head(500, "text/plain") + thousand, true,
       "mcp_http_500: " + std::string(300, 'a')},
      {"400 with an empty body", head(400, "text/plain", "Content-Length: 0\r\n"), false,
       "mcp_http_400: "},
      {"characters, not bytes", head(503, "text/plain; charset=utf-8") + accented_400, false,
       "mcp_http_503: " + accented_300},
      {"latin-1 body", head(500, "text/plain; charset=ISO-8859-1") + "caf\xE9", false,
       "mcp_http_500: caf\xC3\xA9"},
      {"invalid utf-8 repaired", head(500, "text/plain") + "a\xFF" "b", false,
       "mcp_http_500: a\xEF\xBF\xBD" "b"},
      {"redirect not followed", head(302, "text/plain", "Location: http://127.0.0.1:1/x\r\n") +
                                    "moved",
       false, "mcp_http_302: moved"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own server, so recorded requests and held connections do not mix between
    // cases.
    ScriptedServer server([&](const Recorded&) { return reply_with(c.response, c.hold_open); });
    auto reply = http_rpc(server.url(), std::nullopt, "", request(1), 5000);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), c.expected);
  }
}

// Successful statuses with a bad body or type: each error starts with a code naming the stage, and
// the non-exact cases must add some detail after it.
TEST_F(HttpTransport, BodyAndContentTypeFailures) {
  struct Case {
    const char* name;
    std::string response;
    std::string expected_prefix;
    bool exact;
  };
  // The not-json case sends exactly the 9 bytes promised, so it fails in parsing; the cut-short
  // case promises 500 and closes early, so it fails in reading. The unexpected type is reported
  // lower-cased.
  const std::vector<Case> cases = {
      {"not json", head(200, "application/json", "Content-Length: 9\r\n") + "{\"id\": 1,", 
       "mcp_http_bad_json:", false},
      {"json body cut short", head(200, "application/json", "Content-Length: 500\r\n") + "{\"id\"",
       "mcp_http_body:", false},
      {"plain text", head(200, "Text/Plain") + "hi", "mcp_http_unexpected_content_type:text/plain",
       true},
      {"no content type", head(200, "") + "hi", "mcp_http_unexpected_content_type:", true},
      {"broken chunked event stream",
       head(200, "text/event-stream", "Transfer-Encoding: chunked\r\n") + "5\r\ndata:\r\nzz\r\n",
       "mcp_http_stream:", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server([&](const Recorded&) { return reply_with(c.response); });
    auto reply = http_rpc(server.url(), std::nullopt, "", request(1), 5000);
    ASSERT_FALSE(reply);
    // Exact cases compare the whole message; the others need the prefix followed by at least one
    // more character.
    if (c.exact) {
      EXPECT_EQ(reply.error(), c.expected_prefix);
    } else {
      EXPECT_THAT(reply.error(), StartsWith(c.expected_prefix));
      EXPECT_GT(reply.error().size(), c.expected_prefix.size());
    }
  }
}

// Request 7 is sent; the transport skips events until one has type message (or none) and data that
// parses as JSON with the numeric id 7 and a result or error member. A stream that ends first
// fails with the stream-ended error.
TEST_F(HttpTransport, EventStreams) {
  // A charset parameter after the type still counts as an event stream.
  const std::string sse_head = head(200, "text/event-stream; charset=utf-8");
  const std::string reply7 = reply_text(7, "seven");
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
    bool hold_open;
    std::string expected_marker;  // empty: the stream-ended error
  };
  // The ping has id 7 but a method and no result, so it is skipped; the string id "7" does not
  // match the numeric id either.
  const std::vector<Case> cases = {
      {"notifications, other ids and a ping before the reply",
       {{sse_head},
        {"event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\","
         "\"params\":{\"progress\":1,\"progressToken\":7}}\n\n"},
        {"data: " + reply_text(6, "six") + "\n\n"},
        {"data: {\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"ping\"}\n\n"},
        {"data: " + reply7 + "\n\n"}},
       true, "seven"},
      {"event type with spaces",
       {{sse_head + "event:   message  \r\ndata: " + reply7 + "\r\n\r\n"}}, true, "seven"},
      {"other event types skipped", {{sse_head + "event: other\ndata: " + reply7 + "\n\n"}}, false,
       ""},
      {"reply over two data lines",
       {{sse_head + "data: {\"id\":7,\"jsonrpc\":\"2.0\",\n"
                    "data: \"result\":{\"marker\":\"two lines\"}}\n\n"}},
       true, "two lines"},
      {"reply split in three pieces, separator too",
       {{sse_head + "data: {\"id\":7,\"jsonrpc\":"},
        {"\"2.0\",\"result\":{\"marker\":\"split\"}}\r\n", 30ms},
        {"\r\n", 30ms}},
       true, "split"},
      {"character split between pieces",
       {{sse_head + "data: {\"id\":7,\"result\":{\"marker\":\"caf\xC3"},
        {"\xA9\"}}\n\n", 30ms}},
       true, "caf\xC3\xA9"},
      {"comments and invalid json skipped",
       {{sse_head + ": keep-alive\n\ndata: {not json\n\ndata: " + reply7 + "\n\n"}}, true,
       "seven"},
      {"message without result or error skipped",
       {{sse_head + "data: {\"id\":7,\"jsonrpc\":\"2.0\"}\n\n"}}, false, ""},
      {"string id is not the request's", {{sse_head + "data: {\"id\":\"7\",\"result\":{}}\n\n"}},
       false, ""},
      {"ends with a partial event", {{sse_head + "data: " + reply7}}, false, ""},
      {"chunked transfer",
       {{head(200, "text/event-stream", "Transfer-Encoding: chunked\r\n")},
        {"6\r\ndata: \r\n"},
        {[&] {
           // The first chunk carried exactly the 6 bytes "data: ", so the data line continues in
           // this chunk; the chunk size is written in hex, so 60 bytes become 3c.
           const std::string rest = reply7 + "\n\n";
           char size[16];
           std::snprintf(size, sizeof size, "%zx", rest.size());
           return std::string(size) + "\r\n" + rest + "\r\n";
         }()}},
       true, "seven"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Pieces with pauses make the transport assemble the reply, or one character, across several
    // reads.
    ScriptedServer server([&](const Recorded&) { return Script{c.pieces, c.hold_open}; });
    auto reply = http_rpc(server.url(), std::nullopt, "", request(7), 5000);
    // An empty expected marker means the stream must end without a reply.
    if (c.expected_marker.empty()) {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error(),
                "mcp_http_stream_ended: SSE stream closed before the response arrived");
    } else {
      ASSERT_TRUE(reply) << reply.error();
      EXPECT_EQ(reply->message["result"]["marker"], c.expected_marker);
    }
  }
}

// A reply to request 7 of exactly `size` bytes, its result padded with a
// long string.
std::string reply_of_size(std::size_t size) {
  // The fixed opening and closing bytes are subtracted and x fills the rest, so the result is
  // exactly `size` bytes; `size` has to exceed their sum or the subtraction wraps.
  const std::string open = R"({"id":7,"jsonrpc":"2.0","result":{"marker":"padded","pad":")";
  const std::string close = R"("}})";
  return open + std::string(size - open.size() - close.size(), 'x') + close;
}

// One message (a JSON body, or the block of one event) may be as long as the
// message limit; one byte more fails the exchange with an error naming the
// limit, at once, without holding the rest. Each response is made when its turn
// comes.
struct LimitCase {
  const char* name;
  // A function so that large responses are built only when their case runs.
  std::function<std::string()> response;
  std::string error;  // empty: the reply arrives
};

// Each server holds the connection open after the response, so a reply has to be found by its
// length or the end of its event, not by the connection closing; 20000 ms leaves room for the
// large exchanges.
void expect_limit_cases(const std::vector<LimitCase>& cases) {
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string response = c.response();
    // The response is built once before the server starts and referenced by the script.
    ScriptedServer server([&](const Recorded&) { return Script{{Piece{response}}, true}; });
    auto reply = http_rpc(server.url(), std::nullopt, "", request(7), 20000);
    if (c.error.empty()) {
      ASSERT_TRUE(reply) << reply.error();
      EXPECT_EQ(reply->message["result"]["marker"], "padded");
    } else {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error(), c.error);
    }
  }
}

// The limit cases run with the limit lowered to 1 MiB, so that they move
// little data (also under the sanitizers); the limit's own value and wording
// are checked apart.
constexpr std::size_t kTestLimit = std::size_t{1} << 20;
// Lowers the limit for one test's scope and restores kMaxMessageBytes on exit, including when an
// ASSERT returns early.
struct LowLimit {
  LowLimit() { set_message_limit_for_tests(kTestLimit); }
  ~LowLimit() { set_message_limit_for_tests(kMaxMessageBytes); }
};
// The error names the lowered limit in MiB, as message_limit_text() gives it.
const std::string kBodyTooLarge = "mcp_http_body:reply larger than the 1 MiB message limit";
const std::string kEventTooLarge = "mcp_http_stream:event larger than the 1 MiB message limit";
// The 5 bytes of "data:" count toward an event's size while the closing blank line does not: 5
// plus 1048571 bytes of reply fill the limit exactly.
const std::string kData = "data:";

TEST(MessageLimit, SixtyFourMiBUnlessATestLowersIt) {
  // The default limit is 64 MiB; the text uses MiB for whole mebibytes and plain bytes for 1000.
  EXPECT_EQ(message_limit(), std::size_t{64} << 20);
  EXPECT_EQ(message_limit_text(), "the 64 MiB message limit");
  {
    LowLimit low;
    EXPECT_EQ(message_limit(), kTestLimit);
    EXPECT_EQ(message_limit_text(), "the 1 MiB message limit");
    set_message_limit_for_tests(1000);
    EXPECT_EQ(message_limit_text(), "the 1000 bytes message limit");
  }
  // The LowLimit destructor has put the default back.
  EXPECT_EQ(message_limit(), kMaxMessageBytes);
}

TEST_F(HttpTransport, JsonBodyAtTheMessageLimitIsRead) {
  LowLimit low;
  expect_limit_cases({{"", [] { return json_response(200, reply_of_size(kTestLimit)); }, ""}});
}

TEST_F(HttpTransport, JsonBodyOverTheMessageLimitFailsNamingIt) {
  LowLimit low;
  // One byte over the limit, with a Content-Length saying so.
  expect_limit_cases({{"", [] { return json_response(200, reply_of_size(kTestLimit + 1)); }, kBodyTooLarge}});
}

// With no Content-Length and the connection held open, the transport must stop at the limit
// instead of waiting for close.
TEST_F(HttpTransport, JsonBodyWithoutALengthOverTheMessageLimitFailsNamingIt) {
  LowLimit low;
  expect_limit_cases(
      {{"", [] { return head(200, "application/json") + reply_of_size(kTestLimit + 1); }, kBodyTooLarge}});
}

TEST_F(HttpTransport, EventAtTheMessageLimitIsRead) {
  LowLimit low;
  expect_limit_cases({{"", [] {
                         return head(200, "text/event-stream") + kData +
                                reply_of_size(kTestLimit - kData.size()) + "\n\n";
                       },
                       ""}});
}

TEST_F(HttpTransport, EventOverTheMessageLimitFailsNamingIt) {
  LowLimit low;
  expect_limit_cases({{"", [] {
                         // With the extra byte the block is 1048577 bytes, one over the limit.
                         return head(200, "text/event-stream") + kData +
                                reply_of_size(kTestLimit - kData.size() + 1) + "\n\n";
                       },
                       kEventTooLarge}});
}

TEST_F(HttpTransport, EventThatNeverEndsFailsAtTheMessageLimit) {
  LowLimit low;
  // The event never gets its blank line, so only the limit stops the read: 5 plus 1048576 bytes is
  // one over.
  expect_limit_cases(
      {{"", [] { return head(200, "text/event-stream") + kData + std::string(kTestLimit, 'x'); },
        kEventTooLarge}});
}

// A session header sent in lower case on an event-stream head is still handed back with the reply.
TEST_F(HttpTransport, EventStreamKeepsTheSessionIdOfTheHead) {
  ScriptedServer server([](const Recorded&) {
    return reply_with(head(200, "text/event-stream", "mcp-session-id: from-stream\r\n") +
                          "data: " + reply_text(1, "s") + "\n\n",
                      true);
  });
  auto reply = http_rpc(server.url(), std::nullopt, "", request(1), 5000);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->session_id, "from-stream");
}

// Each case leaves the connection open and quiet; the 300 ms deadline covers the whole exchange,
// whether the head, the reply event or the rest of a body is missing.
TEST_F(HttpTransport, TimeOuts) {
  struct Case {
    const char* name;
    std::string sent;  // before the server goes quiet
  };
  const std::vector<Case> cases = {
      {"no response head", ""},
      {"head but no reply event", head(200, "text/event-stream") + ": waiting\n\n"},
      {"json body never completes", head(200, "application/json", "Content-Length: 50\r\n") + "{"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server([&](const Recorded&) { return reply_with(c.sent, true); });
    auto reply = http_rpc(server.url(), std::nullopt, "", request(1), 300);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "mcp_timeout: no HTTP reply within 300 ms");
  }
}

TEST_F(HttpTransport, ConnectionFailures) {
  // A port that was just free on loopback: nothing listens there.
  int port = 0;
  {
    ScriptedServer gone([](const Recorded&) { return Script{}; });
    // Reads the port after the fixed URL prefix; the server is destroyed at the end of the block,
    // so nothing listens there afterwards.
    port = std::stoi(gone.url().substr(std::string("http://127.0.0.1:").size()));
  }
  struct Case {
    const char* name;
    std::string url;
  };
  const std::vector<Case> cases = {
      {"nothing listening", "http://127.0.0.1:" + std::to_string(port) + "/mcp"},
      {"not http", "file:///etc/hostname"},
      {"not a url", "  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case fails with mcp_http_failed followed by some detail.
    auto reply = http_rpc(c.url, std::nullopt, "", request(1), 5000);
    ASSERT_FALSE(reply);
    EXPECT_THAT(reply.error(), StartsWith("mcp_http_failed:"));
    EXPECT_GT(reply.error().size(), std::string("mcp_http_failed:").size());
  }
}

TEST_F(HttpTransport, ConnectionClosedWithoutAResponseHead) {
  // An empty script closes the connection right after the request is read.
  ScriptedServer server([](const Recorded&) { return Script{}; });
  auto reply = http_rpc(server.url(), std::nullopt, "", request(1), 5000);
  ASSERT_FALSE(reply);
  EXPECT_THAT(reply.error(), StartsWith("mcp_http_failed:"));
  EXPECT_GT(reply.error().size(), std::string("mcp_http_failed:").size());
}

// Values containing CR or LF are refused before any connection is made, so the server records no
// request.
TEST_F(HttpTransport, RefusesHeaderValuesThatWouldSplitTheRequest) {
  ScriptedServer server([](const Recorded&) { return reply_with(json_response(200, "{}")); });
  auto bad_version =
      http_rpc(server.url(), std::nullopt, "2025-06-18\r\nx-evil: 1", request(1), 5000);
  ASSERT_FALSE(bad_version);
  EXPECT_EQ(bad_version.error(), "mcp_http_failed:invalid value for header mcp-protocol-version");
  auto bad_session = http_rpc(server.url(), std::string("a\nb"), "", request(1), 5000);
  ASSERT_FALSE(bad_session);
  EXPECT_EQ(bad_session.error(), "mcp_http_failed:invalid value for header mcp-session-id");
  EXPECT_TRUE(server.requests().empty());
}

// Eight threads each run five exchanges against one server; ids t*100+i, such as 302 for thread
// 3's third exchange, come back as the marker, so a reply handed to the wrong caller shows up as a
// mismatch.
TEST_F(HttpTransport, ConcurrentExchangesGetTheirOwnReplies) {
  ScriptedServer server([](const Recorded& req) {
    const json body = json::parse(req.body);
    const auto id = body["id"].get<std::int64_t>();
    return reply_with(head(200, "text/event-stream") + "data: " +
                      reply_text(id, std::to_string(id)) + "\n\n");
  });
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, and the main thread reads them after join, so no lock is
  // needed.
  std::vector<std::string> markers(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        const std::int64_t id = t * 100 + i;
        auto reply = http_rpc(server.url(), std::nullopt, "", request(id), 5000);
        if (!reply) {
          markers[static_cast<std::size_t>(t)] = reply.error();
          return;
        }
        if (reply->message["result"]["marker"] != std::to_string(id)) {
          markers[static_cast<std::size_t>(t)] = "wrong reply for " + std::to_string(id);
          return;
        }
      }
      markers[static_cast<std::size_t>(t)] = "ok";
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& m : markers) EXPECT_EQ(m, "ok");
}

TEST_F(HttpTransport, DeleteSessionSendsOneDeleteWithTheSessionHeader) {
  // Even with a failing 500 reply exactly one DELETE is expected; it carries the session header,
  // no version header and no body.
  ScriptedServer server([](const Recorded&) {
    return reply_with(head(500, "text/plain", "Content-Length: 4\r\n") + "nope");
  });
  http_delete_session(server.url(), "sess-9");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "DELETE");
  EXPECT_THAT(requests[0].head, StartsWith("DELETE /mcp HTTP/1.1\r\n"));
  EXPECT_THAT(requests[0].head, HasSubstr("\r\nmcp-session-id: sess-9"));
  EXPECT_EQ(requests[0].headers.count("mcp-protocol-version"), 0u);
  EXPECT_TRUE(requests[0].body.empty());
}

// Neither a non-HTTP URL nor a closed port makes the call throw; the test passes by reaching
// SUCCEED.
TEST_F(HttpTransport, DeleteSessionIgnoresFailures) {
  http_delete_session("file:///etc/hostname", "x");
  http_delete_session("http://127.0.0.1:1/mcp", "x");
  SUCCEED();
}

}  // namespace
}  // namespace veltrane::mcp
