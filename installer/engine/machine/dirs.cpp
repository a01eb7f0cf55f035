/*
 * Works out the installer's folders from the environment. read_dirs_env gathers the raw values,
 * make_dirs turns them into path text, and resolve_models_dir then lets the manifest replace the
 * models folder through placeholder expansion. A non-empty VELTRANE_SANDBOX wins in sandbox_root,
 * env_dir and make_dirs, so every path can be kept under one root. The build's target names, the
 * feed base URL and the plain-component check for manifest names sit beside these. All of it is
 * string work, apart from environment and account-database reads.
 */
#include "veltrane/installer/machine/dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "veltrane/common/text.hpp"
#include "veltrane/common/utf8.hpp"
#include "veltrane/installer/machine/placeholders.hpp"

namespace veltrane::installer {

namespace fs = std::filesystem;

json to_json(const Dirs& dirs) {
  json out = json::object();
  out["home"] = dirs.home;
  out["data"] = dirs.data;
  out["config"] = dirs.config;
  out["cache"] = dirs.cache;
  out["models"] = dirs.models;
  out["claude"] = dirs.claude;
  out["payload"] = dirs.payload;
  return out;
}

namespace paths {
namespace {

// Keeps "unset" (nullopt) apart from "set but empty" (""); the XDG values are stored with that
// distinction, and xdg_or rejects the empty ones later.
std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Folds an empty text into nullopt, so "HOME=" behaves like an unset HOME and falls back to the
// account database.
std::optional<std::string> non_empty(std::optional<std::string> value) {
  if (value && value->empty()) return std::nullopt;
  return value;
}

// The account database's home folder of the running user.
std::optional<std::string> account_home() {
  // sysconf returns -1 when the system states no limit; a 16384-byte buffer is used then.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r can return 0 with found still null when the user has no entry, so both are checked;
  // an empty home folder counts as none.
  if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
    return std::nullopt;
  }
  return std::string(found->pw_dir);
}


// An XDG folder variable counts only when set, non-empty and absolute.
fs::path xdg_or(const std::optional<std::string>& value, const fs::path& fallback) {
  // A relative value is ignored: XDG_DATA_HOME="share" gives home/.local/share, not ./share.
  if (value && !value->empty() && value->front() == '/') return fs::path(*value);
  return fallback;
}

}  // namespace

std::string_view build_os() {
#if defined(__linux__)
  return "linux";
#elif defined(__APPLE__)
  return "macos";
#elif defined(_WIN32)
  return "windows";
#elif defined(__FreeBSD__)
  return "freebsd";
#else
#error "unknown operating system"
#endif
}

std::string_view build_arch() {
#if defined(__aarch64__)
  return "aarch64";
#elif defined(__x86_64__)
  return "x86_64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#elif defined(__powerpc64__)
  return "powerpc64";
#elif defined(__s390x__)
  return "s390x";
#elif defined(__loongarch64)
  return "loongarch64";
#else
#error "unknown processor architecture"
#endif
}

std::optional<fs::path> sandbox_root() {
  auto value = non_empty(env_value("VELTRANE_SANDBOX"));
  if (!value) return std::nullopt;
  return fs::path(*value);
}

std::string env_dir(std::string_view variable) {
  // Under sandbox "/tmp/s", env_dir("LOCALAPPDATA") gives "/tmp/s/localappdata", whether or not
  // the variable is set.
  if (auto root = sandbox_root()) return utf8::path_text(*root / text::ascii_lower(variable));
  auto value = env_value(std::string(variable).c_str());
  // A value that is not valid UTF-8 yields "" rather than a lossy text.
  if (!value || !utf8::is_valid(*value)) return {};
  return *value;
}

DirsEnv read_dirs_env() {
  DirsEnv env;
  env.sandbox = non_empty(env_value("VELTRANE_SANDBOX"));
  env.home = non_empty(env_value("HOME"));
  if (!env.home) env.home = account_home();
  // XDG values are kept raw, empty ones included; xdg_or decides whether each one counts.
  env.xdg_data_home = env_value("XDG_DATA_HOME");
  env.xdg_config_home = env_value("XDG_CONFIG_HOME");
  env.xdg_cache_home = env_value("XDG_CACHE_HOME");
  return env;
}

Dirs make_dirs(const DirsEnv& env, std::string_view payload) {
  fs::path home, data, config, cache;
  // The emptiness check is repeated because a DirsEnv need not come from read_dirs_env.
  if (auto root = non_empty(env.sandbox)) {
    const fs::path s(*root);
    home = s / "home";
    data = s / "data" / "Veltrane";
    config = s / "config" / "Veltrane";
    cache = s / "cache" / "Veltrane" / "installer";
  } else {
    // With no home, "." makes every folder relative to the working directory, e.g.
    // ./.local/share/Veltrane.
    home = fs::path(non_empty(env.home).value_or("."));
    data = xdg_or(env.xdg_data_home, home / ".local/share") / "Veltrane";
    config = xdg_or(env.xdg_config_home, home / ".config") / "Veltrane";
    cache = xdg_or(env.xdg_cache_home, home / ".cache") / "Veltrane" / "installer";
  }
  Dirs dirs;
  dirs.home = utf8::path_text(home);
  dirs.data = utf8::path_text(data);
  dirs.config = utf8::path_text(config);
  dirs.cache = utf8::path_text(cache);
  // models follows data, also under a sandbox: S/data/Veltrane/models.
  dirs.models = utf8::path_text(data / "models");
  dirs.claude = utf8::path_text(home / ".claude");
  dirs.payload = std::string(payload);
  return dirs;
}

Dirs default_dirs(std::string_view payload) { return make_dirs(read_dirs_env(), payload); }

Dirs resolve_models_dir(const std::map<std::string, std::string>& locations, Dirs dirs) {
  // In a linux build, a "models.linux" key beats a plain "models" key.
  auto found = locations.find("models." + std::string(build_os()));
  if (found == locations.end()) found = locations.find("models");
  if (found == locations.end()) return dirs;
  // Expansion sees dirs before the replacement, so {models} stands for the default data/models.
  dirs.models = expand_placeholders(found->second, dirs);
  return dirs;
}

std::string feed_base(std::string_view default_base) {
  auto value = env_value("VELTRANE_INSTALLERS_URL");
  std::string base = value && utf8::is_valid(*value) ? *value : std::string(default_base);
  // A base ending in "feeds" becomes "feeds/", so file names can be appended directly.
  if (!text::ends_with(base, "/")) base += '/';
  return base;
}

bool is_plain_component(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length 3 keeps the NUL in the set; a string_view built from the literal alone
  // would stop at it.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

Result<void> check_file_name(std::string_view file) {
  if (is_plain_component(file)) return ok();
  return Err{"artifact file name '" + std::string(file) + "' is not a plain file name"};
}

Result<void> check_channel(std::string_view channel) {
  if (is_plain_component(channel)) return ok();
  return Err{"platform channel '" + std::string(channel) + "' is not a plain folder name"};
}

}  // namespace paths
}  // namespace veltrane::installer
