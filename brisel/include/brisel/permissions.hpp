#pragma once
// The access table of the framework's own command sets and extensions, and
// the test that every "plugin:" call passes before a handler runs.
//
// The table is resolved from an application's capability file when the
// application is built (brisel_resolve_capabilities in CMake): the program
// carries data, not the capability. The application's own commands (no
// "plugin:" prefix) have no rows and are tested only when the application
// manifest flag is set.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <veltrane/common/result.hpp>

namespace brisel {

// A scope value: every value of our tables is a map from text to text
// (`{"url": "https://api.example.com/*"}`, `{"path": "..."}`).
using ScopeValue = std::map<std::string, std::string>;

struct Scope {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
  bool operator==(const Scope&) const = default;
};

// Where a row applies: pages of the application's own origin (local), or a
// remote origin matching `remote_url`.
struct GrantRow {
  bool local = true;
  std::string remote_url;             // only when !local
  std::vector<std::string> windows;   // glob patterns over window labels
  std::vector<std::string> webviews;  // glob patterns over web-view labels
  std::optional<std::uint64_t> scope_id;
  bool operator==(const GrantRow&) const = default;
};

struct AccessTable {
  // Command key ("plugin:<set>|<command>") to grant rows. Rows are never merged.
  std::map<std::string, std::vector<GrantRow>> allowed;
  std::map<std::string, std::vector<GrantRow>> denied;
  std::map<std::uint64_t, Scope> command_scopes;
  // Set key ("fs", "http", ...) to the set's global scope.
  std::map<std::string, Scope> global_scopes;
  // Set when the application declares permissions for its own commands.
  bool app_manifest = false;

  std::size_t row_count() const;
};

// Who is calling.
struct Caller {
  std::string window;   // label of the calling window
  std::string webview;  // label of the calling web view (ours: the window's)
  bool local = true;    // the page is of the application's own origin
  std::string url;      // the page's address, for remote rows
};

// What a handler sees of the table when a call is let through: the command
// scopes named by the applying rows, in row order, and its set's global scope.
struct Grant {
  std::string key;
  std::vector<Scope> command_scopes;
  Scope global_scope;
  // Every allow (deny) value of the command scopes and the global scope.
  std::vector<ScopeValue> allows() const;
  std::vector<ScopeValue> denies() const;
};

// The command key of a call name, split: "plugin:fs|read_file" -> ("fs", "read_file").
struct CommandKey {
  std::string set;
  std::string command;
};
std::optional<CommandKey> split_command_key(std::string_view name);

// The test of one "plugin:" call. Refusals contain the words "not allowed".
veltrane::Result<Grant> check_access(const AccessTable& table, std::string_view name, const Caller& caller);

// Glob over labels: '*' any run of characters, '?' one character.
bool glob_match(std::string_view pattern, std::string_view text);

// Checks that every pattern the table carries parses (URL scopes). A failure
// is a defect of the build.
veltrane::Result<void> validate_access_table(const AccessTable& table);

// The framework's permission catalogue (JSON text): the umbrella set
// `core:default` and the sixteen command sets, with every permission and the
// commands each allows or denies. Only the rows of an application's table
// bind; the catalogue is what they were resolved from.
std::string_view permission_catalogue();

// ----- Build time -----

// Resolves a capability against the framework's permission catalogue
// (brisel/permissions/catalogue.json). Both are JSON documents; errors name
// the permission or field at fault.
veltrane::Result<AccessTable> resolve_capability(const nlohmann::json& catalogue,
                                                 const nlohmann::json& capability);

// C++ source defining `brisel::AccessTable <qualified_function>()`, which
// returns `table`.
std::string access_table_source(const AccessTable& table, std::string_view ns, std::string_view function);

}  // namespace brisel
