// The model routes over a real socket: the installed list, a download table
// that moves one step per read and ends as planned, bundles and their
// verification.
#include "standin/models_api.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "standin/daemon.hpp"
#include "standin/raw_client.hpp"

namespace veltrane::standin {
namespace {

class ModelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DaemonOptions options;
    // Each test gets a new directory, so its socket path never meets another test's live or
    // leftover socket.
    options.control_socket = fresh_socket_dir() / "runtime.sock";
    auto daemon = StandinDaemon::start(std::move(options));
    // An assertion in SetUp ends the test here when the daemon fails to start, leaving daemon_
    // null.
    ASSERT_TRUE(daemon) << daemon.error();
    daemon_ = std::move(*daemon);
  }
  // "status body" of one exchange.
  std::string call(const std::string& method, const std::string& target, const std::string& body = "") {
    const Exchange ex = exchange_unix(daemon_->control_socket(), admin_request(method, target, body));
    const auto blank = ex.reply.find("\r\n\r\n");
    EXPECT_NE(blank, std::string::npos) << ex.reply;
    if (blank == std::string::npos) return {};
    // The status line starts with "HTTP/1.1 ", which is 9 bytes, so bytes 9 to 11 are the three
    // status digits; after the blank line comes the body, giving e.g. "200 {...}".
    return ex.reply.substr(9, 3) + " " + ex.reply.substr(blank + 4);
  }
  std::unique_ptr<StandinDaemon> daemon_;
};

TEST_F(ModelsTest, ADownloadMovesOneStepPerReadAndInstallsTheFile) {
  // The plan has 2 downloading reads, 10 total bytes, reports the total and does not fail, so the
  // bytes rise by 10/2: 5 on the first downloading read, 10 on the second.
  daemon_->models().plan_next_download({2, 10, true, std::nullopt});
  EXPECT_EQ(call("POST", "/admin/models/download", R"({"url":"u","filename":"a.gguf"})"),
            R"(200 {"filename":"a.gguf","ok":true})");
  const std::vector<std::string> expected = {
      R"(200 [{"filename":"a.gguf","received_bytes":0,"state":"queued","total_bytes":10}])",
      R"(200 [{"filename":"a.gguf","received_bytes":5,"state":"downloading","total_bytes":10}])",
      R"(200 [{"filename":"a.gguf","received_bytes":10,"state":"downloading","total_bytes":10}])",
      R"(200 [{"filename":"a.gguf","received_bytes":10,"state":"verifying","total_bytes":10}])",
      R"(200 [{"filename":"a.gguf","received_bytes":10,"state":"done","total_bytes":10}])",
      R"(200 [{"filename":"a.gguf","received_bytes":10,"state":"done","total_bytes":10}])",
  };
  // Each call reads the table once and advances it one step; the sixth read shows that "done" is
  // final.
  for (const auto& row : expected) EXPECT_EQ(call("GET", "/admin/models/downloads"), row);
  // polls() counts every read of the table, here all six.
  EXPECT_EQ(daemon_->models().polls(), expected.size());
  // A finished download installs the file with size_bytes equal to the planned total.
  EXPECT_EQ(call("GET", "/admin/models"),
            R"(200 {"models":[{"name":"a.gguf","size_bytes":10}],"models_dir":"/var/lib/veltrane/models"})");
  EXPECT_EQ(call("DELETE", "/admin/models/a.gguf"), R"(200 {"deleted":"a.gguf","ok":true})");
  // The first delete removed the file, so the second finds nothing.
  EXPECT_EQ(call("DELETE", "/admin/models/a.gguf"), R"(404 {"error":"model_not_found:a.gguf"})");
}

TEST_F(ModelsTest, APlannedFailureEndsInError) {
  // With 0 downloading reads the course is "queued", "verifying", "error". report_total is false,
  // so the rows carry no total_bytes.
  daemon_->models().plan_next_download({0, 7, false, std::string("not_gguf_content")});
  ASSERT_EQ(call("POST", "/admin/models/download", R"({"url":"u","filename":"b.gguf"})").substr(0, 3), "200");
  // These two reads pass "queued" and "verifying"; the third shows the error row.
  for (int i = 0; i < 2; ++i) call("GET", "/admin/models/downloads");
  EXPECT_EQ(call("GET", "/admin/models/downloads"),
            R"(200 [{"error":"not_gguf_content","filename":"b.gguf","received_bytes":7,"state":"error"}])");
  // A failed download installs nothing.
  EXPECT_EQ(call("GET", "/admin/models"), R"(200 {"models":[],"models_dir":"/var/lib/veltrane/models"})");
}

TEST_F(ModelsTest, RequestsAreChecked) {
  // A missing url is refused before the filename is looked at.
  EXPECT_EQ(call("POST", "/admin/models/download", R"({"filename":"a.gguf"})"),
            R"(400 {"error":"bad_request: url and filename must be texts"})");
  // A filename with a path part such as "../" is refused.
  EXPECT_EQ(call("POST", "/admin/models/download", R"({"url":"u","filename":"../a.gguf"})"),
            R"(400 {"error":"bad_request: filename must be a plain file name"})");
  // "ABC" is both upper-case and too short for the 64 lower-case hexadecimal digits.
  EXPECT_EQ(call("POST", "/admin/models/download", R"({"url":"u","filename":"a.gguf","sha256":"ABC"})"),
            R"(400 {"error":"bad_request: sha256 must be 64 lower-case hexadecimal digits"})");
  EXPECT_EQ(call("POST", "/admin/models/bundles/download", R"([1])"),
            R"(400 {"error":"bad_request: a bundle is an object with a text name"})");
  // An empty body fails the object check before the bundle is looked up; with "{}" the lookup runs
  // and gives 404.
  EXPECT_EQ(call("POST", "/admin/models/bundles/x/verify", ""),
            R"(400 {"error":"bad_request: verify request must be a JSON object"})");
  EXPECT_EQ(call("POST", "/admin/models/bundles/x/verify", "{}"), R"(404 {"error":"unknown_bundle: x"})");
}

TEST_F(ModelsTest, ABundleIsKnownOnceDone) {
  // With 0 downloading reads, three reads reach "done", and only then is the bundle known. Its key
  // is "bundle:" followed by the name.
  daemon_->models().plan_next_download({0, 1, true, std::nullopt});
  EXPECT_EQ(call("POST", "/admin/models/bundles/download", R"({"name":"wan","files":["a"]})"),
            R"(200 {"key":"bundle:wan","ok":true})");
  for (int i = 0; i < 3; ++i) call("GET", "/admin/models/downloads");
  // Verifying succeeds because the download above ran to "done".
  EXPECT_EQ(call("POST", "/admin/models/bundles/wan/verify", "{}"), R"(200 {"bundle":"wan","ok":true})");
}

}  // namespace
}  // namespace veltrane::standin
