#pragma once
// Runs one artifact job in a fresh engine whose folders lie in a sandbox:
// the shared part of the tests against real servers.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "engine_test_support.hpp"
#include "test_env.hpp"
#include "test_http_server.hpp"
#include "veltrane/installer/fetch/fetch.hpp"
#include "veltrane/installer/jobs/jobs.hpp"

namespace veltrane::installer::testing {

class JobHarness {
 public:
  explicit JobHarness(const std::filesystem::path& root) : root_(root) {
    env_.set("VELTRANE_SANDBOX", (root / "sandbox").string())
        .set("VELTRANE_INSTALLERS_URL", std::nullopt);
    std::filesystem::create_directories(root / "payload");
  }

  // Where the artifact `file` is downloaded to.
  std::filesystem::path dest(const std::string& file) const {
    return root_ / "sandbox" / "cache" / "Veltrane" / "installer" / "DGX" / file;
  }

  // Runs the job for `artifact` (in a component of its own) to its outcome.
  JobOutcome run(const Artifact& artifact, std::shared_ptr<Job>* job_out = nullptr) {
    Component c;
    c.id = "comp";
    c.name = "comp";
    c.artifacts = {artifact};
    Manifest m;
    m.schema = 1;
    m.platform.id = "dgx";
    m.platform.channel = "DGX";
    m.remote.base = "http://127.0.0.1:9/feed";
    m.components = {c};
    auto engine = test_engine(std::move(m), root_ / "payload", std::make_shared<RecordingSink>());
    auto jobs = engine::ensure_jobs(engine, "comp", false);
    if (jobs.size() != 1) return JobOutcome{JobOutcome::Failed{"no job"}};
    engine::start_job(engine, jobs[0]);
    jobs[0]->outcome.wait_for([](const JobOutcome& o) { return !o.pending(); },
                              std::chrono::seconds(90));
    if (job_out) *job_out = jobs[0];
    return jobs[0]->outcome.get();
  }

 private:
  std::filesystem::path root_;
  ScopedEnv env_;
};

// The SHA-256 of a file, by the engine's own hashing.
inline std::string sha256_of(const std::filesystem::path& path) {
  JobProgress progress;
  auto digest = fetch::hash_file(path, progress);
  return digest.value_or("");
}

// Writes `size` bytes generated from `seed` to `dir`/`file` and returns an
// artifact that fetches it from `url`, with its size and checksum.
inline Artifact publish_seeded(const std::filesystem::path& dir, const std::string& file,
                               std::string url, std::uint64_t size, std::uint64_t seed) {
  write_text(dir / file, seeded_bytes(seed, 0, size));
  Artifact a;
  a.file = file;
  a.method = "zip";
  a.url = std::move(url);
  a.size = size;
  a.sha256 = sha256_of(dir / file);
  return a;
}

}  // namespace veltrane::installer::testing
