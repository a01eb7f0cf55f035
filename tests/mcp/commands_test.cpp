// The tool-server commands through the desktop program's command table.
#include <gtest/gtest.h>

#include <brisel/headless.hpp>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "commands/command_table.hpp"
#include "fake_server.hpp"
#include "runtime_state.hpp"
#include "veltrane/mcp/client.hpp"

namespace veltrane::mcp {
namespace {
using namespace std::chrono_literals;

// What the responder gave: the resolve or reject flag and its JSON payload.
struct Outcome {
  bool ok = false;
  brisel::json payload;
};

// Sends one call through the dispatcher and waits for its one answer.
class Page {
 public:
  // Places a fresh RuntimeState in the runtime's store before taking the handle, so that the
  // command handlers find their state.
  Page() {
    runtime_->store().manage(runtime::RuntimeState::create());
    app_ = runtime_->handle();
  }

  // The shared block is owned through the responder's capture, so it outlives this call even if
  // the answer comes after the wait has given up. When asked, the caller is told whether the
  // answer had already arrived when the dispatcher returned.
  Outcome call(const std::string& name, const brisel::json& args, bool* answered_at_return = nullptr) {
    auto shared = std::make_shared<Shared>();
    brisel::Invoke invoke;
    invoke.name = name;
    invoke.args = args;
    invoke.responder = brisel::Responder([shared](bool ok, brisel::json payload) {
      std::lock_guard lock(shared->mutex);
      shared->outcome = Outcome{ok, std::move(payload)};
      shared->cv.notify_all();
    });
    EXPECT_TRUE(runtime::invoke_handler(invoke, app_)) << name;
    std::unique_lock lock(shared->mutex);
    // Read under the lock, so it cannot race with a responder running on another thread.
    if (answered_at_return) *answered_at_return = shared->outcome.has_value();
    if (!shared->cv.wait_for(lock, 60s, [&] { return shared->outcome.has_value(); })) {
      ADD_FAILURE() << "no answer to " << name;
      return {};
    }
    return *shared->outcome;
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<Outcome> outcome;
  };
  std::shared_ptr<brisel::HeadlessRuntime> runtime_ = std::make_shared<brisel::HeadlessRuntime>();
  brisel::AppHandle app_;
};

class Commands : public ::testing::Test {
 protected:
  // Each test ends with every server shut down. page_ is built anew for each test, since the
  // fixture is.
  void TearDown() override { shutdown_all(); }
  Page page_;
};

// The page's argument names are camelCase. " fake " is registered as "fake", and a null url is
// accepted for stdio.
TEST_F(Commands, ConnectListCallStatusDisconnect) {
  brisel::json args = {{"serverId", " fake "},
                       {"transport", "stdio"},
                       {"command", testing::python()},
                       {"args", testing::fake_args()},
                       {"env", {{"MCP_FAKE", "1"}}},
                       {"url", nullptr}};
  Outcome connected = page_.call("rt_mcp_connect", args);
  ASSERT_TRUE(connected.ok) << connected.payload.dump();
  EXPECT_EQ(connected.payload.dump(),
            R"([{"name":"echo","description":"Echoes its arguments","input_schema":{"properties":{"text":)"
            R"({"type":"string"}},"type":"object"}},{"name":"hold","description":"","input_schema":{"type":)"
            R"("object"},"annotations":{"readOnlyHint":true}}])");

  bool at_return = false;
  Outcome status = page_.call("rt_mcp_status", brisel::json::object(), &at_return);
  // The status call is answered before the dispatcher returns, while the others may be answered
  // later.
  EXPECT_TRUE(at_return) << "the status is answered before the dispatcher returns";
  ASSERT_TRUE(status.ok);
  ASSERT_EQ(status.payload["servers"].size(), 1u);
  brisel::json entry = status.payload["servers"][0];
  EXPECT_TRUE(entry["pid"].is_number_unsigned());
  entry.erase("pid");
  EXPECT_EQ(entry.dump(),
            R"({"alive":true,"protocol":"2025-06-18","server_id":"fake","server_info":{"name":"fake",)"
            R"("version":"0.1"},"stderr_tail":[],"tools":["echo","hold"],"transport":"stdio","url":null})");

  Outcome listed = page_.call("rt_mcp_list_tools", {{"serverId", "fake"}});
  ASSERT_TRUE(listed.ok) << listed.payload.dump();
  // A later listing gives exactly the tools returned by the connect.
  EXPECT_EQ(listed.payload, connected.payload);

  Outcome called =
      page_.call("rt_mcp_call_tool", {{"serverId", "fake"}, {"name", "echo"}, {"arguments", {{"z", 1}, {"a", 2}}}});
  ASSERT_TRUE(called.ok) << called.payload.dump();
  // The echo tool returns its arguments both as the text of one content item and as an object
  // under "value".
  EXPECT_EQ(called.payload.dump(),
            R"({"content":[{"text":"{\"a\": 2, \"z\": 1}","type":"text"}],"value":{"a":2,"z":1}})");
  Outcome null_args = page_.call("rt_mcp_call_tool", {{"serverId", "fake"}, {"name", "echo"}, {"arguments", nullptr}});
  ASSERT_TRUE(null_args.ok);
  EXPECT_EQ(null_args.payload["value"].dump(), "{}");

  Outcome failed = page_.call("rt_mcp_call_tool", {{"serverId", "fake"}, {"name", "nope"}, {"arguments", nullptr}});
  EXPECT_FALSE(failed.ok);
  // A rejected call's payload is the error text as a JSON string.
  EXPECT_EQ(failed.payload, "mcp_rpc_error:-32602: Unknown tool: nope");

  Outcome disconnected = page_.call("rt_mcp_disconnect", {{"serverId", "fake"}});
  ASSERT_TRUE(disconnected.ok);
  // Disconnect resolves with null.
  EXPECT_TRUE(disconnected.payload.is_null());
  EXPECT_EQ(page_.call("rt_mcp_status", brisel::json::object()).payload.dump(), R"({"servers":[]})");
}

// Each error reaches the page as a rejected JSON string. Disconnecting an unknown id still
// resolves with null. Null command, args and env count as absent. A missing "arguments" key is
// rejected by argument decoding, while "arguments": null above is accepted.
TEST_F(Commands, ErrorsReachThePageAsText) {
  const struct {
    const char* name;
    const char* args;
    bool ok;
    const char* payload;
  } rows[] = {
      {"rt_mcp_list_tools", R"({"serverId":"ghost"})", false, R"("mcp_unknown_server:ghost")"},
      {"rt_mcp_call_tool", R"({"serverId":"ghost","name":"x","arguments":{}})", false, R"("mcp_unknown_server:ghost")"},
      {"rt_mcp_disconnect", R"({"serverId":"ghost"})", true, "null"},
      {"rt_mcp_connect", R"({"serverId":"  ","transport":"stdio","command":"x"})", false,
       R"("mcp_bad_server_id: server_id must be non-empty")"},
      {"rt_mcp_connect", R"({"serverId":"h","transport":"http"})", false,
       R"("mcp_http_needs_url: transport 'http'/'sse' requires a url")"},
      {"rt_mcp_connect", R"({"serverId":"h","transport":"stdio","command":null,"args":null,"env":null})", false,
       R"("mcp_stdio_needs_command: transport 'stdio' requires a command")"},
      {"rt_mcp_connect", R"({"serverId":"h","transport":"stdio","env":{"A":1}})", false,
       R"("invalid args `env` for command `rt_mcp_connect`: invalid type: integer `1`, expected a string")"},
      {"rt_mcp_call_tool", R"({"serverId":"s","name":"n"})", false,
       R"("invalid args `arguments` for command `rt_mcp_call_tool`: command rt_mcp_call_tool missing required key )"
       R"(arguments")"},
      {"rt_mcp_status", R"({})", true, R"({"servers":[]})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args);
    // The arguments are parsed from text, so each row shows its exact JSON, null members included.
    const Outcome out = page_.call(row.name, brisel::json::parse(row.args));
    EXPECT_EQ(out.ok, row.ok);
    EXPECT_EQ(out.payload.dump(), row.payload);
  }
}

}  // namespace
}  // namespace veltrane::mcp
