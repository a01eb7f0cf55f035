// The installer window's application context as the program builds it: the
// access table resolved from its capability file (97 commands, each for the
// window "main" and our own page only), the window, the policy and the page.
#include "window/window_context.hpp"

#include <gtest/gtest.h>

#include <set>

#include <brisel/csp.hpp>
#include <brisel/pack.hpp>
#include <brisel/permissions.hpp>

namespace veltrane::installer {
namespace {

using brisel::Caller;

// One row of the expected table: a set name and the command names allowed in it, joined below into
// the keys the access table uses.
struct SetRows {
  const char* set;
  std::vector<const char*> commands;
};

// Every command the page may call, by set.
const std::vector<SetRows> kSets = {
    {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
             "supports_multiple_windows", "version", "brisel_version"}},
    {"dialog", {"open"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
              "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
              "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
              "set_text", "text"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"resources", {"close"}},
    {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
              "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
              "set_visible"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window", {"activity_name", "available_monitors", "close", "current_monitor", "cursor_position",
                "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
                "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable",
                "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible", "minimize",
                "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor",
                "scene_identifier", "start_dragging", "theme", "title", "toggle_maximize"}},
};

// The table must hold exactly the keys built from kSets, with no more and no fewer, and every row
// must have the same shape: local, for the window "main" only, with no webview and no scope.
TEST(WindowContext, TheAccessTableHoldsTheNinetySevenCommands) {
  const brisel::AccessTable table = window::access_table();
  std::set<std::string> expected;
  for (const auto& s : kSets) {
    // Keys take the form "plugin:<set>|<command>", so {"dialog", {"open"}} gives
    // "plugin:dialog|open".
    for (const char* c : s.commands) expected.insert(std::string("plugin:") + s.set + "|" + c);
  }
  // This guards the expected list itself, before it is compared. The sets hold 8 + 1 + 4 + 5 + 22
  // + 8 + 1 + 12 + 4 + 32 = 97 commands, and a duplicate or a dropped name would change the set's
  // size.
  ASSERT_EQ(expected.size(), 97u);
  std::set<std::string> actual;
  for (const auto& [key, rows] : table.allowed) {
    actual.insert(key);
    // A key may carry several rows. Each row is checked, and the key is streamed so that a failure
    // names the command.
    for (const auto& row : rows) {
      EXPECT_TRUE(row.local) << key;
      EXPECT_EQ(row.windows, std::vector<std::string>{"main"}) << key;
      EXPECT_TRUE(row.webviews.empty()) << key;
      EXPECT_FALSE(row.scope_id) << key;
    }
  }
  EXPECT_EQ(actual, expected);
  // There are 97 keys and 97 rows, so each key carries exactly one row.
  EXPECT_EQ(table.row_count(), 97u);  // one row each
  EXPECT_TRUE(table.denied.empty());
  EXPECT_TRUE(table.command_scopes.empty());
  EXPECT_FALSE(table.app_manifest);
  // The table must also pass the library's own check, beyond these field-by-field expectations.
  EXPECT_TRUE(brisel::validate_access_table(table));
}

// Access is checked against the built context's table. A call passes only when its key is in the
// table and the caller matches the row.
TEST(WindowContext, CallsOutsideTheTableOrFromElsewhereAreRefused) {
  const brisel::Context context = window::program_context();
  // The three callers differ from the table's rows in one way each: "remote" keeps the labels of
  // main but has its third field false and a web address, while "other" keeps the third field true
  // but names another window and webview.
  const Caller main{"main", "main", true, {}};
  const Caller remote{"main", "main", false, "https://example.com/"};
  const Caller other{"other", "other", true, {}};
  const struct {
    const char* name;
    const Caller* caller;
    bool allowed;
  } kCases[] = {
      {"plugin:dialog|open", &main, true},
      {"plugin:window|start_dragging", &main, true},
      {"plugin:window|internal_toggle_maximize", &main, true},
      {"plugin:event|listen", &main, true},
      {"plugin:dialog|save", &main, false},
      {"plugin:dialog|message", &main, false},
      {"plugin:dialog|confirm", &main, false},
      {"plugin:window|set_size", &main, false},
      {"plugin:window|set_position", &main, false},
      {"plugin:fs|read_file", &main, false},
      {"plugin:dialog|open", &remote, false},
      {"plugin:event|listen", &remote, false},
      {"plugin:window|close", &other, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The check's result is tested only as a boolean, so any refusal counts, whatever its form.
    EXPECT_EQ(bool(brisel::check_access(context.access, c.name, *c.caller)), c.allowed);
  }
}

TEST(WindowContext, TheWindowIsFramelessCentredAndDark) {
  const brisel::Context context = window::program_context();
  // The identifier must come from the window module's constant and must differ from the plain
  // product identifier, so the two programs do not share one.
  EXPECT_EQ(context.identifier, window::kIdentifier);
  EXPECT_NE(context.identifier, "com.veltrane.orvalis");
  EXPECT_EQ(context.product_name, "Orvalis DGX Setup");
  EXPECT_EQ(context.version, "1.0.1");
  EXPECT_EQ(context.package.package_name, "veltrane-platform-installer");
  EXPECT_EQ(context.package.authors, "Veltrane");
  ASSERT_EQ(context.windows.size(), 1u);
  const brisel::WindowConfig& w = context.windows.front();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Orvalis Setup");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.width, 1180);
  EXPECT_EQ(w.height, 720);
  EXPECT_EQ(w.min_width, 940);
  EXPECT_EQ(w.min_height, 620);
  EXPECT_TRUE(w.resizable);
  EXPECT_FALSE(w.decorated);
  EXPECT_TRUE(w.centered);
  // ASSERT rather than EXPECT, because the dereferences below would fail on an empty background.
  ASSERT_TRUE(w.background);
  EXPECT_EQ(w.background->r, 5);
  EXPECT_EQ(w.background->g, 6);
  EXPECT_EQ(w.background->b, 10);
  EXPECT_EQ(w.background->a, 255);
  ASSERT_TRUE(w.icon);
  EXPECT_EQ(w.icon->width, 32);
  EXPECT_EQ(w.icon->height, 32);
  // The byte count is 32 × 32 pixels × 4 bytes (RGBA) = 4096.
  EXPECT_EQ(w.icon->rgba.size(), 4096u);
  // There is no dev URL, so the window loads the packed page at "index.html" rather than a server.
  EXPECT_FALSE(context.dev_url);
}

TEST(WindowContext, ThePolicyWordForWordWithTheScriptHashesInPageOrder) {
  const brisel::Context context = window::program_context();
  // The policy is compared whole, character for character. It has no per-script hashes in
  // script-src.
  EXPECT_EQ(context.csp.text(),
            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
            "script-src 'self'; connect-src ipc: http://ipc.localhost");
  std::vector<brisel::HashSource> hashes;
  // The list follows the page's script order, and the comparison below depends on that order, not
  // just on the set of hashes.
  for (const char* file : {"/scene_sky.js", "/scene_field.js", "/scene.js", "/bridge.js", "/texts.js", "/state.js",
                           "/windowed_list.js", "/lanes.js", "/machine.js", "/drawer.js", "/rows.js", "/engage.js",
                           "/act_install.js", "/act_done.js", "/act_loadout.js", "/app.js"}) {
    auto text = context.assets.get(file);
    ASSERT_TRUE(text) << file;
    // Each hash is the SHA-256 source form of the script's packed text, tagged as a script hash.
    hashes.push_back({brisel::HashKind::Script, brisel::pack::sha256_source(*text)});
  }
  // Both the table-wide hashes and the page's own hashes must equal this list, in this order.
  EXPECT_EQ(context.assets.global_hashes(), hashes);
  EXPECT_EQ(context.assets.csp_hashes("/index.html"), hashes);  // no inline script of its own
}

// Twenty-two keys: the page, its sixteen scripts, its style sheet and its
// typefaces, the two Inter Tight weights being one variable font under two
// names.
TEST(WindowContext, TheAssetTableHoldsThePageAndItsFonts) {
  const brisel::Context context = window::program_context();
  // The expected keys are in byte order ('.' sorts before '_', so "/scene.js" precedes
  // "/scene_field.js"). They are 16 scripts, the page, the style sheet and 4 font names, 22 in
  // all.
  EXPECT_EQ(context.assets.keys(),
            (std::vector<std::string>{"/act_done.js", "/act_install.js", "/act_loadout.js", "/app.js", "/bridge.js",
                                      "/drawer.js", "/engage.js", "/fonts/ArchivoExpanded-600-latin.woff2",
                                      "/fonts/InterTight-400-latin.woff2", "/fonts/InterTight-500-latin.woff2",
                                      "/fonts/JetBrainsMono-400-latin.woff2", "/index.html", "/lanes.js",
                                      "/machine.js", "/rows.js", "/scene.js", "/scene_field.js", "/scene_sky.js",
                                      "/state.js", "/styles.css", "/texts.js", "/windowed_list.js"}));
  auto regular = context.assets.get("/fonts/InterTight-400-latin.woff2");
  auto medium = context.assets.get("/fonts/InterTight-500-latin.woff2");
  ASSERT_TRUE(regular && medium);
  // The two weights are byte-for-byte equal: one file stored under two keys.
  EXPECT_EQ(*regular, *medium);
  // "wOF2" is the WOFF2 file signature, which shows the font is stored as its raw bytes.
  EXPECT_EQ(regular->substr(0, 4), "wOF2");
}

TEST(WindowContext, ThePageHasItsTitleBar) {
  const brisel::Context context = window::program_context();
  auto page = context.assets.get("/index.html");
  ASSERT_TRUE(page);
  // The page must carry a drag region for the frameless window, its own minimise and close
  // buttons, a pill and the product word.
  for (const char* part : {"data-brisel-drag-region", "id=\"win-min\"", "id=\"win-close\"", "id=\"pill\"", "ORVALIS"}) {
    EXPECT_NE(page->find(part), std::string::npos) << part;
  }
  // The page's bridge asks the framework for its window.
  auto bridge = context.assets.get("/bridge.js");
  ASSERT_TRUE(bridge);
  EXPECT_NE(bridge->find("getCurrentWindow"), std::string::npos);
}

TEST(WindowContext, AProbeCanServeItsOwnPage) {
  brisel::AssetTable probe;
  const std::string html = "<!doctype html><p>probe</p>";
  // The asset table takes raw bytes, so the string's characters are viewed as unsigned bytes.
  probe.add("/index.html", std::span(reinterpret_cast<const unsigned char*>(html.data()), html.size()));
  // A caller-supplied asset table replaces the packed page entirely. The access table is built the
  // same way and still has its 97 keys.
  const brisel::Context context = window::build_context(std::move(probe));
  EXPECT_EQ(context.assets.keys(), std::vector<std::string>{"/index.html"});
  EXPECT_EQ(context.access.allowed.size(), 97u);
}

}  // namespace
}  // namespace veltrane::installer
