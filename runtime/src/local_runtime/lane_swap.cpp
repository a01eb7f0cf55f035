#include "local_runtime/lane_swap.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <utility>
#include <vector>

#include <brisel/args.hpp>
#include "local_runtime/control_socket.hpp"
#include "local_runtime/ids.hpp"
#include "local_runtime/messages.hpp"
#include "veltrane/common/files.hpp"
#include "veltrane/common/json.hpp"
#include "veltrane/common/random.hpp"
#include "veltrane/common/spawn.hpp"
#include "veltrane/common/sys_error.hpp"
#include "veltrane/common/text.hpp"
#include "veltrane/common/unique_fd.hpp"
#include "veltrane/common/utf8.hpp"
#include "veltrane/core/manifest.hpp"
#include "veltrane/core/models.hpp"

namespace veltrane::local_runtime {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDefaultStateDir = "/var/lib/veltrane";
constexpr std::string_view kManifestName = "lanes.toml";
constexpr std::string_view kSwapExtension = ".toml.swap-tmp";
constexpr std::string_view kLockExtension = ".toml.swap-lock";
// A swap file's name is the swap file path, a full stop and this many
// characters of a-z and 0-9.
constexpr std::size_t kSwapSuffixLength = 12;
constexpr std::string_view kSuffixAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view kLaneHeader = "[[lane]]";
// The daemon's manifest is a few kilobytes; a file past this is no manifest
// and is not read into memory.
constexpr std::size_t kMaxManifestBytes = std::size_t{16} << 20;

// ---- The line edit ----

// The run of white space a line begins with.
std::string_view leading_space(std::string_view line) {
  return line.substr(0, line.size() - text::trim_start(line).size());
}

// Not blank, begins with "[", ends with "]" and holds no "=" once trimmed.
bool header_like(std::string_view line) {
  const std::string_view t = text::trim(line);
  return !t.empty() && t.front() == '[' && t.back() == ']' && t.find('=') == std::string_view::npos;
}

// Lines at LF; a CR before an LF goes with the line end; a final LF makes no
// empty last line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

std::string quoted_line(std::string_view indent, std::string_view key, std::string_view value) {
  std::string out;
  out.reserve(indent.size() + key.size() + value.size() + 5);
  out += indent;
  out += key;
  out += " = \"";
  out += value;
  out += '"';
  return out;
}

// What one lane block holds: the first `id` value, the position of the first
// `model` line and the positions of all its `runtime` lines.
struct Block {
  std::optional<std::string> id;
  std::optional<std::size_t> model;
  std::vector<std::size_t> runtimes;
};

// ---- The file steps ----
//
// Two programs may swap models of one manifest at once (nothing stops a
// second copy of the desktop program), so the steps of one swap, from the
// read to the rename, hold an exclusive flock on a lock file beside the
// manifest, and every swap writes a swap file of its own, created afresh.
// The lock is on a file of its own, not on the manifest: anyone who may read
// the manifest could take a lock on it and hold every swap up, whereas the
// lock file only opens for those who may write the manifest. It is an flock,
// not an fcntl record lock: those belong to the process and go when it
// closes any descriptor of the file (the read opens and closes the
// manifest), and they do not order two threads of one process, whereas each
// swap opens the lock file for itself, so flock orders swaps in one process
// too. A process that dies lets go of its lock.

std::function<void(const fs::path&)>& before_rename_hook() {
  static auto* const hook = new std::function<void(const fs::path&)>();
  return *hook;
}

// The lock file opens for the classes that may write the manifest and for
// no one else (its owner always).
::mode_t lock_file_mode(::mode_t manifest_mode) {
  ::mode_t mode = S_IRUSR | S_IWUSR;
  if (manifest_mode & S_IWGRP) mode |= S_IRGRP | S_IWGRP;
  if (manifest_mode & S_IWOTH) mode |= S_IROTH | S_IWOTH;
  return mode;
}

// Opens the lock file, creating it when it is not there, without following a
// link and without waiting on a FIFO, and waits for its exclusive lock. The
// lock is held until the descriptor is closed. "lock {path}: …" when the
// file cannot be opened or locked or is not a regular file.
Result<UniqueFd> lock_manifest(const fs::path& manifest, ::mode_t manifest_mode) {
  const fs::path lock = lock_file_path(manifest);
  const std::string shown = lock.string();
  constexpr int kOpen = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
  UniqueFd fd;
  // A lock file removed between the two opens is made afresh.
  for (int attempt = 0; attempt < 4 && !fd; ++attempt) {
    fd.reset(::open(lock.c_str(), kOpen | O_CREAT | O_EXCL, 0600));
    if (fd) {
      // Exactly these bits, whatever the umask. A failure leaves it 0600.
      (void)::fchmod(fd.get(), lock_file_mode(manifest_mode));
      break;
    }
    if (errno != EEXIST) break;
    fd.reset(::open(lock.c_str(), kOpen));
    if (!fd && errno != ENOENT) break;
  }
  if (!fd) return Err{lock_file_error(shown, last_sys_error())};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Err{lock_file_error(shown, last_sys_error())};
  if (!S_ISREG(st.st_mode)) return Err{lock_file_error(shown, not_regular_file_text())};
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return Err{lock_file_error(shown, last_sys_error())};
  }
  return fd;
}

// The whole file as text: "read {path}: …" when it cannot be read, is not a
// regular file (a FIFO is not waited on), is larger than the limit or is not
// UTF-8. A link at the path is followed: the file is the daemon's.
Result<std::string> read_manifest(const fs::path& manifest) {
  const std::string shown = manifest.string();
  auto data = read_regular_file(manifest, kMaxManifestBytes);
  if (!data) {
    switch (data.error().kind) {
      case ReadFailure::Kind::NotRegular:
        return Err{read_file_error(shown, not_regular_file_text())};
      case ReadFailure::Kind::TooLarge:
        return Err{read_file_error(shown, file_too_large_text(kMaxManifestBytes))};
      case ReadFailure::Kind::System:
        break;
    }
    return Err{read_file_error(shown, sys_error_text(data.error().error))};
  }
  if (!utf8::is_valid(*data)) return Err{read_file_error(shown, not_utf8_text())};
  return std::move(*data);
}

// True for the name of a swap file of the manifest whose swap file path has
// the file name `stem`.
bool is_swap_file_name(std::string_view name, std::string_view stem) {
  if (name.size() != stem.size() + 1 + kSwapSuffixLength || !text::starts_with(name, stem) ||
      name[stem.size()] != '.') {
    return false;
  }
  return name.substr(stem.size() + 1).find_first_not_of(kSuffixAlphabet) == std::string_view::npos;
}

// Swap files are created and then renamed or removed only under the lock, so
// one that is there when the lock is taken belongs to a swap that never
// finished (its process was killed): it goes.
void remove_abandoned_swap_files(const fs::path& manifest) {
  const fs::path stem = swap_file_path(manifest);
  const fs::path dir = stem.has_parent_path() ? stem.parent_path() : fs::path(".");
  const std::string stem_name = stem.filename().string();
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (is_swap_file_name(path.filename().string(), stem_name)) (void)::unlink(path.c_str());
  }
}

std::string random_suffix() {
  unsigned char raw[kSwapSuffixLength];
  random_bytes(raw, sizeof raw);
  std::string out;
  out.reserve(kSwapSuffixLength);
  for (const unsigned char c : raw) out += kSuffixAlphabet[c % kSuffixAlphabet.size()];
  return out;
}

// Writes the text whole to a new swap file of this call, beside the manifest,
// with the manifest's permission bits, and returns its path. The file is
// created exclusively and without following a link, so nothing planted at
// its name and no other writer's file is ever written. On failure,
// "write {swap}: …", and the file is removed.
Result<fs::path> write_swap_file(const fs::path& manifest, std::string_view text) {
  const fs::path stem = swap_file_path(manifest);
  fs::path swap = stem;
  UniqueFd fd;
  for (int attempt = 0; attempt < 16 && !fd; ++attempt) {
    swap = stem;
    try {
      swap += "." + random_suffix();
    } catch (const std::exception& e) {
      return Err{write_file_error(stem.string(), e.what())};
    }
    fd.reset(::open(swap.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd && errno != EEXIST) break;
  }
  const std::string shown = swap.string();
  if (!fd) return Err{write_file_error(shown, last_sys_error())};
  // The manifest's permission bits, before any text is in the file; owner and
  // group stay this process's. A failure here is of no consequence.
  struct stat st {};
  if (::stat(manifest.c_str(), &st) == 0) (void)::fchmod(fd.get(), st.st_mode & 07777);

  auto fail = [&](std::string os_text) -> Result<fs::path> {
    fd.reset();
    ::unlink(swap.c_str());
    return Err{write_file_error(shown, os_text)};
  };
  if (auto written = process::write_all(fd.get(), text); !written) return fail(written.error());
  // On disk before the rename makes it the manifest.
  if (::fsync(fd.get()) != 0) return fail(last_sys_error());
  if (::close(fd.release()) != 0) return fail(last_sys_error());
  return swap;
}

bool is_text(const json* value, std::string_view expected) {
  return value && value->is_string() && value->get_ref<const std::string&>() == expected;
}

}  // namespace

std::optional<std::string> toml_str_value(std::string_view line, std::string_view key) {
  std::string_view rest = text::trim_start(line);
  if (!text::starts_with(rest, key)) return std::nullopt;
  rest = text::trim_start(rest.substr(key.size()));
  if (rest.empty() || rest.front() != '=') return std::nullopt;
  rest = text::trim_start(rest.substr(1));
  if (rest.empty() || rest.front() != '"') return std::nullopt;
  rest.remove_prefix(1);
  const std::size_t close = rest.find('"');
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(rest.substr(0, close));
}

Result<std::string> edit_lane_model(std::string_view text, std::string_view lane_id, std::string_view model) {
  const std::vector<std::string_view> lines = split_lines(text);
  std::optional<Block> found;
  std::size_t i = 0;
  while (i < lines.size() && !found) {
    if (text::trim(lines[i]) != kLaneHeader) {
      ++i;
      continue;
    }
    Block block;
    std::size_t j = i + 1;
    for (; j < lines.size() && !header_like(lines[j]); ++j) {
      if (!block.id) block.id = toml_str_value(lines[j], "id");
      if (!block.model && toml_str_value(lines[j], "model")) block.model = j;
      if (toml_str_value(lines[j], "runtime")) block.runtimes.push_back(j);
    }
    if (block.id && *block.id == lane_id) {
      found = block;
    } else {
      i = j;  // the line that ended the block may open the next one
    }
  }
  if (!found || !found->model) return Err{lane_not_in_manifest_error(lane_id)};

  // With a media runtime the block's first `runtime` line is rewritten (or
  // one is inserted under the `model` line); without one, every `runtime`
  // line of the block goes. Deleting only the first would leave a second
  // (the key twice, which no TOML reader accepts) as the lane's runtime: the
  // re-check could then pass a lane with a language model and a media
  // runtime, and the same edit made again would change the text again.
  const std::optional<std::string_view> runtime = core::models::media_lane_runtime(model);
  const std::size_t model_at = *found->model;
  const std::vector<std::size_t>& runtimes = found->runtimes;
  auto is_runtime_line = [&](std::size_t k) {
    for (const std::size_t r : runtimes) {
      if (r == k) return true;
    }
    return false;
  };
  std::vector<std::string> out;
  out.reserve(lines.size() + 1);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (k == model_at) {
      const std::string_view indent = leading_space(lines[k]);
      out.push_back(quoted_line(indent, "model", model));
      if (runtime && runtimes.empty()) out.push_back(quoted_line(indent, "runtime", *runtime));
    } else if (runtime && !runtimes.empty() && k == runtimes.front()) {
      out.push_back(quoted_line(leading_space(lines[k]), "runtime", *runtime));
    } else if (!runtime && is_runtime_line(k)) {
      // Without a media runtime the line goes.
    } else {
      out.emplace_back(lines[k]);
    }
  }

  std::string joined;
  joined.reserve(text.size() + model.size() + 32);
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (k > 0) joined += '\n';
    joined += out[k];
  }
  if (!text.empty() && text.back() == '\n') joined += '\n';
  return joined;
}

Result<std::string> swap_model_in_lanes_toml(std::string_view text, std::string_view lane_id,
                                             std::string_view model) {
  auto edited = edit_lane_model(text, lane_id, model);
  if (!edited) return edited;
  auto parsed = core::manifest::parse_lanes(*edited);
  if (!parsed) return Err{edited_manifest_invalid_error(parsed.error().to_string())};
  return edited;
}

std::filesystem::path state_dir() {
  const char* value = std::getenv("VELTRANE_STATE_DIR");
  if (value && utf8::is_valid(value)) return fs::path(value);
  return fs::path(std::string(kDefaultStateDir));
}

std::filesystem::path lanes_manifest_path() { return state_dir() / std::string(kManifestName); }

std::filesystem::path swap_file_path(const std::filesystem::path& manifest) {
  fs::path swap = manifest;
  swap.replace_extension(std::string(kSwapExtension));
  return swap;
}

std::filesystem::path lock_file_path(const std::filesystem::path& manifest) {
  fs::path lock = manifest;
  lock.replace_extension(std::string(kLockExtension));
  return lock;
}

Result<void> rewrite_manifest(const std::filesystem::path& manifest, std::string_view lane_id,
                              std::string_view model) {
  // A manifest that is not there is reported as its read would report it,
  // before a lock file is made beside it.
  struct stat st {};
  if (::stat(manifest.c_str(), &st) != 0) return Err{read_file_error(manifest.string(), last_sys_error())};
  auto lock = lock_manifest(manifest, st.st_mode);
  if (!lock) return Err{lock.error()};
  auto current = read_manifest(manifest);
  if (!current) return Err{current.error()};
  auto edited = swap_model_in_lanes_toml(*current, lane_id, model);
  if (!edited) return Err{edited.error()};
  remove_abandoned_swap_files(manifest);
  auto swap = write_swap_file(manifest, *edited);
  if (!swap) return Err{swap.error()};
  if (const auto& hook = before_rename_hook()) hook(*swap);
  if (::rename(swap->c_str(), manifest.c_str()) != 0) {
    const std::string os_text = last_sys_error();
    ::unlink(swap->c_str());
    return Err{rename_onto_error(manifest.string(), os_text)};
  }
  return ok();
}

void set_before_swap_rename(std::function<void(const std::filesystem::path&)> hook) {
  before_rename_hook() = std::move(hook);
}

runtime::Answer lane_set_model(runtime::Call& c) {
  brisel::ArgReader r(c.invoke);
  const std::string id = r.string("id");
  const std::string model = r.string("model");
  if (!r.ok()) return Err{r.error()};
  if (!is_loose_lane_id(id)) return Err{invalid_lane_id_error()};
  if (auto valid = core::models::validate_model_filename(model); !valid) {
    return Err{invalid_model_filename_error(valid.error())};
  }
  if (model.find('"') != std::string::npos) return Err{model_filename_quote_error()};

  // The file must be one the daemon has.
  auto models = admin("GET", "/admin/models");
  if (!models) return Err{models.error()};
  const json* list = json_member(*models, "models");
  bool installed = false;
  if (list && list->is_array()) {
    for (const json& entry : *list) {
      if (is_text(json_member(entry, "name"), model)) {
        installed = true;
        break;
      }
    }
  }
  if (!installed) return Err{model_not_installed_error(model)};

  // The lane must be one the daemon runs; whether it serves decides the
  // bounce, as it was before the edit.
  auto status = admin("GET", "/admin/status");
  if (!status) return Err{status.error()};
  const json* lanes = json_member(*status, "lanes");
  const json* lane = nullptr;
  if (lanes && lanes->is_array()) {
    for (const json& entry : *lanes) {
      if (is_text(json_member(entry, "id"), id)) {
        lane = &entry;
        break;
      }
    }
  }
  if (!lane) return Err{unknown_lane_error(id)};
  const bool serving = is_text(json_member(*lane, "state"), "ready") || is_text(json_member(*lane, "state"), "starting");
  const json* disabled_member = json_member(*lane, "disabled");
  const bool disabled = disabled_member && disabled_member->is_boolean() && disabled_member->get<bool>();

  if (auto rewritten = rewrite_manifest(lanes_manifest_path(), id, model); !rewritten) {
    return Err{rewritten.error()};
  }
  // From here on the manifest holds the new model; nothing is undone.
  if (auto reload = admin("POST", "/admin/reload"); !reload) return Err{reload.error()};

  const std::string lane_path = "/admin/lanes/" + id;
  bool restarted = false;
  std::optional<std::string> error;
  if (serving && !disabled) {
    (void)admin("POST", lane_path + "/stop");  // its outcome does not matter
    if (auto start = admin("POST", lane_path + "/start")) {
      restarted = true;
    } else {
      error = std::move(start.error());
    }
  }

  // Built by this program: members in ascending key order.
  ordered_json out = ordered_json::object();
  out["error"] = error ? ordered_json(*error) : ordered_json(nullptr);
  out["id"] = id;
  out["model"] = model;
  out["ok"] = true;
  out["restarted"] = restarted;
  return out;
}

}  // namespace veltrane::local_runtime
