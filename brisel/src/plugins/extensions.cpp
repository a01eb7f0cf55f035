// The seven extensions and their handlers. What a handler does not answer
// here answers "Command {name} not found" (the dispatcher's text).
//
// - shell: `open` only, for targets that pass the opening pattern, through
//   the desktop's default handler (xdg-open, with an argument vector: never
//   a shell).
// - fs: reads within the run-time scope (`exists`, `read_dir`, `read_file`,
//   `read_text_file`); the scope grows only by what the user picks in a
//   dialog.
// - store: key-value store files in the application data directory.
// - os: its page script only.
// - dialog: native file choosers (open, save) and message boxes.
// - notification: desktop notices over D-Bus
//   (org.freedesktop.Notifications, Notify) and the permission queries.
// - http: requests within the fetch scope (brisel/http_fetch.hpp).
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <veltrane/common/files.hpp>
#include <veltrane/common/json.hpp>
#include <veltrane/common/log.hpp>
#include <veltrane/common/spawn.hpp>

#include "brisel/http_fetch.hpp"
#include "brisel/permissions.hpp"
#include "brisel/plugins.hpp"
#include "brisel/scopes.hpp"
#include "common.hpp"

namespace brisel::plugins {

namespace scripts {
// The page scripts that the extensions below install as their init_script, one per extension.
extern const char* const kDialog;
extern const char* const kFs;
extern const char* const kHttp;
extern const char* const kNotification;
extern const char* const kOs;
extern const char* const kShell;
extern const char* const kStore;
}  // namespace scripts

namespace {

namespace fs = std::filesystem;

// Cap of 64 MiB (67,108,864 bytes) for one read, shared by the fs reads and by store files.
constexpr std::size_t kMaxReadBytes = 64u * 1024 * 1024;

// ----- shell -----

Extension shell_extension() {
  Extension ext;
  ext.name = "shell";
  ext.init_script = scripts::kShell;
  // Refuses any non-null `with` first, then any target that shell_open_allowed turns down, and
  // only then spawns; a missing `path` returns at once with nothing spawned.
  ext.commands["open"] = [](Invoke& call, AppHandle&) {
    auto target = text_arg(call, "path");
    if (!target) return;
    if (call.args.contains("with") && !call.args["with"].is_null()) {
      return call.responder.reject("opening with a chosen program is not allowed");
    }
    if (!shell_open_allowed(*target)) {
      return call.responder.reject(
          "Scoped command argument at position 0 was found, but failed regex validation "
          "^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+");
    }
    veltrane::process::SpawnOptions options;
    // The target is xdg-open's single argument and its output is discarded, so characters such as
    // `;` or spaces in the target are never interpreted.
    options.argv = {"xdg-open", *target};
    options.stdout_mode = veltrane::process::Output::Null;
    options.stderr_mode = veltrane::process::Output::Null;
    auto child = veltrane::process::spawn(options);
    if (!child) return call.responder.reject("failed to open " + *target + ": " + child.error());
    // The default handler may run as long as the browser it starts: it is
    // reaped on a thread of its own, never on the command pool.
    std::thread([c = std::move(*child)]() mutable { (void)c.wait(); }).detach();
    // Resolves as soon as the process starts; the handler's exit status never reaches the page.
    call.responder.resolve(nullptr);
  };
  return ext;
}

// ----- fs -----

// The path of a file-system call: absolute, or relative to `options.baseDir`.
std::optional<fs::path> fs_path(Invoke& call, const std::string& identifier) {
  auto p = text_arg(call, "path");
  if (!p) return std::nullopt;
  fs::path path(*p);
  // A relative path is joined to the directory that options.baseDir names, through
  // resolve_directory; with no baseDir it comes back unchanged and still relative. When baseDir
  // cannot be resolved the call is rejected here and nothing is returned, so callers must only
  // return.
  if (path.is_relative()) {
    auto opts = call.args.find("options");
    if (opts != call.args.end() && opts->is_object() && opts->contains("baseDir")) {
      auto base = resolve_directory((*opts)["baseDir"], identifier);
      if (!base) {
        call.responder.reject(base.error());
        return std::nullopt;
      }
      path = *base / path;
    }
  }
  return path;
}

// A path that the table's scopes grant ({"path": glob} values), matched
// after `..` and links are resolved; deny values win.
veltrane::Result<fs::path> granted_path(const Grant& grant, const fs::path& path) {
  // Every refusal uses this one message, so a missing path and a denied one look alike to the
  // page.
  const std::string shown = "forbidden path: " + path.string();
  if (!path.is_absolute()) return veltrane::Err{shown};
  std::error_code ec;
  // weakly_canonical resolves the part of the path that exists, so `/data/a/../b` is matched as
  // `/data/b` and a link is matched at its target.
  fs::path resolved = fs::weakly_canonical(path, ec);
  if (ec) return veltrane::Err{shown};
  // Values without a "path" key are skipped; a value counts when its glob matches the resolved
  // path as a string.
  auto any = [&](const std::vector<ScopeValue>& values) {
    for (const auto& v : values) {
      auto it = v.find("path");
      if (it != v.end() && glob_match(it->second, resolved.string())) return true;
    }
    return false;
  };
  // Needs at least one allow match and no deny match; an empty allow list refuses every path.
  if (any(grant.allows()) && !any(grant.denies())) return resolved;
  return veltrane::Err{shown};
}

Extension fs_extension(std::shared_ptr<FsScope> scope, std::string identifier) {
  Extension ext;
  ext.name = "fs";
  ext.init_script = scripts::kFs;
  // Every read is checked against the scope, after `..` and links are
  // resolved, then done on the pool.
  auto reader = [scope, identifier](auto body) {
    // The run-time scope is tried first and the call's grant only as a fallback. Path building and
    // checks run on the calling thread; only the body runs on the pool.
    return [scope, identifier, body](Invoke& call, AppHandle& app) {
      auto path = fs_path(call, identifier);
      if (!path) return;
      auto inside = scope->check(*path);
      if (!inside && call.grant) inside = granted_path(*call.grant, *path);
      if (!inside) return call.responder.reject("forbidden path: " + path->string());
      // The responder is moved into the task, so call.responder must not be used after spawn; the
      // body gets the checked path that the scope returned, not the raw argument.
      app.spawn([resolved = *inside, responder = std::move(call.responder), body]() mutable {
        body(resolved, responder);
      });
    };
  };
  ext.commands["exists"] = reader([](const fs::path& p, Responder& r) {
    std::error_code ec;
    // Any error while checking is swallowed and reported as false.
    r.resolve(fs::exists(p, ec));
  });
  // Entries describe each link itself (symlink_status), so a link to a directory reports isSymlink
  // true and isDirectory false.
  ext.commands["read_dir"] = reader([](const fs::path& p, Responder& r) {
    std::error_code ec;
    json entries = json::array();
    for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code e2;
      // A failed status leaves e2 set and the entry listed with all three flags false instead of
      // failing the listing.
      auto status = it->symlink_status(e2);
      entries.push_back(json{{"name", it->path().filename().string()},
                             {"isDirectory", fs::is_directory(status)},
                             {"isFile", fs::is_regular_file(status)},
                             {"isSymlink", fs::is_symlink(status)}});
      // Stops right after the 100,001st entry (size 100001 > 100000) and answers that partial list
      // without error.
      if (entries.size() > 100000) break;
    }
    // An error on opening or while advancing throws away the entries gathered so far.
    if (ec) return r.reject("failed to read directory at path: " + p.string() + " with error: " + ec.message());
    r.resolve(std::move(entries));
  });
  auto read_all = [](const fs::path& p) -> veltrane::Result<std::string> {
    std::error_code ec;
    // The size check applies only when file_size succeeds; otherwise the read is still tried and
    // its own error reported.
    auto size = fs::file_size(p, ec);
    if (!ec && size > kMaxReadBytes) {
      return veltrane::Err{"failed to read file at path: " + p.string() + " with error: larger than " +
                           std::to_string(kMaxReadBytes) + " bytes"};
    }
    auto data = veltrane::read_file(p);
    if (!data) return veltrane::Err{"failed to open file at path: " + p.string() + " with error: " + data.error()};
    return data;
  };
  ext.commands["read_file"] = reader([read_all](const fs::path& p, Responder& r) {
    auto data = read_all(p);
    if (!data) return r.reject(data.error());
    json bytes = json::array();
    // Each byte becomes a JSON number from 0 to 255 (unsigned char keeps it non-negative), e.g.
    // the text "Hi" gives [72, 105].
    for (unsigned char c : *data) bytes.push_back(c);
    r.resolve(std::move(bytes));
  });
  ext.commands["read_text_file"] = reader([read_all](const fs::path& p, Responder& r) {
    auto data = read_all(p);
    if (!data) return r.reject(data.error());
    // Answers the file's bytes unchanged as a JSON string.
    r.resolve(std::move(*data));
  });
  return ext;
}

// ----- store -----

class Stores {
 public:
  // Keeps every loaded store of the app under one mutex, keyed by resource ids from next_rid;
  // several ids may point to the same Store.
  explicit Stores(std::string identifier) : identifier_(std::move(identifier)) {}

  // One store: its file, current data, the defaults used when the file is missing or on reset, and
  // whether each change is saved at once.
  struct Store {
    fs::path file;
    json data = json::object();
    json defaults = json::object();
    bool auto_save = false;
  };

  // Accepts only a non-empty relative name with no `.` or `..` part, e.g. "settings.json" or
  // "a/b.json", never "/x" or "a/../b"; the file lies under the appData directory.
  veltrane::Result<std::uint64_t> load(const std::string& name, const json& options) {
    fs::path rel(name);
    if (name.empty() || rel.is_absolute()) return veltrane::Err{"invalid store path: " + name};
    for (const auto& part : rel) {
      if (part == ".." || part == ".") return veltrane::Err{"invalid store path: " + name};
    }
    auto dir = resolve_directory(json("appData"), identifier_);
    if (!dir) return veltrane::Err{dir.error()};
    fs::path file = *dir / rel;
    std::lock_guard lock(mutex_);
    // A file already loaded gets a fresh id for the same Store, so both ids share data and
    // changes; this second load's options are ignored.
    for (const auto& [rid, store] : by_rid_) {
      if (store->file == file) {
        const std::uint64_t again = next_rid();
        by_rid_[again] = store;
        return again;
      }
    }
    auto store = std::make_shared<Store>();
    store->file = file;
    if (options.is_object()) {
      auto as = options.find("autoSave");
      // autoSave is on for any number, 0 included, or for true; false, strings or a missing key
      // leave it off.
      store->auto_save = as != options.end() && (as->is_number() || (as->is_boolean() && as->get<bool>()));
      if (options.contains("defaults") && options["defaults"].is_object()) store->defaults = options["defaults"];
    }
    // The store is registered only after a successful read, so an unreadable or non-object file
    // yields no id.
    if (auto r = read(*store); !r) return veltrane::Err{r.error()};
    const std::uint64_t rid = next_rid();
    by_rid_[rid] = std::move(store);
    return rid;
  }

  // Looks only among stores already loaded and never reads the disk; a name never loaded gives
  // nothing.
  std::optional<std::uint64_t> find(const std::string& name) {
    auto dir = resolve_directory(json("appData"), identifier_);
    if (!dir) return std::nullopt;
    std::lock_guard lock(mutex_);
    for (const auto& [rid, store] : by_rid_) {
      if (store->file == *dir / name) return rid;
    }
    return std::nullopt;
  }

  // Runs `fn` on the store of `rid` under the lock.
  template <class Fn>
  void with(Invoke& call, Fn fn) {
    // The mutex stays held while fn runs, any save included, so store commands of every store run
    // one at a time.
    auto rid = rid_arg(call);
    if (!rid) return;
    std::lock_guard lock(mutex_);
    auto it = by_rid_.find(*rid);
    if (it == by_rid_.end()) return call.responder.reject("resource id " + std::to_string(*rid) + " is invalid");
    fn(*it->second);
  }

  // A missing file is not an error: data becomes a copy of defaults. On any failure data keeps its
  // previous contents.
  static veltrane::Result<void> read(Store& store) {
    std::error_code ec;
    if (!fs::exists(store.file, ec)) {
      store.data = store.defaults;
      return {};
    }
    if (fs::file_size(store.file, ec) > kMaxReadBytes) {
      return veltrane::Err{"store file " + store.file.string() + " is larger than 64 MiB"};
    }
    auto text = veltrane::read_file(store.file);
    if (!text) return veltrane::Err{"failed to read store file " + store.file.string() + ": " + text.error()};
    auto parsed = veltrane::parse_ordered_json(*text);
    if (!parsed || !parsed->is_object()) {
      return veltrane::Err{"store file " + store.file.string() + " is not a JSON object"};
    }
    store.data = std::move(*parsed);
    return {};
  }

  // Creates the parent directories, then writes the whole object atomically with mode 0600,
  // indented by 2; invalid UTF-8 in strings is replaced instead of failing the dump.
  static veltrane::Result<void> save(const Store& store) {
    std::error_code ec;
    fs::create_directories(store.file.parent_path(), ec);
    if (ec) return veltrane::Err{"failed to create " + store.file.parent_path().string() + ": " + ec.message()};
    return veltrane::write_file_atomic(store.file, store.data.dump(2, ' ', false, json::error_handler_t::replace), 0600);
  }

 private:
  std::string identifier_;
  std::mutex mutex_;
  std::map<std::uint64_t, std::shared_ptr<Store>> by_rid_;
};

Extension store_extension(const std::string& identifier) {
  // One Stores instance is shared by every command of this extension.
  auto stores = std::make_shared<Stores>(identifier);
  Extension ext;
  ext.name = "store";
  ext.init_script = scripts::kStore;
  ext.commands["load"] = [stores](Invoke& call, AppHandle&) {
    auto path = text_arg(call, "path");
    if (!path) return;
    auto rid = stores->load(*path, call.args.value("options", json::object()));
    if (!rid) return call.responder.reject(rid.error());
    call.responder.resolve(*rid);
  };
  ext.commands["get_store"] = [stores](Invoke& call, AppHandle&) {
    auto path = text_arg(call, "path");
    if (!path) return;
    auto rid = stores->find(*path);
    // An unknown name resolves null rather than rejecting.
    call.responder.resolve(rid ? json(*rid) : json());
  };
  // A change, saved at once when the store saves automatically.
  auto change = [stores](auto fn) {
    return [stores, fn](Invoke& call, AppHandle&) {
      stores->with(call, [&](Stores::Store& s) {
        // fn may already have rejected (e.g. a missing key); then nothing is saved and nothing is
        // answered again.
        json answer = fn(call, s);
        if (call.responder.answered()) return;
        if (s.auto_save) {
          // A failed save rejects, but the change stays in memory.
          if (auto saved = Stores::save(s); !saved) return call.responder.reject(saved.error());
        }
        call.responder.resolve(std::move(answer));
      });
    };
  };
  // Like change but never saves; fn may reject by itself, as save and reload do.
  auto query = [stores](auto fn) {
    return [stores, fn](Invoke& call, AppHandle&) {
      stores->with(call, [&](Stores::Store& s) {
        json answer = fn(call, s);
        if (!call.responder.answered()) call.responder.resolve(std::move(answer));
      });
    };
  };
  ext.commands["set"] = change([](Invoke& call, Stores::Store& s) -> json {
    auto key = text_arg(call, "key");
    if (!key) return nullptr;
    // A missing value stores JSON null, so `has` answers true for that key afterwards.
    s.data[*key] = call.args.contains("value") ? call.args["value"] : json();
    return nullptr;
  });
  ext.commands["delete"] = change([](Invoke& call, Stores::Store& s) -> json {
    auto key = text_arg(call, "key");
    if (!key) return nullptr;
    // Answers true only when the key existed and was removed.
    return s.data.erase(*key) > 0;
  });
  ext.commands["clear"] = change([](Invoke&, Stores::Store& s) -> json {
    s.data = json::object();
    return nullptr;
  });
  ext.commands["reset"] = change([](Invoke&, Stores::Store& s) -> json {
    // Restores the defaults given at load, without reading the file.
    s.data = s.defaults;
    return nullptr;
  });
  ext.commands["get"] = query([](Invoke& call, Stores::Store& s) -> json {
    auto key = text_arg(call, "key");
    if (!key) return nullptr;
    auto it = s.data.find(*key);
    // Answers a pair, [value, true] or [null, false], so a stored null is told apart from a
    // missing key.
    return it == s.data.end() ? json::array({nullptr, false}) : json::array({*it, true});
  });
  ext.commands["has"] = query([](Invoke& call, Stores::Store& s) -> json {
    auto key = text_arg(call, "key");
    if (!key) return nullptr;
    return s.data.contains(*key);
  });
  ext.commands["keys"] = query([](Invoke&, Stores::Store& s) -> json {
    json out = json::array();
    for (const auto& [k, v] : s.data.items()) out.push_back(k);
    return out;
  });
  ext.commands["values"] = query([](Invoke&, Stores::Store& s) -> json {
    json out = json::array();
    for (const auto& [k, v] : s.data.items()) out.push_back(v);
    return out;
  });
  ext.commands["entries"] = query([](Invoke&, Stores::Store& s) -> json {
    json out = json::array();
    for (const auto& [k, v] : s.data.items()) out.push_back(json::array({k, v}));
    return out;
  });
  // Counts the top-level keys.
  ext.commands["length"] = query([](Invoke&, Stores::Store& s) -> json { return s.data.size(); });
  // Saves even when autoSave is off; answers null on success.
  ext.commands["save"] = query([](Invoke& call, Stores::Store& s) -> json {
    if (auto saved = Stores::save(s); !saved) call.responder.reject(saved.error());
    return nullptr;
  });
  ext.commands["reload"] = query([](Invoke& call, Stores::Store& s) -> json {
    // Replaces data from disk, or with the defaults when the file is gone; changes not yet saved
    // are lost.
    if (auto r = Stores::read(s); !r) call.responder.reject(r.error());
    return nullptr;
  });
  return ext;
}

// ----- os -----

Extension os_extension() {
  // No commands are registered; the extension only supplies its page script.
  Extension ext;
  ext.name = "os";
  ext.init_script = scripts::kOs;
  return ext;
}

// ----- dialog -----

std::string text_or(const json& args, const char* key, const std::string& fallback = {}) {
  // Falls back when the key is missing or not a string, e.g. {"title": 5} gives the fallback.
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Adds what the user picked to the file-system scope.
void allow_picks(FsScope& scope, const json& picked, bool directory) {
  auto add = [&](const json& p) {
    if (!p.is_string()) return;
    if (directory) scope.allow_directory(p.get<std::string>());
    else scope.allow_file(p.get<std::string>());
  };
  // picked is an array for a multiple pick, a string for one pick, or null when cancelled; values
  // that are not strings add nothing.
  if (picked.is_array()) {
    for (const auto& p : picked) add(p);
  } else {
    add(picked);
  }
}

// Blocks in the dialog's own loop until it closes, answering null on cancel, one path for a single
// pick and an array of paths when multiple is set.
json run_file_chooser(bool save, const json& options) {
  // Save dialogs ignore directory and multiple.
  const bool directory = !save && options.value("directory", false);
  const bool multiple = !save && options.value("multiple", false);
  GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                     : (directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
  std::string title = text_or(options, "title", save ? "Save File" : "Open File");
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(title.c_str(), nullptr, action, save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(fc, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  std::string def = text_or(options, "defaultPath");
  // E.g. "/home/u/report.txt", not a directory: the folder becomes /home/u and, in a save dialog
  // only, the proposed name becomes report.txt.
  if (!def.empty()) {
    fs::path p(def);
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
      gtk_file_chooser_set_current_folder(fc, p.c_str());
    } else {
      if (p.has_parent_path()) gtk_file_chooser_set_current_folder(fc, p.parent_path().c_str());
      if (save) gtk_file_chooser_set_current_name(fc, p.filename().c_str());
    }
  }
  if (auto filters = options.find("filters"); filters != options.end() && filters->is_array()) {
    for (const auto& f : *filters) {
      if (!f.is_object()) continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, text_or(f, "name", "Files").c_str());
      if (auto exts = f.find("extensions"); exts != f.end() && exts->is_array()) {
        for (const auto& e : *exts) {
          // E.g. extensions ["png", "jpg"] give the patterns "*.png" and "*.jpg" on one filter
          // named by `name`, or "Files".
          if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
        }
      }
      gtk_file_chooser_add_filter(fc, filter);
    }
  }
  json result;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(fc);
    json list = json::array();
    for (GSList* it = files; it; it = it->next) {
      list.push_back(static_cast<const char*>(it->data));
      // Each filename is freed once copied, then the list itself.
      g_free(it->data);
    }
    g_slist_free(files);
    if (multiple) result = list;
    else if (!list.empty()) result = list[0];
  }
  g_object_unref(chooser);
  return result;
}

void run_message(const json& args) {
  // Any kind other than "error" or "warning" is shown as info.
  const std::string kind = text_or(args, "kind", "info");
  GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR : kind == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                             text_or(args, "message").c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), text_or(args, "title").c_str());
  // A single button, so which response the dialog returns does not matter.
  gtk_dialog_add_button(GTK_DIALOG(dialog), text_or(args, "okLabel", "Ok").c_str(), GTK_RESPONSE_OK);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

Extension dialog_extension_with(std::shared_ptr<FsScope> scope, DialogSeam seam) {
  Extension ext;
  ext.name = "dialog";
  ext.init_script = scripts::kDialog;
  auto chooser = [scope, seam](bool save) {
    // When seam is set it answers instead of GTK, gets the raw args, and its answer is still added
    // to the scope.
    return [scope, seam, save](Invoke& call, AppHandle&) {
      json options = call.args.value("options", json::object());
      if (!options.is_object()) options = json::object();
      json picked = seam ? seam(save ? "save" : "open", call.args) : run_file_chooser(save, options);
      // Only open dialogs with directory true add directories; every other pick is added as files.
      allow_picks(*scope, picked, !save && options.value("directory", false));
      call.responder.resolve(std::move(picked));
    };
  };
  ext.commands["open"] = chooser(false);
  ext.commands["save"] = chooser(true);
  ext.commands["message"] = [seam](Invoke& call, AppHandle&) {
    auto message = text_arg(call, "message");
    // A string `message` is required, though the dialog reads its text from args again.
    if (!message) return;
    if (seam) (void)seam("message", call.args);
    else run_message(call.args);
    call.responder.resolve(nullptr);
  };
  return ext;
}

// ----- notification -----

veltrane::Result<std::uint32_t> notify(const std::string& app_name, const std::string& title, const std::string& body,
                                       const std::string& icon) {
  GError* error = nullptr;
  // A session bus connection is taken for each notice and released before returning.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string why = error ? error->message : "no session bus";
    if (error) g_error_free(error);
    return veltrane::Err{"failed to show the notification: " + why};
  }
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // Notify arguments in order: app name, 0 as the id to replace (a new notice), icon, title, body,
  // no actions, no hints and -1 for the server's default expiry; the call waits at most 5000 ms.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
      "Notify",
      g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, icon.c_str(), title.c_str(), body.c_str(), &actions,
                    &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    std::string why = error ? error->message : "no answer";
    if (error) g_error_free(error);
    return veltrane::Err{"failed to show the notification: " + why};
  }
  std::uint32_t id = 0;
  // The reply carries the server's id for the new notice.
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  return id;
}

Extension notification_extension(std::string app_name) {
  Extension ext;
  ext.name = "notification";
  ext.init_script = scripts::kNotification;
  // The desktop's notification service asks nobody: permission is granted.
  ext.commands["is_permission_granted"] = [](Invoke& call, AppHandle&) { call.responder.resolve(true); };
  ext.commands["request_permission"] = [](Invoke& call, AppHandle&) { call.responder.resolve("granted"); };
  ext.commands["permission_state"] = [](Invoke& call, AppHandle&) { call.responder.resolve("granted"); };
  ext.commands["notify"] = [app_name](Invoke& call, AppHandle& app) {
    json options = call.args.value("options", json::object());
    if (!options.is_object()) return call.responder.reject(invalid_args(call, "options", "expected an object"));
    // Missing or non-string fields become empty strings.
    std::string title = text_or(options, "title");
    std::string body = text_or(options, "body");
    std::string icon = text_or(options, "icon");
    // The blocking D-Bus call runs on the pool; the notice id is dropped and the page gets null.
    app.spawn([app_name, title, body, icon, responder = std::move(call.responder)]() mutable {
      auto id = notify(app_name, title, body, icon);
      if (!id) return responder.reject(id.error());
      responder.resolve(nullptr);
    });
  };
  return ext;
}

// ----- http -----

class Fetches {
 public:
  // A request built by `fetch` and held until `fetch_send`; the flag sits behind a shared_ptr so
  // the raw pointer in options stays valid while any holder of the Pending lives.
  struct Pending {
    FetchRequest request;
    FetchOptions options;
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  };

  std::uint64_t add(std::shared_ptr<Pending> p) {
    const std::uint64_t rid = next_rid();
    std::lock_guard lock(mutex_);
    requests_[rid] = std::move(p);
    return rid;
  }
  // Returns the entry but leaves it mapped, so fetch_cancel can still reach it during the fetch;
  // forget removes it once the fetch ends.
  std::shared_ptr<Pending> take(std::uint64_t rid) {
    std::lock_guard lock(mutex_);
    auto it = requests_.find(rid);
    if (it == requests_.end()) return nullptr;
    auto p = it->second;
    return p;
  }
  void forget(std::uint64_t rid) {
    std::lock_guard lock(mutex_);
    requests_.erase(rid);
  }
  void cancel(std::uint64_t rid) {
    std::lock_guard lock(mutex_);
    // Ids that are unknown or already forgotten are ignored.
    if (auto it = requests_.find(rid); it != requests_.end()) it->second->cancel->store(true);
  }
  // Response bodies live in a map of their own under new ids until read or cancelled.
  std::uint64_t add_body(std::string body) {
    const std::uint64_t rid = next_rid();
    std::lock_guard lock(mutex_);
    bodies_[rid] = std::move(body);
    return rid;
  }
  // Removes the body, so each body can be read once; a second read finds nothing.
  std::optional<std::string> take_body(std::uint64_t rid) {
    std::lock_guard lock(mutex_);
    auto it = bodies_.find(rid);
    if (it == bodies_.end()) return std::nullopt;
    std::string b = std::move(it->second);
    bodies_.erase(it);
    return b;
  }

 private:
  std::mutex mutex_;
  std::map<std::uint64_t, std::shared_ptr<Pending>> requests_;
  std::map<std::uint64_t, std::string> bodies_;
};

Extension http_extension(const Options& opts) {
  auto fetches = std::make_shared<Fetches>();
  Extension ext;
  ext.name = "http";
  ext.init_script = scripts::kHttp;
  // Only builds and checks the request and answers its id; nothing is sent until fetch_send.
  ext.commands["fetch"] = [fetches, extra = opts.extra_roots_pem, connect_to = opts.connect_to](Invoke& call,
                                                                                              AppHandle&) {
    json config = call.args.value("clientConfig", json::object());
    if (!config.is_object() || !config.contains("url") || !config["url"].is_string()) {
      return call.responder.reject(invalid_args(call, "clientConfig", "missing field `url`"));
    }
    auto pending = std::make_shared<Fetches::Pending>();
    pending->request.url = config["url"].get<std::string>();
    pending->request.method = text_or(config, "method", "GET");
    if (auto h = config.find("headers"); h != config.end() && h->is_array()) {
      for (const auto& pair : *h) {
        // Only pairs of two strings are kept; other header entries are skipped silently, and
        // repeated names all stay.
        if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string()) {
          pending->request.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
        }
      }
    }
    if (auto d = config.find("data"); d != config.end() && d->is_array()) {
      std::string body;
      body.reserve(d->size());
      for (const auto& b : *d) {
        // data must hold unsigned integers up to 255: [72, 105] gives "Hi", while 256, -1 or 1.5
        // reject the whole call.
        if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) {
          return call.responder.reject(invalid_args(call, "clientConfig", "`data` must be bytes"));
        }
        body.push_back(static_cast<char>(b.get<std::uint64_t>()));
      }
      pending->request.body = std::move(body);
    }
    // Taken as milliseconds, and only when it is an unsigned integer.
    if (auto t = config.find("connectTimeout"); t != config.end() && t->is_number_unsigned()) {
      pending->request.connect_timeout = std::chrono::milliseconds(t->get<std::uint64_t>());
    }
    // The scope: every allow and deny value the applying rows carry. A URL
    // outside it is refused here, before anything is sent.
    if (call.grant) {
      pending->options.allow = call.grant->allows();
      pending->options.deny = call.grant->denies();
    }
    // With no grant both lists stay empty and check_fetch_url decides on those.
    auto url = check_fetch_url(pending->options.allow, pending->options.deny, pending->request.url);
    if (!url) return call.responder.reject(url.error());
    pending->options.extra_roots_pem = extra;
    pending->options.connect_to = connect_to;
    // Points into the Pending's own flag, which fetch_cancel sets through the map.
    pending->options.cancel = pending->cancel.get();
    call.responder.resolve(fetches->add(std::move(pending)));
  };
  ext.commands["fetch_send"] = [fetches](Invoke& call, AppHandle& app) {
    auto rid = rid_arg(call);
    if (!rid) return;
    auto pending = fetches->take(*rid);
    if (!pending) return call.responder.reject("resource id " + std::to_string(*rid) + " is invalid");
    // The Pending is captured, keeping the cancel flag alive until perform_fetch returns.
    app.spawn([fetches, rid = *rid, pending, responder = std::move(call.responder)]() mutable {
      auto response = perform_fetch(pending->request, pending->options);
      // The id is forgotten on success and on failure alike, so sending the same id again rejects.
      fetches->forget(rid);
      if (!response) return responder.reject(response.error());
      json headers = json::array();
      for (const auto& [k, v] : response->headers) headers.push_back(json::array({k, v}));
      // Only the body's id is sent back; the bytes wait for fetch_read_body, and headers go as
      // [name, value] pairs.
      const std::uint64_t body_rid = fetches->add_body(std::move(response->body));
      responder.resolve(json{{"status", response->status},
                             {"statusText", response->status_text},
                             {"headers", std::move(headers)},
                             {"url", response->url},
                             {"rid", body_rid}});
    });
  };
  ext.commands["fetch_read_body"] = [fetches](Invoke& call, AppHandle&) {
    auto rid = rid_arg(call);
    if (!rid) return;
    auto body = fetches->take_body(*rid);
    if (!body) return call.responder.reject("resource id " + std::to_string(*rid) + " is invalid");
    json bytes = json::array();
    // Each byte is sent as a number from 0 to 255.
    for (unsigned char c : *body) bytes.push_back(c);
    call.responder.resolve(std::move(bytes));
  };
  ext.commands["fetch_cancel"] = [fetches](Invoke& call, AppHandle&) {
    auto rid = rid_arg(call);
    if (!rid) return;
    // Resolves null even for an unknown id; it sets the flag that perform_fetch receives through
    // options.
    fetches->cancel(*rid);
    call.responder.resolve(nullptr);
  };
  ext.commands["fetch_cancel_body"] = [fetches](Invoke& call, AppHandle&) {
    auto rid = rid_arg(call);
    if (!rid) return;
    (void)fetches->take_body(*rid);
    call.responder.resolve(nullptr);
  };
  return ext;
}

}  // namespace

Extension dialog_extension(const Options& options) {
  // Gets a scope of its own, so picks made here widen no fs extension.
  return dialog_extension_with(std::make_shared<FsScope>(), options.dialog);
}

std::vector<Extension> standard_extensions(const Options& options) {
  // One scope shared by fs and dialog, so a path picked in a dialog becomes readable through fs.
  auto scope = std::make_shared<FsScope>();
  std::vector<Extension> list;
  list.push_back(shell_extension());
  list.push_back(fs_extension(scope, options.identifier));
  list.push_back(store_extension(options.identifier));
  list.push_back(os_extension());
  list.push_back(dialog_extension_with(scope, options.dialog));
  // The notice's app name falls back to the identifier when app_name is empty.
  list.push_back(notification_extension(options.app_name.empty() ? options.identifier : options.app_name));
  list.push_back(http_extension(options));
  return list;
}

}  // namespace brisel::plugins
