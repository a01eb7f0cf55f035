// Build-time tool: resolves an application's capability file against the
// framework's permission catalogue and writes the access table as C++.
//
//   brisel-resolve-capabilities <catalogue.json> <capability.json> <out.cpp> <namespace> <function>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <brisel/permissions.hpp>
#include <veltrane/common/json.hpp>

namespace {

// Reads the whole file as bytes and parses it with parse_json, so a document nested deeper than
// kMaxJsonDepth is refused; each failure prints its own message naming the path, and the caller
// only returns 1.
bool read_json(const char* path, nlohmann::json& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "brisel-resolve-capabilities: cannot read %s\n", path);
    return false;
  }
  std::stringstream buf;
  buf << in.rdbuf();
  auto parsed = veltrane::parse_json(buf.str());
  if (!parsed) {
    std::fprintf(stderr, "brisel-resolve-capabilities: %s: %s\n", path, parsed.error().c_str());
    return false;
  }
  out = std::move(*parsed);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Exactly five arguments; any other count prints usage and exits 2, while read, resolve and
  // write failures exit 1.
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s <catalogue.json> <capability.json> <out.cpp> <namespace> <function>\n", argv[0]);
    return 2;
  }
  nlohmann::json catalogue, capability;
  // The catalogue is read first, and when it fails the capability file is never opened.
  if (!read_json(argv[1], catalogue) || !read_json(argv[2], capability)) return 1;
  auto table = brisel::resolve_capability(catalogue, capability);
  if (!table) {
    std::fprintf(stderr, "brisel-resolve-capabilities: %s: %s\n", argv[2], table.error().c_str());
    return 1;
  }
  const std::string text = brisel::access_table_source(*table, argv[4], argv[5]);
  const std::filesystem::path out = argv[3];
  // Written to a sibling ".tmp" file and then renamed over the target, so the output path holds
  // the old table or the whole new one, never a partial write.
  const std::filesystem::path tmp = out.string() + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << text;
    if (!f) {
      std::fprintf(stderr, "brisel-resolve-capabilities: cannot write %s\n", tmp.c_str());
      return 1;
    }
  }
  std::error_code ec;
  std::filesystem::rename(tmp, out, ec);
  // A failed rename leaves the ".tmp" file behind.
  if (ec) {
    std::fprintf(stderr, "brisel-resolve-capabilities: cannot write %s: %s\n", out.c_str(), ec.message().c_str());
    return 1;
  }
  return 0;
}
