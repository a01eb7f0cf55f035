/*
 * Decides whether a caller may run a command, using a table of allow and deny rows. It also builds
 * such a table from a capability document and the embedded permission catalogue, and can write a
 * table out as C++ source. Resolution loads the catalogue, then expands each permission identifier
 * through set defaults and core:default into concrete permissions. Each of those becomes rows
 * keyed "plugin:<set key>|<command>", with its scope stored under a number counted from 1.
 * check_access reads the finished table: denied keys first, then allowed rows filtered by caller,
 * collecting the scopes of the matching rows and the set's global scope.
 */
#include "brisel/permissions.hpp"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "brisel/scopes.hpp"

namespace brisel {

extern const char* const kPermissionCatalogue;  // permissions/catalogue.json, embedded at build time

// The view is built from a NUL-terminated pointer, so the embedded text must end with a NUL.
std::string_view permission_catalogue() { return kPermissionCatalogue; }

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// Copies keep their order, so allows() and denies() list command scopes before the global scope.
void append_all(std::vector<ScopeValue>& out, const std::vector<ScopeValue>& values) {
  out.insert(out.end(), values.begin(), values.end());
}

// Three conditions must all hold. The local flag must equal the caller's. A remote row's URL
// pattern must also parse and match the caller's URL. At least one webview or window glob must
// match. A row with no webview and no window patterns never applies.
bool row_applies(const GrantRow& row, const Caller& caller) {
  if (row.local != caller.local) return false;
  if (!row.local) {
    auto pattern = UrlPattern::parse(row.remote_url);
    auto url = parse_url(caller.url);
    if (!pattern || !url || !pattern->matches(*url)) return false;
  }
  for (const auto& p : row.webviews) {
    if (glob_match(p, caller.webview)) return true;
  }
  for (const auto& p : row.windows) {
    if (glob_match(p, caller.window)) return true;
  }
  return false;
}

}  // namespace

// Counts only the allowed rows; denied rows are left out.
std::size_t AccessTable::row_count() const {
  std::size_t n = 0;
  for (const auto& [key, rows] : allowed) n += rows.size();
  return n;
}

std::vector<ScopeValue> Grant::allows() const {
  std::vector<ScopeValue> out;
  for (const auto& s : command_scopes) append_all(out, s.allow);
  append_all(out, global_scope.allow);
  return out;
}

std::vector<ScopeValue> Grant::denies() const {
  std::vector<ScopeValue> out;
  for (const auto& s : command_scopes) append_all(out, s.deny);
  append_all(out, global_scope.deny);
  return out;
}

// "plugin:fs|read_file" gives set "fs" and command "read_file". It returns nullopt without the
// prefix, without a bar, or with an empty part on either side. Only the first bar splits, so
// "plugin:a|b|c" gives set "a" and command "b|c".
std::optional<CommandKey> split_command_key(std::string_view name) {
  if (!name.starts_with(kPluginPrefix)) return std::nullopt;
  std::string_view rest = name.substr(kPluginPrefix.size());
  auto bar = rest.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return std::nullopt;
  return CommandKey{std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1))};
}

// '*' matches any run, including an empty one, and '?' matches one character; there is no escape.
// Trace of "a*c" on "abc": 'a' matches, then '*' sets star=1 and mark=1. 'c' fails against 'b', so
// the star takes one more character and t=2. 'c' then matches and the pattern is used up, giving
// true.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative, with one back-tracking point: linear in practice, no recursion.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Any entry for the key in denied rejects the call, whatever the caller.
veltrane::Result<Grant> check_access(const AccessTable& table, std::string_view name, const Caller& caller) {
  const std::string key(name);
  auto key_parts = split_command_key(name);
  if (table.denied.contains(key)) {
    return veltrane::Err{key + " not allowed: a permission denies it"};
  }
  auto it = table.allowed.find(key);
  if (it == table.allowed.end()) {
    return veltrane::Err{key + " not allowed: no permission grants it"};
  }
  Grant grant;
  grant.key = key;
  bool any = false;
  // Only rows that apply to the caller contribute scopes. A scope id the table lacks is skipped
  // here; validate_access_table refuses such tables.
  for (const auto& row : it->second) {
    if (!row_applies(row, caller)) continue;
    any = true;
    if (row.scope_id) {
      auto scope = table.command_scopes.find(*row.scope_id);
      if (scope != table.command_scopes.end()) grant.command_scopes.push_back(scope->second);
    }
  }
  // The message follows the caller's local flag: remote callers hear about the origin, local ones
  // about the window.
  if (!any) {
    if (!caller.local) return veltrane::Err{key + " not allowed on this page's origin"};
    return veltrane::Err{key + " not allowed on window \"" + caller.window + "\""};
  }
  // Names without the "plugin:" form get no global scope; otherwise it is looked up by the set
  // part.
  if (key_parts) {
    auto global = table.global_scopes.find(key_parts->set);
    if (global != table.global_scopes.end()) grant.global_scope = global->second;
  }
  return grant;
}

// Three checks: every "url" entry of a scope value parses as a URL pattern, every remote row's URL
// parses, and every row's scope id exists in command_scopes. The first failure is returned.
veltrane::Result<void> validate_access_table(const AccessTable& table) {
  auto check_values = [](const std::vector<ScopeValue>& values) -> veltrane::Result<void> {
    for (const auto& v : values) {
      auto url = v.find("url");
      if (url == v.end()) continue;
      auto parsed = UrlPattern::parse(url->second);
      if (!parsed) return veltrane::Err{"URL pattern \"" + url->second + "\": " + parsed.error()};
    }
    return {};
  };
  for (const auto& [id, scope] : table.command_scopes) {
    if (auto r = check_values(scope.allow); !r) return r;
    if (auto r = check_values(scope.deny); !r) return r;
  }
  for (const auto& [set, scope] : table.global_scopes) {
    if (auto r = check_values(scope.allow); !r) return r;
    if (auto r = check_values(scope.deny); !r) return r;
  }
  // Rows in denied are checked the same way as rows in allowed.
  for (const auto* map : {&table.allowed, &table.denied}) {
    for (const auto& [key, rows] : *map) {
      for (const auto& row : rows) {
        if (!row.local) {
          auto parsed = UrlPattern::parse(row.remote_url);
          if (!parsed) return veltrane::Err{"remote URL pattern \"" + row.remote_url + "\": " + parsed.error()};
        }
        if (row.scope_id && !table.command_scopes.contains(*row.scope_id)) {
          return veltrane::Err{"row of " + key + " names scope " + std::to_string(*row.scope_id) +
                               ", which the table lacks"};
        }
      }
    }
  }
  return {};
}

// ----- Resolution -----

namespace {

using nlohmann::json;

struct Permission {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  Scope scope;
};

// id is the prefix of permission identifiers; key is the set part of command names,
// "plugin:<key>|<command>".
struct SetEntry {
  std::string id;   // "core:app", "fs"
  std::string key;  // "app", "fs"
  std::vector<std::string> commands;
  std::vector<std::string> defaults;
  std::map<std::string, Permission> named;
};

// "read_file" becomes "read-file", the form used in generated permission names.
std::string hyphenate(std::string s) {
  std::replace(s.begin(), s.end(), '_', '-');
  return s;
}

// Null gives an empty list. Otherwise it must be an array of objects whose values are all strings,
// and `where` prefixes each error.
veltrane::Result<std::vector<ScopeValue>> scope_values(const json& list, const std::string& where) {
  std::vector<ScopeValue> out;
  if (list.is_null()) return out;
  if (!list.is_array()) return veltrane::Err{where + ": a scope list must be an array"};
  for (const auto& item : list) {
    if (!item.is_object()) return veltrane::Err{where + ": a scope value must be an object of texts"};
    ScopeValue v;
    for (const auto& [k, val] : item.items()) {
      if (!val.is_string()) return veltrane::Err{where + ": scope value \"" + k + "\" must be a text"};
      v[k] = val.get<std::string>();
    }
    out.push_back(std::move(v));
  }
  return out;
}

// Null gives an empty list; any non-string item fails the whole list.
veltrane::Result<std::vector<std::string>> text_list(const json& j, const std::string& where) {
  std::vector<std::string> out;
  if (j.is_null()) return out;
  if (!j.is_array()) return veltrane::Err{where + " must be an array of texts"};
  for (const auto& item : j) {
    if (!item.is_string()) return veltrane::Err{where + " must be an array of texts"};
    out.push_back(item.get<std::string>());
  }
  return out;
}

class Catalogue {
 public:
  // Requires an object with "sets". Each set needs a non-empty id and key. "commands", "default"
  // and "permissions" are optional, and so is the top-level "core:default".
  veltrane::Result<void> load(const json& doc) {
    if (!doc.is_object() || !doc.contains("sets")) return veltrane::Err{"catalogue: no \"sets\""};
    auto core = text_list(doc.value("core:default", json()), "catalogue core:default");
    if (!core) return veltrane::Err{core.error()};
    core_default_ = *core;
    for (const auto& s : doc["sets"]) {
      SetEntry e;
      e.id = s.value("id", "");
      e.key = s.value("key", "");
      if (e.id.empty() || e.key.empty()) return veltrane::Err{"catalogue: a set without id or key"};
      auto cmds = text_list(s.value("commands", json()), "catalogue " + e.id + " commands");
      if (!cmds) return veltrane::Err{cmds.error()};
      e.commands = *cmds;
      auto defs = text_list(s.value("default", json()), "catalogue " + e.id + " default");
      if (!defs) return veltrane::Err{defs.error()};
      e.defaults = *defs;
      const json named = s.value("permissions", json::object());
      for (const auto& [name, p] : named.items()) {
        Permission perm;
        auto a = text_list(p.value("allow", json()), e.id + ":" + name + " allow");
        auto d = text_list(p.value("deny", json()), e.id + ":" + name + " deny");
        if (!a || !d) return veltrane::Err{!a ? a.error() : d.error()};
        perm.allow = *a;
        perm.deny = *d;
        if (p.contains("scope")) {
          auto sa = scope_values(p["scope"].value("allow", json()), e.id + ":" + name);
          auto sd = scope_values(p["scope"].value("deny", json()), e.id + ":" + name);
          if (!sa || !sd) return veltrane::Err{!sa ? sa.error() : sd.error()};
          perm.scope = {*sa, *sd};
        }
        e.named[name] = std::move(perm);
      }
      sets_.push_back(std::move(e));
    }
    return {};
  }

  // Splits "core:app:allow-version" into its set and its permission name.
  std::pair<const SetEntry*, std::string> find(const std::string& id) const {
    // The longest set id wins when one id prefixes another. With sets "core" and "core:app",
    // "core:app:allow-version" matches both and picks "core:app", leaving "allow-version". The id
    // must go on past the ':' so the name is never empty.
    const SetEntry* best = nullptr;
    for (const auto& s : sets_) {
      if (id.size() > s.id.size() + 1 && id.starts_with(s.id) && id[s.id.size()] == ':' &&
          (!best || s.id.size() > best->id.size())) {
        best = &s;
      }
    }
    if (!best) return {nullptr, {}};
    return {best, id.substr(best->id.size() + 1)};
  }

  // Named permissions win. Otherwise each command yields an allow and a deny form: command
  // "get_version" answers "allow-get-version" and "deny-get-version".
  std::optional<Permission> permission(const SetEntry& set, const std::string& name) const {
    if (auto it = set.named.find(name); it != set.named.end()) return it->second;
    for (const auto& c : set.commands) {
      if (name == "allow-" + hyphenate(c)) return Permission{{c}, {}, {}};
      if (name == "deny-" + hyphenate(c)) return Permission{{}, {c}, {}};
    }
    return std::nullopt;
  }

  const std::vector<std::string>& core_default() const { return core_default_; }

 private:
  std::vector<std::string> core_default_;
  std::vector<SetEntry> sets_;
};

struct Reached {
  // Points into the Catalogue's sets_ and is valid only while that Catalogue lives and is not
  // reloaded.
  const SetEntry* set;
  Permission perm;
};

// Expands one permission identifier into the permissions it stands for.
veltrane::Result<void> expand(const Catalogue& cat, const std::string& id, std::vector<Reached>& out, int depth) {
  // Caps recursion so cyclic defaults end in an error at depth 17 instead of recursing without
  // end.
  if (depth > 16) return veltrane::Err{"permission sets nested too deeply at " + id};
  if (id == "core:default") {
    for (const auto& member : cat.core_default()) {
      if (auto r = expand(cat, member, out, depth + 1); !r) return r;
    }
    return {};
  }
  auto [set, name] = cat.find(id);
  if (!set) return veltrane::Err{"unknown permission " + id + ": no command set of that name"};
  // A set's defaults are bare names, so each is expanded again with the set id prefixed.
  if (name == "default") {
    for (const auto& member : set->defaults) {
      if (auto r = expand(cat, set->id + ":" + member, out, depth + 1); !r) return r;
    }
    return {};
  }
  auto perm = cat.permission(*set, name);
  if (!perm) return veltrane::Err{"unknown permission " + id};
  out.push_back({set, std::move(*perm)});
  return {};
}

}  // namespace

// The catalogue is loaded anew on each call; any error, from either document or from validation,
// returns no table.
veltrane::Result<AccessTable> resolve_capability(const json& catalogue_doc, const json& capability) {
  Catalogue cat;
  if (auto r = cat.load(catalogue_doc); !r) return veltrane::Err{r.error()};
  if (!capability.is_object()) return veltrane::Err{"capability: not an object"};

  auto windows = text_list(capability.value("windows", json()), "capability windows");
  auto webviews = text_list(capability.value("webviews", json()), "capability webviews");
  if (!windows || !webviews) return veltrane::Err{!windows ? windows.error() : webviews.error()};
  // Local rows are made unless "local" is false. Remote rows come from "remote"."urls".
  const bool local = capability.value("local", true);
  auto remote = text_list(capability.value("remote", json::object()).value("urls", json()), "capability remote urls");
  if (!remote) return veltrane::Err{remote.error()};
  if (!capability.contains("permissions") || !capability["permissions"].is_array()) {
    return veltrane::Err{"capability: \"permissions\" must be an array"};
  }

  AccessTable table;
  // Each reached permission with a non-empty scope gets its own number, even when scopes are
  // equal.
  std::uint64_t next_scope = 1;
  for (const auto& entry : capability["permissions"]) {
    std::string id;
    Scope extra;
    // A permission entry is either a bare identifier or an object with "identifier". The object's
    // extra allow and deny values join every permission the identifier expands to.
    if (entry.is_string()) {
      id = entry.get<std::string>();
    } else if (entry.is_object() && entry.contains("identifier") && entry["identifier"].is_string()) {
      id = entry["identifier"].get<std::string>();
      auto a = scope_values(entry.value("allow", json()), id);
      auto d = scope_values(entry.value("deny", json()), id);
      if (!a || !d) return veltrane::Err{!a ? a.error() : d.error()};
      extra = {*a, *d};
    } else {
      return veltrane::Err{"capability: a permission entry must be a text or an object with \"identifier\""};
    }
    std::vector<Reached> reached;
    if (auto r = expand(cat, id, reached, 0); !r) return veltrane::Err{r.error()};
    for (auto& entry_reached : reached) {
      const SetEntry* set = entry_reached.set;
      const Permission& perm = entry_reached.perm;
      Scope scope = perm.scope;
      append_all(scope.allow, extra.allow);
      append_all(scope.deny, extra.deny);
      if (perm.allow.empty() && perm.deny.empty()) {
        // A scope-only permission: its scope joins the set's global scope,
        // and the entry exists even when both lists are empty.
        Scope& global = table.global_scopes[set->key];
        append_all(global.allow, scope.allow);
        append_all(global.deny, scope.deny);
        continue;
      }
      // Without scope values, rows carry no scope id and the table gets no scope entry.
      std::optional<std::uint64_t> scope_id;
      if (!scope.allow.empty() || !scope.deny.empty()) {
        scope_id = next_scope++;
        table.command_scopes[*scope_id] = scope;
      }
      // Each command gets one local row when local, plus one row per remote URL. Two remote URLs
      // with local true give three rows. The map entry is created even when neither applies, so
      // check_access then finds the key but no row and rejects by origin or window.
      auto add_rows = [&](const std::vector<std::string>& commands, std::map<std::string, std::vector<GrantRow>>& into) {
        for (const auto& command : commands) {
          auto make_row = [&](bool row_local, std::string url) {
            GrantRow row;
            row.local = row_local;
            row.remote_url = std::move(url);
            row.windows = *windows;
            row.webviews = *webviews;
            row.scope_id = scope_id;
            return row;
          };
          auto& rows = into["plugin:" + set->key + "|" + command];
          if (local) rows.push_back(make_row(true, {}));
          for (const auto& url : *remote) rows.push_back(make_row(false, url));
        }
      };
      add_rows(perm.allow, table.allowed);
      add_rows(perm.deny, table.denied);
    }
  }
  // Checks the tables it built, so bad URL patterns in the catalogue or the capability fail here.
  if (auto r = validate_access_table(table); !r) return veltrane::Err{r.error()};
  return table;
}

// ----- Emitting the table as C++ -----

namespace {

// Quote and backslash are escaped. Control and non-ASCII bytes become three-digit octal, so a
// newline becomes \012. An octal escape stops at three digits, so a following digit is not
// absorbed.
std::string cpp_literal(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      // A backslash, three digits and the NUL need five bytes.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string cpp_texts(const std::vector<std::string>& list) {
  std::string out = "{";
  for (std::size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + cpp_literal(list[i]);
  return out + "}";
}

// Each ScopeValue becomes a braced list of {key, value} pairs, so [{url: x}] is written as
// {{{"url", "x"}}}.
std::string cpp_values(const std::vector<ScopeValue>& values) {
  std::string out = "{";
  for (std::size_t i = 0; i < values.size(); ++i) {
    out += i ? ", {" : "{";
    bool first = true;
    for (const auto& [k, v] : values[i]) {
      out += (first ? "{" : ", {") + cpp_literal(k) + ", " + cpp_literal(v) + "}";
      first = false;
    }
    out += "}";
  }
  return out + "}";
}

// Written as positional aggregate initialisation: local, remote_url, windows, webviews, scope_id.
// The order must match GrantRow's fields.
std::string cpp_row(const GrantRow& row) {
  return "brisel::GrantRow{" + std::string(row.local ? "true" : "false") + ", " + cpp_literal(row.remote_url) +
         ", " + cpp_texts(row.windows) + ", " + cpp_texts(row.webviews) + ", " +
         (row.scope_id ? "std::optional<std::uint64_t>(" + std::to_string(*row.scope_id) + "u)"
                       : std::string("std::nullopt")) +
         "}";
}

}  // namespace

// The source defines a function in `ns` that rebuilds the table field by field. Keys get their own
// block so each can bind a local `rows` reference.
std::string access_table_source(const AccessTable& table, std::string_view ns, std::string_view function) {
  std::ostringstream out;
  out << "// Generated at build time from the application's capability file; edit that file instead.\n"
      << "#include <brisel/permissions.hpp>\n\n"
      << "namespace " << ns << " {\n\n"
      << "brisel::AccessTable " << function << "() {\n"
      << "  brisel::AccessTable t;\n";
  for (const auto& [name, map] : {std::pair<const char*, const std::map<std::string, std::vector<GrantRow>>*>{
                                      "allowed", &table.allowed},
                                  {"denied", &table.denied}}) {
    for (const auto& [key, rows] : *map) {
      out << "  {\n    auto& rows = t." << name << "[" << cpp_literal(key) << "];\n";
      for (const auto& row : rows) out << "    rows.push_back(" << cpp_row(row) << ");\n";
      out << "  }\n";
    }
  }
  for (const auto& [id, scope] : table.command_scopes) {
    out << "  t.command_scopes[" << id << "u] = brisel::Scope{" << cpp_values(scope.allow) << ", "
        << cpp_values(scope.deny) << "};\n";
  }
  for (const auto& [key, scope] : table.global_scopes) {
    out << "  t.global_scopes[" << cpp_literal(key) << "] = brisel::Scope{" << cpp_values(scope.allow) << ", "
        << cpp_values(scope.deny) << "};\n";
  }
  // app_manifest is written as given; resolve_capability never sets it.
  out << "  t.app_manifest = " << (table.app_manifest ? "true" : "false") << ";\n"
      << "  return t;\n}\n\n}  // namespace " << ns << "\n";
  return out.str();
}

}  // namespace brisel
