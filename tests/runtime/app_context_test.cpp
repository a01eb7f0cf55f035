// The application context as the program builds it: the packed page, the
// decoded window icon, the policy and the package record.
#include "app_context.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <brisel/pack.hpp>

#include "app_config.hpp"

namespace {

std::string read(const std::string& relative) {
  std::ifstream in(std::string(VELTRANE_SOURCE_DIR) + "/runtime/ui/" + relative, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(AppContext, CarriesThePackedPageAndNothingElse) {
  brisel::Context context = veltrane::runtime::build_context();
  EXPECT_EQ(context.assets.keys(), (std::vector<std::string>{"/css/app.css", "/index.html", "/js/app.js",
                                                             "/js/engine/mobile.js",
                                                             "/vendor/qrcode-generator/qrcode.js"}));
  // Every file comes back byte for byte (the page has no style element to
  // rewrite and its line breaks are plain).
  for (const char* file :
       {"index.html", "js/app.js", "css/app.css", "js/engine/mobile.js", "vendor/qrcode-generator/qrcode.js"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(context.assets.get(std::string("/") + file), read(file));
    EXPECT_LT(context.assets.compressed(std::string("/") + file).size(), read(file).size());
  }
  // The least page has no inline script: its policy lists the global hashes
  // of its scripts, in page order, and nothing of its own.
  auto script = [](const char* file) {
    return brisel::HashSource{brisel::HashKind::Script, brisel::pack::sha256_source(read(file))};
  };
  EXPECT_EQ(context.assets.csp_hashes("/index.html"),
            (std::vector<brisel::HashSource>{script("vendor/qrcode-generator/qrcode.js"),
                                             script("js/engine/mobile.js"), script("js/app.js")}));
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
