#pragma once
// The installer window's application context: its identity, the one
// frameless window, the page's content security policy, the access table of
// the framework's commands and the embedded page. Plain data, built once
// when window mode starts; building it touches no display.
#include <brisel/context.hpp>

namespace veltrane::installer::window {

// The installer's own application identifier, distinct from the desktop
// application's.
inline constexpr const char* kIdentifier = "com.veltrane.platform-installer";
inline constexpr const char* kProductName = "Orvalis DGX Setup";
inline constexpr const char* kVersion = "1.0.1";

// The page packed from installer/ui/ when the program is built.
brisel::AssetTable page_assets();

// The access table resolved from installer/capabilities/default.json.
brisel::AccessTable access_table();

namespace generated {
// The table itself, as the build resolves it from the capability file
// (what access_table() answers).
brisel::AccessTable access_table();
}  // namespace generated

// The context around a page: `assets` is the page to serve (the program
// passes page_assets(); a probe its own).
brisel::Context build_context(brisel::AssetTable assets);

// The context of the program: build_context(page_assets()).
brisel::Context program_context();

}  // namespace veltrane::installer::window
