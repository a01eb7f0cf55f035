// The tool-server commands against the real reference servers: the locked
// npm packages at the top of the repository, started through
// `npx --no-install` (offline, update notifier off, so no registry is asked),
// reached through the desktop program's command table.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <brisel/headless.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/command_table.hpp"
#include "process_groups.hpp"
#include "runtime_state.hpp"
#include "tool_servers.hpp"
#include "veltrane/common/json.hpp"
#include "veltrane/common/spawn.hpp"
#include "veltrane/mcp/client.hpp"
#include "veltrane/mcp/http_transport.hpp"
#include "veltrane/mcp/registry.hpp"

namespace veltrane::mcp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;

// The repository root, used as npm's `--prefix` so `npx` finds the locked packages, and as the
// base of the check for `node_modules/.bin` in SetUp.
const std::string kRoot = VELTRANE_SOURCE_DIR;

// ----- Calls through the command table -----

struct Outcome {
  // False by default, so the empty Outcome that `wait` returns on a time-out reads as a failed
  // call with a null payload.
  bool ok = false;
  brisel::json payload;
};

// Waits for the one answer of a call.
class Recorder {
 public:
  // Each responder captures its own copy of the shared pointer, so the state stays alive even if
  // the answer arrives after the Recorder is gone. A second answer would overwrite the first.
  brisel::Responder responder() {
    return brisel::Responder([s = shared_](bool ok, brisel::json payload) {
      std::lock_guard lock(s->mutex);
      s->outcome = Outcome{ok, std::move(payload)};
      s->cv.notify_all();
    });
  }
  // The predicate covers an answer that landed before the wait began, as well as spurious
  // wake-ups. After 90 s the wait gives up with a non-fatal failure rather than hanging the test.
  Outcome wait() const {
    std::unique_lock lock(shared_->mutex);
    if (!shared_->cv.wait_for(lock, 90s, [&] { return shared_->outcome.has_value(); })) {
      ADD_FAILURE() << "no answer";
      return {};
    }
    return *shared_->outcome;
  }

 private:
  // Kept on the heap and shared, so the responder closure and the Recorder see the same mutex,
  // condition variable and slot.
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<Outcome> outcome;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// ----- Process groups -----

// The processes of group `pgid` (zombies included).
std::vector<pid_t> group_members(pid_t pgid) {
  std::vector<pid_t> pids;
  // Keeps only the pids from the helper's entries, so callers can count or test for emptiness.
  for (const auto& m : veltrane::testing::group_members(pgid)) pids.push_back(m.pid);
  return pids;
}

// Waits (at most 10 s) until no process of group `pgid` is left.
bool group_gone(pid_t pgid) {
  // Polls every 20 ms. A last check after the deadline still reports a group that emptied during
  // the final sleep as gone.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (group_members(pgid).empty()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return group_members(pgid).empty();
}

// ----- The reference servers -----

brisel::json npx_args(std::initializer_list<std::string> rest) {
  // For example, `npx_args({"mcp-server-memory"})` gives `["--no-install", "--prefix", kRoot,
  // "mcp-server-memory"]`, so `npx` runs the package from the repository's `node_modules` and
  // never installs it.
  brisel::json args = brisel::json::array({"--no-install", "--prefix", kRoot});
  for (const std::string& a : rest) args.push_back(a);
  return args;
}

// The "everything" server serving Streamable HTTP on a loopback port that
// it picks itself (its own listener would take every interface: a preload
// binds it to 127.0.0.1 and reports the port).
class EverythingOverHttp {
 public:
  // Starts the server in a process group of its own with standard output discarded. It then reads
  // standard error for up to 30 s until the listening line carries the port. If the spawn fails,
  // the constructor returns early with no drain thread and port 0.
  EverythingOverHttp() {
    process::SpawnOptions options;
    options.argv = {"npx", "--no-install", "--prefix", kRoot, "mcp-server-everything",
                    "streamableHttp"};
    // PORT=0 lets the server choose a free port. The preload is loaded into the node process
    // through NODE_OPTIONS.
    options.env_set = {{"PORT", "0"}, {"NODE_OPTIONS", "--require " MCP_LOOPBACK_PRELOAD}};
    options.group = process::Group::Own;
    options.stdout_mode = process::Output::Null;
    options.stderr_mode = process::Output::Capture;
    auto child = process::spawn(options);
    if (!child) {
      ADD_FAILURE() << child.error();
      return;
    }
    child_ = std::move(*child);
    err_ = std::move(child_.stderr_fd());
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // The loop ends when a port is found, the deadline passes, or the pipe reports end of file or
    // an error.
    while (port_ == 0 && std::chrono::steady_clock::now() < deadline) {
      pollfd p{err_.get(), POLLIN, 0};
      // The 100 ms poll time-out keeps the deadline checked even while the server is silent. A
      // time-out or poll error just loops again.
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[512];
      const ssize_t n = ::read(err_.get(), buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<std::size_t>(n));
      const std::size_t at = seen.find("VELTRANE_LISTENING ");
      // Parsing waits for a newline after the marker, so the port digits are complete. For
      // "VELTRANE_LISTENING 43125\n", the marker is 19 characters long, so `substr(at + 19)`
      // starts at "43125\n" and `stoi` gives 43125.
      if (at != std::string::npos && seen.find('\n', at) != std::string::npos) {
        port_ = std::stoi(seen.substr(at + 19));
      }
    }
    // The failure is non-fatal, so the port stays 0 and the test goes on with that URL.
    if (port_ == 0) ADD_FAILURE() << "the everything server did not listen: " << seen;
    // Keep its standard error drained until it ends.
    drain_ = std::thread([fd = err_.get()] {
      char buf[512];
      while (::read(fd, buf, sizeof buf) > 0) {
      }
    });
  }
  // The child is killed and reaped before the join, so the drain thread's `read` sees end of file
  // and the join can return.
  ~EverythingOverHttp() {
    child_.kill_and_reap();
    if (drain_.joinable()) drain_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/mcp"; }

 private:
  process::Child child_;
  UniqueFd err_;
  int port_ = 0;
  std::thread drain_;
};

class ReferenceServers : public ::testing::Test {
 protected:
  // Runs once per suite. `setenv` changes this process's environment, which the spawned `npx`
  // processes inherit. A no_proxy of "*" sends no host through a proxy.
  static void SetUpTestSuite() {
    // The servers come from the lock file only; nothing is fetched.
    ::setenv("NO_UPDATE_NOTIFIER", "1", 1);
    ::setenv("npm_config_update_notifier", "false", 1);
    ::setenv("npm_config_offline", "true", 1);
    ::setenv("no_proxy", "*", 1);
    ::setenv("NO_PROXY", "*", 1);
  }

  // Each test gets a fresh runtime state registered with its own runtime's store. Scratch files go
  // under VELTRANE_TEST_TMP when it is set, otherwise under the system temporary directory.
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kRoot + "/node_modules/.bin/mcp-server-everything"))
        << "the reference servers are not installed: run scripts/setup (npm ci)";
    state_ = runtime::RuntimeState::create();
    runtime_->store().manage(state_);
    app_ = runtime_->handle();
    tmp_ = fs::path(std::getenv("VELTRANE_TEST_TMP") ? std::getenv("VELTRANE_TEST_TMP")
                                                     : fs::temp_directory_path().string());
  }

  // Ends any connections a test left open, so server processes do not carry over into the next
  // test.
  void TearDown() override { mcp::shutdown_all(); }

  // Dispatches through the same command table the program uses. A false return from
  // `invoke_handler` is recorded with the command name, then the call waits up to 90 s for the
  // responder's answer.
  Outcome call(const std::string& name, brisel::json args) {
    Recorder recorder;
    brisel::Invoke invoke;
    invoke.name = name;
    invoke.args = std::move(args);
    invoke.responder = recorder.responder();
    EXPECT_TRUE(runtime::invoke_handler(invoke, app_)) << name;
    return recorder.wait();
  }

  // The text of a tool result's first content item.
  static std::string first_text(const Outcome& outcome) {
    const brisel::json& content = outcome.payload.value("content", brisel::json::array());
    // Returns a marker text holding the whole payload instead of failing, so a mismatch shows what
    // actually came back.
    if (!content.is_array() || content.empty() || !content[0].contains("text")) {
      return "(no text in " + outcome.payload.dump() + ")";
    }
    return content[0]["text"].get<std::string>();
  }

  // Checks only the `ok` flag. The payload is returned either way, so callers can inspect
  // `isError` on tool errors.
  brisel::json call_tool(const std::string& server, const std::string& tool, brisel::json arguments,
                         bool expect_ok = true) {
    Outcome out = call("rt_mcp_call_tool", {{"serverId", server}, {"name", tool},
                                            {"arguments", std::move(arguments)}});
    EXPECT_EQ(out.ok, expect_ok) << tool << ": " << out.payload.dump();
    return out.payload;
  }

  // The status entry of one server, or null.
  brisel::json status_of(const std::string& server) {
    // Scans the status list for a matching server_id and returns null when there is none, which is
    // how the disconnect checks tell that an entry has gone.
    Outcome out = call("rt_mcp_status", brisel::json::object());
    EXPECT_TRUE(out.ok);
    for (const auto& entry : out.payload["servers"]) {
      if (entry["server_id"] == server) return entry;
    }
    return nullptr;
  }

  pid_t pid_of(const std::string& server) {
    const brisel::json entry = status_of(server);
    // Returns 0 when the server is missing or has no unsigned pid, and callers assert that the pid
    // is above 0.
    if (!entry.is_object() || !entry["pid"].is_number_unsigned()) return 0;
    return static_cast<pid_t>(entry["pid"].get<std::uint32_t>());
  }

  static std::vector<std::string> names_of(const brisel::json& tools) {
    std::vector<std::string> names;
    // A tool without a name contributes an empty string, so the list keeps one entry per tool.
    for (const auto& t : tools) names.push_back(t.value("name", ""));
    return names;
  }

  // Connect, list, call, an unknown tool, a long-running tool (also with
  // progress notices), disconnect: the same for both transports.
  void exercise_everything(const std::string& id, brisel::json connect_args) {
    // Padding the id with spaces checks trimming. Every later call uses the bare id and must still
    // find the server.
    connect_args["serverId"] = " " + id + " ";  // the id is trimmed
    Outcome connected = call("rt_mcp_connect", connect_args);
    ASSERT_TRUE(connected.ok) << connected.payload.dump();
    ASSERT_TRUE(connected.payload.is_array());
    const std::vector<std::string> names = names_of(connected.payload);
    EXPECT_THAT(names, Contains("echo"));
    EXPECT_THAT(names, Contains("get-sum"));
    EXPECT_THAT(names, Contains("trigger-long-running-operation"));
    // The expected key order is not alphabetical, so this checks the order in which the runtime
    // writes each tool's fields, with annotations allowed only as a fourth key.
    for (const auto& tool : connected.payload) {
      std::vector<std::string> keys;
      for (const auto& [key, value] : tool.items()) keys.push_back(key);
      ASSERT_GE(keys.size(), 3u) << tool.dump();
      EXPECT_EQ(keys[0], "name");
      EXPECT_EQ(keys[1], "description");
      EXPECT_EQ(keys[2], "input_schema");
      if (keys.size() > 3) {
        EXPECT_EQ(keys[3], "annotations");
      }
    }

    const brisel::json status = status_of(id);
    ASSERT_TRUE(status.is_object()) << "not in the status";
    EXPECT_EQ(status["alive"], true);
    // The same protocol version that the client's initialize parameters ask for.
    EXPECT_EQ(status["protocol"], "2025-06-18");
    EXPECT_EQ(status["server_info"]["name"], "mcp-servers/everything");
    // The status lists exactly as many tools as the connect reply.
    EXPECT_EQ(status["tools"].size(), names.size());

    Outcome listed = call("rt_mcp_list_tools", {{"serverId", id}});
    ASSERT_TRUE(listed.ok) << listed.payload.dump();
    // Listing again returns the same names in the same order as the connect reply.
    EXPECT_EQ(names_of(listed.payload), names);

    // Wrapped with `ok` true because `call_tool` has already checked the flag.
    EXPECT_EQ(first_text({true, call_tool(id, "echo", {{"message", "hello reference"}})}),
              "Echo: hello reference");
    EXPECT_EQ(first_text({true, call_tool(id, "get-sum", {{"a", 2}, {"b", 3}})}),
              "The sum of 2 and 3 is 5.");

    // The server answers an unknown tool with a tool error, not a protocol
    // error: the call succeeds and carries isError.
    const brisel::json unknown = call_tool(id, "no-such-tool", brisel::json::object());
    EXPECT_EQ(unknown["isError"], true);
    EXPECT_EQ(first_text({true, unknown}), "MCP error -32602: Tool no-such-tool not found");

    EXPECT_EQ(first_text({true, call_tool(id, "trigger-long-running-operation",
                                          {{"duration", 1}, {"steps", 4}})}),
              "Long running operation completed. Duration: 1 seconds, Steps: 4.");

    // With a progress token the server sends a progress notice per step
    // before the reply; the client skips them and returns the reply.
    auto with_progress = rpc_call(
        id, "tools/call",
        json{{"name", "trigger-long-running-operation"},
             {"arguments", {{"duration", 1}, {"steps", 3}}},
             {"_meta", {{"progressToken", "veltrane-progress"}}}},
        30000);
    ASSERT_TRUE(with_progress) << with_progress.error();
    EXPECT_EQ((*with_progress)["content"][0]["text"],
              "Long running operation completed. Duration: 1 seconds, Steps: 3.");

    // A disconnect answers with null and removes the status entry. A later call fails with the
    // trimmed id in the error text.
    Outcome gone = call("rt_mcp_disconnect", {{"serverId", id}});
    EXPECT_TRUE(gone.ok);
    EXPECT_TRUE(gone.payload.is_null());
    EXPECT_TRUE(status_of(id).is_null());
    Outcome after = call("rt_mcp_call_tool", {{"serverId", id}, {"name", "echo"},
                                              {"arguments", {{"message", "x"}}}});
    EXPECT_FALSE(after.ok);
    EXPECT_EQ(after.payload, "mcp_unknown_server:" + id);
  }

  // Each test instance builds its own headless runtime, so no command state is shared between
  // tests.
  std::shared_ptr<brisel::HeadlessRuntime> runtime_ = std::make_shared<brisel::HeadlessRuntime>();
  std::shared_ptr<runtime::RuntimeState> state_;
  brisel::AppHandle app_;
  fs::path tmp_;
};

// The stdio transport launches `npx` itself with the locked package and its "stdio" mode.
TEST_F(ReferenceServers, EverythingOverStdio) {
  exercise_everything("everything-stdio",
                      {{"transport", "stdio"},
                       {"command", "npx"},
                       {"args", npx_args({"mcp-server-everything", "stdio"})}});
}

TEST_F(ReferenceServers, EverythingOverStreamableHttp) {
  // The server object is destroyed when the test body ends, which kills and reaps the server
  // process.
  EverythingOverHttp server;
  ASSERT_NO_FATAL_FAILURE();
  exercise_everything("everything-http", {{"transport", "http"}, {"url", server.url()}});
}

TEST_F(ReferenceServers, HttpDisconnectEndsTheSession) {
  EverythingOverHttp server;
  ASSERT_NO_FATAL_FAILURE();
  // "streamable-http" is used here as the transport name, while the other HTTP test says "http";
  // both must connect.
  Outcome connected =
      call("rt_mcp_connect",
           {{"serverId", "session"}, {"transport", "streamable-http"}, {"url", server.url()}});
  ASSERT_TRUE(connected.ok) << connected.payload.dump();
  EXPECT_EQ(status_of("session")["url"], server.url());
  std::optional<std::string> session;
  {
    // Reads the session id straight from the registry under its mutex. The lock is released before
    // any further command runs.
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    session = reg.conns.at("session").session_id;
  }
  ASSERT_TRUE(session.has_value()) << "the server hands out a session id";

  // A raw JSON-RPC request with id 90. It is sent with the stored session id and protocol header
  // and a 10 s time-out, first while the session is live and then after the disconnect.
  const json list = {{"jsonrpc", "2.0"}, {"id", 90}, {"method", "tools/list"}, {"params", json::object()}};
  auto live = http_rpc(server.url(), session, "2025-06-18", list, 10000);
  ASSERT_TRUE(live) << live.error();
  EXPECT_TRUE(live->message.contains("result"));

  ASSERT_TRUE(call("rt_mcp_disconnect", {{"serverId", "session"}}).ok);
  // The DELETE ended the session on the server: the same session id is now
  // refused.
  auto ended = http_rpc(server.url(), session, "2025-06-18", list, 10000);
  ASSERT_FALSE(ended);
  // The HTTP status appears in the error prefix, followed by the server's own text.
  EXPECT_THAT(ended.error(), ::testing::StartsWith("mcp_http_400: "));
  EXPECT_THAT(ended.error(), HasSubstr("No valid session ID provided"));
}

TEST_F(ReferenceServers, FilesystemServerGetsItsArguments) {
  // `canonical` removes symlinks and relative parts, so the string compared with the server's
  // listing of allowed directories is a resolved path.
  const fs::path allowed = fs::canonical(tmp_) / "allowed";
  fs::create_directories(allowed);
  // The temporary stream closes at the end of the statement, so the file is written before the
  // server starts.
  std::ofstream(allowed / "hello.txt") << "hello from the test";
  Outcome connected = call("rt_mcp_connect",
                           {{"serverId", "files"},
                            {"transport", "stdio"},
                            {"command", "npx"},
                            {"args", npx_args({"mcp-server-filesystem", allowed.string()})}});
  ASSERT_TRUE(connected.ok) << connected.payload.dump();
  EXPECT_THAT(names_of(connected.payload), Contains("read_text_file"));

  EXPECT_THAT(first_text({true, call_tool("files", "list_allowed_directories",
                                          brisel::json::object())}),
              HasSubstr(allowed.string()));
  EXPECT_EQ(first_text({true, call_tool("files", "read_text_file",
                                        {{"path", (allowed / "hello.txt").string()}})}),
            "hello from the test");
  // Outside the directory it was given, the server refuses.
  const brisel::json outside =
      call_tool("files", "read_text_file", {{"path", "/etc/hostname"}});
  EXPECT_EQ(outside["isError"], true);
}

TEST_F(ReferenceServers, MemoryServerGetsItsEnvironment) {
  const fs::path store = tmp_ / "memory-store.jsonl";
  Outcome connected = call("rt_mcp_connect",
                           {{"serverId", "memory"},
                            {"transport", "stdio"},
                            {"command", "npx"},
                            {"args", npx_args({"mcp-server-memory"})},
                            {"env", {{"MEMORY_FILE_PATH", store.string()}}}});
  ASSERT_TRUE(connected.ok) << connected.payload.dump();
  EXPECT_THAT(names_of(connected.payload), Contains("create_entities"));
  // The result is ignored apart from the `ok` check inside `call_tool`.
  call_tool("memory", "create_entities",
            {{"entities", brisel::json::array({{{"name", "veltrane-probe"},
                                                {"entityType", "test"},
                                                {"observations", {"set through env"}}}})}});
  // The file is read only after the tool call has answered.
  std::ifstream in(store);
  ASSERT_TRUE(in.good()) << "the server did not write where MEMORY_FILE_PATH points";
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_THAT(text.str(), HasSubstr("veltrane-probe"));
}

TEST_F(ReferenceServers, DisconnectEndsTheWholeProcessGroupOfAnNpxServer) {
  Outcome connected = call("rt_mcp_connect",
                           {{"serverId", "npx-group"},
                            {"transport", "stdio"},
                            {"command", "npx"},
                            {"args", npx_args({"mcp-server-everything"})}});
  ASSERT_TRUE(connected.ok) << connected.payload.dump();
  // The reported pid is used as a process-group id, which holds because the server process leads
  // its own group.
  const pid_t pid = pid_of("npx-group");
  ASSERT_GT(pid, 0);
  // npx runs the server as a child of its own: more than one process.
  EXPECT_GE(group_members(pid).size(), 2u);

  ASSERT_TRUE(call("rt_mcp_disconnect", {{"serverId", "npx-group"}}).ok);
  // Waits up to 10 s for the group to empty; the message shows how many processes remained.
  EXPECT_TRUE(group_gone(pid)) << "left in the group: " << group_members(pid).size();
}

TEST_F(ReferenceServers, ProgramExitEndsEveryServerGroup) {
  std::vector<pid_t> pids;
  // Two servers, so the shutdown has to end more than one group.
  for (const char* id : {"exit-a", "exit-b"}) {
    Outcome connected = call("rt_mcp_connect", {{"serverId", id},
                                                {"transport", "stdio"},
                                                {"command", "npx"},
                                                {"args", npx_args({"mcp-server-everything"})}});
    ASSERT_TRUE(connected.ok) << connected.payload.dump();
    pids.push_back(pid_of(id));
    ASSERT_GT(pids.back(), 0);
  }
  // The program-exit path, distinct from `mcp::shutdown_all` in TearDown. Every group must end and
  // the status list must be emptied.
  runtime::shutdown_all();
  for (pid_t pid : pids) {
    EXPECT_TRUE(group_gone(pid)) << "group " << pid << " still has "
                                 << group_members(pid).size() << " processes";
  }
  Outcome status = call("rt_mcp_status", brisel::json::object());
  EXPECT_TRUE(status.payload["servers"].empty());
}

}  // namespace
}  // namespace veltrane::mcp
