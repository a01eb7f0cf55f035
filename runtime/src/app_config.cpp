/*
 * Turns the build's constants into the framework's records: the page's content security policy,
 * package record, main window and development address. package_info and dev_url parse their
 * constant first and throw std::logic_error on failure, so a bad constant stops the program at the
 * first call instead of yielding a wrong record.
 */
#include "app_config.hpp"

#include <stdexcept>
#include <string>

#include "app_context.hpp"
#include "app_version.hpp"

namespace veltrane::runtime {

brisel::ContentSecurityPolicy content_security_policy() {
  // The CDN origin goes into both connect-src and script-src.
  const std::string cdn(kModuleCdnOrigin);
  std::vector<std::string> connect = {
      "'self'",
      // The framework's command channel, in both of its forms.
      "ipc:", "http://ipc.localhost",
      // The model daemon's OpenAI-compatible API and its local runtime endpoint.
      "http://127.0.0.1:8088", "http://127.0.0.1:11435", "http://localhost:8088", "http://localhost:11435",
      // The phone bridge.
      "ws://127.0.0.1:8089", "ws://localhost:8089",
      "wss://localhost",
      cdn,
  };
  // Provider hosts follow the fixed sources, in declared order.
  for (auto host : kProviderHosts) connect.emplace_back(host);

  brisel::ContentSecurityPolicy policy;
  // frame-ancestors 'none' stops any page from framing this one, and object-src 'none' blocks
  // plugin content.
  policy.directives = {
      {"base-uri", {"'self'"}},
      {"connect-src", std::move(connect)},
      {"default-src", {"'self'"}},
      {"font-src", {"'self'", "data:"}},
      {"frame-ancestors", {"'none'"}},
      {"frame-src", {"'self'", "http://127.0.0.1:8088", "http://localhost:8088"}},
      {"img-src", {"'self'", "data:", "blob:"}},
      {"media-src", {"'self'", "blob:", "data:"}},
      {"object-src", {"'none'"}},
      {"script-src", {"'self'", "'unsafe-eval'", "'unsafe-inline'", cdn}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"worker-src", {"'self'", "blob:"}},
  };
  return policy;
}

brisel::PackageInfo package_info() {
  auto version = brisel::parse_semver(kAppVersion);
  if (!version) throw std::logic_error("the application version is not a semantic version");
  brisel::PackageInfo package;
  package.name = kProductName;
  package.version = *version;
  package.authors = std::string(kPackageAuthors);
  package.description = std::string(kPackageDescription);
  package.package_name = std::string(kPackageName);
  return package;
}

brisel::WindowConfig main_window() {
  brisel::WindowConfig main;
  main.label = "main";
  main.title = kProductName;
  main.url = "index.html";
  main.width = 1320;
  main.height = 860;
  main.min_width = 960;
  main.min_height = 640;
  main.native_drag_drop = false;
  return main;
}

std::string dev_url() {
  // Only checked: the text is returned as written, not in parsed form.
  if (!brisel::parse_http_url(kDevUrl)) throw std::logic_error("the development address does not parse");
  return std::string(kDevUrl);
}

}  // namespace veltrane::runtime
