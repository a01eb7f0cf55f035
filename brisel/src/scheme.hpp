#pragma once
// Serves the application's assets under its own origin, <scheme>://localhost,
// from the embedded asset table (brisel/asset_server.hpp), with the content
// security policy on every HTML page.
#include <string>

#include "brisel/context.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace brisel {

// Registers the scheme on `web_context`, serving from `assets` under
// `policy`; both must outlive the web context. Main thread, before the first
// web view loads.
void register_asset_scheme(WebKitWebContext* web_context, const std::string& scheme,
                           const AssetTable* assets, const ContentSecurityPolicy* policy);

}  // namespace brisel
