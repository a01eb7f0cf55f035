// Status and lifecycle commands through the command table against the
// stand-in daemon: the reduced status as the daemon's state changes, the
// start progress events, and what each daemon failure turns into.
#include <gtest/gtest.h>

#include <string>

#include "standin_fixture.hpp"

namespace veltrane::testing {
namespace {

using standin::Fault;

constexpr const char* kDown =
    R"({"available":true,"running":false,"healthy":false,"port":11435,"pid":null,"backend":"standin",)"
    R"("modelsDir":"/var/lib/veltrane/models","binaryPath":null,"modelCount":2,"error":null})";

TEST_F(StandinCommands, StatusStartAndStopFollowTheDaemon) {
  expect_rows({
      {"rt_lane_upsert", R"({"lane":{"id":"coder","model":"qwen.gguf"}})",
       R"(POST /admin/lanes {"id":"coder","model":"qwen.gguf"})", true,
       R"({"lane":{"id":"coder","last_error":null,"model":"qwen.gguf","pid":null,"state":"stopped"},"ok":true})"},
      {"rt_lane_upsert", R"({"lane":{"id":"draft"}})", R"(POST /admin/lanes {"id":"draft"})", true,
       R"({"lane":{"id":"draft","last_error":null,"pid":null,"state":"stopped"},"ok":true})"},
      {"rt_local_runtime_status", "{}", "GET /admin/status", true, kDown},
      {"rt_local_runtime_models_dir", "{}", "GET /admin/status", true, R"("/var/lib/veltrane/models")"},
      // The daemon owns its models folder: picking one is refused before anything is sent.
      {"rt_local_runtime_set_models_dir", R"({"modelsDir":""})", "", false,
       R"("models_dir_managed_by_daemon: edit /etc/veltrane/config.toml and restart veltraned")"},
      {"rt_local_runtime_set_models_dir", R"({"modelsDir":"/srv/models"})", "", false,
       R"("models_dir_managed_by_daemon: edit /etc/veltrane/config.toml and restart veltraned")"},
      {"rt_local_runtime_set_models_dir", R"({"modelsDir":null})", "GET /admin/status", true, kDown},
      {"rt_local_runtime_set_models_dir", R"({"modelsDir":5})", "", false,
       R"("invalid args `modelsDir` for command `rt_local_runtime_set_models_dir`: invalid type: integer `5`, expected a string")"},
  });
  EXPECT_TRUE(caller_.events().empty());

  // Start: one request to bring lanes up, one for the status, two events.
  const CallOutcome started = call("rt_local_runtime_start", R"({"port":11435,"modelsDir":"/x","binaryPath":null})");
  EXPECT_TRUE(started.ok);
  EXPECT_EQ(started.text(),
            R"({"available":true,"running":true,"healthy":true,"port":11435,"pid":41001,"backend":"standin",)"
            R"("modelsDir":"/var/lib/veltrane/models","binaryPath":null,"modelCount":2,)"
            R"("error":"lane draft has no model"})");
  const auto sent = daemon_->requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].raw,
            "POST /admin/up HTTP/1.1\r\nHost: veltraned\r\nConnection: close\r\ncontent-type: application/json\r\n"
            "content-length: 0\r\n\r\n");
  EXPECT_EQ(summary(sent[1]), "GET /admin/status");
  EXPECT_EQ(caller_.events(),
            (std::vector<std::string>{
                R"(local-runtime-start-progress {"message":"asking veltraned to bring lanes up","state":"waiting"})",
                R"(local-runtime-start-progress {"state":"ready"})"}));

  // The raw document, exactly as the daemon sent it.
  expect_rows({
      {"rt_daemon_status", "{}", "GET /admin/status", true,
       R"({"active_fleet":null,"backend":"standin","keys":{"configured":[]},"lanes":[)"
       R"({"id":"coder","last_error":null,"model":"qwen.gguf","pid":41001,"state":"ready"},)"
       R"({"id":"draft","last_error":"lane draft has no model","pid":null,"state":"error"}],)"
       R"("models_dir":"/var/lib/veltrane/models","running":true,"standin":true})"},
  });

  const CallOutcome stopped = call("rt_local_runtime_stop");
  EXPECT_TRUE(stopped.ok);
  EXPECT_EQ(stopped.text(),
            R"({"available":true,"running":false,"healthy":false,"port":11435,"pid":null,"backend":"standin",)"
            R"("modelsDir":"/var/lib/veltrane/models","binaryPath":null,"modelCount":2,)"
            R"("error":"lane draft has no model"})");
  ASSERT_EQ(daemon_->requests().size(), 2u);
  EXPECT_EQ(summary(daemon_->requests()[0]), "POST /admin/down");
  EXPECT_EQ(caller_.events().size(), 2u) << "stop emits nothing";
}

TEST_F(StandinCommands, StartRejectsWithTheDaemonsRefusalAfterOneEvent) {
  daemon_->script("POST", "/admin/up", standin::error_reply(409, "lanes_locked: a fleet switch is under way"));
  const CallOutcome out = call("rt_local_runtime_start");
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.error(), "lanes_locked: a fleet switch is under way");
  ASSERT_EQ(daemon_->requests().size(), 1u) << "no status after a refused start";
  EXPECT_EQ(caller_.events(),
            (std::vector<std::string>{
                R"(local-runtime-start-progress {"message":"asking veltraned to bring lanes up","state":"waiting"})"}));
}

TEST_F(StandinCommands, StartStillResolvesWhenTheStatusAfterItFails) {
  standin::Response no_blank_line;
  no_blank_line.raw = "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\n";
  daemon_->script("GET", "/admin/status", no_blank_line);
  const CallOutcome out = call("rt_local_runtime_start");
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.text(),
            R"({"available":false,"running":false,"healthy":false,"port":11435,"pid":null,"backend":"cuda",)"
            R"("modelsDir":"","binaryPath":null,"modelCount":0,"error":"veltraned_bad_response"})");
  EXPECT_EQ(caller_.events(),
            (std::vector<std::string>{
                R"(local-runtime-start-progress {"message":"asking veltraned to bring lanes up","state":"waiting"})",
                R"(local-runtime-start-progress {"state":"waiting"})"}));
}

// Each fault of the daemon as the status (never rejects) and the raw
// document (rejects with the transport's text) report it. The process
// survives a daemon that hangs up before reading: no SIGPIPE.
TEST_F(StandinCommands, DaemonFaultsShowInTheStatusAndRejectTheRawDocument) {
  const std::string unavailable_start =
      R"({"available":false,"running":false,"healthy":false,"port":11435,"pid":null,"backend":"cuda",)"
      R"("modelsDir":"","binaryPath":null,"modelCount":0,"error":)";
  const struct {
    Fault fault;
    std::string status;    // the reduced status as compact JSON
    bool document_ok;      // rt_daemon_status resolves
    std::string document;  // its answer as compact JSON
    bool prefix_only;      // the operating system's text varies: compare the start only
  } rows[] = {
      {Fault::SplitWrites,
       R"({"available":true,"running":false,"healthy":false,"port":11435,"pid":null,"backend":"standin",)"
       R"("modelsDir":"/var/lib/veltrane/models","binaryPath":null,"modelCount":0,"error":null})",
       true,
       R"({"active_fleet":null,"backend":"standin","keys":{"configured":[]},"lanes":[],)"
       R"("models_dir":"/var/lib/veltrane/models","running":false,"standin":true})",
       false},
      {Fault::Refuse,
       unavailable_start + R"j("veltraned_unreachable: sudo systemctl start veltraned (Connection refused (os error 111))"})j",
       false, R"j("veltraned_unreachable: sudo systemctl start veltraned (Connection refused (os error 111))")j", false},
      {Fault::NoBlankLine, unavailable_start + R"("veltraned_bad_response"})", false, R"("veltraned_bad_response")",
       false},
      // The body is a status document without `error`.
      {Fault::BadStatusLine, unavailable_start + R"("veltraned_error"})", false, R"("veltraned_error")", false},
      // A 200 whose body is cut is not JSON: success with null.
      {Fault::HangUpMidReply,
       R"({"available":true,"running":false,"healthy":false,"port":11435,"pid":null,"backend":"cuda",)"
       R"("modelsDir":"/var/lib/veltrane/models","binaryPath":null,"modelCount":0,"error":null})",
       true, "null", false},
      {Fault::CloseUnread, unavailable_start + R"("veltraned_io: )", false, R"("veltraned_io: )", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(standin::fault_name(row.fault)));
    ASSERT_TRUE(daemon_->set_fault(row.fault));
    const CallOutcome status = call("rt_local_runtime_status");
    EXPECT_TRUE(status.ok);
    const CallOutcome document = call("rt_daemon_status");
    EXPECT_EQ(document.ok, row.document_ok);
    if (row.prefix_only) {
      EXPECT_EQ(status.text().substr(0, row.status.size()), row.status);
      EXPECT_EQ(document.text().substr(0, row.document.size()), row.document);
    } else {
      EXPECT_EQ(status.text(), row.status);
      EXPECT_EQ(document.text(), row.document);
    }
  }

  // A body far larger than the socket buffer, to a daemon that hangs up
  // without reading it: the write fails, the call rejects, the process lives.
  const std::string big(1 << 20, 'x');
  const CallOutcome big_write = call("rt_app_policy_set", R"({"policy":{"blob":")" + big + R"("}})");
  EXPECT_FALSE(big_write.ok);
  EXPECT_EQ(big_write.error().substr(0, 14), "veltraned_io: ");

  // No daemon at all: the socket file is gone.
  ASSERT_TRUE(daemon_->set_fault(Fault::None));
  daemon_->stop();
  const CallOutcome gone = call("rt_local_runtime_status");
  EXPECT_EQ(gone.text(), unavailable_start +
                             R"j("veltraned_unreachable: sudo systemctl start veltraned (No such file or directory (os error 2))"})j");
  const CallOutcome models_dir = call("rt_local_runtime_models_dir");
  EXPECT_TRUE(models_dir.ok);
  EXPECT_EQ(models_dir.text(), R"("")");
}

}  // namespace
}  // namespace veltrane::testing
