// Build step of the installer: checks the built-in platform manifest with the
// installer's own manifest reader and turns it into a C++ source file that
// compiles the text into the program.
//
//   veltrane-manifest-embed <manifest.json> <output.cpp> [--release]
//
// A manifest that does not read, or whose `sha256` values are not 64
// hexadecimal digits, fails the build with its path, line and column. With
// --release, a package checksum still holding the placeholder (64 zeros) fails
// it too: the release step fills in the digests of the packages it ships.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

#include "veltrane/installer/manifest/manifest.hpp"

namespace {

using veltrane::installer::Manifest;

constexpr std::string_view kPlaceholderDigest =
    "0000000000000000000000000000000000000000000000000000000000000000";

int fail(const std::string& message) {
  std::fprintf(stderr, "veltrane-manifest-embed: %s\n", message.c_str());
  return 1;
}

bool is_hex_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// Checks that go beyond the reader's, for the built-in manifest only.
std::string check_digests(const Manifest& manifest, bool release) {
  for (const auto& component : manifest.components) {
    for (const auto& artifact : component.artifacts) {
      if (!artifact.sha256) continue;
      const std::string where =
          "component `" + component.id + "`, artifact `" + artifact.file + "`";
      if (!is_hex_digest(*artifact.sha256)) {
        return where + ": sha256 must be 64 hexadecimal digits";
      }
      if (release && *artifact.sha256 == kPlaceholderDigest) {
        return where + ": sha256 is still the placeholder; the release step fills it in";
      }
    }
  }
  return {};
}

// The text as a C++ string literal, one source line per manifest line.
// Printable ASCII stays as it is (`"` and `\` escaped) and a line feed is
// "\n"; every other byte becomes a three-digit octal escape, which no
// following character can extend.
std::string as_literal(std::string_view text) {
  std::string out = "    \"";
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (ch == '\n') {
      out += "\\n";
    } else if (byte >= 0x20 && byte < 0x7f) {
      out += ch;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", byte);
      out += escape;
    }
    if (ch == '\n') out += "\"\n    \"";
  }
  out += "\"";
  return out;
}

std::string generated_source(std::string_view text) {
  std::ostringstream out;
  out << "// The built-in platform manifest, generated at build time by\n"
      << "// veltrane-manifest-embed from platforms/dgx/manifest.json; do not edit.\n"
      << "#include <string_view>\n\n"
      << "#include \"veltrane/installer/manifest/manifest.hpp\"\n\n"
      << "namespace veltrane::installer::manifest {\n\n"
      << "namespace {\n"
      << "constexpr char kEmbeddedManifest[] =\n"
      << as_literal(text) << ";\n"
      << "}  // namespace\n\n"
      << "std::string_view embedded_manifest_text() {\n"
      << "  return {kEmbeddedManifest, sizeof kEmbeddedManifest - 1};\n"
      << "}\n\n"
      << "}  // namespace veltrane::installer::manifest\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4 || (argc == 4 && std::string_view(argv[3]) != "--release")) {
    return fail("usage: veltrane-manifest-embed <manifest.json> <output.cpp> [--release]");
  }
  const std::string input_path = argv[1];
  const std::string output_path = argv[2];
  const bool release = argc == 4;

  std::ifstream input(input_path, std::ios::binary);
  if (!input) return fail("cannot read " + input_path);
  const std::string text{std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};

  const auto manifest = veltrane::installer::manifest::parse_manifest(text);
  if (!manifest) {
    const auto& error = manifest.error();
    return fail(input_path + ":" + std::to_string(error.line) + ":" +
                std::to_string(error.column) + ": " + error.message);
  }
  if (const std::string problem = check_digests(*manifest, release); !problem.empty()) {
    return fail(input_path + ": " + problem);
  }

  const std::string source = generated_source(text);
  // Leave an unchanged output alone, so nothing recompiles needlessly.
  {
    std::ifstream existing(output_path, std::ios::binary);
    if (existing) {
      const std::string old{std::istreambuf_iterator<char>(existing),
                            std::istreambuf_iterator<char>()};
      if (old == source) return 0;
    }
  }
  std::ofstream output(output_path, std::ios::binary | std::ios::trunc);
  output << source;
  output.close();
  if (!output) return fail("cannot write " + output_path);
  return 0;
}
