// Connecting, listing, calling, status, disconnecting and shutting down
// child-process tool servers, against the scripted fake server.
#include "veltrane/mcp/client.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <future>

#include "fake_server.hpp"
#include "veltrane/mcp/registry.hpp"

namespace veltrane::mcp {
namespace client_test {
using namespace std::chrono_literals;
using testing::eventually;
using testing::fake_args;
using testing::python;

// Builds a stdio request that runs the Python fake with fake_args plus any extra options. Client
// version 9.9.9 appears in the logged initialize.
ConnectRequest fake_request(std::string id, std::vector<std::string> extra = {}) {
  ConnectRequest r;
  r.server_id = std::move(id);
  r.transport = "stdio";
  r.command = python();
  r.args = fake_args(std::move(extra));
  r.client_version = "9.9.9";
  return r;
}

// The status entry of `id`, or null.
json status_of(const std::string& id) {
  // Scans the servers array of a fresh status for a matching server_id. Null means the id is not
  // registered, which several tests check.
  const json status = mcp_status();
  for (const auto& entry : status["servers"]) {
    if (entry["server_id"] == id) return entry;
  }
  return nullptr;
}

// Assumes the id is registered with a numeric pid. The tests also use this pid as a process-group
// id.
std::uint32_t pid_of(const std::string& id) { return status_of(id)["pid"].get<std::uint32_t>(); }

// Turns a failure into the string "error: <text>", so that a mismatch in a single EXPECT_EQ prints
// the error instead of needing a separate check.
json value_of(const Result<json>& r) { return r ? (*r)["value"] : json("error: " + r.error()); }

class Client : public ::testing::Test {
 protected:
  void TearDown() override { shutdown_all(); }
};

// The id "  files \t" is registered as "files". A tool without a description gets "", and
// annotations appear only on the tool that declares them.
TEST_F(Client, ConnectListCallStatusAndDisconnect) {
  auto tools = mcp_connect(fake_request("  files \t"));
  ASSERT_TRUE(tools) << tools.error();
  EXPECT_EQ(dump_json(to_json(*tools)),
            R"([{"name":"echo","description":"Echoes its arguments","input_schema":{"properties":{"text":)"
            R"({"type":"string"}},"type":"object"}},{"name":"hold","description":"","input_schema":{"type":)"
            R"("object"},"annotations":{"readOnlyHint":true}}])");

  json status = status_of("files");
  ASSERT_FALSE(status.is_null()) << "registered under the trimmed id";
  const auto pid = pid_of("files");
  // The pid differs on every run, so it is removed before the whole entry is compared and is
  // checked on its own below.
  status.erase("pid");
  EXPECT_EQ(dump_json(status),
            R"({"alive":true,"protocol":"2025-06-18","server_id":"files","server_info":{"name":"fake",)"
            R"("version":"0.1"},"stderr_tail":[],"tools":["echo","hold"],"transport":"stdio","url":null})");
  EXPECT_GT(pid, 0u);

  EXPECT_EQ(value_of(mcp_call_tool("files", "echo", json{{"text", "hi"}})), (json{{"text", "hi"}}));
  // Null arguments reach the tool as an empty object.
  EXPECT_EQ(value_of(mcp_call_tool("files", "echo", nullptr)), json::object());  // null arguments: {}
  auto again = mcp_list_tools("files");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->size(), 2u);

  // Lookups do not trim the id. The space in the error comes from the id " files" itself, which is
  // appended right after the colon. Compare "mcp_unknown_server:files" below.
  auto untrimmed = mcp_call_tool(" files", "echo", nullptr);
  ASSERT_FALSE(untrimmed);
  EXPECT_EQ(untrimmed.error(), "mcp_unknown_server: files");

  mcp_disconnect("files");
  EXPECT_TRUE(status_of("files").is_null());
  auto gone = mcp_call_tool("files", "echo", nullptr);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "mcp_unknown_server:files");
  // Disconnecting an id that is not registered does nothing and reports nothing.
  mcp_disconnect("files");  // a second disconnect is fine
  mcp_disconnect("never-connected");
  // The server leads its own process group, so the group empties once the disconnect has ended it.
  // eventually polls for this because the end is not immediate.
  EXPECT_TRUE(eventually([&] { return testing::live_members_of_group(static_cast<pid_t>(pid)) == 0; }));
}

// Shows the exact line-delimited JSON-RPC exchange: ids 1 to 3, and a notification without an id
// between initialize and the listing.
TEST_F(Client, WhatGoesOverThePipeWhileConnecting) {
  const std::string log = testing::temp_path("connect.log");
  ASSERT_TRUE(mcp_connect(fake_request("logged", {"--log", log})));
  // The arguments are built b first, yet the log shows them as {"a":1,"b":2}.
  ASSERT_TRUE(mcp_call_tool("logged", "echo", json{{"b", 2}, {"a", 1}}));
  EXPECT_EQ(testing::read_text(log),
            R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},"clientInfo":)"
            R"({"name":"veltrane-runtime","version":"9.9.9"},"protocolVersion":"2025-06-18"}})"
            "\n"
            R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
            "\n"
            R"({"id":2,"jsonrpc":"2.0","method":"tools/list","params":{}})"
            "\n"
            R"({"id":3,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"a":1,"b":2},"name":"echo"}})"
            "\n");
}

// The transport is matched exactly, with no trimming and no case folding. The space in
// "mcp_unknown_transport: stdio" is the value's own leading space. A whitespace-only id, command
// or url counts as missing. "streamable-http" gets the http message.
TEST_F(Client, RefusedRequests) {
  const struct {
    const char* id;
    const char* transport;
    std::optional<std::string> command;
    std::optional<std::string> url;
    const char* error;
  } rows[] = {
      {" \t\n", "stdio", "x", std::nullopt, "mcp_bad_server_id: server_id must be non-empty"},
      {"a", "HTTP", std::nullopt, "http://127.0.0.1:9/", "mcp_unknown_transport:HTTP: use 'stdio' or 'http'"},
      {"a", " stdio", "x", std::nullopt, "mcp_unknown_transport: stdio: use 'stdio' or 'http'"},
      {"a", "stdio", std::nullopt, std::nullopt, "mcp_stdio_needs_command: transport 'stdio' requires a command"},
      {"a", "stdio", "  ", std::nullopt, "mcp_stdio_needs_command: transport 'stdio' requires a command"},
      {"a", "http", "x", std::nullopt, "mcp_http_needs_url: transport 'http'/'sse' requires a url"},
      {"a", "sse", std::nullopt, " ", "mcp_http_needs_url: transport 'http'/'sse' requires a url"},
      {"a", "streamable-http", std::nullopt, std::nullopt,
       "mcp_http_needs_url: transport 'http'/'sse' requires a url"},
      {"a", "stdio", "veltrane-no-such-server", std::nullopt,
       "mcp_spawn_failed:veltrane-no-such-server: No such file or directory (os error 2)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.error);
    ConnectRequest r;
    r.server_id = row.id;
    r.transport = row.transport;
    r.command = row.command;
    r.url = row.url;
    auto out = mcp_connect(r);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), row.error);
  }
  // None of the refused requests leaves a registration behind.
  EXPECT_EQ(dump_json(mcp_status()), R"({"servers":[]})");
}

// Connecting again under an id already in use replaces that server, and the old process group
// ends. A later request with a refused transport still removes the registered server, so the id
// ends up unregistered and the second group ends too.
TEST_F(Client, AReconnectEndsTheOldServerEvenWhenItsTransportIsRefused) {
  ASSERT_TRUE(mcp_connect(fake_request("r")));
  const auto old_pid = static_cast<pid_t>(pid_of("r"));
  ASSERT_TRUE(mcp_connect(fake_request("r")));
  const auto new_pid = static_cast<pid_t>(pid_of("r"));
  EXPECT_NE(new_pid, old_pid);
  EXPECT_TRUE(eventually([&] { return testing::live_members_of_group(old_pid) == 0; }));

  ConnectRequest bogus = fake_request("r");
  bogus.transport = "websocket";
  auto out = mcp_connect(bogus);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "mcp_unknown_transport:websocket: use 'stdio' or 'http'");
  EXPECT_TRUE(status_of("r").is_null());
  EXPECT_TRUE(eventually([&] { return testing::live_members_of_group(new_pid) == 0; }));
}

// The error for an early exit includes the child's stderr lines, joined with " | ". With 12 lines
// only the last eight (5 to 12) are kept, and with none the "; stderr:" part is left out. Every
// failure leaves the registry empty.
TEST_F(Client, FailedHandshakesAndListingsLeaveNothingBehind) {
  const struct {
    std::vector<std::string> options;
    const char* error;
  } rows[] = {
      {{"--stderr", "3", "--exit-before-init"},
       "mcp_server_exited: the MCP server closed its pipe before replying; stderr: stderr line 1 | "
       "stderr line 2 | stderr line 3"},
      {{"--stderr", "12", "--exit-before-init"},
       "mcp_server_exited: the MCP server closed its pipe before replying; stderr: stderr line 5 | "
       "stderr line 6 | stderr line 7 | stderr line 8 | stderr line 9 | stderr line 10 | stderr line 11 | "
       "stderr line 12"},
      {{"--exit-before-init"}, "mcp_server_exited: the MCP server closed its pipe before replying"},
      {{"--init-error"}, "mcp_rpc_error:-32000: init refused"},
      {{"--list-error"}, "mcp_rpc_error:-32601: Method not found"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.error);
    auto out = mcp_connect(fake_request("broken", row.options));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), row.error);
    EXPECT_EQ(dump_json(mcp_status()), R"({"servers":[]})");
  }
}

// With the "endless" option the listing stops after eight pages. Each page here adds one tool, so
// the count is 8 and the last tool is "page7". With three pages the count is 3 and the last tool
// is "page2".
TEST_F(Client, ListingStopsAfterEightPages) {
  const struct {
    const char* pages;
    std::size_t tools;
  } rows[] = {{"3", 3}, {"endless", 8}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.pages);
    auto tools = mcp_connect(fake_request("paged", {"--pages", row.pages}));
    ASSERT_TRUE(tools) << tools.error();
    ASSERT_EQ(tools->size(), row.tools);
    EXPECT_EQ(tools->back().name, "page" + std::to_string(row.tools - 1));
    EXPECT_EQ(status_of("paged")["tools"].size(), row.tools);
  }
}

// "two words" arrives as one argv element. The given env entries are added to the child's
// environment, and HOME is overridden.
TEST_F(Client, ArgumentsAndEnvironmentReachTheChild) {
  ConnectRequest r = fake_request("env", {"--flag", "two words"});
  r.env = std::map<std::string, std::string>{{"MCP_FAKE_TOKEN", "t0k"}, {"HOME", "/elsewhere"}};
  ASSERT_TRUE(mcp_connect(r));
  EXPECT_EQ(value_of(mcp_call_tool("env", "argv", nullptr)), json({"--flag", "two words"}));
  EXPECT_EQ(value_of(mcp_call_tool("env", "env", json{{"name", "MCP_FAKE_TOKEN"}})), "t0k");
  EXPECT_EQ(value_of(mcp_call_tool("env", "env", json{{"name", "HOME"}})), "/elsewhere");
  // The rest of the application's environment is inherited.
  EXPECT_EQ(value_of(mcp_call_tool("env", "env", json{{"name", "VELTRANE_TEST_TMP"}})),
            std::string(std::getenv("VELTRANE_TEST_TMP")));
}

// A protocolVersion that is not a string leaves the default "2025-06-18" in place. A missing
// serverInfo shows as null. A string version is kept as given, even an unknown one.
TEST_F(Client, InitializeResultsWithoutVersionOrInfo) {
  auto tools = mcp_connect(fake_request("old", {"--init-result", R"({"protocolVersion":5})"}));
  ASSERT_TRUE(tools) << tools.error();
  EXPECT_EQ(status_of("old")["protocol"], "2025-06-18");
  EXPECT_TRUE(status_of("old")["server_info"].is_null());
  ASSERT_TRUE(mcp_connect(fake_request("new", {"--init-result", R"({"protocolVersion":"2099-01-01"})"})));
  EXPECT_EQ(status_of("new")["protocol"], "2099-01-01");
}

// The last argument of rpc_call is the time-out in milliseconds. The "never" tool gets no reply
// within 100 ms.
TEST_F(Client, TimeOutsAndErrorsOfRequests) {
  ASSERT_TRUE(mcp_connect(fake_request("slow")));
  auto r = rpc_call("slow", "tools/call", json{{"name", "never"}, {"arguments", json::object()}}, 100);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "mcp_timeout: no reply to tools/call within 100 ms");
  auto unknown_method = rpc_call("slow", "resources/list", json::object(), 5000);
  ASSERT_FALSE(unknown_method);
  EXPECT_EQ(unknown_method.error(), "mcp_rpc_error:-32601: Method not found");
  // The connection stays usable.
  EXPECT_EQ(value_of(mcp_call_tool("slow", "echo", json{{"ok", true}})), (json{{"ok", true}}));
}

// The exit tool ends the child in the middle of a call. The call fails, but the server stays
// registered with alive false, its pid, and the stderr tail it left.
TEST_F(Client, ADeadChildShowsNotAliveAndStaysRegistered) {
  ASSERT_TRUE(mcp_connect(fake_request("dies", {"--stderr", "2"})));
  const auto pid = pid_of("dies");
  auto r = mcp_call_tool("dies", "exit", nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "mcp_server_exited: the MCP server closed its pipe before replying");
  // The child's exit and the reading of its last error lines are separate
  // events: wait for both.
  ASSERT_TRUE(eventually([&] {
    const json s = status_of("dies");
    return s["alive"] == false && s["stderr_tail"].size() == 2;
  }));
  const json status = status_of("dies");
  EXPECT_EQ(status["pid"], pid);
  EXPECT_EQ(dump_json(status["stderr_tail"]), R"(["stderr line 1","stderr line 2"])");
  // Only an explicit disconnect removes a dead server's entry.
  mcp_disconnect("dies");
  EXPECT_TRUE(status_of("dies").is_null());
}

// The waiting call runs on its own thread, so the test can kill the first server while the call is
// still pending.
TEST_F(Client, KillingOneOfTwoServersFailsItsWaitingCallPromptly) {
  const std::string log = testing::temp_path("two.log");
  ASSERT_TRUE(mcp_connect(fake_request("first", {"--log", log})));
  ASSERT_TRUE(mcp_connect(fake_request("second")));
  // The call's own time-out is long: had the second child inherited the
  // first one's output pipe, the call would end with that time-out instead.
  auto waiting = std::async(std::launch::async, [] {
    return rpc_call("first", "tools/call", json{{"name", "hold"}, {"arguments", json::object()}}, 60000);
  });
  // Waits until the log shows the hold request, so that the kill lands while the call is waiting
  // and not before it was sent.
  ASSERT_TRUE(eventually([&] { return testing::read_text(log).find("\"hold\"") != std::string::npos; }));
  ASSERT_EQ(::kill(static_cast<pid_t>(pid_of("first")), SIGKILL), 0);  // the server only, not its group
  auto r = waiting.get();
  ASSERT_FALSE(r);
  // The call ends with the exit error well before its 60 s time-out, and the second server keeps
  // answering.
  EXPECT_EQ(r.error(), "mcp_server_exited: the MCP server closed its pipe before replying");
  EXPECT_EQ(value_of(mcp_call_tool("second", "echo", json{{"still", "here"}})), (json{{"still", "here"}}));
}

// Runs twice, once ending the servers by disconnect and once by shutdown_all. The "--grandchild"
// option and the spawn tool each add a child, so the group has three live members, the server and
// two grandchildren.
TEST_F(Client, DisconnectAndShutdownKillTheWholeProcessGroup) {
  for (const bool at_exit : {false, true}) {
    SCOPED_TRACE(at_exit ? "shutdown_all" : "disconnect");
    ASSERT_TRUE(mcp_connect(fake_request("group", {"--grandchild"})));
    ASSERT_TRUE(mcp_connect(fake_request("other")));
    const auto pgid = static_cast<pid_t>(pid_of("group"));
    ASSERT_TRUE(mcp_call_tool("group", "spawn", nullptr));  // a second grandchild
    ASSERT_TRUE(eventually([&] { return testing::live_members_of_group(pgid) == 3; }));
    const auto other = static_cast<pid_t>(pid_of("other"));
    if (at_exit) {
      shutdown_all();
      EXPECT_EQ(dump_json(mcp_status()), R"({"servers":[]})");
      EXPECT_TRUE(eventually([&] { return testing::live_members_of_group(other) == 0; }));
    } else {
      mcp_disconnect("group");
      // Disconnecting one id leaves the other server registered.
      EXPECT_FALSE(status_of("other").is_null());
    }
    EXPECT_TRUE(eventually([&] { return testing::live_members_of_group(pgid) == 0; }))
        << testing::live_members_of_group(pgid) << " processes of the group left";
    // Clears everything at the end of each pass, so the second pass connects "group" and "other"
    // from scratch.
    shutdown_all();
  }
}

}  // namespace client_test
}  // namespace veltrane::mcp
