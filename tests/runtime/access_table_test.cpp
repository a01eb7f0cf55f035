// The access table the program carries, resolved at build time from
// runtime/capabilities/default.json: its shape, row by row, and what it lets
// through for the page of the main window.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include <brisel/permissions.hpp>
#include <brisel/scopes.hpp>

#include "access_table.hpp"

namespace {

using brisel::AccessTable;
using brisel::Caller;

const AccessTable& table() {
  // A function-local static: the table is built once, on first use, and shared by every test.
  static const AccessTable t = veltrane::runtime::access_table();
  return t;
}

// The expected allow list of fetch scope 1, in the order the table holds it. It has 26 entries,
// and index 7 repeats index 3.
const std::vector<std::string> kUrls = {
    "https://opencode.ai/*",
    "https://api.openai.com/*",
    "https://api.anthropic.com/*",
    "https://generativelanguage.googleapis.com/*",
    "https://openrouter.ai/*",
    "https://huggingface.co/*",
    "https://*.huggingface.co/*",
    "https://generativelanguage.googleapis.com/*",
    "https://ark.ap-southeast.bytepluses.com/*",
    "https://ark.cn-beijing.volces.com/*",
    "https://api.dev.runwayml.com/*",
    "https://api.lumalabs.ai/*",
    "https://api.elevenlabs.io/*",
    "https://api.bfl.ai/*",
    "https://*.bfl.ai/*",
    "https://api.stability.ai/*",
    "https://api.ideogram.ai/*",
    "https://api.minimax.io/*",
    "https://api.minimaxi.com/*",
    "https://queue.fal.run/*",
    "https://fal.run/*",
    "https://fal.media/*",
    "https://*.fal.media/*",
    "https://api.replicate.com/*",
    "https://replicate.delivery/*",
    "https://*.replicate.delivery/*",
};

// Set key, rows per key, commands.
struct SetRows {
  const char* set;
  // How many rows each key of this set must have: 1 or 2.
  std::size_t rows;
  // Command names; each becomes the key plugin:<set>|<command>.
  std::vector<const char*> commands;
};

// The sixteen sets list 145 commands. Together with dialog|message and http|fetch, which are
// checked on their own, they must be exactly the table's keys.
const std::vector<SetRows> kSets = {
    {"app", 2, {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                "supports_multiple_windows", "brisel_version", "version"}},
    {"dialog", 1, {"open", "save"}},
    {"event", 2, {"emit", "emit_to", "listen", "unlisten"}},
    {"fs", 1, {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
               "read_text_file_lines_next", "scope-app-index", "scope-app-recursive"}},
    {"http", 1, {"fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send"}},
    {"image", 1, {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu", 1, {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                 "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                 "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                 "set_text", "text"}},
    {"notification", 1, {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
                         "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
                         "register_action_types", "register_listener", "remove_active", "request_permission",
                         "show"}},
    {"os", 1, {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}},
    {"path", 2, {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                 "resolve_directory"}},
    {"resources", 1, {"close"}},
    {"shell", 1, {"open"}},
    {"store", 1, {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload",
                  "reset", "save", "set", "values"}},
    {"tray", 1, {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
                 "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
                 "set_visible"}},
    {"webview", 2, {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window", 2, {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
                   "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
                   "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                   "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                   "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme",
                   "title"}},
};

TEST(AccessTable, CountsOfKeysAndRows) {
  const AccessTable& t = table();
  // 147 keys: the 145 in kSets plus dialog|message and http|fetch.
  EXPECT_EQ(t.allowed.size(), 147u);
  // 201 rows = 54 two-row keys × 2 + 93 one-row keys. Any key with another row count fails by
  // name.
  EXPECT_EQ(t.row_count(), 201u);
  std::size_t two = 0, one = 0;
  for (const auto& [key, rows] : t.allowed) {
    if (rows.size() == 2) ++two;
    else if (rows.size() == 1) ++one;
    else ADD_FAILURE() << key << " has " << rows.size() << " rows";
  }
  // 54 two-row keys: the 52 commands of app (8), event (4), path (8), webview (4) and window (28),
  // plus dialog|message and http|fetch.
  EXPECT_EQ(two, 54u);
  // 93 one-row keys: the remaining 145 − 52 listed commands.
  EXPECT_EQ(one, 93u);
  EXPECT_TRUE(t.denied.empty());
  EXPECT_FALSE(t.app_manifest);
}

TEST(AccessTable, EveryKeyByItsSet) {
  const AccessTable& t = table();
  std::set<std::string> expected;
  for (const auto& s : kSets) {
    for (const char* c : s.commands) {
      // For example, "fs" and "read_file" give plugin:fs|read_file.
      const std::string key = std::string("plugin:") + s.set + "|" + c;
      expected.insert(key);
      auto it = t.allowed.find(key);
      ASSERT_NE(it, t.allowed.end()) << key;
      EXPECT_EQ(it->second.size(), s.rows) << key;
    }
  }
  // These two keys are added apart from kSets because each has 2 rows, while the other keys of the
  // dialog and http sets have 1.
  expected.insert("plugin:dialog|message");
  expected.insert("plugin:http|fetch");
  EXPECT_EQ(t.allowed.at("plugin:dialog|message").size(), 2u);
  std::set<std::string> actual;
  for (const auto& [key, rows] : t.allowed) actual.insert(key);
  // Comparing whole sets also catches keys in the table that no set lists.
  EXPECT_EQ(actual, expected);
}

TEST(AccessTable, EveryRowIsLocalForTheMainWindowOnly) {
  for (const auto& [key, rows] : table().allowed) {
    for (const auto& row : rows) {
      // Every row asks for a local caller, names only the main window and lists no webviews. That
      // is why the settings and remote callers in CheckOfCalls are refused.
      EXPECT_TRUE(row.local) << key;
      EXPECT_EQ(row.windows, std::vector<std::string>{"main"}) << key;
      EXPECT_TRUE(row.webviews.empty()) << key;
      // Only http|fetch may carry a scope id; its rows are checked in the next test.
      if (key != "plugin:http|fetch") {
        EXPECT_FALSE(row.scope_id) << key;
      }
    }
  }
}

TEST(AccessTable, ScopeOneHoldsTheUrlListOnTheSecondFetchRowOnly) {
  const AccessTable& t = table();
  const auto& fetch = t.allowed.at("plugin:http|fetch");
  ASSERT_EQ(fetch.size(), 2u);
  // The first fetch row has no scope. The second points at id 1, the single entry in
  // command_scopes.
  EXPECT_FALSE(fetch[0].scope_id);
  ASSERT_TRUE(fetch[1].scope_id);
  EXPECT_EQ(*fetch[1].scope_id, 1u);
  ASSERT_EQ(t.command_scopes.size(), 1u);
  const brisel::Scope& scope = t.command_scopes.at(1);
  EXPECT_TRUE(scope.deny.empty());
  ASSERT_EQ(scope.allow.size(), 26u);
  // Entries are compared index by index, so their order matters. Each entry is a one-key map
  // {"url": pattern}.
  for (std::size_t i = 0; i < kUrls.size(); ++i) {
    EXPECT_EQ(scope.allow[i], (brisel::ScopeValue{{"url", kUrls[i]}})) << i;
  }
  EXPECT_EQ(scope.allow[7], scope.allow[3]);  // the repeated Google entry
  for (const auto& v : scope.allow) {
    auto parsed = brisel::UrlPattern::parse(v.at("url"));
    EXPECT_TRUE(parsed) << v.at("url");
    EXPECT_EQ(v.at("url").find("localhost"), std::string::npos);
    EXPECT_EQ(v.at("url").find("127.0.0.1"), std::string::npos);
  }
}

TEST(AccessTable, GlobalScopeOfFsIsTheOnlyOneAndEmpty) {
  const AccessTable& t = table();
  ASSERT_EQ(t.global_scopes.size(), 1u);
  ASSERT_TRUE(t.global_scopes.contains("fs"));
  EXPECT_TRUE(t.global_scopes.at("fs").allow.empty());
  EXPECT_TRUE(t.global_scopes.at("fs").deny.empty());
  // The whole table, including this empty fs scope, must pass the framework's own validation.
  EXPECT_TRUE(brisel::validate_access_table(t));
}

// The check of one call: command key x window label x origin.
TEST(AccessTable, CheckOfCalls) {
  // main and other differ only in their labels. remote uses main's labels but is not local and
  // carries an origin.
  const Caller main{"main", "main", true, {}};
  const Caller other{"settings", "settings", true, {}};
  const Caller remote{"main", "main", false, "https://api.openai.com/"};
  // Keys must match exactly: a trailing space, a different case, a missing command part or an
  // unknown set are all refused. So are unlisted commands of listed sets (shell|execute,
  // window|set_title), and any key called from the settings window or by a non-local caller.
  const struct {
    const char* name;
    const Caller* caller;
    bool allowed;
  } kCases[] = {
      {"plugin:shell|open", &main, true},
      {"plugin:shell|execute", &main, false},
      {"plugin:shell|spawn", &main, false},
      {"plugin:shell|kill", &main, false},
      {"plugin:shell|stdin_write", &main, false},
      {"plugin:os|hostname", &main, false},
      {"plugin:os|platform", &main, true},
      {"plugin:os|locale", &main, true},
      {"plugin:window|title", &main, true},
      {"plugin:window|internal_toggle_maximize", &main, true},
      {"plugin:window|set_title", &main, false},
      {"plugin:window|minimize", &main, false},
      {"plugin:window|close", &main, false},
      {"plugin:webview|set_webview_zoom", &main, false},
      {"plugin:webview|create_webview_window", &main, false},
      {"plugin:webview|webview_size", &main, true},
      {"plugin:fs|read_text_file", &main, true},
      {"plugin:fs|write_text_file", &main, false},
      {"plugin:fs|write_file", &main, false},
      {"plugin:fs|remove", &main, false},
      {"plugin:fs|rename", &main, false},
      {"plugin:dialog|message", &main, true},
      {"plugin:dialog|open", &main, true},
      {"plugin:dialog|save", &main, true},
      {"plugin:dialog|confirm", &main, false},
      {"plugin:dialog|ask", &main, false},
      {"plugin:http|fetch", &main, true},
      {"plugin:notification|notify", &main, true},
      {"plugin:store|load", &main, true},
      {"plugin:event|listen", &main, true},
      {"plugin:path|resolve_directory", &main, true},
      {"plugin:app|version", &main, true},
      {"plugin:nothing|here", &main, false},
      {"plugin:shell|open ", &main, false},
      {"plugin:SHELL|open", &main, false},
      {"plugin:shell", &main, false},
      {"plugin:", &main, false},
      {"plugin:shell|open", &other, false},
      {"plugin:app|version", &other, false},
      {"plugin:event|listen", &other, false},
      {"plugin:shell|open", &remote, false},
      {"plugin:app|version", &remote, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " from " + c.caller->window + (c.caller->local ? " local" : " remote"));
    auto r = brisel::check_access(table(), c.name, *c.caller);
    // check_access is truthy when the call is allowed. On refusal, its error text must contain
    // "not allowed".
    EXPECT_EQ(bool(r), c.allowed);
    if (!r) {
      EXPECT_NE(r.error().find("not allowed"), std::string::npos) << r.error();
    }
  }
}

TEST(AccessTable, FetchGrantCarriesTheUrlScope) {
  auto grant = brisel::check_access(table(), "plugin:http|fetch", Caller{"main", "main", true, {}});
  ASSERT_TRUE(grant);
  // The grant carries the 26 allow patterns of scope 1 and no deny patterns.
  EXPECT_EQ(grant->allows().size(), 26u);
  EXPECT_TRUE(grant->denies().empty());
  auto in = brisel::parse_url("https://api.openai.com/v1/chat/completions");
  auto loop = brisel::parse_url("http://127.0.0.1:8088/v1/models");
  auto other = brisel::parse_url("https://api.example.com/v1");
  ASSERT_TRUE(in && loop && other);
  // The first URL matches an allow pattern. The loopback URL and the unlisted host match none, so
  // both are out of scope.
  EXPECT_TRUE(brisel::url_in_scope(grant->allows(), grant->denies(), *in));
  EXPECT_FALSE(brisel::url_in_scope(grant->allows(), grant->denies(), *loop));
  EXPECT_FALSE(brisel::url_in_scope(grant->allows(), grant->denies(), *other));

  auto read = brisel::check_access(table(), "plugin:fs|read_text_file", Caller{"main", "main", true, {}});
  ASSERT_TRUE(read);
  // A command whose row has no scope id gets a grant with no allow entries and no command scopes.
  EXPECT_TRUE(read->allows().empty());
  EXPECT_TRUE(read->command_scopes.empty());
}

// The table the program carries is the one its capability file resolves to
// against the catalogue the framework carries: the build did not go stale.
TEST(AccessTable, CatalogueAndCapabilityResolveToTheCarriedTable) {
  auto catalogue = nlohmann::json::parse(brisel::permission_catalogue());
  ASSERT_TRUE(catalogue.contains("core:default"));
  EXPECT_EQ(catalogue["sets"].size(), 16u);  // with `core:default`, seventeen entries
  // The capability file is read from the source tree through the VELTRANE_SOURCE_DIR macro, so an
  // edit that was not rebuilt shows up here.
  std::ifstream in(VELTRANE_SOURCE_DIR "/runtime/capabilities/default.json");
  std::stringstream text;
  text << in.rdbuf();
  auto resolved = brisel::resolve_capability(catalogue, nlohmann::json::parse(text.str()));
  ASSERT_TRUE(resolved) << resolved.error();
  // Each field is compared on its own, so a failure names the part that differs: rows, denials,
  // command scopes, global scopes or the manifest flag.
  EXPECT_EQ(resolved->allowed, table().allowed);
  EXPECT_EQ(resolved->denied, table().denied);
  EXPECT_EQ(resolved->command_scopes, table().command_scopes);
  EXPECT_EQ(resolved->global_scopes, table().global_scopes);
  EXPECT_EQ(resolved->app_manifest, table().app_manifest);
}

}  // namespace
