// The local runtime commands through the real command table, against a
// scripted control socket: the request each one writes, how its answer is
// shaped, the refusals that send nothing, and the start command's events.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "scripted_socket_server.hpp"
#include "table_call.hpp"

using veltrane::testing::CallOutcome;
using veltrane::testing::http_reply;
using veltrane::testing::make_socket_dir;
using veltrane::testing::ScriptedSocketServer;
using veltrane::testing::TableCaller;

namespace {

// The request text of the common transport; the transport's own test spells
// it out byte for byte.
std::string req(const std::string& method, const std::string& path, const std::string& body = "") {
  // Builds the exact bytes the common transport writes. These are the request line, the fixed Host
  // and Connection headers, and then content-type and content-length on every request, so a
  // bodiless one carries "content-length: 0". For example, req("POST", "/admin/app-policy",
  // "null") ends in "content-length: 4\r\n\r\nnull". The lane log rows spell out their request
  // instead, because that one goes without the last two headers.
  return method + " " + path + " HTTP/1.1\r\nHost: veltraned\r\nConnection: close\r\n" +
         "content-type: application/json\r\ncontent-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A daemon status document in snake_case: models_dir, one ready lane with pid 31, and a fleet
// field that the record below leaves out.
const std::string kStatusDoc =
    R"({"running":true,"backend":"cuda","models_dir":"/srv/models","lanes":[{"id":"coder","state":"ready","pid":31}],)"
    R"("fleet":"day"})";
// The record that the status-shaped commands build from kStatusDoc. models_dir becomes modelsDir,
// the single lane gives modelCount 1 and pid 31, and healthy is true here, where running is true
// and that lane is ready.
const std::string kStatusRecord =
    R"({"available":true,"running":true,"healthy":true,"port":11435,"pid":31,"backend":"cuda",)"
    R"("modelsDir":"/srv/models","binaryPath":null,"modelCount":1,"error":null})";
// Made of 26 letters, 10 digits, "_-" and "abc". It is one past the longest strict lane id, so
// upsert and colors refuse it, and the colors error names it.
const std::string k41 = "abcdefghijklmnopqrstuvwxyz0123456789_-abc";  // 41 bytes
// The longest strict lane id, which upsert accepts and sends unchanged.
const std::string k40 = "abcdefghijklmnopqrstuvwxyz0123456789_-ab";   // 40 bytes

// Each test gets its own socket directory and scripted server, so queued replies and recorded
// requests never carry over between tests.
class LocalRuntimeCommands : public ::testing::Test {
 protected:
  // The commands find the daemon through this process-wide variable. Because it is overwritten in
  // every SetUp, UnreachableDaemon's absent path never reaches a later test.
  void SetUp() override { ::setenv("VELTRANE_CONTROL_SOCKET", server_.path().c_str(), 1); }

  // Declared before server_ so it is initialised first, since the server's socket path is built
  // from it. Swapping the two members would make server_ read dir_ before it exists.
  std::string dir_ = make_socket_dir();
  ScriptedSocketServer server_{dir_ + "/runtime.sock"};
  // Shared by every row of a test. The start test makes its own caller per row to keep its event
  // lists apart.
  TableCaller caller_;
};

// Rows run in order against one server. start and stop post up or down and then read status,
// answering with the status record, while a failed down answers with the daemon's error field and
// reads nothing more. models_dir answers only the folder string. set_models_dir with a null or
// absent folder just reads status. daemon_status passes the reply on with keys sorted at every
// depth, answers null for an empty body and rejects a 503 with its error field.
TEST_F(LocalRuntimeCommands, EachCommandWritesItsRequestAndShapesItsAnswer) {
  // Policy and setpoint bodies are sent with sorted keys, and a null policy is sent as the text
  // "null". A 204 with no body answers null. keys_set sends the provider with its trailing space
  // as given and accepts an empty value, while keys_probe trims the provider into the path.
  // receipts_list sends limit 100 when the limit is absent or null and clamps it into 1 to 200, so
  // 0 becomes 1 and 5000 becomes 200.
  const struct {
    const char* name;
    std::string args;
    std::vector<std::string> replies;
    std::vector<std::string> requests;
    bool ok;
    std::string answer;  // compact JSON; a rejection as a JSON string
  } rows[] = {
      // status and lifecycle
      {"rt_local_runtime_status", "{}", {http_reply(200, kStatusDoc)}, {req("GET", "/admin/status")}, true,
       kStatusRecord},
      {"rt_local_runtime_start", R"({"port":11435,"modelsDir":"/x","binaryPath":null})",
       {http_reply(200, R"({"ok":true})"), http_reply(200, kStatusDoc)},
       {req("POST", "/admin/up"), req("GET", "/admin/status")}, true, kStatusRecord},
      {"rt_local_runtime_stop", "{}", {http_reply(200, "{}"), http_reply(200, kStatusDoc)},
       {req("POST", "/admin/down"), req("GET", "/admin/status")}, true, kStatusRecord},
      {"rt_local_runtime_stop", "{}", {http_reply(500, R"({"error":"down_failed"})")}, {req("POST", "/admin/down")},
       false, R"("down_failed")"},
      {"rt_local_runtime_models_dir", "{}", {http_reply(200, kStatusDoc)}, {req("GET", "/admin/status")}, true,
       R"("/srv/models")"},
      {"rt_local_runtime_set_models_dir", R"({"modelsDir":null})", {http_reply(200, kStatusDoc)},
       {req("GET", "/admin/status")}, true, kStatusRecord},
      {"rt_local_runtime_set_models_dir", "{}", {http_reply(200, kStatusDoc)}, {req("GET", "/admin/status")}, true,
       kStatusRecord},
      {"rt_daemon_status", "{}", {http_reply(200, R"({"running":true,"b":1,"a":{"z":1,"y":[2]}})")},
       {req("GET", "/admin/status")}, true, R"({"a":{"y":[2],"z":1},"b":1,"running":true})"},
      {"rt_daemon_status", "{}", {http_reply(200, "")}, {req("GET", "/admin/status")}, true, "null"},
      {"rt_daemon_status", "{}", {http_reply(503, R"({"error":"booting"})")}, {req("GET", "/admin/status")}, false,
       R"("booting")"},
      // policy, setpoints, keys, metrics, receipts, feedback
      {"rt_app_policy_get", "{}", {http_reply(200, R"({"app_policy":null})")}, {req("GET", "/admin/app-policy")},
       true, R"({"app_policy":null})"},
      {"rt_app_policy_set", R"({"policy":null})", {http_reply(200, "{}")},
       {req("POST", "/admin/app-policy", "null")}, true, "{}"},
      {"rt_app_policy_set", R"({"policy":{"zed":{"lane":"b"},"alpha":["x"]}})", {http_reply(200, "{}")},
       {req("POST", "/admin/app-policy", R"({"alpha":["x"],"zed":{"lane":"b"}})")}, true, "{}"},
      {"rt_setpoints_get", "{}", {http_reply(200, "")}, {req("GET", "/admin/setpoints")}, true, "null"},
      {"rt_setpoints_set", R"({"setpoints":{"b":2,"a":1.5}})", {http_reply(200, R"({"setpoints":{"a":1.5}})")},
       {req("POST", "/admin/setpoints", R"({"a":1.5,"b":2})")}, true, R"({"setpoints":{"a":1.5}})"},
      {"rt_admin_feedback", R"({"signal":{"ts":1,"source":"page","accepted":true}})", {http_reply(204, "")},
       {req("POST", "/admin/feedback", R"({"accepted":true,"source":"page","ts":1})")}, true, "null"},
      {"rt_admin_keys_list", "{}", {http_reply(200, R"({"keys":[{"provider":"openai"}]})")},
       {req("GET", "/admin/keys")}, true, R"({"keys":[{"provider":"openai"}]})"},
      {"rt_admin_keys_set", R"({"value":"sk-1","provider":"openai "})", {http_reply(200, R"({"ok":true})")},
       {req("POST", "/admin/keys", R"({"provider":"openai ","value":"sk-1"})")}, true, R"({"ok":true})"},
      {"rt_admin_keys_set", R"({"provider":"openai","value":""})", {http_reply(200, "{}")},
       {req("POST", "/admin/keys", R"({"provider":"openai","value":""})")}, true, "{}"},
      {"rt_admin_keys_probe", R"({"provider":"  open-ai2 "})", {http_reply(200, R"({"probe":{"ok":true}})")},
       {req("POST", "/admin/keys/open-ai2/probe")}, true, R"({"probe":{"ok":true}})"},
      {"rt_metrics_get", "{}", {http_reply(200, "[]")}, {req("GET", "/admin/metrics")}, true, "[]"},
      {"rt_receipts_list", "{}", {http_reply(200, "[]")}, {req("GET", "/admin/receipts?limit=100")}, true, "[]"},
      {"rt_receipts_list", R"({"limit":null})", {http_reply(200, "[]")}, {req("GET", "/admin/receipts?limit=100")},
       true, "[]"},
      {"rt_receipts_list", R"({"limit":0})", {http_reply(200, "[]")}, {req("GET", "/admin/receipts?limit=1")}, true,
       "[]"},
      {"rt_receipts_list", R"({"limit":200})", {http_reply(200, "[]")}, {req("GET", "/admin/receipts?limit=200")},
       true, "[]"},
      {"rt_receipts_list", R"({"limit":5000})", {http_reply(200, "[]")}, {req("GET", "/admin/receipts?limit=200")},
       true, "[]"},
      // lanes
      {"rt_lane_upsert", R"({"lane":{"port":9001,"id":"coder","model":"m.gguf"}})",
       {http_reply(200, R"({"id":"coder","error":"spawn failed"})")},
       {req("POST", "/admin/lanes", R"({"id":"coder","model":"m.gguf","port":9001})")}, true,
       R"({"error":"spawn failed","id":"coder"})"},
      {"rt_lane_upsert", R"({"lane":{"id":")" + k40 + R"("}})", {http_reply(200, "{}")},
       {req("POST", "/admin/lanes", R"({"id":")" + k40 + R"("})")}, true, "{}"},
      {"rt_lane_remove", R"({"id":"coder"})", {http_reply(200, "{}")}, {req("DELETE", "/admin/lanes/coder")}, true,
       "{}"},
      {"rt_lane_remove", R"({"id":"coder"})", {http_reply(404, R"({"error":"unknown lane"})")},
       {req("DELETE", "/admin/lanes/coder")}, false, R"("unknown lane")"},
      {"rt_lane_rename", R"({"id":"a-1","to":"b_2"})", {http_reply(200, "{}")},
       {req("POST", "/admin/lanes/a-1/rename", R"({"to":"b_2"})")}, true, "{}"},
      {"rt_lane_color", R"({"id":"a","color":"#ff8800"})", {http_reply(200, "{}")},
       {req("POST", "/admin/lanes/a/color", R"({"color":"#ff8800"})")}, true, "{}"},
      {"rt_lane_color", R"({"id":"a"})", {http_reply(200, "{}")},
       {req("POST", "/admin/lanes/a/color", R"({"color":null})")}, true, "{}"},
      {"rt_lane_colors", R"({"colors":{"b":null,"a":"#fff"}})", {http_reply(200, "{}")},
       {req("POST", "/admin/lanes/colors", R"({"colors":{"a":"#fff","b":null}})")}, true, "{}"},
      {"rt_lane_colors", R"({"colors":{}})", {http_reply(200, "{}")},
       {req("POST", "/admin/lanes/colors", R"({"colors":{}})")}, true, "{}"},
      {"rt_lane_action", R"({"id":"Lane.1","action":"start"})", {http_reply(200, R"({"state":"starting"})")},
       {req("POST", "/admin/lanes/Lane.1/start")}, true, R"({"state":"starting"})"},
      {"rt_lane_action", R"({"id":"x...","action":"restart"})", {http_reply(200, "{}")},
       {req("POST", "/admin/lanes/x.../restart")}, true, "{}"},
      // lane log: its own request, the body as text whatever the status
      {"rt_lane_log", R"({"id":"coder"})", {http_reply(200, "line 1\nline 2\n")},
       {"GET /admin/lanes/coder/log?tail=20000 HTTP/1.1\r\nHost: veltraned\r\nConnection: close\r\n\r\n"}, true,
       R"("line 1\nline 2\n")"},
      {"rt_lane_log", R"({"id":"Coder.v2","tail":0})", {http_reply(200, "x")},
       {"GET /admin/lanes/Coder.v2/log?tail=1 HTTP/1.1\r\nHost: veltraned\r\nConnection: close\r\n\r\n"}, true,
       R"("x")"},
      {"rt_lane_log", R"({"id":"coder","tail":1000000})", {http_reply(200, "")},
       {"GET /admin/lanes/coder/log?tail=200000 HTTP/1.1\r\nHost: veltraned\r\nConnection: close\r\n\r\n"}, true,
       R"("")"},
      {"rt_lane_log", R"({"id":"coder","tail":null})", {http_reply(404, R"( {"error":"no log"} )")},
       {"GET /admin/lanes/coder/log?tail=20000 HTTP/1.1\r\nHost: veltraned\r\nConnection: close\r\n\r\n"}, true,
       R"(" {\"error\":\"no log\"} ")"},
      {"rt_lane_log", R"({"id":"coder","tail":7})", {http_reply(200, "\r\n\r\nafter a blank line")},
       {"GET /admin/lanes/coder/log?tail=7 HTTP/1.1\r\nHost: veltraned\r\nConnection: close\r\n\r\n"}, true,
       R"("\r\n\r\nafter a blank line")"},
      {"rt_lane_log", R"({"id":"coder"})", {"HTTP/1.1 200 OK\r\n"},
       {"GET /admin/lanes/coder/log?tail=20000 HTTP/1.1\r\nHost: veltraned\r\nConnection: close\r\n\r\n"}, false,
       R"("veltraned_bad_response")"},
      // fleets
      {"rt_fleets_list", "{}", {http_reply(200, R"([{"id":"day"}])")}, {req("GET", "/admin/fleets")}, true,
       R"([{"id":"day"}])"},
      {"rt_fleet_save", R"({"fleet":{"name":"Night","id":"night","lanes":["a"]}})", {http_reply(200, "{}")},
       {req("POST", "/admin/fleets", R"({"id":"night","lanes":["a"],"name":"Night"})")}, true, "{}"},
      {"rt_fleet_delete", R"({"id":"night-2"})", {http_reply(200, "{}")}, {req("DELETE", "/admin/fleets/night-2")},
       true, "{}"},
      {"rt_fleet_delete", R"({"id":")" + std::string(200, 'f') + R"("})", {http_reply(200, "{}")},
       {req("DELETE", "/admin/fleets/" + std::string(200, 'f'))}, true, "{}"},
      // fleet activation: its own request, the status added, never rejected for a status
      {"rt_fleet_activate", R"({"id":"night"})", {http_reply(200, R"({"switching":true})")},
       {req("POST", "/admin/fleets/night/activate", R"({"force":false})")}, true,
       R"({"status":200,"switching":true})"},
      {"rt_fleet_activate", R"({"id":"night","force":true})",
       {http_reply(409, R"({"error":"fleet_busy","inflight":{"a":2},"status":"old"})")},
       {req("POST", "/admin/fleets/night/activate", R"({"force":true})")}, true,
       R"({"error":"fleet_busy","inflight":{"a":2},"status":409})"},
      {"rt_fleet_activate", R"({"id":"night","force":null})", {http_reply(200, "switching")},
       {req("POST", "/admin/fleets/night/activate", R"({"force":false})")}, true, "null"},
      {"rt_fleet_activate", R"({"id":"night"})", {"HTTP/1.1 OK\r\n\r\n{}"},
       {req("POST", "/admin/fleets/night/activate", R"({"force":false})")}, true, R"({"status":0})"},
      {"rt_fleet_activate", R"({"id":"night"})", {http_reply(500, "[1]")},
       {req("POST", "/admin/fleets/night/activate", R"({"force":false})")}, true, "[1]"},
      {"rt_fleet_activate", R"({"id":"night"})", {"HTTP/1.1 200 OK"},
       {req("POST", "/admin/fleets/night/activate", R"({"force":false})")}, false, R"("veltraned_bad_response")"},
  };
  // Each row queues its replies, calls through the real command table and checks only the requests
  // added since the row began, so traffic from earlier rows never shifts the comparison.
  for (const auto& row : rows) {
    // Several rows share a command name, so the arguments go into the trace too.
    SCOPED_TRACE(std::string(row.name) + " " + row.args);
    for (const auto& reply : row.replies) server_.reply(reply);
    // Counted before the call. The row's new requests are read from this offset in the full
    // recorded list.
    const std::size_t before = server_.connections();
    const CallOutcome o = caller_.call(row.name, row.args);
    // ok follows the HTTP status only for some commands. lane_upsert stays ok on a 200 whose body
    // carries an error, fleet_activate stays ok on 409 and 500, and lane_log stays ok on a 404. A
    // reply with no blank line after its headers fails as veltraned_bad_response.
    EXPECT_EQ(o.ok, row.ok);
    // Lane log bodies come back verbatim as a string, even one starting with a blank line, because
    // only the first blank line splits the headers from the body. fleet_activate adds the HTTP
    // status into an object body, replacing any status field the daemon sent. It leaves an array
    // unchanged, answers null for a body that is not JSON, and gives status 0 when the status line
    // has no number.
    EXPECT_EQ(o.text(), row.answer);
    const auto all = server_.requests();
    // ASSERT stops the test when the count is off, so later rows are never checked against
    // leftover queued replies or misaligned requests.
    ASSERT_EQ(all.size(), before + row.requests.size());
    // Compared byte for byte, which pins the defaults and clamps in paths. The lane_log tail is
    // 20000 when absent or null, 0 is raised to 1, and 1000000 is cut to 200000. fleet_activate
    // sends force false when it is absent or null. Action and log paths keep loose ids such as
    // "Lane.1", "x..." and "Coder.v2" as given.
    for (std::size_t i = 0; i < row.requests.size(); ++i) EXPECT_EQ(all[before + i], row.requests[i]);
  }
}

// Every row fails before any connection is made. upsert, remove, rename, color and colors take
// only 1 to 40 lowercase letters, digits, underscores and hyphens. action and log take looser ids
// but still refuse an empty id, ".", "..", a slash, a space, a percent sign, a question mark, CR
// LF and non-ASCII. The action is checked before the id and is case-sensitive, so an empty id with
// action "Start" reports the action.
TEST_F(LocalRuntimeCommands, RefusalsSendNothing) {
  // error is checked through o.error() as plain text, not as the JSON string that text() gives.
  const struct {
    const char* name;
    std::string args;
    std::string error;
  } rows[] = {
      // lane ids
      {"rt_lane_upsert", R"({"lane":{"id":")" + k41 + R"("}})", "invalid lane id: 1-40 chars of [a-z0-9_-]"},
      {"rt_lane_upsert", R"({"lane":{"id":"Coder"}})", "invalid lane id: 1-40 chars of [a-z0-9_-]"},
      {"rt_lane_upsert", R"({"lane":{"id":"a.b"}})", "invalid lane id: 1-40 chars of [a-z0-9_-]"},
      {"rt_lane_upsert", R"({"lane":{"id":5}})", "invalid lane id: 1-40 chars of [a-z0-9_-]"},
      {"rt_lane_upsert", R"({"lane":{"model":"m"}})", "invalid lane id: 1-40 chars of [a-z0-9_-]"},
      {"rt_lane_upsert", R"({"lane":"coder"})", "invalid lane id: 1-40 chars of [a-z0-9_-]"},
      {"rt_lane_upsert", R"({"lane":null})", "invalid lane id: 1-40 chars of [a-z0-9_-]"},
      {"rt_lane_remove", R"({"id":"Lane1"})", "invalid lane id"},
      {"rt_lane_remove", R"({"id":""})", "invalid lane id"},
      {"rt_lane_remove", R"({"id":"a/../b"})", "invalid lane id"},
      {"rt_lane_rename", R"({"id":"a","to":"B"})", "invalid lane id: 1-40 chars of [a-z0-9_-]"},
      {"rt_lane_rename", R"({"id":"a b","to":"b"})", "invalid lane id: 1-40 chars of [a-z0-9_-]"},
      {"rt_lane_color", R"({"id":"A","color":"#fff"})", "invalid lane id"},
      {"rt_lane_colors", R"({"colors":{"ok":null,")" + k41 + R"(":"#fff"}})", "invalid lane id: " + k41},
      {"rt_lane_colors", R"({"colors":{"b/x":"1","a B":"2","ok":null}})", "invalid lane id: a B"},
      {"rt_lane_action", R"({"id":"","action":"Start"})", "unknown lane action: Start"},
      {"rt_lane_action", R"({"id":"a","action":"kill"})", "unknown lane action: kill"},
      {"rt_lane_action", R"({"id":"a/b","action":"start"})", "invalid lane id"},
      {"rt_lane_action", R"({"id":"","action":"stop"})", "invalid lane id"},
      {"rt_lane_action", R"({"id":"a b","action":"stop"})", "invalid lane id"},
      {"rt_lane_action", R"({"id":"a%2F","action":"stop"})", "invalid lane id"},
      {"rt_lane_action", R"({"id":"a\r\nX: y","action":"stop"})", "invalid lane id"},
      // a loose lane id that is a path step of its own
      {"rt_lane_action", R"({"id":".","action":"stop"})", "invalid lane id"},
      {"rt_lane_action", R"({"id":"..","action":"probe"})", "invalid lane id"},
      {"rt_lane_log", R"({"id":".."})", "invalid lane id"},
      {"rt_lane_log", R"({"id":"."})", "invalid lane id"},
      {"rt_lane_log", R"({"id":"a?tail=1"})", "invalid lane id"},
      {"rt_lane_log", R"({"id":"lané"})", "invalid lane id"},
      // fleet ids
      {"rt_fleet_delete", R"({"id":"my_fleet"})", "invalid fleet id"},
      {"rt_fleet_delete", R"({"id":""})", "invalid fleet id"},
      {"rt_fleet_activate", R"({"id":"Night","force":true})", "invalid fleet id"},
      {"rt_fleet_activate", R"({"id":"n/../x"})", "invalid fleet id"},
      // providers
      {"rt_admin_keys_set", R"({"provider":"   ","value":"k"})", "provider required"},
      {"rt_admin_keys_set", R"({"provider":"","value":"k"})", "provider required"},
      {"rt_admin_keys_probe", R"({"provider":"OpenAI"})", "provider required"},
      {"rt_admin_keys_probe", R"({"provider":"open_ai"})", "provider required"},
      {"rt_admin_keys_probe", R"({"provider":"a/b"})", "provider required"},
      {"rt_admin_keys_probe", R"({"provider":"  "})", "provider required"},
      {"rt_admin_keys_probe", R"({"provider":"ö"})", "provider required"},
      // the models folder belongs to the daemon
      {"rt_local_runtime_set_models_dir", R"({"modelsDir":""})",
       "models_dir_managed_by_daemon: edit /etc/veltrane/config.toml and restart veltraned"},
      {"rt_local_runtime_set_models_dir", R"({"modelsDir":"/home/me/models"})",
       "models_dir_managed_by_daemon: edit /etc/veltrane/config.toml and restart veltraned"},
      // argument decoding comes first
      {"rt_lane_upsert", "{}", "invalid args `lane` for command `rt_lane_upsert`: command rt_lane_upsert missing "
                               "required key lane"},
      {"rt_lane_remove", "{}", "invalid args `id` for command `rt_lane_remove`: command rt_lane_remove missing "
                               "required key id"},
      {"rt_lane_rename", R"({"id":"a"})", "invalid args `to` for command `rt_lane_rename`: command rt_lane_rename "
                                          "missing required key to"},
      {"rt_lane_color", R"({"id":"a","color":1})",
       "invalid args `color` for command `rt_lane_color`: invalid type: integer `1`, expected a string"},
      {"rt_lane_colors", "{}", "invalid args `colors` for command `rt_lane_colors`: command rt_lane_colors missing "
                               "required key colors"},
      {"rt_lane_action", R"({"action":"start"})", "invalid args `id` for command `rt_lane_action`: command "
                                                  "rt_lane_action missing required key id"},
      {"rt_lane_log", R"({"id":"a","tail":-1})",
       "invalid args `tail` for command `rt_lane_log`: invalid value: integer `-1`, expected u64"},
      {"rt_fleet_save", "{}", "invalid args `fleet` for command `rt_fleet_save`: command rt_fleet_save missing "
                              "required key fleet"},
      {"rt_fleet_delete", R"({"id":5})",
       "invalid args `id` for command `rt_fleet_delete`: invalid type: integer `5`, expected a string"},
      {"rt_fleet_activate", R"({"id":"f","force":"yes"})",
       "invalid args `force` for command `rt_fleet_activate`: invalid type: string \"yes\", expected a boolean"},
      {"rt_app_policy_set", "{}", "invalid args `policy` for command `rt_app_policy_set`: command rt_app_policy_set "
                                  "missing required key policy"},
      {"rt_setpoints_set", "{}", "invalid args `setpoints` for command `rt_setpoints_set`: command rt_setpoints_set "
                                 "missing required key setpoints"},
      {"rt_admin_feedback", "{}", "invalid args `signal` for command `rt_admin_feedback`: command rt_admin_feedback "
                                  "missing required key signal"},
      {"rt_admin_keys_set", R"({"provider":"openai"})",
       "invalid args `value` for command `rt_admin_keys_set`: command rt_admin_keys_set missing required key value"},
      {"rt_admin_keys_probe", R"({"provider":3})",
       "invalid args `provider` for command `rt_admin_keys_probe`: invalid type: integer `3`, expected a string"},
      {"rt_receipts_list", R"({"limit":"5"})",
       "invalid args `limit` for command `rt_receipts_list`: invalid type: string \"5\", expected u32"},
      {"rt_local_runtime_set_models_dir", R"({"modelsDir":3})",
       "invalid args `modelsDir` for command `rt_local_runtime_set_models_dir`: invalid type: integer `3`, expected "
       "a string"},
  };
  // No replies are queued in this loop; the connection count after it is the check that nothing
  // was sent.
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " " + row.args);
    // lane_colors names the first bad id in sorted key order: "a B" sorts before "b/x", so "a B"
    // is named. Fleet ids take lowercase letters, digits and hyphens, so "my_fleet" is refused for
    // its underscore. Providers must be non-empty after trimming, and probe also refuses
    // uppercase, underscores, slashes and non-ASCII.
    const CallOutcome o = caller_.call(row.name, row.args);
    EXPECT_FALSE(o.ok);
    // Decoding errors name the argument key and the command, then the decoder's message, such as
    // "expected u64" for a tail of -1. The models folder refusal applies to any string, even an
    // empty one.
    EXPECT_EQ(o.error(), row.error);
  }
  // The count is taken once across all rows, so a single stray connection anywhere fails the test.
  EXPECT_EQ(server_.connections(), 0u);
}

// start sends one progress event with a message before asking for up, then one after reading
// status: state ready when lanes run, waiting otherwise.
TEST_F(LocalRuntimeCommands, StartEmitsWaitingThenItsOutcome) {
  // Each expected event is its name followed by its payload with sorted keys, in the order they
  // were emitted.
  const struct {
    const char* name;
    std::vector<std::string> replies;
    bool ok;
    std::string answer;
    std::vector<std::string> events;
  } rows[] = {
      {"lanes running",
       {http_reply(200, "{}"), http_reply(200, kStatusDoc)},
       true,
       kStatusRecord,
       {R"(local-runtime-start-progress {"message":"asking veltraned to bring lanes up","state":"waiting"})",
        R"(local-runtime-start-progress {"state":"ready"})"}},
      {"lanes not running yet",
       {http_reply(202, ""), http_reply(200, R"({"running":false,"lanes":[{"state":"starting"}]})")},
       true,
       R"({"available":true,"running":false,"healthy":false,"port":11435,"pid":null,"backend":"cuda",)"
       R"("modelsDir":"/var/lib/veltrane/models","binaryPath":null,"modelCount":1,"error":null})",
       {R"(local-runtime-start-progress {"message":"asking veltraned to bring lanes up","state":"waiting"})",
        R"(local-runtime-start-progress {"state":"waiting"})"}},
      {"up refused",
       {http_reply(409, R"({"error":"lanes_busy"})")},
       false,
       R"("lanes_busy")",
       {R"(local-runtime-start-progress {"message":"asking veltraned to bring lanes up","state":"waiting"})"}},
      {"status fails after up",
       {http_reply(200, "{}"), "HTTP/1.1 200 OK\r\n"},
       true,
       R"({"available":false,"running":false,"healthy":false,"port":11435,"pid":null,"backend":"cuda",)"
       R"("modelsDir":"","binaryPath":null,"modelCount":0,"error":"veltraned_bad_response"})",
       {R"(local-runtime-start-progress {"message":"asking veltraned to bring lanes up","state":"waiting"})",
        R"(local-runtime-start-progress {"state":"waiting"})"}},
  };
  // When up is refused, only the first event is sent and the call fails with the daemon's error.
  // When the status read after up fails, the call still succeeds with an unavailable record
  // carrying that error, and the second event stays waiting. A status document without models_dir
  // gives /var/lib/veltrane/models, and one whose lane has no pid gives pid null.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Events land on the caller that made the call, so a fresh caller per row keeps one row's
    // events out of the next comparison.
    TableCaller caller;  // its own event record
    for (const auto& reply : row.replies) server_.reply(reply);
    const CallOutcome o = caller.call("rt_local_runtime_start");
    EXPECT_EQ(o.ok, row.ok);
    EXPECT_EQ(o.text(), row.answer);
    // Exact list equality, so an extra event, a missing event or a change of order all fail.
    EXPECT_EQ(caller.events(), row.events);
  }
}

// The socket path names a file that does not exist, so every connection attempt fails before
// reaching any server.
TEST_F(LocalRuntimeCommands, UnreachableDaemon) {
  ::setenv("VELTRANE_CONTROL_SOCKET", (dir_ + "/absent.sock").c_str(), 1);
  // The error carries the hint to start the service plus the OS text for the missing socket file.
  const std::string unreachable =
      "veltraned_unreachable: sudo systemctl start veltraned (No such file or directory (os error 2))";

  // status is not rejected when the daemon can't be reached. It answers an unavailable record with
  // empty or default fields and the error text.
  const CallOutcome status = caller_.call("rt_local_runtime_status");
  EXPECT_TRUE(status.ok);
  EXPECT_EQ(status.text(), R"({"available":false,"running":false,"healthy":false,"port":11435,"pid":null,)"
                           R"("backend":"cuda","modelsDir":"","binaryPath":null,"modelCount":0,"error":")" +
                               unreachable + R"("})");

  // Likewise, models_dir answers an empty folder string rather than failing.
  const CallOutcome models_dir = caller_.call("rt_local_runtime_models_dir");
  EXPECT_TRUE(models_dir.ok);
  EXPECT_EQ(models_dir.text(), R"("")");

  // Every other command that must reach the daemon rejects with the same unreachable text, start
  // included.
  const char* rejecting[][2] = {
      {"rt_daemon_status", "{}"},         {"rt_local_runtime_stop", "{}"},  {"rt_fleets_list", "{}"},
      {"rt_lane_log", R"({"id":"a"})"},   {"rt_fleet_activate", R"({"id":"f"})"},
      {"rt_admin_keys_list", "{}"},       {"rt_local_runtime_start", "{}"},
  };
  for (const auto& [name, args] : rejecting) {
    SCOPED_TRACE(name);
    const CallOutcome o = caller_.call(name, args);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error(), unreachable);
  }
  // The scripted server at the real path saw nothing, since every call went to the absent path.
  EXPECT_EQ(server_.connections(), 0u);
}

// A reply nested deeper than any document the daemon writes (10,000 arrays
// inside one another) is read as text that is not JSON, by every command
// that passes a reply on: the same answer as for a plain-text body, and the
// program goes on. Copying such a value recursed once per level on a worker
// thread's stack.
TEST_F(LocalRuntimeCommands, DeeplyNestedRepliesReadAsTextThatIsNotJson) {
  // 10000 opening brackets followed by 10000 closing ones: a well-formed but very deep array.
  const std::string deep_array = std::string(10000, '[') + std::string(10000, ']');
  std::string deep_object;
  // Wraps the value 1 in 10000 objects, each with the single key "a".
  for (int i = 0; i < 10000; ++i) deep_object += R"({"a":)";
  deep_object += "1" + std::string(10000, '}');
  // The deep array sits under lanes, a field the status record reads, inside an otherwise ordinary
  // status document with an error field.
  const std::string deep_inside = R"({"running":true,"error":"x","lanes":)" + deep_array + "}";

  // Every command in the table, with arguments that pass validation, so each one reaches the
  // daemon.
  const struct {
    const char* name;
    const char* args;
  } commands[] = {
      {"rt_daemon_status", "{}"},
      {"rt_local_runtime_status", "{}"},
      {"rt_local_runtime_models_dir", "{}"},
      {"rt_local_runtime_start", R"({"port":11435,"modelsDir":"/x","binaryPath":null})"},
      {"rt_local_runtime_stop", "{}"},
      {"rt_app_policy_get", "{}"},
      {"rt_app_policy_set", R"({"policy":{"a":1}})"},
      {"rt_setpoints_get", "{}"},
      {"rt_setpoints_set", R"({"setpoints":{"a":1}})"},
      {"rt_admin_feedback", R"({"signal":{"ts":1}})"},
      {"rt_admin_keys_list", "{}"},
      {"rt_admin_keys_set", R"({"provider":"openai","value":"k"})"},
      {"rt_admin_keys_probe", R"({"provider":"openai"})"},
      {"rt_metrics_get", "{}"},
      {"rt_receipts_list", "{}"},
      {"rt_lane_upsert", R"({"lane":{"id":"coder"}})"},
      {"rt_lane_remove", R"({"id":"coder"})"},
      {"rt_lane_rename", R"({"id":"a","to":"b"})"},
      {"rt_lane_color", R"({"id":"a","color":"#fff"})"},
      {"rt_lane_colors", R"({"colors":{"a":null}})"},
      {"rt_lane_action", R"({"id":"a","action":"start"})"},
      {"rt_lane_log", R"({"id":"a"})"},
      {"rt_fleets_list", "{}"},
      {"rt_fleet_save", R"({"fleet":{"id":"night"}})"},
      {"rt_fleet_delete", R"({"id":"night"})"},
      {"rt_fleet_activate", R"({"id":"night"})"},
  };
  // Both a success and an error status are tried, so the paths that read an error field also meet
  // the deep body.
  for (const int status : {200, 500}) {
    for (const std::string& deep : {deep_array, deep_object, deep_inside}) {
      for (const auto& command : commands) {
        // The first 12 characters tell the three deep shapes apart.
        SCOPED_TRACE(std::string(command.name) + " status " + std::to_string(status) + " " + deep.substr(0, 12));
        // Each command first gets a plain-text body, and its answer is the reference for the deep
        // one. Start and stop send two requests in the first test, so the reply here is set with
        // reply_otherwise rather than queued once.
        server_.reply_otherwise(http_reply(status, "not json"));
        const CallOutcome plain = caller_.call(command.name, command.args);
        server_.reply_otherwise(http_reply(status, deep));
        const CallOutcome nested = caller_.call(command.name, command.args);
        // Both calls must have produced an answer before their results are compared.
        ASSERT_TRUE(plain.answered);
        ASSERT_TRUE(nested.answered);
        // A deep reply must not turn a success into a failure, nor the reverse.
        EXPECT_EQ(nested.ok, plain.ok);
        // The lane log is passed on as text, never parsed.
        const std::string expected = std::string_view(command.name) == "rt_lane_log"
                                         ? veltrane::dump_json(veltrane::json(deep))
                                         : plain.text();
        // For lane_log the deep body is expected back whole as one JSON string; for every other
        // command the answer must equal the plain-text answer.
        const std::string got = nested.text();
        // Answers can run to thousands of bytes, so only the first 80 bytes and the size go into
        // the failure message.
        EXPECT_TRUE(got == expected) << "answered " << got.substr(0, 80) << "… (" << got.size()
                                     << " bytes), expected " << expected.substr(0, 80);
      }
    }
  }
}

}  // namespace
