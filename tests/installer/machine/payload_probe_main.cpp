// A small program for the payload tests: it reports the payload that it finds
// for itself, the way the installer does at start-up. The tests copy it,
// append a payload to the copy and run the copy.
#include <cstdio>
#include <string>

#include "veltrane/common/json.hpp"
#include "veltrane/installer/machine/payload.hpp"

int main(int argc, char** argv) {
  using namespace veltrane;
  const std::string name = argc > 1 ? argv[1] : "Test Installer";
  const installer::Payload payload = installer::paths::payload_dir(name);
  json entries = json::object();
  for (const auto& [entry_name, entry] : payload.index()) {
    entries[entry_name] = json::array({entry.offset, entry.len});
  }
  const json out = {
      {"overlay", payload.is_overlay()}, {"location", payload.location()}, {"entries", entries}};
  std::puts(dump_json(out).c_str());
  return 0;
}
