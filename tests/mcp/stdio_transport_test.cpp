// The pipe transport against the scripted fake server: framing, routing of
// replies and server requests, the standard-error tail, time-outs and the
// end of the child's output.
#include "veltrane/mcp/stdio_transport.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <future>
#include <mutex>
#include <thread>

#include "fake_server.hpp"
#include "veltrane/mcp/limits.hpp"

namespace veltrane::mcp {
namespace stdio_transport_test {
using namespace std::chrono_literals;
using testing::eventually;
using testing::fake_args;
using testing::python;

class Fake {
 public:
  explicit Fake(std::vector<std::string> extra = {}) {
    auto opened = open_pipe_connection(python(), fake_args(std::move(extra)), {});
    if (!opened) throw std::runtime_error(opened.error());
    conn_ = std::move(*opened);
  }
  Result<json> request(std::string_view method, json params, std::uint64_t timeout_ms = 20000) {
    return stdio_rpc(*conn_.pending, *conn_.input, *conn_.next_id, method, std::move(params), timeout_ms);
  }
  Result<json> tool(const std::string& name, json arguments = json::object(), std::uint64_t timeout_ms = 20000) {
    return request("tools/call", json{{"name", name}, {"arguments", std::move(arguments)}}, timeout_ms);
  }
  PipeConnection& conn() { return conn_; }

 private:
  PipeConnection conn_;
};

json value_of(const Result<json>& r) { return r ? (*r)["value"] : json("error: " + r.error()); }

TEST(StdioTransport, InitializeListAndCallDespiteBannersAndPadding) {
  const std::vector<std::vector<std::string>> variants = {{}, {"--banner", "3"}, {"--crlf"}};
  for (const auto& variant : variants) {
    SCOPED_TRACE(variant.empty() ? "plain" : variant[0]);
    Fake fake(variant);
    auto init = fake.request("initialize", json::object());
    ASSERT_TRUE(init) << init.error();
    EXPECT_EQ(dump_json((*init)["serverInfo"]), R"({"name":"fake","version":"0.1"})");
    ASSERT_TRUE(stdio_notify(*fake.conn().input, "notifications/initialized"));
    auto list = fake.request("tools/list", json::object());
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ((*list)["tools"].size(), 2u);
    EXPECT_EQ(dump_json(value_of(fake.tool("echo", json{{"text", "hé"}}))), R"({"text":"hé"})");
    EXPECT_EQ(fake.conn().pending->size(), 0u);
  }
}

TEST(StdioTransport, ServerRequestsAreAnswered) {
  const struct {
    const char* request;
    const char* answer;
  } rows[] = {
      {R"({"id":"p-1","method":"ping"})", R"({"id":"p-1","jsonrpc":"2.0","result":{}})"},
      {R"({"id":41,"method":"ping"})", R"({"id":41,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":7,"method":"sampling/createMessage"})",
       R"({"error":{"code":-32601,"message":"client does not support sampling/createMessage"},"id":7,)"
       R"("jsonrpc":"2.0"})"},
  };
  Fake fake;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.request);
    auto r = fake.tool("ask", json::parse(row.request));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(dump_json((*r)["answer"]), row.answer);
  }
}

TEST(StdioTransport, StrayLinesAndWrongRepliesAreDropped) {
  Fake fake;
  // A notification, a batch, replies for other ids, a message with an id and
  // neither result nor error, and a line that is not JSON, then the reply.
  EXPECT_EQ(value_of(fake.tool("noise")), "after noise");
  EXPECT_EQ(value_of(fake.tool("echo", json{{"n", 1}})), (json{{"n", 1}}));
}

TEST(StdioTransport, RepliesOutOfOrderReachTheirCallers) {
  const std::string log = testing::temp_path("order.log");
  Fake fake({"--log", log});
  auto held = std::async(std::launch::async, [&] { return fake.tool("hold"); });
  ASSERT_TRUE(eventually([&] { return testing::read_text(log).find("\"hold\"") != std::string::npos; }));
  auto released = fake.tool("release");  // answered first, then the held call
  auto first = held.get();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(released) << released.error();
  EXPECT_EQ(value_of(released), "released");
  EXPECT_EQ(dump_json(value_of(first)), R"({"held":1})");  // ids are consecutive: hold 1, release 2
  EXPECT_NE(testing::read_text(log).find(
                R"({"id":2,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{},"name":"release"}})"),
            std::string::npos);
}

TEST(StdioTransport, ExitWhileCallsWaitFailsThemAllAtOnce) {
  const std::string log = testing::temp_path("exit.log");
  Fake fake({"--log", log});
  std::vector<std::future<Result<json>>> waiting;
  for (int i = 0; i < 3; ++i) {
    // Long time-outs: a call that waited for its time-out would show in its text.
    waiting.push_back(std::async(std::launch::async, [&] { return fake.tool("hold", json::object(), 60000); }));
  }
  ASSERT_TRUE(eventually([&] {
    const std::string text = testing::read_text(log);
    std::size_t n = 0;
    for (auto pos = text.find("\"hold\""); pos != std::string::npos; pos = text.find("\"hold\"", pos + 1)) ++n;
    return n == 3;
  }));
  auto exiting = fake.tool("exit", json::object(), 60000);
  ASSERT_FALSE(exiting);
  EXPECT_EQ(exiting.error(), "mcp_server_exited: the MCP server closed its pipe before replying");
  for (auto& w : waiting) {
    auto r = w.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "mcp_server_exited: the MCP server closed its pipe before replying");
  }
  EXPECT_TRUE(fake.conn().pending->closed());
  // Later requests fail at once. Once the child is reaped, all its pipes are
  // closed and the write itself fails. (Between the end of its output and
  // its exit, a write can still reach its input; the request then fails with
  // mcp_server_exited right after the write.)
  {
    std::lock_guard lock(fake.conn().child->mutex);
    ASSERT_TRUE(fake.conn().child->child.wait());
  }
  auto later = fake.tool("echo");
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error(), "mcp_write_failed:Broken pipe (os error 32)");
  EXPECT_EQ(fake.conn().pending->size(), 0u);
}

// The line of a "big" reply with no padding.
std::string big_line(int id) {
  return std::string(R"({"jsonrpc":"2.0","id":)") + std::to_string(id) + R"(,"result":{"pad":"","value":"big"}})";
}

// A line past the message limit is dropped as a line that is not JSON is
// (here it is a reply to the waiting call), and the reading goes on: the
// next line answers the call.
// The limit lowered to 1 MiB, so the cases move little data (also under the
// sanitizers).
constexpr std::size_t kTestLimit = std::size_t{1} << 20;
struct LowLimit {
  LowLimit() { set_message_limit_for_tests(kTestLimit); }
  ~LowLimit() { set_message_limit_for_tests(kMaxMessageBytes); }
};

TEST(StdioTransport, ALineOverTheMessageLimitIsDroppedAndTheStreamGoesOn) {
  LowLimit low;
  Fake fake;
  const std::size_t over = kTestLimit - big_line(1).size() + 1;
  EXPECT_EQ(value_of(fake.tool("big", json{{"pad", over}, {"then", "after"}})), "after");
  EXPECT_EQ(value_of(fake.tool("echo", json{{"n", 2}})), (json{{"n", 2}}));
  EXPECT_EQ(fake.conn().pending->size(), 0u);
}

TEST(StdioTransport, ALineOfExactlyTheMessageLimitIsRead) {
  LowLimit low;
  Fake fake;
  const std::size_t at_limit = kTestLimit - big_line(1).size();
  EXPECT_EQ(value_of(fake.tool("big", json{{"pad", at_limit}, {"then", "after"}})), "big");
}

TEST(StdioTransport, TimeOutThenTheLateReplyIsDropped) {
  Fake fake;
  auto late = fake.tool("late", json{{"ms", 300}}, 50);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "mcp_timeout: no reply to tools/call within 50 ms");
  EXPECT_EQ(fake.conn().pending->size(), 0u);
  // The late reply arrives while this call waits, and is not taken for it.
  EXPECT_EQ(value_of(fake.tool("echo", json{{"after", true}})), (json{{"after", true}}));
}

TEST(StdioTransport, StderrTailKeepsTheNewestFiftyLines) {
  Fake fake({"--stderr", "120"});
  auto& tail = *fake.conn().stderr_tail;
  ASSERT_TRUE(eventually([&] {
    auto lines = tail.lines();
    return !lines.empty() && lines.back() == "stderr line 120";
  }));
  const auto lines = tail.lines();
  ASSERT_EQ(lines.size(), 50u);
  EXPECT_EQ(lines.front(), "stderr line 71");
  EXPECT_EQ(stderr_snapshot(tail),
            "stderr line 113 | stderr line 114 | stderr line 115 | stderr line 116 | stderr line 117 | "
            "stderr line 118 | stderr line 119 | stderr line 120");
}

TEST(StdioTransport, AChattyStderrNeverBlocksTheServer) {
  // About 4 MB on standard error before the server reads its first request:
  // far more than a pipe holds, so the server only answers if it is drained.
  Fake fake({"--stderr", "20000", "--stderr-width", "200"});
  auto init = fake.request("initialize", json::object());
  ASSERT_TRUE(init) << init.error();
  auto r = fake.tool("stderr", json{{"n", 50000}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(eventually([&] {
    auto lines = fake.conn().stderr_tail->lines();
    return !lines.empty() && lines.back() == "call line 50000";
  }));
}

TEST(StdioTransport, ErrorRepliesBecomeRpcErrorTexts) {
  Fake fake;
  auto r = fake.tool("error", json{{"code", -32000}, {"message", "tool blew up"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "mcp_rpc_error:-32000: tool blew up");
  auto unknown = fake.tool("no_such_tool");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "mcp_rpc_error:-32602: Unknown tool: no_such_tool");
}

TEST(StdioTransport, SpawnFailuresNameTheCommand) {
  const struct {
    const char* command;
    const char* error;
  } rows[] = {
      {"veltrane-no-such-server", "mcp_spawn_failed:veltrane-no-such-server: No such file or directory (os error 2)"},
      {"/nonexistent/server", "mcp_spawn_failed:/nonexistent/server: No such file or directory (os error 2)"},
      {"/dev/null", "mcp_spawn_failed:/dev/null: Permission denied (os error 13)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    auto r = open_pipe_connection(row.command, {}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), row.error);
  }
}

TEST(StdioTransport, KillTreeEndsTheGroupAndAGoneGroupIsFine) {
  Fake fake({"--grandchild"});
  const auto pid = static_cast<pid_t>(fake.conn().pid);
  ASSERT_TRUE(eventually([&] { return testing::live_members_of_group(pid) == 2; }));
  ASSERT_TRUE(kill_tree(fake.conn().pid));
  EXPECT_TRUE(eventually([&] { return testing::live_members_of_group(pid) == 0; }));
  {
    std::lock_guard lock(fake.conn().child->mutex);
    ASSERT_TRUE(fake.conn().child->child.wait());
  }
  EXPECT_TRUE(kill_tree(fake.conn().pid));  // nothing left: still success
  auto r = fake.tool("echo");
  ASSERT_FALSE(r);
}

}  // namespace stdio_transport_test
}  // namespace veltrane::mcp
