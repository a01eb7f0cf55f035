#pragma once
// The matchers behind the extensions' scopes: URL patterns (the HTTP fetch
// scope, remote rows), the shell extension's opening pattern, and the
// file-system scope that grows only by what the user picks in a dialog.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <veltrane/common/result.hpp>

#include "brisel/permissions.hpp"

namespace brisel {

// A URL as the HTTP client will use it (parsed by libcurl's parser, so the
// check and the connection read the same host). Scheme and host are lower
// case.
struct ParsedUrl {
  std::string scheme;
  std::string host;       // no brackets around IPv6 literals
  std::optional<int> port;  // only when written in the URL
  bool has_userinfo = false;
  std::string path;       // "/" at least
  std::string text;       // the normalised URL
};
veltrane::Result<ParsedUrl> parse_url(std::string_view url);

// A URL pattern: "<scheme>://<host>/<path glob>", where the host is one
// exact name or "*." followed by a domain (any subdomain of that domain,
// not the domain itself), and '*' in the path matches any run of
// characters. A pattern names no port: it matches the scheme's default port
// only. URLs carrying user information never match. The query and the
// fragment play no part.
class UrlPattern {
 public:
  static veltrane::Result<UrlPattern> parse(std::string_view pattern);
  bool matches(const ParsedUrl& url) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::string scheme_;
  std::string host_;           // exact host, or the domain after "*."
  bool any_subdomain_ = false;
  std::string path_glob_;
};

// The fetch scope: `url` must match an allow value's "url" pattern and no
// deny value's. Values without a "url" key are ignored.
bool url_in_scope(const std::vector<ScopeValue>& allow, const std::vector<ScopeValue>& deny,
                  const ParsedUrl& url);

// The shell extension's opening pattern:
// ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+
bool shell_open_allowed(std::string_view target);

// The file-system extension's scope at run time: the paths the user picked
// in a dialog during this run. A picked file allows that file; a picked
// folder allows everything below it. Requests are matched after `..` and
// symbolic links are resolved, so a link inside a picked folder that leads
// out of it is refused. Thread-safe.
class FsScope {
 public:
  // Adds a picked path (resolved now; a save target that does not exist yet
  // is resolved through its folder).
  void allow_file(const std::filesystem::path& path);
  void allow_directory(const std::filesystem::path& path);
  // The resolved path when `path` is inside the scope; else an error naming
  // the path ("forbidden path: ...").
  veltrane::Result<std::filesystem::path> check(const std::filesystem::path& path) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> files_;
  std::vector<std::filesystem::path> dirs_;
};

}  // namespace brisel
