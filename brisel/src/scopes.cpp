#include "brisel/scopes.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <system_error>
#include <veltrane/common/text.hpp>

namespace brisel {

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::optional<std::string> part(CURLU* u, CURLUPart which) {
  char* out = nullptr;
  // A part curl does not hold, such as a port the URL never names, and any other failure both give
  // nullopt; curl's own copy is freed once it has been copied into the std::string.
  if (curl_url_get(u, which, &out, 0) != CURLUE_OK || !out) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

std::optional<int> default_port(std::string_view scheme) {
  if (scheme == "https") return 443;
  if (scheme == "http") return 80;
  return std::nullopt;
}

// Only lower-case letters are listed, so callers must lower-case the host first.
bool label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

}  // namespace

veltrane::Result<ParsedUrl> parse_url(std::string_view url) {
  // Both limits are checked before curl sees the text; a NUL would end c_str() early, and curl
  // would then parse a shorter URL than the caller passed.
  if (url.size() > 8192) return veltrane::Err{"URL longer than 8192 bytes"};
  if (url.find('\0') != std::string_view::npos) return veltrane::Err{"URL contains a NUL byte"};
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return veltrane::Err{"out of memory"};
  const std::string text(url);
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0);
  if (rc != CURLUE_OK) return veltrane::Err{std::string("invalid URL: ") + curl_url_strerror(rc)};
  ParsedUrl out;
  out.scheme = veltrane::text::ascii_lower(part(u.get(), CURLUPART_SCHEME).value_or(""));
  out.host = veltrane::text::ascii_lower(part(u.get(), CURLUPART_HOST).value_or(""));
  // An IPv6 literal such as "[::1]" is stored as "::1"; since ':' is not a label character, such
  // hosts never match a pattern.
  if (out.host.size() >= 2 && out.host.front() == '[' && out.host.back() == ']') {
    out.host = out.host.substr(1, out.host.size() - 2);
  }
  if (auto p = part(u.get(), CURLUPART_PORT)) {
    try {
      out.port = std::stoi(*p);
    } catch (...) {
      return veltrane::Err{"invalid URL: bad port"};
    }
  }
  out.has_userinfo = part(u.get(), CURLUPART_USER).has_value() || part(u.get(), CURLUPART_PASSWORD).has_value();
  out.path = part(u.get(), CURLUPART_PATH).value_or("/");
  if (out.path.empty()) out.path = "/";
  // The text is curl's normalised form, or the input when curl cannot rebuild it.
  out.text = part(u.get(), CURLUPART_URL).value_or(text);
  if (out.scheme.empty() || out.host.empty()) return veltrane::Err{"invalid URL: no scheme or host"};
  return out;
}

veltrane::Result<UrlPattern> UrlPattern::parse(std::string_view pattern) {
  UrlPattern p;
  p.text_ = std::string(pattern);
  auto sep = pattern.find("://");
  if (sep == std::string_view::npos || sep == 0) return veltrane::Err{"no scheme"};
  p.scheme_ = veltrane::text::ascii_lower(std::string(pattern.substr(0, sep)));
  if (p.scheme_ != "https" && p.scheme_ != "http") return veltrane::Err{"scheme must be http or https"};
  std::string_view rest = pattern.substr(sep + 3);
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return veltrane::Err{"no path pattern"};
  std::string host = veltrane::text::ascii_lower(std::string(rest.substr(0, slash)));
  p.path_glob_ = std::string(rest.substr(slash));
  if (host.starts_with("*.")) {
    p.any_subdomain_ = true;
    host = host.substr(2);
  }
  // A port or user part in the pattern's host fails here, since ':' and '@' are not label
  // characters.
  if (host.empty() || host.front() == '.' || host.back() == '.' || host.find("..") != std::string::npos ||
      !std::all_of(host.begin(), host.end(), label_char)) {
    return veltrane::Err{"host must be a name, or \"*.\" and a domain"};
  }
  p.host_ = host;
  if (p.path_glob_.find('?') != std::string::npos || p.path_glob_.find('#') != std::string::npos) {
    return veltrane::Err{"the path pattern holds a query or fragment"};
  }
  return p;
}

bool UrlPattern::matches(const ParsedUrl& url) const {
  // A URL with a user or password never matches, and an explicit port matches only when it is the
  // scheme's default.
  if (url.scheme != scheme_ || url.has_userinfo) return false;
  if (url.port && url.port != default_port(url.scheme)) return false;
  if (any_subdomain_) {
    // There must be at least one label before the domain: with host_ "example.com" (11 bytes),
    // "example.com" fails, while "a.example.com" (13 > 12) goes on.
    if (url.host.size() <= host_.size() + 1) return false;
    if (!url.host.ends_with(host_) || url.host[url.host.size() - host_.size() - 1] != '.') return false;
    // The subdomain labels themselves must be names.
    std::string_view sub(url.host.data(), url.host.size() - host_.size() - 1);
    if (sub.empty() || sub.front() == '.' || sub.find("..") != std::string_view::npos ||
        !std::all_of(sub.begin(), sub.end(), label_char)) {
      return false;
    }
  } else if (url.host != host_) {
    return false;
  }
  return glob_match(path_glob_, url.path);
}

// Deny wins over allow; values with no "url" key, or whose pattern does not parse, are skipped.
bool url_in_scope(const std::vector<ScopeValue>& allow, const std::vector<ScopeValue>& deny, const ParsedUrl& url) {
  auto any = [&](const std::vector<ScopeValue>& values) {
    for (const auto& v : values) {
      auto it = v.find("url");
      if (it == v.end()) continue;
      auto p = UrlPattern::parse(it->second);
      if (p && p->matches(url)) return true;
    }
    return false;
  };
  return any(allow) && !any(deny);
}

bool shell_open_allowed(std::string_view target) {
  // The pattern, by hand (a backtracking regex over a long page-supplied
  // text would recurse once per character): one of the prefixes, a word
  // character, then at least one more character that is not a line break.
  // `\w+` may stop after its first character, so that is the whole test.
  auto word = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  // "tel:1x" is allowed, while "tel:1" is too short and "tel:+1" fails the word-character test.
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (!target.starts_with(prefix)) continue;
    const std::size_t i = prefix.size();
    if (target.size() >= i + 2 && word(static_cast<unsigned char>(target[i])) && target[i + 1] != '\n') {
      return true;
    }
  }
  return false;
}

// ----- File-system scope -----

namespace {

namespace fs = std::filesystem;

// Resolves `..` and links; a path that does not exist yet is resolved
// through the nearest folder that does.
fs::path resolve(const fs::path& path) {
  // An empty path is the failure signal, and every caller below treats it as a refusal.
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) return {};
  fs::path out = fs::weakly_canonical(abs, ec);
  return ec ? fs::path() : out;
}

// Compares whole path components, so "/data" contains "/data" and "/data/x" but not "/database".
bool within(const fs::path& dir, const fs::path& path) {
  auto d = dir.begin(), p = path.begin();
  for (; d != dir.end(); ++d, ++p) {
    if (p == path.end() || *d != *p) return false;
  }
  return true;
}

}  // namespace

// A path that cannot be resolved is dropped without any report.
void FsScope::allow_file(const fs::path& path) {
  fs::path r = resolve(path);
  if (r.empty()) return;
  std::lock_guard lock(mutex_);
  files_.push_back(std::move(r));
}

void FsScope::allow_directory(const fs::path& path) {
  fs::path r = resolve(path);
  if (r.empty()) return;
  std::lock_guard lock(mutex_);
  dirs_.push_back(std::move(r));
}

// Only absolute paths are accepted; on success the resolved path is returned for the caller to
// use, and errors show the path as it was given.
veltrane::Result<fs::path> FsScope::check(const fs::path& path) const {
  const std::string shown = path.string();
  if (path.empty() || !path.is_absolute()) return veltrane::Err{"forbidden path: " + shown};
  fs::path r = resolve(path);
  if (r.empty()) return veltrane::Err{"forbidden path: " + shown};
  std::lock_guard lock(mutex_);
  // Allowed files match only by exact equality of resolved paths.
  for (const auto& f : files_) {
    if (f == r) return r;
  }
  for (const auto& d : dirs_) {
    if (within(d, r)) return r;
  }
  return veltrane::Err{"forbidden path: " + shown};
}

}  // namespace brisel
