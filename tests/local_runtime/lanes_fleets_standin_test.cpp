// Lane and fleet commands through the command table against the stand-in
// daemon, including the two that write their own requests (the lane log and
// the fleet switch).
#include <gtest/gtest.h>

#include <string>

#include "standin_fixture.hpp"

namespace veltrane::testing {
namespace {

using standin::Fault;

// Each row reads as: command, argument JSON, the summary of the request the daemon should receive
// (empty when the call is refused before anything is sent), whether the call succeeds, and the
// expected output text. A row with a request and false reaches the daemon and fails on its reply.
TEST_F(StandinCommands, LaneAndFleetVerbsReachTheDaemonOrAreRefusedFirst) {
  // Rows run in order against one daemon and depend on each other. "coder" is created, renamed to
  // "writer", used by the log and fleet rows, then removed. "solo" is deleted twice, so the second
  // delete finds nothing. Reordering rows changes later results. The two long ids bound the strict
  // id at 40 characters: the 41-character one is refused, while the 40-character one is created
  // and then removed.
  expect_rows({
      {"rt_lane_upsert", R"({"lane":{"model":"qwen.gguf","id":"coder"}})", R"(POST /admin/lanes {"id":"coder","model":"qwen.gguf"})",
       true, R"({"lane":{"id":"coder","last_error":null,"model":"qwen.gguf","pid":null,"state":"stopped"},"ok":true})"},
      {"rt_lane_upsert", R"({"lane":{"id":"Coder"}})", "", false, R"("invalid lane id: 1-40 chars of [a-z0-9_-]")"},
      {"rt_lane_upsert", R"({"lane":{"id":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}})", "", false,
       R"("invalid lane id: 1-40 chars of [a-z0-9_-]")"},
      {"rt_lane_upsert", R"({"lane":{"id":"a.b"}})", "", false, R"("invalid lane id: 1-40 chars of [a-z0-9_-]")"},
      {"rt_lane_upsert", R"({"lane":{"id":7}})", "", false, R"("invalid lane id: 1-40 chars of [a-z0-9_-]")"},
      {"rt_lane_upsert", R"({"lane":"coder"})", "", false, R"("invalid lane id: 1-40 chars of [a-z0-9_-]")"},
      {"rt_lane_upsert", R"({"lane":{"id":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}})",
       R"(POST /admin/lanes {"id":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})", true,
       R"({"lane":{"id":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","last_error":null,"pid":null,"state":"stopped"},"ok":true})"},
      {"rt_lane_remove", R"({"id":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})", "DELETE /admin/lanes/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", true,
       R"({"ok":true,"removed":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})"},
      {"rt_lane_remove", R"({"id":"Lane1"})", "", false, R"("invalid lane id")"},
      // Lane verbs: the action is tested first; the loose id takes dots and
      // capitals but not "." or ".." or a slash.
      {"rt_lane_action", R"({"id":"coder","action":"start"})", "POST /admin/lanes/coder/start", true,
       R"({"id":"coder","ok":true,"state":"ready"})"},
      {"rt_lane_action", R"({"id":"","action":"Start"})", "", false, R"("unknown lane action: Start")"},
      {"rt_lane_action", R"({"id":"..","action":"start"})", "", false, R"("invalid lane id")"},
      {"rt_lane_action", R"({"id":".","action":"stop"})", "", false, R"("invalid lane id")"},
      {"rt_lane_action", R"({"id":"a/b","action":"stop"})", "", false, R"("invalid lane id")"},
      {"rt_lane_action", R"({"id":"Lane.1","action":"probe"})", "POST /admin/lanes/Lane.1/probe", false,
       R"("unknown lane: Lane.1")"},
      {"rt_lane_color", R"({"id":"coder"})", R"(POST /admin/lanes/coder/color {"color":null})", true,
       R"({"color":null,"id":"coder","ok":true})"},
      {"rt_lane_color", R"({"id":"coder","color":"#123456"})", R"(POST /admin/lanes/coder/color {"color":"#123456"})",
       true, R"({"color":"#123456","id":"coder","ok":true})"},
      {"rt_lane_color", R"({"id":"co der"})", "", false, R"("invalid lane id")"},
      {"rt_lane_colors", R"({"colors":{}})", R"(POST /admin/lanes/colors {"colors":{}})", true,
       R"({"colors":{},"ok":true})"},
      {"rt_lane_colors", R"({"colors":{"ok":null,"Bad":"#fff"}})", "", false, R"("invalid lane id: Bad")"},
      {"rt_lane_colors", R"({"colors":{"coder":null}})", R"(POST /admin/lanes/colors {"colors":{"coder":null}})",
       true, R"({"colors":{"coder":null},"ok":true})"},
      {"rt_lane_rename", R"({"id":"coder","to":"Writer"})", "", false,
       R"("invalid lane id: 1-40 chars of [a-z0-9_-]")"},
      {"rt_lane_rename", R"({"id":"coder","to":"writer"})", R"(POST /admin/lanes/coder/rename {"to":"writer"})", true,
       R"({"id":"writer","ok":true})"},
      // The log is the reply's text as sent, whatever the status.
      {"rt_lane_log", R"({"id":"writer"})", "GET /admin/lanes/writer/log?tail=20000", true,
       R"("started qwen.gguf (pid 41001)\n")"},
      {"rt_lane_log", R"({"id":"writer","tail":0})", "GET /admin/lanes/writer/log?tail=1", true,
       R"("started qwen.gguf (pid 41001)\n")"},
      {"rt_lane_log", R"({"id":"writer","tail":1000000})", "GET /admin/lanes/writer/log?tail=200000", true,
       R"("started qwen.gguf (pid 41001)\n")"},
      {"rt_lane_log", R"({"id":"ghost"})", "GET /admin/lanes/ghost/log?tail=20000", true,
       R"("{\"error\":\"unknown lane: ghost\"}")"},
      {"rt_lane_log", R"({"id":".."})", "", false, R"("invalid lane id")"},
      // Fleets.
      {"rt_fleet_save", R"({"fleet":{"lanes":["writer"],"id":"solo"}})",
       R"(POST /admin/fleets {"id":"solo","lanes":["writer"]})", true,
       R"({"fleet":{"builtin":false,"id":"solo","lanes":["writer"]},"ok":true})"},
      {"rt_fleets_list", "{}", "GET /admin/fleets", true,
       R"({"active":null,"fleets":[{"builtin":false,"id":"solo","lanes":["writer"]}]})"},
      {"rt_fleet_activate", R"({"id":"solo"})", R"(POST /admin/fleets/solo/activate {"force":false})", true,
       R"({"active":"solo","ok":true,"started":[],"status":200,"stopped":[]})"},
      {"rt_fleet_activate", R"({"id":"ghost","force":true})", R"(POST /admin/fleets/ghost/activate {"force":true})",
       true, R"({"error":"unknown fleet: ghost","status":404})"},
      {"rt_fleet_activate", R"({"id":"my_fleet"})", "", false, R"("invalid fleet id")"},
      {"rt_fleet_delete", R"({"id":""})", "", false, R"("invalid fleet id")"},
      {"rt_fleet_delete", R"({"id":"solo"})", "DELETE /admin/fleets/solo", true, R"({"ok":true,"removed":"solo"})"},
      {"rt_fleet_delete", R"({"id":"solo"})", "DELETE /admin/fleets/solo", false, R"("unknown fleet: solo")"},
      {"rt_lane_remove", R"({"id":"writer"})", "DELETE /admin/lanes/writer", true, R"({"ok":true,"removed":"writer"})"},
  });
  // Both lanes created above were removed by the rows, so the status document must list none; a
  // leftover lane here means a row stopped short of its request.
  EXPECT_EQ(dump_json(daemon_->admin().status_document().at("lanes")), "[]");
}

// Fleet activation returns the daemon's JSON with its HTTP status folded in as "status", even for
// a 409, so the call itself stays ok. Only a reply that cannot be split, or no connection, turns
// into an error string.
TEST_F(StandinCommands, FleetSwitchResolvesWithEveryStatusTheDaemonGives) {
  start(true);  // lanes chat and embed up, fleet "default" active
  ASSERT_TRUE(call("rt_fleet_save", R"({"fleet":{"id":"chat-only","lanes":["chat"]}})").ok);
  // Two requests in flight on "embed", a lane outside "chat-only", make a non-forced switch come
  // back busy.
  daemon_->admin().set_inflight("embed", 2);

  const CallOutcome busy = call("rt_fleet_activate", R"({"id":"chat-only"})");
  EXPECT_TRUE(busy.ok);
  EXPECT_EQ(busy.text(),
            R"({"detail":"lanes outside the fleet are serving requests","error":"fleet_busy",)"
            R"("inflight":{"embed":2},"status":409})");
  // One entry after two calls shows the recorded requests cover only the latest call.
  ASSERT_EQ(daemon_->requests().size(), 1u);
  // The body is built by hand, so content-length must match it: {"force":false} is 15 bytes.
  EXPECT_EQ(daemon_->requests()[0].raw,
            "POST /admin/fleets/chat-only/activate HTTP/1.1\r\nHost: veltraned\r\nConnection: close\r\n"
            "content-type: application/json\r\ncontent-length: 15\r\n\r\n{\"force\":false}");

  // A status line without a number: the body still comes back, with status 0.
  ASSERT_TRUE(daemon_->set_fault(Fault::BadStatusLine));
  // A null force is accepted like an absent one. The broken status line yields status 0 rather
  // than a failure.
  const CallOutcome unreadable = call("rt_fleet_activate", R"({"id":"chat-only","force":null})");
  EXPECT_TRUE(unreadable.ok);
  EXPECT_EQ(unreadable.text(),
            R"({"detail":"lanes outside the fleet are serving requests","error":"fleet_busy",)"
            R"("inflight":{"embed":2},"status":0})");

  ASSERT_TRUE(daemon_->set_fault(Fault::None));
  const CallOutcome forced = call("rt_fleet_activate", R"({"id":"chat-only","force":true})");
  // Forcing overrides the in-flight check: "embed" is stopped although it was still serving.
  EXPECT_EQ(forced.text(), R"({"active":"chat-only","ok":true,"started":[],"status":200,"stopped":["embed"]})");
  EXPECT_EQ(daemon_->requests().at(0).body, R"({"force":true})");

  // Failures of the own requests: no blank line, or no daemon listening.
  ASSERT_TRUE(daemon_->set_fault(Fault::NoBlankLine));
  // No blank line means headers and body cannot be split, so the reply is rejected as a whole.
  EXPECT_EQ(call("rt_fleet_activate", R"({"id":"chat-only"})").text(), R"("veltraned_bad_response")");
  ASSERT_TRUE(daemon_->set_fault(Fault::Refuse));
  // The custom raw-string delimiter is needed because the text contains `)"` after "111)".
  EXPECT_EQ(call("rt_fleet_activate", R"({"id":"chat-only"})").text(),
            R"j("veltraned_unreachable: sudo systemctl start veltraned (Connection refused (os error 111))")j");
}

// Unlike other lane verbs, the log result is whatever follows the header block, returned as a JSON
// string.
TEST_F(StandinCommands, LaneLogIsTheRawReplyTextOfItsOwnRequest) {
  start(true);
  const CallOutcome log = call("rt_lane_log", R"({"id":"chat","tail":5})");
  EXPECT_TRUE(log.ok);
  EXPECT_EQ(log.text(), R"("started qwen2.5-7b-instruct-q4_k_m.gguf (pid 41001)\n")");
  ASSERT_EQ(daemon_->requests().size(), 1u);
  // A GET carries no body, so neither content-type nor content-length is sent, and the request
  // ends right after the blank line.
  EXPECT_EQ(daemon_->requests()[0].raw,
            "GET /admin/lanes/chat/log?tail=5 HTTP/1.1\r\nHost: veltraned\r\nConnection: close\r\n\r\n");

  // Not trimmed, not parsed, not de-chunked; the status is not read.
  standin::Response chunked;
  // Everything after the first blank line is the body. That includes the leading "\r\n" and the
  // chunk framing, so the expected text keeps "\r\n5\r\nhello\r\n0\r\n\r\n" exactly, and the 500
  // status does not make the call fail.
  chunked.raw = "HTTP/1.1 500 Oops\r\ntransfer-encoding: chunked\r\n\r\n\r\n5\r\nhello\r\n0\r\n\r\n";
  // The script is keyed by path alone. The call below still sends its default tail=20000 query and
  // gets this reply.
  daemon_->script("GET", "/admin/lanes/chat/log", chunked);
  EXPECT_EQ(call("rt_lane_log", R"({"id":"chat"})").text(), R"("\r\n5\r\nhello\r\n0\r\n\r\n")");
  ASSERT_TRUE(daemon_->set_fault(Fault::NoBlankLine));
  // The one case the log command reports as an error is a reply with no header/body split.
  EXPECT_EQ(call("rt_lane_log", R"({"id":"chat"})").text(), R"("veltraned_bad_response")");
}

}  // namespace
}  // namespace veltrane::testing
