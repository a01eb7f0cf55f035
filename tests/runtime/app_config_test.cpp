// The desktop program's built-in configuration: the policy's twelve
// directives and their sources in order, the package record and the window.
#include "app_config.hpp"

#include <gtest/gtest.h>

#include <brisel/csp.hpp>

namespace {

using namespace veltrane::runtime;

// The expected text is built from the same constants the policy reads, so changing the CDN origin
// or a provider host moves both sides together. Only the fixed sources are spelled out. The twelve
// directives come out sorted by name, from base-uri to worker-src, each ending in "; " except the
// last. The CDN origin is added twice: after the fixed connect-src sources, where the provider
// hosts follow it, and at the end of script-src.
TEST(AppConfig, PolicyHasTwelveDirectivesWithTheirSourcesInOrder) {
  const std::string cdn(kModuleCdnOrigin);
  std::string providers;
  // Each host gets a leading space, so the eight hosts read " h1 h2 … h8" and join straight onto
  // the CDN origin with no separator to add.
  for (auto host : kProviderHosts) providers += " " + std::string(host);
  EXPECT_EQ(content_security_policy().text(),
            "base-uri 'self'; "
            "connect-src 'self' ipc: http://ipc.localhost http://127.0.0.1:8088 http://127.0.0.1:11435 "
            "http://localhost:8088 http://localhost:11435 ws://127.0.0.1:8089 ws://localhost:8089 wss://localhost " +
                cdn + providers +
                "; default-src 'self'; font-src 'self' data:; frame-ancestors 'none'; "
                "frame-src 'self' http://127.0.0.1:8088 http://localhost:8088; img-src 'self' data: blob:; "
                "media-src 'self' blob: data:; object-src 'none'; "
                "script-src 'self' 'unsafe-eval' 'unsafe-inline' " +
                cdn + "; style-src 'self' 'unsafe-inline'; worker-src 'self' blob:");
  // A second check beside the text: a directive merged into another, or one split in two, would
  // change this count even where the joined text still matched.
  EXPECT_EQ(content_security_policy().directives.size(), 12u);
}

TEST(AppConfig, ModuleCdnAndProviderHostsAreSingleHttpsSources) {
  EXPECT_TRUE(std::string_view(kModuleCdnOrigin).starts_with("https://"));
  EXPECT_EQ(std::size(kProviderHosts), 8u);
  for (auto host : kProviderHosts) {
    SCOPED_TRACE(host);
    EXPECT_TRUE(host.starts_with("https://"));
    EXPECT_EQ(host.find(' '), std::string_view::npos);
    EXPECT_EQ(host.find('/', 8), std::string_view::npos);
  }
  // Pins both the seventh position and the wildcard form of that entry.
  EXPECT_EQ(std::string(kProviderHosts[6]), "https://*.huggingface.co");
}

// Each response's policy: the configured sources first, then the global
// script hashes, then the page's own.
TEST(AppConfig, AmendedPolicyKeepsConfiguredSourcesFirst) {
  // With the two middle arguments empty, only the hash list adds sources. Both hashes are of
  // Script kind and are appended to script-src in the order given, after every configured source.
  auto p = brisel::amend_policy(content_security_policy(), {}, {},
                                {{brisel::HashKind::Script, "'sha256-G'"}, {brisel::HashKind::Script, "'sha256-P'"}});
  const auto* script = p.find("script-src");
  ASSERT_NE(script, nullptr);
  EXPECT_EQ(script->sources, (std::vector<std::string>{"'self'", "'unsafe-eval'", "'unsafe-inline'",
                                                       std::string(kModuleCdnOrigin), "'sha256-G'", "'sha256-P'"}));
  // style-src keeps only its configured sources because neither hash is of a style kind.
  EXPECT_EQ(p.find("style-src")->sources, (std::vector<std::string>{"'self'", "'unsafe-inline'"}));
}

TEST(AppConfig, PackageRecordAndWindow) {
  auto package = package_info();
  EXPECT_EQ(package.name, "Orvalis");
  // The version is compared through to_string, so the stored value is a structured version rather
  // than text.
  EXPECT_EQ(brisel::to_string(package.version), "1.5.1");
  EXPECT_EQ(package.authors, "Veltrane");
  EXPECT_EQ(package.description, "Veltrane Runtime \xe2\x80\x94 local-first inference control plane");
  EXPECT_EQ(package.description.size(), 56u);  // the dash is U+2014, three bytes
  EXPECT_EQ(package.package_name, "veltrane-runtime");

  auto window = main_window();
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.title, "Orvalis");
  EXPECT_EQ(window.width, 1320);
  EXPECT_EQ(window.height, 860);
  EXPECT_EQ(window.min_width, 960);
  EXPECT_EQ(window.min_height, 640);
  EXPECT_FALSE(window.native_drag_drop);
  // The development address is fixed here, while the release build never uses it.
  EXPECT_EQ(dev_url(), "http://localhost:1420/");
}

}  // namespace
