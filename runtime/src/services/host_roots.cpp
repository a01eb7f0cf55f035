/*
 * Keeps one process-wide set of host roots, which set_host_roots replaces and the services read
 * files under.
 */
#include "services/host_roots.hpp"

#include <fstream>
#include <utility>

namespace veltrane::runtime {

namespace {
HostRoots& roots() {
  static HostRoots r;
  return r;
}
}  // namespace

const HostRoots& host_roots() { return roots(); }
void set_host_roots(HostRoots r) { roots() = std::move(r); }

// Reads at most 64 KiB, so a longer file comes back cut short. A file that cannot be opened, or a
// failed read, gives nothing.
std::optional<std::string> read_small(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string out(64 * 1024, '\0');
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  if (in.bad()) return std::nullopt;
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out;
}

}  // namespace veltrane::runtime
