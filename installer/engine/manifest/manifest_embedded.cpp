/*
 * Parses the manifest text compiled into the program. A parse failure is printed to stderr with
 * its line and column and the process is aborted, so any call that returns yields a Manifest.
 */
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "veltrane/installer/manifest/manifest_messages.hpp"
#include "veltrane/installer/manifest/manifest.hpp"

namespace veltrane::installer::manifest {

Manifest parse_builtin(std::string_view text) {
  auto manifest = parse_manifest(text);
  if (!manifest) {
    const std::string line = manifest_messages::embedded_manifest_invalid() + ": " +
                             manifest.error().to_string() + "\n";
    std::fputs(line.c_str(), stderr);
    // Flushed first, since abort does not promise to flush open streams.
    std::fflush(stderr);
    std::abort();
  }
  return std::move(*manifest);
}

Manifest embedded_manifest() { return parse_builtin(embedded_manifest_text()); }

}  // namespace veltrane::installer::manifest
