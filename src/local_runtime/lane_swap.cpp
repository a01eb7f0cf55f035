#include "local_runtime/lane_swap.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "commands/args.hpp"
#include "local_runtime/control_socket.hpp"
#include "local_runtime/ids.hpp"
#include "local_runtime/messages.hpp"
#include "veltrane/common/json.hpp"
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
constexpr std::string_view kLaneHeader = "[[lane]]";
constexpr std::size_t kReadChunk = 64 * 1024;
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

// What one lane block holds: the first `id` value and the positions of the
// first `model` and `runtime` lines.
struct Block {
  std::optional<std::string> id;
  std::optional<std::size_t> model;
  std::optional<std::size_t> runtime;
};

// ---- The file steps ----

std::function<void(const fs::path&)>& before_rename_hook() {
  static auto* const hook = new std::function<void(const fs::path&)>();
  return *hook;
}

// One lock per manifest path, for as long as the process runs.
std::mutex& manifest_lock(const fs::path& manifest) {
  static std::mutex registry_mutex;
  static auto* const registry = new std::map<std::string, std::unique_ptr<std::mutex>>();
  std::error_code ec;
  fs::path key = fs::absolute(manifest, ec);
  if (ec) key = manifest;
  std::lock_guard lock(registry_mutex);
  auto& slot = (*registry)[key.lexically_normal().string()];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

// The whole file as text: "read {path}: …" when it cannot be read, is not
// UTF-8 or is larger than the limit.
Result<std::string> read_manifest(const fs::path& manifest) {
  const std::string shown = manifest.string();
  UniqueFd fd(::open(manifest.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Err{read_file_error(shown, last_sys_error())};
  std::string out;
  std::string chunk(kReadChunk, '\0');
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{read_file_error(shown, last_sys_error())};
    }
    if (n == 0) break;
    if (static_cast<std::size_t>(n) > kMaxManifestBytes - out.size()) {
      return Err{read_file_error(shown, file_too_large_text(kMaxManifestBytes))};
    }
    out.append(chunk.data(), static_cast<std::size_t>(n));
  }
  if (!utf8::is_valid(out)) return Err{read_file_error(shown, not_utf8_text())};
  return out;
}

// Writes the swap file whole with the manifest's permission bits. The swap
// file is opened without following a link, so a link planted in its place
// sends the text nowhere else. On failure the file is removed.
Result<void> write_swap_file(const fs::path& manifest, const fs::path& swap, std::string_view text) {
  const std::string shown = swap.string();
  UniqueFd fd(::open(swap.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!fd) return Err{write_file_error(shown, last_sys_error())};
  // The manifest's permission bits, before any text is in the file; owner and
  // group stay this process's. A failure here is of no consequence.
  struct stat st {};
  if (::stat(manifest.c_str(), &st) == 0) (void)::fchmod(fd.get(), st.st_mode & 07777);

  auto fail = [&](std::string os_text) -> Result<void> {
    fd.reset();
    ::unlink(swap.c_str());
    return Err{write_file_error(shown, os_text)};
  };
  if (auto written = process::write_all(fd.get(), text); !written) return fail(written.error());
  // On disk before the rename makes it the manifest.
  if (::fsync(fd.get()) != 0) return fail(last_sys_error());
  if (::close(fd.release()) != 0) return fail(last_sys_error());
  return ok();
}

const json* member(const json& doc, const char* key) {
  if (!doc.is_object()) return nullptr;
  auto it = doc.find(key);
  return it == doc.end() ? nullptr : &*it;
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
      if (!block.runtime && toml_str_value(lines[j], "runtime")) block.runtime = j;
    }
    if (block.id && *block.id == lane_id) {
      found = block;
    } else {
      i = j;  // the line that ended the block may open the next one
    }
  }
  if (!found || !found->model) return Err{lane_not_in_manifest_error(lane_id)};

  const std::optional<std::string_view> runtime = core::models::media_lane_runtime(model);
  const std::size_t model_at = *found->model;
  std::vector<std::string> out;
  out.reserve(lines.size() + 1);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (k == model_at) {
      const std::string_view indent = leading_space(lines[k]);
      out.push_back(quoted_line(indent, "model", model));
      if (runtime && !found->runtime) out.push_back(quoted_line(indent, "runtime", *runtime));
    } else if (found->runtime && k == *found->runtime) {
      if (runtime) out.push_back(quoted_line(leading_space(lines[k]), "runtime", *runtime));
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

Result<void> rewrite_manifest(const std::filesystem::path& manifest, std::string_view lane_id,
                              std::string_view model) {
  std::lock_guard lock(manifest_lock(manifest));
  auto current = read_manifest(manifest);
  if (!current) return Err{current.error()};
  auto edited = swap_model_in_lanes_toml(*current, lane_id, model);
  if (!edited) return Err{edited.error()};
  const fs::path swap = swap_file_path(manifest);
  if (auto written = write_swap_file(manifest, swap, *edited); !written) return written;
  if (const auto& hook = before_rename_hook()) hook(swap);
  if (::rename(swap.c_str(), manifest.c_str()) != 0) {
    const std::string os_text = last_sys_error();
    ::unlink(swap.c_str());
    return Err{rename_onto_error(manifest.string(), os_text)};
  }
  return ok();
}

void set_before_swap_rename(std::function<void(const std::filesystem::path&)> hook) {
  before_rename_hook() = std::move(hook);
}

runtime::Answer lane_set_model(runtime::Call& c) {
  runtime::ArgReader r(c.invoke);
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
  const json* list = member(*models, "models");
  bool installed = false;
  if (list && list->is_array()) {
    for (const json& entry : *list) {
      if (is_text(member(entry, "name"), model)) {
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
  const json* lanes = member(*status, "lanes");
  const json* lane = nullptr;
  if (lanes && lanes->is_array()) {
    for (const json& entry : *lanes) {
      if (is_text(member(entry, "id"), id)) {
        lane = &entry;
        break;
      }
    }
  }
  if (!lane) return Err{unknown_lane_error(id)};
  const bool serving = is_text(member(*lane, "state"), "ready") || is_text(member(*lane, "state"), "starting");
  const json* disabled_member = member(*lane, "disabled");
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
