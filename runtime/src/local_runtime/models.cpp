/*
 * Lists, deletes and downloads model files through the daemon's /admin/models routes, and turns
 * its replies into the page's shapes. download_model and download_bundle each post a start request
 * and then hand a DownloadWatch to follow_download. follow_download polls the download table at
 * the shared interval, reduces the matching row to a DownloadRow, emits a progress payload on each
 * poll and ends on the row's done or error state. delete_model and verify_bundle check names with
 * is_safe_path_segment before building any route.
 */
#include "local_runtime/models.hpp"

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include <brisel/args.hpp>
#include "local_runtime/answer.hpp"
#include "local_runtime/control_socket.hpp"
#include "local_runtime/ids.hpp"
#include "local_runtime/messages.hpp"
#include "local_runtime/status.hpp"
#include "veltrane/common/text.hpp"
#include "local_runtime/status.hpp"
#include "veltrane/core/manifest.hpp"
#include "veltrane/core/models.hpp"

namespace veltrane::local_runtime {
namespace {

// normalize_sha256 strips this prefix as many times as it leads the text, matching
// case-sensitively before the text is lowercased.
constexpr std::string_view kChecksumPrefix = "sha256:";
constexpr std::size_t kSha256HexDigits = 64;
constexpr std::uint64_t kBytesPerMiB = 1024 * 1024;
constexpr double kFullPercent = 100.0;
// Markers searched for in a failed row's error text; when one is found, the progress state reads
// "invalid" instead of "error". Single-model downloads look for kNotGguf, bundle downloads for
// kShaMismatch.
constexpr std::string_view kNotGguf = "not_gguf_content";
constexpr std::string_view kShaMismatch = "sha256_mismatch";

// Shared poll interval in milliseconds, atomic so set_download_poll_interval may change it from
// another thread. follow reads it once per download, so a change applies from the next download
// on.
std::atomic<std::int64_t> g_poll_interval_ms{500};

// Returns a pointer into doc, or null for a missing or non-string member. The pointer must not
// outlive doc.
const std::string* text_member(const json& doc, const char* key) {
  const json* value = json_member(doc, key);
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// A whole number written without sign, fraction or exponent, or a negative
// zero; nothing for every other value.
std::optional<std::uint64_t> non_negative_integer(const json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  // Signed integers pass only when non-negative: -3 gives nothing, and so does 2.5, which is not
  // an integer.
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

// `admin` with a smaller reply limit: the models list and the download table
// are read again and again and are never large.
Result<json> admin_small(std::string_view method, std::string_view path, const std::optional<json>& body = {}) {
  return admin_at(control_socket_path(), method, path, body, kMaxModelsReplyBytes);
}

void emit_progress(const runtime::Call& c, const json& payload) {
  try {
    c.app.emit(download_progress_event(), ordered_json(payload));
  } catch (...) {
    // A failed emission is ignored; the download goes on.
  }
}

runtime::Answer follow(runtime::Call& c, DownloadWatch watch) {
  // Binds the call so that each progress payload goes out as a download progress event.
  return follow_download(watch, download_poll_interval(), [&c](const json& payload) { emit_progress(c, payload); });
}

}  // namespace

// An entry without a string name is skipped. The size is given in whole MiB, rounded down, so
// 1572864 bytes gives sizeMb 1, and a missing or negative size gives 0.
std::optional<ordered_json> installed_model(const json& entry, std::string_view models_dir) {
  const std::string* filename = text_member(entry, "name");
  if (!filename) return std::nullopt;
  const std::string_view name = core::models::strip_weight_ext(*filename);
  const std::uint64_t size = non_negative_integer(json_member(entry, "size_bytes")).value_or(0);
  ordered_json out = ordered_json::object();
  out["id"] = core::manifest::normalize_id(name);
  out["name"] = std::string(name);
  out["filename"] = *filename;
  std::string path(models_dir);
  path += '/';
  path += *filename;
  out["path"] = std::move(path);
  out["sizeMb"] = size / kBytesPerMiB;
  // Judged from the file name alone: any name ending in ".gguf" counts, whatever the file holds.
  out["magicValid"] = text::ends_with(*filename, ".gguf");
  return out;
}

ordered_json installed_models(const json& reply) {
  const std::string* dir = text_member(reply, "models_dir");
  // When the reply has no string models_dir, the default folder is used in every path. A missing
  // or non-array models member gives an empty list.
  const std::string models_dir = dir ? *dir : std::string(kDefaultModelsDir);
  ordered_json out = ordered_json::array();
  const json* models = json_member(reply, "models");
  if (!models || !models->is_array()) return out;
  for (const json& entry : *models) {
    if (auto model = installed_model(entry, models_dir)) out.push_back(std::move(*model));
  }
  return out;
}

std::optional<std::string> normalize_sha256(std::string_view checksum) {
  std::string_view rest = text::trim(checksum);
  while (text::starts_with(rest, kChecksumPrefix)) rest.remove_prefix(kChecksumPrefix.size());
  std::string digits = text::ascii_lower(rest);
  // Exactly 64 hex digits must remain after stripping. "sha256:sha256:" followed by 64 upper-case
  // hex digits passes and comes back lowercased, while 63 digits or any non-hex character gives
  // nothing.
  if (digits.size() != kSha256HexDigits) return std::nullopt;
  const bool hex = std::all_of(digits.begin(), digits.end(),
                               [](char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'); });
  if (!hex) return std::nullopt;
  return digits;
}

DownloadRow read_download_row(const json& row) {
  DownloadRow out;
  if (const std::string* state = text_member(row, "state")) out.raw_state = *state;
  // A missing or invalid received count reads as 0. A missing total stays empty, so the percent
  // and the payload can tell an unknown total from zero.
  out.received = non_negative_integer(json_member(row, "received_bytes")).value_or(0);
  out.total = non_negative_integer(json_member(row, "total_bytes"));
  if (const std::string* error = text_member(row, "error")) out.error = *error;
  return out;
}

const json* find_download_row(const json& table, std::string_view key) {
  if (!table.is_array()) return nullptr;
  for (const json& row : table) {
    const std::string* filename = text_member(row, "filename");
    // The first row whose filename equals the key wins; rows without a string filename are passed
    // over.
    if (filename && *filename == key) return &row;
  }
  return nullptr;
}

double download_percent(const DownloadRow& row) {
  // No total, or a total of 0, gives 0 instead of dividing. Otherwise 50 of 200 bytes gives 25.0,
  // and a received count past the total is capped at 100.
  if (!row.total || *row.total == 0) return 0.0;
  const double percent = static_cast<double>(row.received) / static_cast<double>(*row.total) * kFullPercent;
  return std::min(percent, kFullPercent);
}

// Any state other than done, verifying or error, including an empty one, reads as "downloading".
std::string event_state(const DownloadRow& row, std::string_view invalid_marker) {
  if (row.raw_state == "done") return "complete";
  if (row.raw_state == "verifying") return "verifying";
  if (row.raw_state == "error") {
    // An error row becomes "invalid" only when its error text contains the marker. With no error
    // text it stays "error".
    return row.error && text::contains(*row.error, invalid_marker) ? "invalid" : "error";
  }
  return "downloading";
}

json progress_payload(std::string_view model_id, std::string_view filename, const DownloadRow& row,
                      std::string_view invalid_marker) {
  json out = json::object();
  out["modelId"] = std::string(model_id);
  out["filename"] = std::string(filename);
  out["state"] = event_state(row, invalid_marker);
  out["percent"] = download_percent(row);
  out["receivedBytes"] = row.received;
  // An unknown total and an absent error are sent as explicit nulls, so every payload has the same
  // members.
  out["totalBytes"] = row.total ? json(*row.total) : json(nullptr);
  out["error"] = row.error ? json(*row.error) : json(nullptr);
  return out;
}

ordered_json download_result(std::string_view model_id, std::string_view filename, std::string_view models_dir,
                             std::uint64_t bytes) {
  ordered_json out = ordered_json::object();
  out["modelId"] = std::string(model_id);
  out["filename"] = std::string(filename);
  std::string path(models_dir);
  path += '/';
  path += filename;
  out["path"] = std::move(path);
  out["status"] = "complete";
  out["bytes"] = bytes;
  return out;
}

Result<ordered_json> follow_download(const DownloadWatch& watch, std::chrono::milliseconds interval,
                                     const std::function<void(const json&)>& emit) {
  for (;;) {
    // Sleeping comes first, so the first poll happens one interval after the start request. The
    // loop has no overall deadline: it ends only on done, on error, or on a failed poll.
    std::this_thread::sleep_for(interval);
    auto table = admin_small("GET", "/admin/models/downloads");
    if (!table) return Err{table.error()};
    const json* found = find_download_row(*table, watch.key);
    if (!found) continue;  // not listed yet
    const DownloadRow row = read_download_row(*found);
    // An event goes out on every poll that finds the row, including the final done or error poll.
    emit(progress_payload(watch.model_id, watch.key, row, watch.invalid_marker));
    if (row.raw_state == "done") {
      // The finished path uses the models folder from a fresh status read, and the received count
      // as the byte total.
      return download_result(watch.model_id, watch.key, daemon_status().models_dir, row.received);
    }
    // The row's own error text is returned as it is; failed_text covers an error row that has
    // none.
    if (row.raw_state == "error") return Err{row.error ? *row.error : watch.failed_text};
  }
}

std::chrono::milliseconds download_poll_interval() { return std::chrono::milliseconds(g_poll_interval_ms.load()); }

void set_download_poll_interval(std::chrono::milliseconds interval) { g_poll_interval_ms.store(interval.count()); }

runtime::Answer list_models(runtime::Call&) {
  auto reply = admin_small("GET", "/admin/models");
  if (!reply) return Err{reply.error()};
  return installed_models(*reply);
}

runtime::Answer delete_model(runtime::Call& c) {
  brisel::ArgReader r(c.invoke);
  std::string model_id = r.string("modelId");
  const std::vector<std::string> filenames = r.strings("filenames");
  if (!r.ok()) return Err{r.error()};
  // One name that would change the route refuses the whole call.
  for (const auto& name : filenames) {
    if (!is_safe_path_segment(name)) return Err{unsafe_model_filename_error(name)};
  }
  ordered_json deleted = ordered_json::array();
  std::optional<std::string> last_error;
  // Deletes one name at a time. A failure does not stop the rest, and only the last failure is
  // kept.
  for (const auto& name : filenames) {
    if (auto reply = admin("DELETE", "/admin/models/" + name)) {
      deleted.push_back(name);
    } else {
      last_error = std::move(reply.error());
    }
  }
  // Fails only when nothing was deleted: with the last error if a request failed, otherwise (an
  // empty list) with model_not_found for the model id.
  if (deleted.empty()) return Err{last_error ? *last_error : model_not_found_error(model_id)};
  ordered_json out = ordered_json::object();
  out["deleted"] = std::move(deleted);
  out["modelId"] = std::move(model_id);
  return out;
}

runtime::Answer download_model(runtime::Call& c) {
  brisel::ArgReader r(c.invoke);
  std::string model_id = r.string("modelId");
  std::string filename = r.string("filename");
  std::string url = r.string("url");
  (void)r.opt_u64("expectedSizeBytes");  // read, and not passed on
  (void)r.opt_boolean("force");          // read, and not passed on
  const auto expected_sha256 = r.opt_string("expectedSha256");
  if (!r.ok()) return Err{r.error()};

  json body = json::object();
  body["url"] = std::move(url);
  body["filename"] = filename;
  // A checksum that does not normalise is left out of the body rather than refused, so the
  // download starts without one.
  if (expected_sha256) {
    if (auto digest = normalize_sha256(*expected_sha256)) body["sha256"] = std::move(*digest);
  }
  // Only a failed start request ends the call here. From then on, the outcome comes from polling
  // the download table.
  if (auto started = admin("POST", "/admin/models/download", body); !started) return Err{started.error()};
  return follow(c, DownloadWatch{std::move(model_id), std::move(filename), std::string(kNotGguf),
                                 download_failed_error()});
}

runtime::Answer download_bundle(runtime::Call& c) {
  brisel::ArgReader r(c.invoke);
  std::string model_id = r.string("modelId");
  const ordered_json bundle = r.any("bundle");
  if (!r.ok()) return Err{r.error()};
  auto started = admin("POST", "/admin/models/bundles/download", to_sorted(bundle));
  if (!started) return Err{started.error()};
  // The reply must carry a string key. While following, it is matched against each row's filename
  // member.
  const std::string* key = text_member(*started, "key");
  if (!key) return Err{bundle_no_key_error()};
  return follow(c, DownloadWatch{std::move(model_id), *key, std::string(kShaMismatch),
                                 bundle_download_failed_error()});
}

runtime::Answer verify_bundle(runtime::Call& c) {
  brisel::ArgReader r(c.invoke);
  const std::string bundle = r.string("bundle");
  if (!r.ok()) return Err{r.error()};
  // Checked before the name is spliced into the verify route.
  if (!is_safe_path_segment(bundle)) return Err{unsafe_bundle_name_error(bundle)};
  // The daemon reads every byte of the bundle's files before it answers.
  return answer_of(admin("POST", "/admin/models/bundles/" + bundle + "/verify", json::object(), Wait::LongWork));
}

}  // namespace veltrane::local_runtime
