#pragma once
// The installer's engine for download benchmarks: a manifest of one
// component "bench" with one artifact "bench.bin" fetched from `url`, in
// the sandbox folder `sandbox` (VELTRANE_SANDBOX is set to it, its payload
// folder made), with a sink that drops every event and no progress tick.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "veltrane/installer/core/engine.hpp"
#include "veltrane/installer/jobs/jobs.hpp"

namespace veltrane::bench {

class NullSink final : public installer::EventSink {
 public:
  void emit(std::string_view, const json&) override {}
};

inline auto one_artifact_engine(const std::string& url, std::uint64_t size, const std::string& sha,
                                const std::filesystem::path& sandbox) {
  using namespace veltrane::installer;
  ::setenv("VELTRANE_SANDBOX", sandbox.c_str(), 1);
  ::unsetenv("VELTRANE_INSTALLERS_URL");
  Artifact a;
  a.file = "bench.bin";
  a.method = "zip";
  a.url = url;
  a.size = size;
  if (!sha.empty()) a.sha256 = sha;  // none: the download is checked by its size only
  Component c;
  c.id = "bench";
  c.name = "bench";
  c.artifacts = {a};
  Manifest m;
  m.schema = 1;
  m.platform.id = "dgx";
  m.platform.channel = "DGX";
  m.remote.base = "http://127.0.0.1:9/feed";
  m.components = {c};
  EngineOptions options;
  options.start_tick = false;
  std::filesystem::create_directories(sandbox / "payload");
  return engine::new_engine(std::move(m), Payload::directory(sandbox / "payload"), std::make_shared<NullSink>(),
                            true, options);
}

}  // namespace veltrane::bench
