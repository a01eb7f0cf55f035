/*
 * Builds the shell's application context: product identity and version, one main window, the
 * access table, and the three page texts as assets. An empty version or an access table that fails
 * validation throws logic_error instead of returning a context.
 */
#include "app_context.hpp"

#include <cstring>
#include <span>
#include <stdexcept>

#include "access_table.hpp"
#include "app_version.hpp"

namespace veltrane::runtime {

namespace page_assets {
extern const char* const kIndexHtml;
extern const char* const kAppJs;
extern const char* const kAppCss;
}  // namespace page_assets

namespace {

brisel::Asset text_asset(const char* mime, const char* text) {
  // The length comes from strlen, so each asset ends at its text's first NUL byte.
  return {mime, std::span(reinterpret_cast<const unsigned char*>(text), std::strlen(text))};
}

}  // namespace

brisel::Context build_context() {
  brisel::Context context;
  context.identifier = kAppIdentifier;
  context.product_name = kProductName;
  context.version = std::string(kAppVersion);
  if (context.version.empty()) throw std::logic_error("the application version is empty");

  brisel::WindowConfig main;
  main.label = "main";
  main.title = kProductName;
  main.url = "index.html";
  // The window opens at 1320 by 860 and cannot shrink below 960 by 640.
  main.width = 1320;
  main.height = 860;
  main.min_width = 960;
  main.min_height = 640;
  context.windows.push_back(std::move(main));

  context.access = access_table();
  if (auto valid = brisel::validate_access_table(context.access); !valid) {
    throw std::logic_error("the access table does not hold: " + valid.error());
  }

  context.assets.add("index.html", text_asset("text/html; charset=utf-8", page_assets::kIndexHtml));
  context.assets.add("js/app.js", text_asset("text/javascript; charset=utf-8", page_assets::kAppJs));
  context.assets.add("css/app.css", text_asset("text/css; charset=utf-8", page_assets::kAppCss));
  return context;
}

}  // namespace veltrane::runtime
