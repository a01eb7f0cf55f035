// Policy, setpoint, key, metric, receipt and feedback commands through the
// command table against the stand-in daemon.
#include <gtest/gtest.h>

#include <string>

#include "standin_fixture.hpp"

namespace veltrane::testing {
namespace {

TEST_F(StandinCommands, SettingsKeysAndRecordsPassThroughToTheDaemon) {
  // A null policy is still sent and the daemon rejects it, while a missing policy key fails
  // argument decoding in the command table. The probe refuses "Open_AI" (uppercase and '_') and
  // "a/b" locally, but trims the tab from "openai\t". The limit 0 is raised to 1 and 5000 is
  // lowered to 200. The admin_requests value of 17 equals the number of rows above that sent a
  // request, the metrics row included.
  expect_rows({
      {"rt_app_policy_get", "{}", "GET /admin/app-policy", true, R"({"app_policy":null})"},
      // Bodies go out compact with sorted keys, whatever order the page used.
      {"rt_app_policy_set", R"({"policy":{"b":1,"a":{"y":2,"x":1}}})",
       R"(POST /admin/app-policy {"a":{"x":1,"y":2},"b":1})", true,
       R"({"app_policy":{"a":{"x":1,"y":2},"b":1},"ok":true})"},
      {"rt_app_policy_set", R"({"policy":null})", "POST /admin/app-policy null", false,
       R"("bad_request: app_policy must be a JSON object")"},
      {"rt_app_policy_set", "{}", "", false,
       R"("invalid args `policy` for command `rt_app_policy_set`: command rt_app_policy_set missing required key policy")"},
      {"rt_setpoints_get", "{}", "GET /admin/setpoints", true, R"({"setpoints":null})"},
      {"rt_setpoints_set", R"({"setpoints":{"temperature":0.25}})", R"(POST /admin/setpoints {"temperature":0.25})",
       true, R"({"ok":true,"setpoints":{"temperature":0.25}})"},
      {"rt_setpoints_get", "{}", "GET /admin/setpoints", true, R"({"setpoints":{"temperature":0.25}})"},
      {"rt_admin_feedback", R"({"signal":{"ts":1,"accepted":true,"source":"page"}})",
       R"(POST /admin/feedback {"accepted":true,"source":"page","ts":1})", true, R"({"count":1,"ok":true})"},
      // Keys: the write sends the provider untrimmed; the probe puts the
      // trimmed name into its path and takes only [a-z0-9-].
      {"rt_admin_keys_set", R"({"provider":"openai ","value":"sk-x"})",
       R"(POST /admin/keys {"provider":"openai ","value":"sk-x"})", true,
       R"({"configured":true,"ok":true,"provider":"openai"})"},
      {"rt_admin_keys_set", R"({"provider":"   ","value":"sk-x"})", "", false, R"("provider required")"},
      {"rt_admin_keys_list", "{}", "GET /admin/keys", true, R"({"keys":[{"configured":true,"provider":"openai"}]})"},
      {"rt_admin_keys_probe", R"({"provider":" openai "})", "POST /admin/keys/openai/probe", true,
       R"j({"probe":{"detail":"key present (not checked with the provider)","ok":true,"status":200},"provider":"openai"})j"},
      {"rt_admin_keys_probe", R"({"provider":"Open_AI"})", "", false, R"("provider required")"},
      {"rt_admin_keys_probe", R"({"provider":"a/b"})", "", false, R"("provider required")"},
      {"rt_admin_keys_probe", R"({"provider":"openai\t"})", "POST /admin/keys/openai/probe", true,
       R"j({"probe":{"detail":"key present (not checked with the provider)","ok":true,"status":200},"provider":"openai"})j"},
      {"rt_admin_keys_probe", R"({"provider":42})", "", false,
       R"("invalid args `provider` for command `rt_admin_keys_probe`: invalid type: integer `42`, expected a string")"},
      {"rt_admin_keys_set", R"({"provider":"openai","value":""})", R"(POST /admin/keys {"provider":"openai","value":""})",
       true, R"({"configured":false,"ok":true,"provider":"openai"})"},
      // The receipt count: 100 by default, within 1 to 200.
      {"rt_receipts_list", "{}", "GET /admin/receipts?limit=100", true, R"({"receipts":[],"total":0})"},
      {"rt_receipts_list", R"({"limit":0})", "GET /admin/receipts?limit=1", true, R"({"receipts":[],"total":0})"},
      {"rt_receipts_list", R"({"limit":200})", "GET /admin/receipts?limit=200", true, R"({"receipts":[],"total":0})"},
      {"rt_receipts_list", R"({"limit":5000})", "GET /admin/receipts?limit=200", true, R"({"receipts":[],"total":0})"},
      {"rt_metrics_get", "{}", "GET /admin/metrics", true,
       R"({"admin_requests":17,"feedback_total":1,"inflight":{},"lanes_ready":0,"lanes_total":0,)"
       R"("receipts_total":0,"running":false})"},
  });
  // The last key write with an empty value left the daemon with no provider holding a key,
  // although the list earlier showed openai configured.
  EXPECT_EQ(daemon_->admin().providers_with_keys().size(), 0u);
}

// What the daemon answers reaches the page unchanged: an empty 200 is null,
// an `error` text is the rejection, anything else is "veltraned_error".
TEST_F(StandinCommands, PassThroughsKeepTheDaemonsNullsAndErrors) {
  // A 200 with content-length 0 and no body resolves with null rather than failing.
  standin::Response empty;
  empty.raw = "HTTP/1.1 200 OK\r\ncontent-length: 0\r\n\r\n";
  daemon_->script("GET", "/admin/setpoints", empty);
  // An `error` given as text becomes the rejection text itself.
  daemon_->script("GET", "/admin/metrics", standin::error_reply(503, "metrics_off"));
  // An `error` that is an object rather than text falls back to the generic "veltraned_error".
  daemon_->script("GET", "/admin/keys", standin::json_reply(500, json{{"error", json{{"code", 1}}}}));
  expect_rows({
      {"rt_setpoints_get", "{}", "GET /admin/setpoints", true, "null"},
      {"rt_metrics_get", "{}", "GET /admin/metrics", false, R"("metrics_off")"},
      {"rt_admin_keys_list", "{}", "GET /admin/keys", false, R"("veltraned_error")"},
  });
}

// Two receipts are added, and with limit 1 only the later one (n = 2) comes back, while total
// still counts both.
TEST_F(StandinCommands, ReceiptsComeFromTheDaemonNewestFirst) {
  daemon_->admin().add_receipt(json{{"schema", "veltrane.compute_receipt.v1"}, {"n", 1}});
  daemon_->admin().add_receipt(json{{"schema", "veltrane.compute_receipt.v1"}, {"n", 2}});
  expect_rows({
      {"rt_receipts_list", R"({"limit":1})", "GET /admin/receipts?limit=1", true,
       R"({"receipts":[{"n":2,"schema":"veltrane.compute_receipt.v1"}],"total":2})"},
  });
}

}  // namespace
}  // namespace veltrane::testing
