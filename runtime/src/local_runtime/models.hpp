#pragma once
// The daemon's installed weight files, the downloads it runs for us, and
// its bundles: listing, deleting, starting a download and following it to
// its end with "local-runtime-download-progress" events, and verifying a
// bundle. The daemon stores and moves the bytes; this side only asks,
// reshapes the replies and polls.
//
// File and bundle names that go into a request path are checked with
// `is_safe_path_segment` first: a name that would change the route is
// refused before anything is sent.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/call.hpp"
#include "veltrane/common/json.hpp"
#include "veltrane/common/result.hpp"

namespace veltrane::local_runtime {

// ---- Pure pieces, for tests and fuzzing ----

// One element of the daemon's `models` list as `InstalledModel`:
// {"id", "name", "filename", "path", "sizeMb", "magicValid"} in that order;
// nothing for an element without a text `name`.
std::optional<ordered_json> installed_model(const json& entry, std::string_view models_dir);

// The reply of GET /admin/models as the page's list: the `models` elements
// in order (those without a text `name` left out), under `models_dir` when it
// is a text, else "/var/lib/veltrane/models".
ordered_json installed_models(const json& reply);

// A checksum as the daemon takes it: trimmed, every leading "sha256:"
// removed, ASCII letters lower-cased; nothing unless that leaves exactly 64
// hexadecimal digits.
std::optional<std::string> normalize_sha256(std::string_view checksum);

// What one row of the daemon's download table says.
struct DownloadRow {
  std::string raw_state = "downloading";  // `state` when a text
  std::uint64_t received = 0;             // `received_bytes` when a non-negative integer
  std::optional<std::uint64_t> total;     // `total_bytes` when a non-negative integer
  std::optional<std::string> error;       // `error` when a text
};

DownloadRow read_download_row(const json& row);

// The first row of the table whose `filename` is exactly `key`; nothing when
// the table is not an array or holds no such row.
const json* find_download_row(const json& table, std::string_view key);

// 0 without a total or with a total of 0; else received / total * 100,
// capped at 100.
double download_percent(const DownloadRow& row);

// The page's state for a row: "complete" for "done", "verifying", "invalid"
// for "error" whose text holds `invalid_marker`, "error", else "downloading".
std::string event_state(const DownloadRow& row, std::string_view invalid_marker);

// The progress event's payload, its members in ascending key order.
json progress_payload(std::string_view model_id, std::string_view filename, const DownloadRow& row,
                      std::string_view invalid_marker);

// `DownloadResult`: {"modelId", "filename", "path", "status", "bytes"} in that
// order, `path` being `models_dir` + "/" + `filename`.
ordered_json download_result(std::string_view model_id, std::string_view filename, std::string_view models_dir,
                             std::uint64_t bytes);

// ---- Following a download ----

// How one download is followed: the row to look for, what marks a failed
// row as "invalid", and what a failed row without text rejects with.
struct DownloadWatch {
  std::string model_id;
  std::string key;  // the row's `filename`: the file name, or the bundle's key
  std::string invalid_marker;
  std::string failed_text;
};

// Waits `interval`, reads the download table, and for each poll that finds
// the row emits its progress payload through `emit`, until the row is "done"
// (then the result, with the runtime status's models folder) or "error" (then
// the row's text, else `failed_text`). A failed poll ends it with the
// transport's text. There is no overall time-out: a download runs as long as
// the daemon says it does.
Result<ordered_json> follow_download(const DownloadWatch& watch, std::chrono::milliseconds interval,
                                     const std::function<void(const json&)>& emit);

// The pause before each poll: 500 ms. Tests shorten it.
std::chrono::milliseconds download_poll_interval();
void set_download_poll_interval(std::chrono::milliseconds interval);

// The most one reply of the models list or download table may carry; past it
// the request fails with "veltraned_io: reply larger than the 16 MiB limit".
inline constexpr std::size_t kMaxModelsReplyBytes = std::size_t{16} << 20;

// ---- Command bodies ----

// rt_local_runtime_list_models: GET /admin/models as `InstalledModel`s.
runtime::Answer list_models(runtime::Call& c);
// rt_local_runtime_delete_model {modelId, filenames}: DELETE
// /admin/models/{name} for each, one at a time; {"deleted", "modelId"} when
// one succeeded, else the last failure (or "model_not_found:{modelId}").
runtime::Answer delete_model(runtime::Call& c);
// rt_local_runtime_download_model {modelId, filename, url, expectedSizeBytes?,
// force?, expectedSha256?}: POST /admin/models/download, then polls.
runtime::Answer download_model(runtime::Call& c);
// rt_local_runtime_download_bundle {modelId, bundle}: POST
// /admin/models/bundles/download, then polls the row the reply's `key` names.
runtime::Answer download_bundle(runtime::Call& c);
// rt_local_runtime_verify_bundle {bundle}: POST
// /admin/models/bundles/{bundle}/verify with {}; the reply as sent.
runtime::Answer verify_bundle(runtime::Call& c);

}  // namespace veltrane::local_runtime
