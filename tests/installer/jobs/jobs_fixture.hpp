#pragma once
// The fixture of the download job tests: a sandbox, the loopback test server
// serving seeded artifacts, an engine over a manifest of the test's
// components, and the fetch timings of the test (restored after it).
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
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

  // The SHA-256 of the first `size` bytes of `seed`'s file, a MiB at a
  // time: never the whole file in memory nor on disk.
  static std::string digest_of(std::uint64_t seed, std::uint64_t size) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EXPECT_TRUE(ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1);
    if (!ctx) return "";
    constexpr std::uint64_t kStep = 1 << 20;
    for (std::uint64_t at = 0; at < size; at += kStep) {
      const std::string bytes = seeded_bytes(seed, at, static_cast<std::size_t>(std::min(kStep, size - at)));
      EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size());
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &n);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < n; ++i) {
      out += kHex[digest[i] >> 4];
      out += kHex[digest[i] & 0xF];
    }
    return out;
  }

  // `size` bytes of 'x' at `path` (bytes of no file), a MiB at a time.
  static void write_filler(const std::filesystem::path& path, std::uint64_t size) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string step(1 << 20, 'x');
    for (std::uint64_t at = 0; at < size; at += step.size()) {
      out.write(step.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(step.size(), size - at)));
    }
    EXPECT_TRUE(out.good()) << path;
  }

  // Whether `path` holds exactly the first `size` bytes of `seed`'s file,
  // read a MiB at a time.
  static bool holds_seeded(const std::filesystem::path& path, std::uint64_t seed, std::uint64_t size) {
    std::error_code ec;
    if (std::filesystem::file_size(path, ec) != size || ec) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    constexpr std::uint64_t kStep = 1 << 20;
    std::string got(kStep, '\0');
    for (std::uint64_t at = 0; at < size; at += kStep) {
      const auto n = static_cast<std::size_t>(std::min(kStep, size - at));
      if (!in.read(got.data(), static_cast<std::streamsize>(n))) return false;
      if (got.compare(0, n, seeded_bytes(seed, at, n)) != 0) return false;
    }
    return true;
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
