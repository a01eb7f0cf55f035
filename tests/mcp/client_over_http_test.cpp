// Connecting, calling and disconnecting a tool server over HTTP: what the
// client keeps of the session, what it sends back, and the session DELETE.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include "fake_server.hpp"
#include "veltrane/common/spawn.hpp"
#include "veltrane/mcp/client.hpp"

namespace veltrane::mcp {
namespace {
using ::testing::StartsWith;

// The scripted HTTP server, running until the test ends.
class HttpFake {
 public:
  explicit HttpFake(std::vector<std::string> extra) : log_(testing::temp_path("http.log")) {
    process::SpawnOptions o;
    o.argv = {testing::python(), std::string(MCP_FIXTURES_DIR) + "/fake_http_server.py", "--log", log_};
    o.argv.insert(o.argv.end(), extra.begin(), extra.end());
    // The child gets its own process group, and its stderr is discarded so that it never mixes
    // into test output.
    o.group = process::Group::Own;
    o.stderr_mode = process::Output::Null;
    auto child = process::spawn(o);
    // A spawn failure throws from the constructor with the spawn error text, which fails the test
    // that built the fake.
    if (!child) throw std::runtime_error(child.error());
    child_ = std::move(*child);
    std::string line;
    char c;
    while (::read(child_.stdout_fd().get(), &c, 1) == 1 && c != '\n') line.push_back(c);
    url_ = "http://127.0.0.1:" + line.substr(line.find(' ') + 1) + "/mcp";
  }
  const std::string& url() const { return url_; }
  // Every request the server received, in order.
  std::vector<json> requests() const {
    std::vector<json> out;
    std::istringstream in(testing::read_text(log_));
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }

 private:
  std::string log_;
  std::string url_;
  process::Child child_;
};

// Builds an HTTP-style connect request. The command is filled in but is not needed for a
// successful HTTP connect. The client version, 9.9.9, shows up again in the initialize request's
// clientInfo.
ConnectRequest http_request(const std::string& id, const std::string& url, const std::string& transport = "http") {
  ConnectRequest r;
  r.server_id = id;
  r.transport = transport;
  r.url = url;
  r.command = "ignored-for-http";
  r.client_version = "9.9.9";
  return r;
}

class ClientOverHttp : public ::testing::Test {
 protected:
  // The client's registry is reached through free functions, so every test ends by shutting all
  // servers down. Without this, a registration would carry over into the next test.
  void TearDown() override { shutdown_all(); }
};

// A "streamable-http" request is listed as transport "http". The session id issued by the server
// is sent back with the protocol version on every later request and closed with a DELETE.
TEST_F(ClientOverHttp, SessionIsKeptSentBackAndDeletedOnDisconnect) {
  HttpFake server({"--session", "sess-42"});
  auto tools = mcp_connect(http_request("web", server.url(), "streamable-http"));
  ASSERT_TRUE(tools) << tools.error();
  // A tool without a description is reported with "" for it.
  EXPECT_EQ(dump_json(to_json(*tools)), R"([{"name":"remote","description":"","input_schema":{"type":"object"}}])");

  // An HTTP server has no child process, so its pid is null and its stderr tail is empty.
  const json status = mcp_status();
  EXPECT_EQ(dump_json(status),
            R"({"servers":[{"alive":true,"pid":null,"protocol":"2025-06-18","server_id":"web","server_info":)"
            R"({"name":"fake-http","version":"0.2"},"stderr_tail":[],"tools":["remote"],"transport":"http","url":")" +
                server.url() + R"("}]})");

  // The reply comes out of an event stream, after a progress notice.
  auto called = mcp_call_tool("web", "remote", json{{"q", "x"}});
  ASSERT_TRUE(called) << called.error();
  EXPECT_EQ(dump_json(*called), R"({"echo":{"q":"x"}})");

  mcp_disconnect("web");
  const auto requests = server.requests();
  // Initialize, the initialized notice, one listing, one call and the DELETE. The first request
  // carries neither session nor protocol, since the client has learnt neither yet.
  ASSERT_EQ(requests.size(), 5u);
  const struct {
    const char* method;
    const char* session;
    const char* protocol;
    const char* body;
  } expected[] = {
      {"POST", nullptr, nullptr,
       R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},"clientInfo":)"
       R"({"name":"veltrane-runtime","version":"9.9.9"},"protocolVersion":"2025-06-18"}})"},
      {"POST", "sess-42", "2025-06-18", R"({"jsonrpc":"2.0","method":"notifications/initialized"})"},
      {"POST", "sess-42", "2025-06-18", R"({"id":2,"jsonrpc":"2.0","method":"tools/list","params":{}})"},
      {"POST", "sess-42", "2025-06-18",
       R"({"id":3,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"q":"x"},"name":"remote"}})"},
      {"DELETE", "sess-42", nullptr, "null"},
  };
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(requests[i]["method"], expected[i].method);
    // A null in the table means the request carried no such value, which the log records as JSON
    // null.
    EXPECT_EQ(requests[i]["session"], expected[i].session ? json(expected[i].session) : json(nullptr));
    EXPECT_EQ(requests[i]["protocol"], expected[i].protocol ? json(expected[i].protocol) : json(nullptr));
    // The DELETE has no body, which the log records as null.
    EXPECT_EQ(dump_json(requests[i]["body"]), expected[i].body);
  }
}

// With "sse" and no session issued, only the four POSTs are sent and no DELETE. The second
// disconnect of the same id adds no request.
TEST_F(ClientOverHttp, WithoutASessionNothingIsDeleted) {
  HttpFake server({});
  ASSERT_TRUE(mcp_connect(http_request("plain", server.url(), "sse")));
  ASSERT_TRUE(mcp_call_tool("plain", "remote", nullptr));
  mcp_disconnect("plain");
  mcp_disconnect("plain");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  for (const auto& r : requests) {
    EXPECT_EQ(r["method"], "POST");
    EXPECT_TRUE(r["session"].is_null());
  }
}

// The listing error fails the connect, and the server is left unregistered. No DELETE is sent
// although session "s1" was issued.
TEST_F(ClientOverHttp, AFailedFirstListingUnregistersWithoutDelete) {
  HttpFake server({"--session", "s1", "--list-error"});
  auto out = mcp_connect(http_request("web", server.url()));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "mcp_rpc_error:-32601: Method not found");
  EXPECT_EQ(dump_json(mcp_status()), R"({"servers":[]})");
  for (const auto& r : server.requests()) EXPECT_EQ(r["method"], "POST");
}

// The fake is started and destroyed inside the block, only to learn a loopback URL whose port
// nobody serves afterwards.
TEST_F(ClientOverHttp, AnUnreachableServerFailsTheConnect) {
  // A loopback port that was just free: nobody listens there.
  std::string url;
  {
    HttpFake server({});
    url = server.url();
  }
  auto out = mcp_connect(http_request("down", url));
  ASSERT_FALSE(out);
  // Only the prefix is fixed, since the rest depends on the HTTP layer's error text.
  EXPECT_THAT(out.error(), StartsWith("mcp_http_failed:"));
  EXPECT_EQ(dump_json(mcp_status()), R"({"servers":[]})");
}

}  // namespace
}  // namespace veltrane::mcp
