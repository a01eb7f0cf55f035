// Writes what the installer's engine answers the page for a test manifest, so
// that the page tests feed the page exactly the engine's form: reads a
// manifest (JSON) on standard input and prints one JSON object on standard
// output,
//
//   {"boot": <the boot reply>, "snapshot": <the snapshot before a commit>}
//
// The machine is fixed (the test machine below) and nothing is fetched: the
// feed is off, the folders come from a fixed home (/root, no sandbox, no XDG
// values) with the manifest's models location applied, and the payload is a
// folder that does not exist. Exit 1 with the reader's error when the text is
// not a manifest.
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "veltrane/installer/core/engine.hpp"
#include "veltrane/installer/core/snapshot.hpp"
#include "veltrane/installer/selection/boot.hpp"

using namespace veltrane::installer;

namespace {

class NoEvents final : public EventSink {
 public:
  void emit(std::string_view, const veltrane::json&) override {}
};

// The test machine: a Linux workstation with one 24 GB graphics card.
Profile test_machine() {
  Profile p;
  p.os = "linux";
  p.os_version = "Debian 13";
  p.arch = "x86_64";
  p.hostname = "box<1>";
  p.cpu = "Test CPU";
  p.cores = 8;
  p.ram_gb = 61.6;
  p.gpus = {Gpu{"NVIDIA GeForce RTX 4090", 24.0}};
  p.disk_free_gb = 1834.2;
  p.disk_total_gb = 4000.0;
  return p;
}

}  // namespace

int main() {
  const std::string text{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  auto manifest = manifest::parse_manifest(text);
  if (!manifest) {
    std::cerr << "page_fixtures: " << manifest.error().to_string() << '\n';
    return 1;
  }

  // The folders and switches the engine reads from the environment.
  ::setenv("VELTRANE_OFFLINE", "1", 1);
  ::setenv("HOME", "/root", 1);
  for (const char* name : {"VELTRANE_SANDBOX", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                           "VELTRANE_AUTOPLAY", "VELTRANE_INSTALLERS_URL", "VELTRANE_PAYLOAD_DIR"}) {
    ::unsetenv(name);
  }

  EngineOptions options;
  options.start_tick = false;
  auto engine = engine::new_engine(std::move(*manifest), Payload::directory("/nonexistent/veltrane-payload"),
                                   std::make_shared<NoEvents>(), false, std::move(options));
  engine::BootProbes probes;
  probes.machine = [](const std::string&) { return test_machine(); };
  probes.free_gb = [](const std::string&) { return std::optional<double>(512.0); };

  veltrane::json out = veltrane::json::object();
  out["boot"] = engine::build_boot_info(*engine, probes);
  out["snapshot"] = engine::build_snapshot(*engine);
  std::cout << out.dump() << '\n';
  return std::cout.good() ? 0 : 1;
}
