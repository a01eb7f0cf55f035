#pragma once
// The installer's well-known places: the user's home, its own data,
// configuration and cache folders, the models folder, the coding assistant's
// settings folder and the payload; the sandbox switch that redirects all of
// them; and where the installer feed lives.
//
// Everything here is string and path work plus environment reads: nothing
// touches the network, nothing creates a folder, nothing fails. Safe to call
// from any thread (the environment is only read).
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "veltrane/common/json.hpp"
#include "veltrane/common/result.hpp"

namespace veltrane::installer {

// Seven paths held as text, in this order. The engine owns one behind a lock;
// every user works on a copy.
struct Dirs {
  std::string home;
  std::string data;  // first-mission file, default models folder
  std::string config;
  std::string cache;    // download cache
  std::string models;   // model weights
  std::string claude;   // the coding assistant's settings folder
  std::string payload;  // payload directory, or the executable holding the payload

  friend bool operator==(const Dirs&, const Dirs&) = default;
};

// The `dirs` object of the boot reply: keys home, data, config, cache,
// models, claude, payload.
json to_json(const Dirs& dirs);

namespace paths {

// The operating system and processor architecture this program was built
// for, named as the manifest's per-system keys name them ("linux",
// "aarch64"). `{os}` and `{arch}` expand to these.
std::string_view build_os();
std::string_view build_arch();

// VELTRANE_SANDBOX as a path when it is set and not empty.
std::optional<std::filesystem::path> sandbox_root();

// The text for one of the Windows-style folder placeholders, given the
// variable's name (LOCALAPPDATA, APPDATA, ProgramFiles): under a sandbox S,
// S joined with the name in lower case; otherwise the variable's value, or ""
// when it is unset or not valid UTF-8.
std::string env_dir(std::string_view variable);

// What the folders are built from. Absent means unset; an empty text counts
// as unset everywhere.
struct DirsEnv {
  std::optional<std::string> sandbox;          // VELTRANE_SANDBOX
  std::optional<std::string> home;             // HOME, else the account database
  std::optional<std::string> xdg_data_home;    // XDG_DATA_HOME
  std::optional<std::string> xdg_config_home;  // XDG_CONFIG_HOME
  std::optional<std::string> xdg_cache_home;   // XDG_CACHE_HOME
};

// Reads the values above from the environment (and the account database).
DirsEnv read_dirs_env();

// The folders: under a sandbox S, S/home, S/data/Veltrane, S/config/Veltrane
// and S/cache/Veltrane/installer; otherwise the home folder ("." when there
// is none) and each XDG value that is set, non-empty and starts with "/",
// else its usual folder below home (.local/share, .config, .cache), each with
// "Veltrane" below it and "installer" below the cache's. `models` is
// data/models and `claude` home/.claude; `payload` is the payload's location
// text. The manifest's models location is applied separately
// (resolve_models_dir).
Dirs make_dirs(const DirsEnv& env, std::string_view payload);

// make_dirs(read_dirs_env(), payload).
Dirs default_dirs(std::string_view payload);

// `models.<build os>`, else `models`, of the manifest's `locations`,
// expanded against `dirs`, replaces `models`; `dirs` unchanged when neither
// key is there. A `{models}` inside the value means the folder before the call.
Dirs resolve_models_dir(const std::map<std::string, std::string>& locations, Dirs dirs);

// The feed's base URL: VELTRANE_INSTALLERS_URL when set and valid UTF-8, else
// `default_base`; a "/" is appended unless the text already ends in one.
std::string feed_base(std::string_view default_base);

// A manifest name that is joined into a local path (an artifact's `file`, the
// platform's `channel`) must be one plain path component: not empty, not "."
// or "..", and without "/", "\" or a NUL byte. A name that could climb out of
// its folder or replace it is refused rather than joined.
bool is_plain_component(std::string_view name);

// The same check with the refusal text a job reports:
// "artifact file name '{}' is not a plain file name" or
// "platform channel '{}' is not a plain folder name".
Result<void> check_file_name(std::string_view file);
Result<void> check_channel(std::string_view channel);

}  // namespace paths
}  // namespace veltrane::installer
