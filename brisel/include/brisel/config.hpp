#pragma once
// The application's configuration record beside its windows: the package
// record and the parsers that building a context runs over its constants
// (the version, the development address). Plain data; no display.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brisel {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // after "-", empty when none
  std::string build;  // after "+", empty when none
  bool operator==(const SemVer&) const = default;
};

// "MAJOR.MINOR.PATCH[-PRE][+BUILD]" with numbers without leading zeros;
// nothing when the text is not a semantic version.
std::optional<SemVer> parse_semver(std::string_view text);
std::string to_string(const SemVer& v);

// The package's own information, from the build's package metadata.
struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct HttpUrl {
  std::string scheme;  // "http" or "https"
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;    // "/" at least
};

// An absolute http or https URL without user information; nothing otherwise.
std::optional<HttpUrl> parse_http_url(std::string_view text);

}  // namespace brisel
