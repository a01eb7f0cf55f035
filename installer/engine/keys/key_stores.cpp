// Writing saved provider keys into the manifest's key stores, and the
// engine's pending-keys slot that holds them until they can be written.
#include "veltrane/installer/keys/key_stores.hpp"

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "veltrane/common/text.hpp"
#include "veltrane/installer/core/engine.hpp"
#include "veltrane/installer/machine/placeholders.hpp"

namespace veltrane::installer {

namespace keys {

namespace fs = std::filesystem;

namespace {

// Marks a failure line: save_keys_to_stores logs any line that starts with this sign as "warn" and
// every other line as "ok", so every failure line must begin with it.
constexpr const char* kWarn = "\u26a0 ";
// Added only when opencode.json does not exist yet, so an existing file keeps its own "$schema"
// value.
constexpr const char* kOpencodeSchema = "https://opencode.ai/config.json";

// The environment variable Claude Code reads for each provider.
const std::vector<std::pair<std::string, std::string>>& claude_variables() {
  // Only the providers listed here reach Claude Code's "env". A key whose id is missing from this
  // table is left out of that store without any line saying so.
  static const std::vector<std::pair<std::string, std::string>> table = {
      {"nvidia", "NVIDIA_API_KEY"},       {"anthropic", "ANTHROPIC_API_KEY"},
      {"openai", "OPENAI_API_KEY"},       {"google", "GEMINI_API_KEY"},
      {"openrouter", "OPENROUTER_API_KEY"}, {"xai", "XAI_API_KEY"},
      {"opencode-go", "OPENCODE_API_KEY"},
  };
  return table;
}

// Decides which providers go into opencode.json. "opencode-go" is not among them, so its key
// reaches Claude Code but not this store.
bool opencode_provider(const std::string& id) {
  return id == "xai" || id == "nvidia" || id == "openai" || id == "google" ||
         id == "anthropic" || id == "openrouter";
}

// A sealing error that matches any of these texts sends the vtke store to the privileged task
// instead of producing a warning line. Other errors, such as a bad secret.key, are reported as
// they are.
bool lack_of_rights(const std::string& message) {
  return message.find("denied") != std::string::npos ||
         message.find("(os error 13)") != std::string::npos ||
         message.find("(os error 5)") != std::string::npos;
}

// For example, 2 keys sealed into dir "d" give "2 key(s) sealed into d".
std::string sealed_line(std::size_t n, const std::string& dir) {
  return std::to_string(n) + " key(s) sealed into " + dir;
}

// Joins the command's parts with single spaces and no quoting; the result is only used in warning
// lines. For example, {"a","b"} gives "a b".
std::string joined(const std::vector<std::string>& argv) {
  std::string out;
  for (const auto& a : argv) {
    if (!out.empty()) out += ' ';
    out += a;
  }
  return out;
}

}  // namespace

// Trimming can make two ids equal. For example, " a" and "a" both become "a", and because the map
// visits " a" first, the key of "a" wins.
std::map<std::string, std::string> clean_keys(const std::map<std::string, std::string>& keys) {
  std::map<std::string, std::string> out;
  for (const auto& [id, key] : keys) {
    const auto tid = text::trim(id);
    const auto tkey = text::trim(key);
    if (tid.empty() || tkey.empty()) continue;
    out[std::string(tid)] = std::string(tkey);
  }
  return out;
}

std::vector<std::string> write_stores(const std::map<std::string, std::string>& keys, bool share,
                                      const std::vector<KeyStoreTarget>& stores, const Dirs& dirs,
                                      const StoreWriters& writers) {
  // The `written` list alone decides which stores run their after-write commands. `set_aside`
  // collects the stores marked elevated together with the vtke stores that failed for lack of
  // rights.
  std::vector<std::string> lines;
  std::vector<const KeyStoreTarget*> written;
  std::vector<const KeyStoreTarget*> set_aside;
  // A store without a dir falls back to the "{data}" placeholder.
  auto vtke_dir = [&](const KeyStoreTarget& s) {
    return paths::expand_placeholders(s.dir ? *s.dir : std::string("{data}"), dirs);
  };

  for (const auto& store : stores) {
    // An opt-in store is skipped unless the user agreed to share, and it adds no line at all.
    if (store.opt_in && !share) continue;
    if (store.elevated) {
      set_aside.push_back(&store);
      continue;
    }
    if (store.format == "claude-code") {
      // Even when none of the keys has a Claude variable, an empty "env" object is still merged
      // and the store counts as written.
      json env = json::object();
      for (const auto& [id, variable] : claude_variables()) {
        if (auto it = keys.find(id); it != keys.end()) env[variable] = it->second;
      }
      const std::string path = (fs::path(dirs.claude) / "settings.json").string();
      auto merged = writers.merge_json(path, json{{"env", env}});
      if (!merged) {
        lines.push_back(kWarn + merged.error());
        continue;
      }
      lines.push_back("Claude Code: " + path);
      written.push_back(&store);
    } else if (store.format == "opencode") {
      json provider = json::object();
      for (const auto& [id, key] : keys) {
        if (opencode_provider(id)) provider[id] = json{{"options", json{{"apiKey", key}}}};
      }
      const std::string path = (fs::path(dirs.home) / ".config" / "opencode" / "opencode.json").string();
      json value{{"provider", provider}};
      std::error_code ec;
      // symlink_status is used so that a link, even a dangling one, counts as an existing file. A
      // failing status call counts as missing.
      if (!fs::exists(fs::symlink_status(path, ec))) value["$schema"] = kOpencodeSchema;
      auto merged = writers.merge_json(path, value);
      if (!merged) {
        lines.push_back(kWarn + merged.error());
        continue;
      }
      lines.push_back("opencode: " + path);
      written.push_back(&store);
    } else if (store.format == "vtke") {
      const std::string dir = vtke_dir(store);
      // No prepare callback is passed, so the new files keep this process's owner.
      auto sealed = seal_keys_file(dir, keys);
      if (sealed) {
        lines.push_back(sealed_line(*sealed, dir));
        written.push_back(&store);
      } else if (lack_of_rights(sealed.error())) {
        set_aside.push_back(&store);
      } else {
        lines.push_back(kWarn + sealed.error());
      }
    } else {
      lines.push_back(std::string(kWarn) + "unknown key store '" + store.format + "'");
    }
  }

  // Only the daemon's sealed store can be written by the helper; any other
  // store set aside says so and is not counted as written.
  elevated::Task task;
  // Every helper-bound vtke store goes into a single task. If the task succeeds, all of them count
  // as written. If it fails, one warning line covers them all and none counts as written.
  std::vector<const KeyStoreTarget*> in_task;
  for (const KeyStoreTarget* store : set_aside) {
    if (store->format != "vtke") {
      lines.push_back(std::string(kWarn) + "key store '" + store->format +
                      "' cannot be written with administrator rights");
      continue;
    }
    task.ops.push_back(elevated::op::Keys{vtke_dir(*store), store->owner, keys});
    in_task.push_back(store);
  }
  if (!task.ops.empty()) {
    auto done = writers.elevated(task);
    if (done) {
      for (const KeyStoreTarget* store : in_task) {
        // The count shown is keys.size(), because the helper reports no count of its own.
        lines.push_back(sealed_line(keys.size(), vtke_dir(*store)));
        written.push_back(store);
      }
    } else {
      lines.push_back(kWarn + done.error());
    }
  }

  // The after-write commands run in the order the stores were written: first the stores written
  // directly, then those written through the helper. A failing command adds a line but does not
  // undo its store.
  for (const KeyStoreTarget* store : written) {
    if (store->after_write.empty()) continue;
    std::vector<std::string> argv;
    for (const auto& part : store->after_write) argv.push_back(paths::expand_placeholders(part, dirs));
    if (store->after_write_elevated) {
      auto done = writers.elevated(elevated::Task{{elevated::op::Run{argv}}});
      if (!done) lines.push_back(kWarn + joined(argv) + ": " + done.error());
      continue;
    }
    auto code = writers.run(argv);
    if (!code) {
      lines.push_back(kWarn + joined(argv) + ": " + code.error());
    } else if (*code != 0) {
      lines.push_back(kWarn + joined(argv) + ": exit " + std::to_string(*code));
    }
  }
  return lines;
}

}  // namespace keys

namespace engine {

namespace fs = std::filesystem;

std::vector<std::string> save_keys_to_stores(const std::shared_ptr<Engine>& engine,
                                             const keys::StoreWriters& writers) {
  // Moves the keys out of the slot and leaves it empty, so a later call without a new save_keys
  // returns no lines.
  auto pending = engine->pending_keys.with([](std::optional<PendingKeys>& slot) {
    std::optional<PendingKeys> taken = std::move(slot);
    slot.reset();
    return taken;
  });
  if (!pending) return {};
  const Manifest current = engine::manifest(*engine);
  const Dirs folders = engine::dirs(*engine);
  auto lines = keys::write_stores(pending->keys, pending->share, current.keys.stores, folders,
                                  writers);
  for (const auto& line : lines) {
    // rfind with position 0 acts as a starts-with test for the warning sign.
    const bool warn = line.rfind("\u26a0", 0) == 0;
    engine::log(*engine, warn ? "warn" : "ok", std::string_view("keys"), line);
  }
  return lines;
}

std::vector<std::string> save_keys_to_stores(const std::shared_ptr<Engine>& engine) {
  return save_keys_to_stores(engine, keys::default_writers(engine->terminal));
}

json save_keys(const std::shared_ptr<Engine>& engine, const std::map<std::string, std::string>& keys,
               bool share) {
  auto cleaned = keys::clean_keys(keys);
  // When nothing is left after cleaning, any keys already pending stay pending.
  if (cleaned.empty()) return json{{"deferred", false}, {"log", json::array()}};
  engine->pending_keys.set(PendingKeys{std::move(cleaned), share});
  bool now = engine->core_ready.load();
  // After commit, with the core not ready yet, the keys always wait. Before commit, any existing
  // launch candidate is enough to write at once.
  if (!now && !engine->committed.load()) {
    // Before commit: write at once when the desktop application is already
    // installed.
    const Manifest current = engine::manifest(*engine);
    const Dirs folders = engine::dirs(*engine);
    for (const auto& candidate : current.launch.linux) {
      std::error_code ec;
      if (fs::exists(fs::symlink_status(paths::expand_placeholders(candidate, folders), ec))) {
        now = true;
        break;
      }
    }
  }
  if (!now) return json{{"deferred", true}, {"log", json::array()}};
  // The written lines are returned in the answer as well as logged under "keys".
  return json{{"deferred", false}, {"log", save_keys_to_stores(engine)}};
}

}  // namespace engine

}  // namespace veltrane::installer
