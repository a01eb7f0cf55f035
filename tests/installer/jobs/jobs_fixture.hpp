#pragma once
// The fixture of the download job tests: a sandbox, the loopback test server
// serving seeded artifacts, an engine over a manifest of the test's
// components, and the fetch timings of the test (restored after it).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine_test_support.hpp"
#include "test_env.hpp"
#include "test_http_server.hpp"
#include "veltrane/installer/fetch/fetch.hpp"
#include "veltrane/installer/fetch/fetch_timing.hpp"
#include "veltrane/installer/jobs/jobs.hpp"

namespace veltrane::installer::testing {

class JobsFixture : public ::testing::Test {
 protected:
  explicit JobsFixture(fetch::Timing timing) : timing_(timing) {}

  // Timings that keep a test quick: retries at once, the resume record and
  // the background poll every 20 ms.
  static fetch::Timing quick_timing() {
    fetch::Timing t;
    t.attempt_backoff = std::chrono::milliseconds(1);
    t.segment_backoff = std::chrono::milliseconds(1);
    t.saver_period = std::chrono::milliseconds(20);
    t.background_poll = std::chrono::milliseconds(20);
    return t;
  }

  void SetUp() override {
    env_.set("VELTRANE_SANDBOX", (tmp_ / "sandbox").string()).set("VELTRANE_INSTALLERS_URL", std::nullopt);
    std::filesystem::create_directories(tmp_ / "payload");
    fetch::set_timing(timing_);
  }
  void TearDown() override { fetch::set_timing(fetch::Timing{}); }

  // An artifact served by the test server at /{file}, with its checksum
  // unless `with_sha` is false (as model files come).
  Artifact remote(const std::string& file, std::uint64_t size, std::uint64_t seed, FileBehaviour behaviour = {},
                  bool with_sha = true) {
    server_.add_file("/" + file, size, seed, behaviour);
    Artifact a;
    a.file = file;
    a.method = "zip";
    a.url = server_.url("/" + file);
    a.size = size;
    if (with_sha) a.sha256 = digest_of(seed, size);
    return a;
  }

  std::string digest_of(std::uint64_t seed, std::uint64_t size) {
    const std::filesystem::path reference = tmp_ / ("reference-" + std::to_string(seed));
    write_text(reference, seeded_bytes(seed, 0, size));
    JobProgress progress;
    auto digest = fetch::hash_file(reference, progress);
    std::filesystem::remove(reference);
    EXPECT_TRUE(digest);
    return digest.value_or("");
  }

  static Component component(const std::string& id, std::vector<Artifact> artifacts, bool background = false) {
    Component c;
    c.id = id;
    c.name = id;
    c.background = background;
    c.artifacts = std::move(artifacts);
    return c;
  }

  std::shared_ptr<Engine> engine(std::vector<Component> components, EngineOptions options = {}) {
    Manifest m;
    m.schema = 1;
    m.platform.id = "dgx";
    m.platform.channel = "DGX";
    m.remote.base = "http://127.0.0.1:9/feed";
    m.components = std::move(components);
    return test_engine(std::move(m), tmp_ / "payload", sink_, std::move(options));
  }

  std::filesystem::path cache_file(const std::string& file) const {
    return tmp_ / "sandbox" / "cache" / "Veltrane" / "installer" / "DGX" / file;
  }

  static JobOutcome wait(const std::shared_ptr<Job>& job, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    job->outcome.wait_for([](const JobOutcome& o) { return !o.pending(); }, limit);
    return job->outcome.get();
  }

  static std::string text_of(const JobOutcome& o) {
    if (o.failed()) return o.failed()->message;
    return o.ready() ? "ready" : "pending";
  }

  std::shared_ptr<Job> start_one(const std::shared_ptr<Engine>& e, const std::string& id, bool background = false) {
    auto jobs = engine::ensure_jobs(e, id, background);
    EXPECT_EQ(jobs.size(), 1u);
    if (jobs.empty()) return nullptr;
    engine::start_job(e, jobs[0]);
    return jobs[0];
  }

  // How many GET requests for `path` the server has had.
  int gets(const std::string& path) const { return server_.requests(path, "GET"); }

  // The Range values of the GET requests for `path` ("-" for none), in
  // arrival order; segments ask at once, so compare them sorted.
  std::vector<std::string> get_ranges(const std::string& path) const {
    std::vector<std::string> out;
    for (const auto& r : server_.log_for(path)) {
      if (r.method == "GET") out.push_back(r.range.value_or("-"));
    }
    return out;
  }

  fetch::Timing timing_;
  TempDir tmp_;
  ScopedEnv env_;
  TestHttpServer server_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
};

}  // namespace veltrane::installer::testing
