// The application context as the program builds it: the packed page, the
// decoded window icon, the policy and the package record.
#include "app_context.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <brisel/pack.hpp>

#include "app_config.hpp"

namespace {

// The phone companion's scripts, in the order the page loads them.
std::vector<std::string> app_context_companion_files() {
  std::vector<std::string> out;
  for (const char* name : {"core", "pairing", "shares", "daemon", "reads", "event_reader", "streams", "field", "content",
                           "handler"}) {
    out.push_back(std::string("js/engine/mobile/") + name + ".js");
  }
  return out;
}

std::string read(const std::string& relative) {
  std::ifstream in(std::string(VELTRANE_SOURCE_DIR) + "/runtime/ui/" + relative, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(AppContext, CarriesThePackedPageAndNothingElse) {
  brisel::Context context = veltrane::runtime::build_context();
  std::vector<std::string> keys{"/css/app.css", "/index.html", "/js/app.js"};
  for (const std::string& file : app_context_companion_files()) keys.push_back("/" + file);
  std::sort(keys.begin(), keys.end());
  keys.push_back("/vendor/qrcode-generator/qrcode.js");
  EXPECT_EQ(context.assets.keys(), keys);
  // Every file comes back byte for byte (the page has no style element to
  // rewrite and its line breaks are plain).
  std::vector<std::string> files{"index.html", "js/app.js", "css/app.css", "vendor/qrcode-generator/qrcode.js"};
  for (const std::string& file : app_context_companion_files()) files.push_back(file);
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    EXPECT_EQ(context.assets.get(std::string("/") + file), read(file));
    EXPECT_LT(context.assets.compressed(std::string("/") + file).size(), read(file).size());
  }
  // The least page has no inline script: its policy lists the global hashes
  // of its scripts, in page order, and nothing of its own.
  auto script = [](const std::string& file) {
    return brisel::HashSource{brisel::HashKind::Script, brisel::pack::sha256_source(read(file))};
  };
  std::vector<brisel::HashSource> scripts{script("vendor/qrcode-generator/qrcode.js")};
  for (const std::string& file : app_context_companion_files()) scripts.push_back(script(file));
  scripts.push_back(script("js/app.js"));
  EXPECT_EQ(context.assets.csp_hashes("/index.html"), scripts);
}

TEST(AppContext, WindowIconIsDecodedAtBuildTime) {
  brisel::Context context = veltrane::runtime::build_context();
  ASSERT_EQ(context.windows.size(), 1u);
  ASSERT_TRUE(context.windows[0].icon);
  EXPECT_EQ(context.windows[0].icon->width, 32);
  EXPECT_EQ(context.windows[0].icon->height, 32);
  EXPECT_EQ(context.windows[0].icon->rgba.size(), 4096u);
  for (auto icon : veltrane::runtime::kPackageIcons) {
    SCOPED_TRACE(icon);
    EXPECT_TRUE(std::filesystem::is_regular_file(std::string(VELTRANE_SOURCE_DIR) + "/runtime/ui/" + std::string(icon)));
  }
}

TEST(AppContext, IdentityPolicyAndReleaseBuild) {
  brisel::Context context = veltrane::runtime::build_context();
  EXPECT_EQ(context.product_name, "Orvalis");
  EXPECT_EQ(context.version, "1.5.1");
  EXPECT_EQ(context.package.package_name, "veltrane-runtime");
  EXPECT_EQ(context.csp, veltrane::runtime::content_security_policy());
  EXPECT_EQ(context.scheme, "brisel");
  EXPECT_FALSE(context.dev_url);  // a release build never uses the development address
  EXPECT_FALSE(context.windows[0].native_drag_drop);
}

}  // namespace
