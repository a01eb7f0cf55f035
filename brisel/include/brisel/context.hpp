#pragma once
// What an application hands to the framework at start: its identity, its
// windows and the assets served under its own origin. Plain data; building
// it touches no display.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brisel/assets.hpp"
#include "brisel/config.hpp"
#include "brisel/csp.hpp"
#include "brisel/permissions.hpp"

namespace brisel {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// A decoded window icon: width * height * 4 bytes of 8-bit RGBA.
struct Icon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Unfocused, Resized };

struct WindowEvent {
  std::string label;
  WindowEventKind kind;
  int width = 0;   // Resized only
  int height = 0;  // Resized only
};

struct WindowConfig {
  std::string label = "main";
  std::string title;
  std::string url = "index.html";   // an asset path of the application's own origin
  int width = 800;
  int height = 600;
  std::optional<int> min_width;
  std::optional<int> min_height;
  bool resizable = true;
  bool decorated = true;            // false: frameless
  bool centered = false;
  std::optional<Rgba> background;   // painted before the page's first paint
  std::optional<Icon> icon;
  // Off: files and text dropped on the window reach the page as HTML drag
  // events. brisel has no drop handling of its own, so a window asking for
  // it is refused at creation.
  bool native_drag_drop = false;
  bool create = true;               // created at the ready event
};

struct Context {
  std::string identifier;           // reverse-domain application identifier
  std::string product_name;
  std::string version;
  PackageInfo package;
  std::vector<WindowConfig> windows;
  // The embedded asset table, served under <scheme>://localhost, and the
  // content security policy of its HTML pages (amended per response).
  AssetTable assets;
  ContentSecurityPolicy csp;
  // A development build loads its windows' pages from this address instead
  // of the embedded assets (each window's `url` below it); our own origin is
  // then exactly this address's origin (scheme, host and port), and the
  // custom scheme's is not. A release build leaves it empty, and nothing
  // contacts the address.
  std::optional<std::string> dev_url;
  // The access table that every "plugin:" call is tested against. Empty: no
  // framework command may be called.
  AccessTable access;
  // The custom scheme of the application's own origin: <scheme>://localhost
  std::string scheme = "brisel";
  // Write the page's console messages to standard output (tests and
  // diagnostics; off in the shipped program).
  bool console_to_stdout = false;
};

}  // namespace brisel
