// The built-in command sets with handlers: app (name, version, identifier),
// event (listen, unlisten, emit, emit_to), path (the directories and the
// path helpers) and window (minimize, close, start_dragging and
// internal_toggle_maximize, on the calling window). The other commands of
// the built-in sets have rows in an application's table but no handlers:
// their calls answer "Command {name} not found".
#include <glib.h>

#include <atomic>
#include <cctype>
#include <cstdlib>

#include "brisel/plugins.hpp"
#include "common.hpp"

namespace brisel::plugins {

// Handed out unchanged by core_script.
extern const char* const kCoreScript;  // scripts/core.js, embedded at build time

namespace {

namespace fs = std::filesystem;

// The variable is used only when set, non-empty and absolute. XDG_DATA_HOME="rel/dir" falls back.
fs::path env_dir(const char* var, const fs::path& fallback) {
  const char* v = std::getenv(var);
  if (v && *v && fs::path(v).is_absolute()) return v;
  return fallback;
}

// HOME wins; GLib's answer is used only when HOME is unset or empty.
fs::path home() {
  const char* h = std::getenv("HOME");
  if (h && *h) return h;
  return g_get_home_dir();
}

// A missing user directory becomes nullopt, which resolve_directory turns into "unknown path".
std::optional<fs::path> special(GUserDirectory which) {
  const char* d = g_get_user_special_dir(which);
  if (!d) return std::nullopt;
  return fs::path(d);
}

// Entry 0 is null so numbers 1 to 23 index names directly; resolve_directory accepts only that
// range.
const char* const kByNumber[] = {nullptr,   "audio",   "cache",       "config",   "data",     "localData",
                                 "document", "download", "picture",   "public",   "video",    "resource",
                                 "temp",    "appConfig", "appData",   "appLocalData", "appCache", "appLog",
                                 "desktop", "executable", "font",     "home",     "runtime",  "template"};

// A valid event name: letters, digits, '-', '/', ':' and '_'.
bool event_name_ok(const std::string& name) {
  // Names are capped at 256 bytes. The byte is passed as unsigned char, as isalnum requires.
  if (name.empty() || name.size() > 256) return false;
  for (unsigned char c : name) {
    if (!(std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  }
  return true;
}

// A missing or non-array "paths" gives an empty list; non-string items are dropped silently.
std::vector<std::string> paths_arg(Invoke& call) {
  std::vector<std::string> out;
  auto it = call.args.find("paths");
  if (it == call.args.end() || !it->is_array()) return out;
  for (const auto& p : *it) {
    if (p.is_string()) out.push_back(p.get<std::string>());
  }
  return out;
}

// Empty input and empty results become ".". A trailing slash is dropped except on "/" itself, so
// "a/b/../c/" becomes "a/c".
std::string normalize(const std::string& p) {
  if (p.empty()) return ".";
  std::string out = fs::path(p).lexically_normal().string();
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out.empty() ? "." : out;
}

}  // namespace

const char* core_script() { return kCoreScript; }

// `which` is a number from 1 to 23 or a name. 14 maps to "appData" and resolves to the data
// directory joined with `identifier`. Names with no branch below, "resource" among them, end in
// "unknown path".
veltrane::Result<fs::path> resolve_directory(const json& which, const std::string& identifier) {
  std::string name;
  if (which.is_number_integer() && which.get<std::int64_t>() >= 1 && which.get<std::int64_t>() <= 23) {
    name = kByNumber[which.get<std::int64_t>()];
  } else if (which.is_string()) {
    name = which.get<std::string>();
  } else {
    return veltrane::Err{"unknown directory"};
  }
  const fs::path h = home();
  const fs::path data = env_dir("XDG_DATA_HOME", h / ".local" / "share");
  const fs::path config = env_dir("XDG_CONFIG_HOME", h / ".config");
  const fs::path cache = env_dir("XDG_CACHE_HOME", h / ".cache");
  auto user = [&](GUserDirectory d) -> veltrane::Result<fs::path> {
    if (auto p = special(d)) return *p;
    return veltrane::Err{"unknown path"};
  };
  // Every app-prefixed name needs a non-empty identifier.
  if (identifier.empty() && name.starts_with("app")) return veltrane::Err{"unknown path"};
  if (name == "home") return h;
  if (name == "data" || name == "localData") return data;
  if (name == "config") return config;
  if (name == "cache") return cache;
  if (name == "appData" || name == "appLocalData") return data / identifier;
  if (name == "appConfig") return config / identifier;
  if (name == "appCache") return cache / identifier;
  if (name == "appLog") return data / identifier / "logs";
  if (name == "temp") return fs::temp_directory_path();
  if (name == "font") return data / "fonts";
  if (name == "executable") return env_dir("XDG_BIN_HOME", h / ".local" / "bin");
  // Unlike the other XDG directories, runtime has no fallback.
  if (name == "runtime") {
    const char* r = std::getenv("XDG_RUNTIME_DIR");
    if (r && *r) return fs::path(r);
    return veltrane::Err{"unknown path"};
  }
  if (name == "audio") return user(G_USER_DIRECTORY_MUSIC);
  if (name == "desktop") return user(G_USER_DIRECTORY_DESKTOP);
  if (name == "document") return user(G_USER_DIRECTORY_DOCUMENTS);
  if (name == "download") return user(G_USER_DIRECTORY_DOWNLOAD);
  if (name == "picture") return user(G_USER_DIRECTORY_PICTURES);
  if (name == "public") return user(G_USER_DIRECTORY_PUBLIC_SHARE);
  if (name == "video") return user(G_USER_DIRECTORY_VIDEOS);
  if (name == "template") return user(G_USER_DIRECTORY_TEMPLATES);
  return veltrane::Err{"unknown path"};
}

std::vector<Extension> builtin_command_sets(const Context& context) {
  std::vector<Extension> sets;

  Extension app;
  app.name = "app";
  // Each handler captures its own copy of the context text when the sets are built.
  app.commands["name"] = [name = context.product_name](Invoke& call, AppHandle&) { call.responder.resolve(name); };
  app.commands["version"] = [v = context.version](Invoke& call, AppHandle&) { call.responder.resolve(v); };
  app.commands["identifier"] = [id = context.identifier](Invoke& call, AppHandle&) { call.responder.resolve(id); };
  sets.push_back(std::move(app));

  Extension event;
  event.name = "event";
  event.commands["listen"] = [](Invoke& call, AppHandle&) {
    // The counter is shared by every listen call in the process and starts at 1. The handler only
    // hands out the number; no listener is recorded here.
    static std::atomic<std::uint64_t> next_id{1};
    auto name = text_arg(call, "event");
    if (!name) return;
    if (!event_name_ok(*name)) {
      return call.responder.reject(
          "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    }
    call.responder.resolve(next_id.fetch_add(1));
  };
  event.commands["unlisten"] = [](Invoke& call, AppHandle&) {
    // Only checks that "event" is a text, then resolves null.
    auto name = text_arg(call, "event");
    if (!name) return;
    call.responder.resolve(nullptr);
  };
  auto emit = [](Invoke& call, AppHandle& handle) {
    auto name = text_arg(call, "event");
    if (!name) return;
    if (!event_name_ok(*name)) {
      return call.responder.reject(
          "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    }
    // A missing "payload" is sent as JSON null.
    json payload = call.args.contains("payload") ? call.args["payload"] : json();
    handle.emit(*name, payload);
    call.responder.resolve(nullptr);
  };
  event.commands["emit"] = emit;
  event.commands["emit_to"] = emit;  // one window: every target is the page itself
  sets.push_back(std::move(event));

  Extension path;
  path.name = "path";
  // An absolute "path" replaces the directory; a relative one is joined to it and normalized. With
  // directory "home" and path "a/../b" it answers "$HOME/b".
  path.commands["resolve_directory"] = [id = context.identifier](Invoke& call, AppHandle&) {
    auto it = call.args.find("directory");
    if (it == call.args.end()) {
      return call.responder.reject(missing_key_error(command_of(call), "directory"));
    }
    auto dir = resolve_directory(*it, id);
    if (!dir) return call.responder.reject(dir.error());
    std::string rel = call.args.value("path", "");
    if (rel.empty()) return call.responder.resolve(dir->string());
    fs::path joined = fs::path(rel).is_absolute() ? fs::path(rel) : *dir / rel;
    call.responder.resolve(joined.lexically_normal().string());
  };
  // Empty pieces are skipped. Under path's /= an absolute piece replaces what came before, so
  // ["a", "", "/b", "c"] gives "/b/c".
  path.commands["join"] = [](Invoke& call, AppHandle&) {
    fs::path out;
    for (const auto& p : paths_arg(call)) {
      if (p.empty()) continue;
      out /= p;
    }
    call.responder.resolve(normalize(out.string()));
  };
  path.commands["resolve"] = [](Invoke& call, AppHandle&) {
    // On error current_path yields an empty path and the pieces are joined onto nothing.
    std::error_code ec;
    fs::path out = fs::current_path(ec);
    for (const auto& p : paths_arg(call)) {
      if (!p.empty()) out /= p;
    }
    call.responder.resolve(normalize(out.string()));
  };
  path.commands["normalize"] = [](Invoke& call, AppHandle&) {
    auto p = text_arg(call, "path");
    if (p) call.responder.resolve(normalize(*p));
  };
  path.commands["dirname"] = [](Invoke& call, AppHandle&) {
    auto p = text_arg(call, "path");
    if (!p) return;
    fs::path parent = fs::path(*p).parent_path();
    // A bare name such as "file" has no parent and is rejected.
    if (parent.empty()) return call.responder.reject("Couldn't get the parent directory");
    call.responder.resolve(parent.string());
  };
  path.commands["basename"] = [](Invoke& call, AppHandle&) {
    auto p = text_arg(call, "path");
    if (!p) return;
    std::string base = fs::path(normalize(*p)).filename().string();
    std::string ext = call.args.value("ext", "");
    // The extension is cut only when the name is longer than it. "b.txt" with ".txt" gives "b";
    // ".txt" with ".txt" is left whole.
    if (!ext.empty() && base.size() > ext.size() && base.ends_with(ext)) base.resize(base.size() - ext.size());
    if (base.empty()) return call.responder.reject("Couldn't get the basename");
    call.responder.resolve(base);
  };
  path.commands["extname"] = [](Invoke& call, AppHandle&) {
    auto p = text_arg(call, "path");
    if (!p) return;
    // std::filesystem gives the extension with its dot, which is dropped. "a.tar.gz" gives "gz",
    // while ".bashrc" has no extension and is rejected.
    std::string ext = fs::path(*p).extension().string();
    if (ext.empty()) return call.responder.reject("Couldn't get the extension of the file");
    call.responder.resolve(ext.substr(1));
  };
  path.commands["is_absolute"] = [](Invoke& call, AppHandle&) {
    auto p = text_arg(call, "path");
    if (p) call.responder.resolve(fs::path(*p).is_absolute());
  };
  sets.push_back(std::move(path));

  // Each acts on the window of the calling page. Called on the main thread,
  // where the step runs at once.
  Extension window;
  window.name = "window";
  // Wraps a const WindowHandle member into a handler. The handler resolves null on success and
  // otherwise rejects with the step's error.
  auto step = [](veltrane::Result<void> (WindowHandle::*fn)() const) {
    return [fn](Invoke& call, AppHandle& handle) {
      const WindowHandle target = handle.window(call.window);
      auto done = (target.*fn)();
      if (!done) return call.responder.reject(done.error());
      call.responder.resolve(nullptr);
    };
  };
  window.commands["minimize"] = step(&WindowHandle::minimize);
  window.commands["close"] = step(&WindowHandle::close);
  window.commands["start_dragging"] = step(&WindowHandle::start_dragging);
  window.commands["internal_toggle_maximize"] = step(&WindowHandle::toggle_maximize);
  sets.push_back(std::move(window));
  return sets;
}

}  // namespace brisel::plugins
