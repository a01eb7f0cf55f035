// The admin routes over a real socket: state that changes with the calls,
// the reply shapes, the error statuses, and the scripted replies.
#include "standin/admin_api.hpp"

#include <gtest/gtest.h>

#include <string>

#include "standin/daemon.hpp"
#include "standin/raw_client.hpp"

namespace veltrane::standin {
namespace {

// Status and body split from one raw HTTP reply; both stay at 0 and empty when the reply has no
// blank line ending its head.
struct Reply {
  int status = 0;
  std::string body;
};

// Each test starts its own daemon and keeps it in `daemon_`, so every `call` within one test sees
// the state the earlier calls left.
class AdminTest : public ::testing::Test {
 protected:
  // Demo state starts the daemon with lanes `chat` and `embed` up and the built-in fleet `default`
  // active; without it there are no lanes and nothing runs. Each start gets a fresh socket
  // directory, so no two daemons share a socket path.
  void start(bool demo) {
    DaemonOptions options;
    options.control_socket = fresh_socket_dir() / "runtime.sock";
    options.demo_state = demo;
    auto daemon = StandinDaemon::start(std::move(options));
    ASSERT_TRUE(daemon) << daemon.error();
    daemon_ = std::move(*daemon);
  }
  // Sends one request over the daemon's Unix control socket and cuts the reply at its first blank
  // line. A reply without one is recorded as a test failure and returned as status 0.
  Reply call(const std::string& method, const std::string& target, const std::string& body = "") {
    const Exchange ex = exchange_unix(daemon_->control_socket(), admin_request(method, target, body));
    Reply out;
    const auto blank = ex.reply.find("\r\n\r\n");
    EXPECT_NE(blank, std::string::npos) << ex.reply;
    if (blank == std::string::npos) return out;
    // The status code sits right after the 9 bytes of "HTTP/1.1 ". For "HTTP/1.1 409 Conflict",
    // substr(9, 3) gives "409".
    out.status = std::stoi(ex.reply.substr(9, 3));
    // The body begins past the 4 bytes of "\r\n\r\n".
    out.body = ex.reply.substr(blank + 4);
    return out;
  }
  std::unique_ptr<StandinDaemon> daemon_;
};

// One walk through every route, in order; each row sees the state the rows
// before it left.
TEST_F(AdminTest, RoutesChangeTheStateAndAnswerInTheirShapes) {
  // No demo state, so the first status row expects an empty lane list and `running` false.
  start(false);
  // Rows run in order against one daemon, and the expected replies depend on it. The pids 41001,
  // 41002 and 41003 come from the start at `up`, the rewrite and the restart of `coder`, and the
  // log row shows the last of them. The metrics row expects `admin_requests` 49 because it is
  // itself the 49th request, so adding or removing any row above it changes that number.
  const struct {
    std::string method, target, body;
    int status;
    std::string reply;
  } rows[] = {
      {"GET", "/admin/status", "", 200,
       R"({"active_fleet":null,"backend":"standin","keys":{"configured":[]},"lanes":[],)"
       R"("models_dir":"/var/lib/veltrane/models","running":false,"standin":true})"},
      // Lanes: written while the daemon is down, they stay stopped.
      {"POST", "/admin/lanes", R"({"id":"coder","model":"qwen.gguf","port":11501})", 200,
       R"({"lane":{"id":"coder","last_error":null,"model":"qwen.gguf","pid":null,"port":11501,"state":"stopped"},"ok":true})"},
      {"POST", "/admin/lanes", R"({"id":"Bad"})", 400, R"({"error":"invalid lane id"})"},
      {"POST", "/admin/lanes", "[1]", 400, R"({"error":"bad_request: lane must be a JSON object"})"},
      {"POST", "/admin/lanes", R"({"id":"draft"})", 200,
       R"({"lane":{"id":"draft","last_error":null,"pid":null,"state":"stopped"},"ok":true})"},
      // Up: a lane with a model comes up with a pid, one without fails.
      {"POST", "/admin/up", "", 200, R"({"ok":true,"running":true})"},
      {"GET", "/admin/status", "", 200,
       R"({"active_fleet":null,"backend":"standin","keys":{"configured":[]},"lanes":[)"
       R"({"id":"coder","last_error":null,"model":"qwen.gguf","pid":41001,"port":11501,"state":"ready"},)"
       R"({"id":"draft","last_error":"lane draft has no model","pid":null,"state":"error"}],)"
       R"("models_dir":"/var/lib/veltrane/models","running":true,"standin":true})"},
      // Rewriting a running lane restarts it; a document cannot set its run state.
      {"POST", "/admin/lanes", R"({"id":"coder","model":"qwen.gguf","pid":1,"port":11501,"state":"ready"})", 200,
       R"({"lane":{"id":"coder","last_error":null,"model":"qwen.gguf","pid":41002,"port":11501,"state":"ready"},"ok":true})"},
      {"POST", "/admin/lanes/coder/stop", "", 200, R"({"id":"coder","ok":true,"state":"stopped"})"},
      {"POST", "/admin/lanes/coder/restart", "", 200, R"({"id":"coder","ok":true,"state":"ready"})"},
      {"POST", "/admin/lanes/coder/probe", "", 200, R"({"id":"coder","ok":true,"probe":{"ok":true,"state":"ready"}})"},
      {"POST", "/admin/lanes/coder/Start", "", 404, R"({"error":"unknown lane action: Start"})"},
      {"POST", "/admin/lanes/ghost/start", "", 404, R"({"error":"unknown lane: ghost"})"},
      // A successful reply may carry the lane's error.
      {"POST", "/admin/lanes/draft/disable", "", 200,
       R"({"error":"lane draft has no model","id":"draft","ok":true,"state":"stopped"})"},
      {"POST", "/admin/lanes/coder/color", R"({"color":"#ff0000"})", 200,
       R"({"color":"#ff0000","id":"coder","ok":true})"},
      {"POST", "/admin/lanes/colors", R"({"colors":{"coder":null,"draft":"#00ff00"}})", 200,
       R"({"colors":{"coder":null,"draft":"#00ff00"},"ok":true})"},
      {"POST", "/admin/lanes/colors", R"({"colors":{"nope":"#000000"}})", 404, R"({"error":"unknown lane: nope"})"},
      {"POST", "/admin/lanes/draft/rename", R"({"to":"coder"})", 409, R"({"error":"lane_exists: coder"})"},
      {"POST", "/admin/lanes/draft/rename", R"({"to":"sketch"})", 200, R"({"id":"sketch","ok":true})"},
      // Logs are plain text, the tail counted in lines; a renamed lane keeps its log.
      {"GET", "/admin/lanes/coder/log?tail=2", "", 200, "stopped\nstarted qwen.gguf (pid 41003)\n"},
      {"GET", "/admin/lanes/coder/log?tail=x", "", 400, R"({"error":"bad_request: tail must be a whole number"})"},
      {"GET", "/admin/lanes/sketch/log?tail=5", "", 200, "start failed: lane draft has no model\n"},
      // Fleets.
      {"POST", "/admin/fleets", R"({"id":"pair","lanes":["coder","sketch"]})", 200,
       R"({"fleet":{"builtin":false,"id":"pair","lanes":["coder","sketch"]},"ok":true})"},
      {"POST", "/admin/fleets", R"({"id":"my_fleet"})", 400, R"({"error":"invalid fleet id"})"},
      {"POST", "/admin/fleets/pair/activate", R"({"force":false})", 409,
       R"({"detail":"some lanes of the fleet have no model","error":"models_missing","missing":["sketch"]})"},
      {"POST", "/admin/fleets", R"({"id":"solo","lanes":["coder"],"name":"Solo"})", 200,
       R"({"fleet":{"builtin":false,"id":"solo","lanes":["coder"],"name":"Solo"},"ok":true})"},
      {"POST", "/admin/fleets/solo/activate", R"({"force":false})", 200,
       R"({"active":"solo","ok":true,"started":[],"stopped":[]})"},
      {"GET", "/admin/fleets", "", 200,
       R"({"active":"solo","fleets":[{"builtin":false,"id":"pair","lanes":["coder","sketch"]},)"
       R"({"builtin":false,"id":"solo","lanes":["coder"],"name":"Solo"}]})"},
      {"DELETE", "/admin/fleets/solo", "", 200, R"({"ok":true,"removed":"solo"})"},
      {"DELETE", "/admin/fleets/solo", "", 404, R"({"error":"unknown fleet: solo"})"},
      // Policy and setpoints: null until written; writes merge.
      {"GET", "/admin/app-policy", "", 200, R"({"app_policy":null})"},
      {"POST", "/admin/app-policy", R"({"chat":{"lane":"coder"}})", 200,
       R"({"app_policy":{"chat":{"lane":"coder"}},"ok":true})"},
      {"POST", "/admin/app-policy", R"({"vision":"off"})", 200,
       R"({"app_policy":{"chat":{"lane":"coder"},"vision":"off"},"ok":true})"},
      {"POST", "/admin/app-policy", "null", 400, R"({"error":"bad_request: app_policy must be a JSON object"})"},
      {"GET", "/admin/setpoints", "", 200, R"({"setpoints":null})"},
      {"POST", "/admin/setpoints", R"({"temperature":0.25})", 200, R"({"ok":true,"setpoints":{"temperature":0.25}})"},
      {"POST", "/admin/feedback", R"({"accepted":true})", 200, R"({"count":1,"ok":true})"},
      // Keys: listed without values; an empty value clears one.
      {"POST", "/admin/keys", R"({"provider":"openai ","value":"sk-secret-1"})", 200,
       R"({"configured":true,"ok":true,"provider":"openai"})"},
      {"GET", "/admin/keys", "", 200, R"({"keys":[{"configured":true,"provider":"openai"}]})"},
      {"POST", "/admin/keys/openai/probe", "", 200,
       R"j({"probe":{"detail":"key present (not checked with the provider)","ok":true,"status":200},"provider":"openai"})j"},
      {"POST", "/admin/keys/groq/probe", "", 200,
       R"({"probe":{"detail":"no key set","ok":false,"status":401},"provider":"groq"})"},
      {"POST", "/admin/keys", R"({"provider":"openai","value":""})", 200,
       R"({"configured":false,"ok":true,"provider":"openai"})"},
      {"POST", "/admin/keys", R"({"provider":"openai"})", 400,
       R"({"error":"bad_request: provider and value must be texts"})"},
      {"GET", "/admin/receipts?limit=1", "", 200, R"({"receipts":[],"total":0})"},
      {"GET", "/admin/receipts?limit=-1", "", 400, R"({"error":"bad_request: limit must be a whole number"})"},
      {"POST", "/admin/reload", "", 200, R"({"ok":true,"reloads":1})"},
      {"DELETE", "/admin/lanes/sketch", "", 200, R"({"ok":true,"removed":"sketch"})"},
      {"DELETE", "/admin/lanes/sketch", "", 404, R"({"error":"unknown lane: sketch"})"},
      {"GET", "/admin/metrics", "", 200,
       R"({"admin_requests":49,"feedback_total":1,"inflight":{},"lanes_ready":1,"lanes_total":1,)"
       R"("receipts_total":0,"running":true})"},
      {"POST", "/admin/down", "", 200, R"({"ok":true,"running":false})"},
      {"GET", "/admin/status", "", 200,
       R"({"active_fleet":null,"backend":"standin","keys":{"configured":[]},"lanes":[)"
       R"({"id":"coder","last_error":null,"model":"qwen.gguf","pid":null,"port":11501,"state":"stopped"}],)"
       R"("models_dir":"/var/lib/veltrane/models","running":false,"standin":true})"},
      {"GET", "/admin/nope", "", 404, R"({"error":"not_found: GET /admin/nope"})"},
      {"PUT", "/admin/status", "", 405, R"({"error":"method_not_allowed: PUT /admin/status"})"},
  };
  // Gathers every body so that one search at the end can show the key's value never appeared in
  // any reply.
  std::string every_reply;
  for (const auto& row : rows) {
    // The trace names the failing row by its method, target and body, because the rows themselves
    // carry no index.
    SCOPED_TRACE(row.method + " " + row.target + " " + row.body);
    const Reply reply = call(row.method, row.target, row.body);
    EXPECT_EQ(reply.status, row.status);
    EXPECT_EQ(reply.body, row.reply);
    every_reply += reply.body;
  }
  // The key's value went nowhere: not into a reply, not into the state.
  EXPECT_EQ(every_reply.find("sk-secret-1"), std::string::npos);
  // The secret must be absent from the status document the daemon holds, not only from what it
  // sent back.
  EXPECT_EQ(dump_json(daemon_->admin().status_document()).find("sk-secret-1"), std::string::npos);
  // Exactly one feedback document was stored, kept exactly as it was posted.
  ASSERT_EQ(daemon_->admin().feedback().size(), 1u);
  EXPECT_EQ(dump_json(daemon_->admin().feedback()[0]), R"({"accepted":true})");
}

// Switching to a fleet is refused with 409 while a lane outside that fleet has requests in flight.
// The refusal leaves that lane running, `force` stops it anyway, and a built-in fleet cannot be
// deleted.
TEST_F(AdminTest, FleetSwitchWaitsForBusyLanesUnlessForced) {
  start(true);  // lanes chat and embed up, built-in fleet "default" active
  ASSERT_EQ(call("POST", "/admin/fleets", R"({"id":"chat-only","lanes":["chat"]})").status, 200);
  // `embed` is outside `chat-only`, so two in-flight requests on it are enough to block the
  // switch. The count is set directly on the admin state rather than through a route.
  daemon_->admin().set_inflight("embed", 2);

  Reply busy = call("POST", "/admin/fleets/chat-only/activate", R"({"force":false})");
  EXPECT_EQ(busy.status, 409);
  EXPECT_EQ(busy.body,
            R"({"detail":"lanes outside the fleet are serving requests","error":"fleet_busy","inflight":{"embed":2}})");
  // The refused switch changed nothing: `embed` is still ready.
  EXPECT_EQ(daemon_->admin().lane("embed")->at("state"), "ready");

  // With `force`, the same switch goes through and reports `embed` among the stopped lanes.
  Reply forced = call("POST", "/admin/fleets/chat-only/activate", R"({"force":true})");
  EXPECT_EQ(forced.status, 200);
  EXPECT_EQ(forced.body, R"({"active":"chat-only","ok":true,"started":[],"stopped":["embed"]})");
  EXPECT_EQ(daemon_->admin().lane("embed")->at("state"), "stopped");

  // `default` is the built-in fleet of the demo state, so deleting it is refused with 409 rather
  // than 404.
  Reply builtin = call("DELETE", "/admin/fleets/default");
  EXPECT_EQ(builtin.status, 409);
  EXPECT_EQ(builtin.body, R"({"error":"fleet_builtin: default"})");
}

// Receipts are added straight to the admin state. The route lists them newest first and cuts the
// list at `limit`. A limit above the count, such as 200 against 3, returns all of them, and
// `total` counts every receipt whatever the limit.
TEST_F(AdminTest, ReceiptsComeNewestFirstUpToTheLimit) {
  start(false);
  for (int n = 1; n <= 3; ++n) daemon_->admin().add_receipt(json{{"n", n}});
  EXPECT_EQ(call("GET", "/admin/receipts?limit=2").body, R"({"receipts":[{"n":3},{"n":2}],"total":3})");
  EXPECT_EQ(call("GET", "/admin/receipts?limit=200").body, R"({"receipts":[{"n":3},{"n":2},{"n":1}],"total":3})");
}

// A scripted reply is sent in place of the route's own handler until the scripts are cleared, and
// the handler does not run meanwhile.
TEST_F(AdminTest, AScriptedReplyStandsInForTheRouteUntilCleared) {
  start(false);
  // The scripted 409 is built with `error_reply`, so its body has the same `{"error":...}` shape
  // as a real one.
  daemon_->script("POST", "/admin/up", error_reply(409, "lanes_locked"));
  Response raw;
  // A raw response is sent as written. `call` still reads "200" from its status line and "plain
  // text" after the blank line.
  raw.raw = "HTTP/1.1 200 OK\r\n\r\nplain text";
  daemon_->script("GET", "/admin/status", raw);

  Reply refused = call("POST", "/admin/up");
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body, R"({"error":"lanes_locked"})");
  // Scripts match on method and path only, so `?x=1` still gets the scripted status reply.
  EXPECT_EQ(call("GET", "/admin/status?x=1").body, "plain text");  // the query does not matter
  // The scripted `up` never ran, so the daemon is still not running.
  EXPECT_EQ(daemon_->admin().status_document().at("running"), false) << "a scripted reply changes nothing";

  daemon_->clear_scripts();
  // With the scripts gone, the real `up` handler answers and starts the daemon.
  EXPECT_EQ(call("POST", "/admin/up").body, R"({"ok":true,"running":true})");
  // Three requests were made, the two that got scripted replies and the real one. Every request is
  // counted, whatever answered it.
  EXPECT_EQ(daemon_->requests().size(), 3u);
}

}  // namespace
}  // namespace veltrane::standin
