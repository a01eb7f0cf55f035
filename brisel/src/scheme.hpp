#pragma once
// Serves the application's assets under its own origin, <scheme>://localhost.
#include <string>

#include "brisel/context.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace brisel {

// Registers the scheme on `web_context`, serving from `assets`, which must
// outlive the web context. Main thread, before the first web view loads.
void register_asset_scheme(WebKitWebContext* web_context, const std::string& scheme,
                           const AssetTable* assets);

// The asset path for a request path ("/", "/index.html", "/js/app.js"):
// leading slashes dropped, "" for the root. Pure.
std::string asset_path(const std::string& request_path);

}  // namespace brisel
