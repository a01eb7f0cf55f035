// The model commands through the command table against the stand-in daemon:
// the installed list, deletions, downloads followed to their end with
// progress events, bundles and their verification.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "local_runtime/models.hpp"
#include "standin_fixture.hpp"

namespace veltrane::testing {
namespace {

using namespace std::chrono_literals;

// The download poll interval is global, not per fixture. It is cut to 1ms so followed downloads
// finish quickly, and TearDown sets it back to 500ms so later tests do not inherit the short
// interval.
class ModelCommands : public StandinCommands {
 protected:
  void SetUp() override {
    StandinCommands::SetUp();
    local_runtime::set_download_poll_interval(1ms);
  }
  void TearDown() override {
    local_runtime::set_download_poll_interval(500ms);
    StandinCommands::TearDown();
  }

  // The events emitted since `from`.
  std::vector<std::string> events_since(std::size_t from) const {
    // `from` must not exceed the current event count, or the begin iterator runs past the end;
    // callers take it from events().size() before the call.
    const auto all = caller_.events();
    return {all.begin() + static_cast<std::ptrdiff_t>(from), all.end()};
  }

  // Compact "METHOD path [body]" summaries of the requests recorded for the latest call, in
  // sending order, for comparing whole request sequences.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& r : daemon_->requests()) out.push_back(summary(r));
    return out;
  }
};

TEST_F(ModelCommands, ListDeleteAndVerifyReachTheDaemonOrAreRefusedFirst) {
  // 4920734976 bytes is 4692.78 MiB and is listed as sizeMb 4692, so the size is truncated, not
  // rounded. 3 MiB + 5 bytes likewise lists as 3.
  daemon_->models().add_installed("Qwen3-8B-Q4_K_M.gguf", 4920734976);
  daemon_->models().add_installed("b.safetensors", 3 * 1048576 + 5);
  // The id is the lowercased name with "_" turned into "-", and the name is the filename without
  // its extension. Only the .gguf file is listed with magicValid true.
  expect_rows({
      {"rt_local_runtime_list_models", "{}", "GET /admin/models", true,
       R"([{"id":"qwen3-8b-q4-k-m","name":"Qwen3-8B-Q4_K_M","filename":"Qwen3-8B-Q4_K_M.gguf",)"
       R"("path":"/var/lib/veltrane/models/Qwen3-8B-Q4_K_M.gguf","sizeMb":4692,"magicValid":true},)"
       R"({"id":"b","name":"b","filename":"b.safetensors","path":"/var/lib/veltrane/models/b.safetensors",)"
       R"("sizeMb":3,"magicValid":false}])"},
      // One name that would change the route refuses the whole call.
      {"rt_local_runtime_delete_model", R"({"modelId":"q","filenames":["b.safetensors","../etc/passwd"]})", "", false,
       R"("invalid model filename: ../etc/passwd")"},
      {"rt_local_runtime_delete_model", R"({"modelId":"q","filenames":["a b.gguf"]})", "", false,
       R"("invalid model filename: a b.gguf")"},
      {"rt_local_runtime_delete_model", R"({"modelId":"q","filenames":["a?x=1"]})", "", false,
       R"("invalid model filename: a?x=1")"},
      {"rt_local_runtime_delete_model", R"({"modelId":"q","filenames":[".."]})", "", false,
       R"("invalid model filename: ..")"},
      {"rt_local_runtime_delete_model", R"({"modelId":"q","filenames":[]})", "", false, R"("model_not_found:q")"},
      {"rt_local_runtime_delete_model", R"({"modelId":"q","filenames":["gone.gguf"]})",
       "DELETE /admin/models/gone.gguf", false, R"("model_not_found:gone.gguf")"},
      {"rt_local_runtime_verify_bundle", R"({"bundle":"a/b"})", "", false, R"("invalid bundle name: a/b")"},
      {"rt_local_runtime_verify_bundle", R"({"bundle":"a%2fb"})", "", false, R"("invalid bundle name: a%2fb")"},
      {"rt_local_runtime_verify_bundle", R"({"bundle":"wan"})", "POST /admin/models/bundles/wan/verify {}", false,
       R"("unknown_bundle: wan")"},
  });
}

// Each filename gets its own DELETE. A failure on one, here the absent one.gguf, does not stop the
// next. The call is ok when at least one deletion succeeded, and "deleted" lists only those.
TEST_F(ModelCommands, DeletionGoesOnPastAFailure) {
  daemon_->models().add_installed("two.gguf", 1);
  const CallOutcome out = call("rt_local_runtime_delete_model", R"({"modelId":"m","filenames":["one.gguf","two.gguf"]})");
  EXPECT_TRUE(out.ok) << out.text();
  EXPECT_EQ(out.text(), R"({"deleted":["two.gguf"],"modelId":"m"})");
  EXPECT_EQ(sent(), (std::vector<std::string>{"DELETE /admin/models/one.gguf", "DELETE /admin/models/two.gguf"}));
  EXPECT_TRUE(daemon_->models().installed().empty());

  // Nothing deleted: the last failure's text.
  daemon_->script("DELETE", "/admin/models/b.gguf", standin::error_reply(500, "disk_busy"));
  const CallOutcome none = call("rt_local_runtime_delete_model", R"({"modelId":"m","filenames":["a.gguf","b.gguf"]})");
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.error(), "disk_busy");
}

// A followed download emits an event per poll plus the verifying and complete states. Here polls
// report 0, 500 and 1000 of 1000 bytes before verifying and completing, five events in all.
TEST_F(ModelCommands, ADownloadIsFollowedToItsEndWithProgressInOrder) {
  daemon_->models().plan_next_download({2, 1000, true, std::nullopt});
  const std::size_t before = caller_.events().size();
  const CallOutcome out =
      call("rt_local_runtime_download_model",
           R"({"modelId":"qwen","filename":"f.gguf","url":"https://example.invalid/f.gguf","expectedSizeBytes":1000,)"
           R"("force":true,"expectedSha256":" sha256:sha256:)" +
               std::string(64, 'F') + R"( "})");
  ASSERT_TRUE(out.ok) << out.text();
  EXPECT_EQ(out.text(),
            R"({"modelId":"qwen","filename":"f.gguf","path":"/var/lib/veltrane/models/f.gguf","status":"complete","bytes":1000})");
  const std::string head = R"(local-runtime-download-progress {"error":null,"filename":"f.gguf","modelId":"qwen",)";
  EXPECT_EQ(events_since(before),
            (std::vector<std::string>{
                head + R"("percent":0.0,"receivedBytes":0,"state":"downloading","totalBytes":1000})",
                head + R"("percent":50.0,"receivedBytes":500,"state":"downloading","totalBytes":1000})",
                head + R"("percent":100.0,"receivedBytes":1000,"state":"downloading","totalBytes":1000})",
                head + R"("percent":100.0,"receivedBytes":1000,"state":"verifying","totalBytes":1000})",
                head + R"("percent":100.0,"receivedBytes":1000,"state":"complete","totalBytes":1000})",
            }));
  // The size and the force flag stay here; the checksum goes normalised.
  EXPECT_EQ(dump_json(daemon_->models().last_download_request()),
            R"({"filename":"f.gguf","sha256":")" + std::string(64, 'f') +
                R"(","url":"https://example.invalid/f.gguf"})");
  // One POST to start, five polls (one per progress event), then a single status read once the
  // download completed.
  const auto requests = sent();
  ASSERT_EQ(requests.size(), 7u);
  EXPECT_EQ(requests[0].rfind("POST /admin/models/download ", 0), 0u);
  for (std::size_t i = 1; i <= 5; ++i) EXPECT_EQ(requests[i], "GET /admin/models/downloads");
  EXPECT_EQ(requests[6], "GET /admin/status");
  EXPECT_EQ(daemon_->models().installed(), std::vector<std::string>{"f.gguf"});
}

// Only the lowercase "sha256:" prefix is stripped. With "SHA256:" in front the value is not a
// usable digest, so the request omits sha256 entirely instead of the call failing.
TEST_F(ModelCommands, AnUnusableChecksumIsLeftOut) {
  daemon_->models().plan_next_download({0, 10, false, std::nullopt});
  const CallOutcome out = call("rt_local_runtime_download_model",
                               R"({"modelId":"m","filename":"g.gguf","url":"u","expectedSha256":"SHA256:)" +
                                   std::string(64, 'a') + R"("})");
  ASSERT_TRUE(out.ok) << out.text();
  EXPECT_EQ(dump_json(daemon_->models().last_download_request()), R"({"filename":"g.gguf","url":"u"})");
}

// The final state depends on the failure text. Text starting "not_gguf_content" ends as "invalid",
// other text as "error", and empty text falls back to the message "download_failed".
TEST_F(ModelCommands, AFailedDownloadEndsWithItsText) {
  const struct {
    const char* what;
    std::optional<std::string> fail_with;
    const char* last_state;
    const char* error;
  } rows[] = {
      {"not GGUF content is invalid", "not_gguf_content: bad magic", "invalid", "not_gguf_content: bad magic"},
      {"another failure", "disk full", "error", "disk full"},
      {"a failure without text", "", "error", "download_failed"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    daemon_->models().plan_next_download({1, 100, true, row.fail_with});
    const std::size_t before = caller_.events().size();
    const CallOutcome out = call("rt_local_runtime_download_model", R"({"modelId":"m","filename":"h.gguf","url":"u"})");
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error(), row.error);
    const auto events = events_since(before);
    // Even a failed download emits four events, the last one carrying the failing state.
    ASSERT_EQ(events.size(), 4u);  // queued, downloading, verifying, the end
    EXPECT_NE(events.back().find(std::string(R"("state":")") + row.last_state + "\""), std::string::npos)
        << events.back();
    // A failed download ends after its last poll, unlike the success path that reads
    // /admin/status.
    EXPECT_EQ(sent().back(), "GET /admin/models/downloads");  // no status read after a failure
  }
}

TEST_F(ModelCommands, AFailedPollEndsTheCommand) {
  // A poll that fails with 503 ends the command at once with the reply's error text, before any
  // progress event is emitted.
  daemon_->script("GET", "/admin/models/downloads", standin::error_reply(503, "downloads_unavailable"));
  const std::size_t before = caller_.events().size();
  const CallOutcome out = call("rt_local_runtime_download_model", R"({"modelId":"m","filename":"h.gguf","url":"u"})");
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.error(), "downloads_unavailable");
  EXPECT_TRUE(events_since(before).empty());

  // A refused start polls nothing.
  daemon_->clear_scripts();
  // Here the filename check is the daemon's, not the command's. The start is sent, refused with
  // bad_request, and no poll follows, so one request is recorded.
  const CallOutcome refused = call("rt_local_runtime_download_model", R"({"modelId":"m","filename":"a/b","url":"u"})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error(), "bad_request: filename must be a plain file name");
  EXPECT_EQ(sent().size(), 1u);
}

TEST_F(ModelCommands, ARowNotYetListedKeepsThePollRunning) {
  // The table first lacks the row, then has it done.
  daemon_->script("GET", "/admin/models/downloads", standin::json_reply(200, json::parse(R"([{"filename":"x"}])")));
  daemon_->script("POST", "/admin/models/download", standin::json_reply(200, json::object()));
  // Once the table has been read twice without the row, the row is done.
  std::thread later([&] {
    // The 10s deadline keeps the helper thread from waiting forever if polling stopped early, so
    // the test fails instead of hanging at join.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    auto polls = [&] {
      const auto requests = sent();
      return std::count(requests.begin(), requests.end(), "GET /admin/models/downloads");
    };
    while (polls() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    daemon_->script("GET", "/admin/models/downloads",
                    standin::json_reply(200, json::parse(R"([{"filename":"late.gguf","state":"done","received_bytes":9}])")));
  });
  const CallOutcome out = call("rt_local_runtime_download_model", R"({"modelId":"m","filename":"late.gguf","url":"u"})");
  later.join();
  ASSERT_TRUE(out.ok) << out.text();
  // bytes comes from the row's received_bytes, 9, once the row reports done.
  EXPECT_EQ(out.text(),
            R"({"modelId":"m","filename":"late.gguf","path":"/var/lib/veltrane/models/late.gguf","status":"complete","bytes":9})");
  // The first poll (answered before a second one was sent) lacked the row and
  // polling went on; the second may already find the row done.
  const auto requests = sent();
  EXPECT_GE(std::count(requests.begin(), requests.end(), "GET /admin/models/downloads"), 2);
}

// A bundle is followed under the key the daemon returns, "bundle:wan22", used as both filename and
// path tail in the result. Its events mirror a single-file download.
TEST_F(ModelCommands, ABundleIsFollowedByItsKeyAndThenVerifies) {
  daemon_->models().plan_next_download({1, 64, true, std::nullopt});
  const std::size_t before = caller_.events().size();
  const CallOutcome out =
      call("rt_local_runtime_download_bundle", R"({"modelId":"wan","bundle":{"name":"wan22","files":["a","b"]}})");
  ASSERT_TRUE(out.ok) << out.text();
  EXPECT_EQ(out.text(),
            R"({"modelId":"wan","filename":"bundle:wan22","path":"/var/lib/veltrane/models/bundle:wan22","status":"complete","bytes":64})");
  // The bundle body is sent with its keys sorted, files before name.
  EXPECT_EQ(sent().front(), R"(POST /admin/models/bundles/download {"files":["a","b"],"name":"wan22"})");
  const auto events = events_since(before);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_NE(events.back().find(R"("filename":"bundle:wan22")"), std::string::npos);

  expect_rows({{"rt_local_runtime_verify_bundle", R"({"bundle":"wan22"})", "POST /admin/models/bundles/wan22/verify {}",
                true, R"({"bundle":"wan22","ok":true})"}});

  // A checksum failure is "invalid" for a bundle.
  daemon_->models().plan_next_download({1, 64, true, std::string("sha256_mismatch: part 2")});
  const std::size_t before_bad = caller_.events().size();
  const CallOutcome bad = call("rt_local_runtime_download_bundle", R"({"modelId":"wan","bundle":{"name":"bad"}})");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error(), "sha256_mismatch: part 2");
  EXPECT_NE(events_since(before_bad).back().find(R"("state":"invalid")"), std::string::npos);

  // An empty failure text yields the bundle-specific fallback "bundle_download_failed".
  daemon_->models().plan_next_download({1, 64, true, std::string()});
  const CallOutcome silent = call("rt_local_runtime_download_bundle", R"({"modelId":"wan","bundle":{"name":"quiet"}})");
  EXPECT_FALSE(silent.ok);
  EXPECT_EQ(silent.error(), "bundle_download_failed");
}

TEST_F(ModelCommands, ABundleReplyWithoutATextKeyPollsNothing) {
  // A numeric key, a missing key, an array and null all lack a string "key". Each ends the call
  // after the POST without a single poll.
  for (const char* reply : {R"({"key":5})", R"({})", R"([])", "null"}) {
    SCOPED_TRACE(reply);
    daemon_->script("POST", "/admin/models/bundles/download", standin::json_reply(200, json::parse(reply)));
    const CallOutcome out = call("rt_local_runtime_download_bundle", R"({"modelId":"m","bundle":[1,{"b":2,"a":1}]})");
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error(), "bundle_download_no_key");
    // The bundle value is passed through as JSON of any shape, with object keys reordered:
    // {"b":2,"a":1} is sent as {"a":1,"b":2}.
    EXPECT_EQ(sent(), std::vector<std::string>{R"(POST /admin/models/bundles/download [1,{"a":1,"b":2}])"});
  }
}

TEST_F(ModelCommands, ADeepOrOversizedDownloadTableIsRefused) {
  // 200 levels of nesting exceed the reader's depth. The table reads as null and polling continues
  // instead of failing.
  daemon_->script("GET", "/admin/models/downloads",
                  standin::text_reply(200, std::string(200, '[') + std::string(200, ']')));
  // Too deep to read: the reply reads as null (no table), so the poll goes on;
  // a reply past the limit ends it.
  std::string big = "[" + std::string(local_runtime::kMaxModelsReplyBytes, ' ') + "]";
  std::thread later([&] {
    // The 30ms delay lets at least one deep reply be polled, at the 1ms interval, before the
    // oversized one replaces it.
    std::this_thread::sleep_for(30ms);
    daemon_->script("GET", "/admin/models/downloads", standin::text_reply(200, big));
  });
  const CallOutcome out = call("rt_local_runtime_download_model", R"({"modelId":"m","filename":"d.gguf","url":"u"})");
  later.join();
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.error(), "veltraned_io: reply larger than the 16 MiB limit");
}

}  // namespace
}  // namespace veltrane::testing
