#pragma once
// Changing the weight file one lane serves by editing the daemon's lane
// manifest `lanes.toml` in place, line by line: only the lane's `model` line
// (and its `runtime` line where the new file needs a media server) changes;
// every comment, blank line, key order and spacing elsewhere survives.
//
// The edited text must still read as a lane manifest before anything is
// written. It goes to a swap file of this swap's own beside the manifest
// (`lanes.toml.swap-tmp.` and a random suffix, created exclusively, never
// through a link), which takes the manifest's permission bits and is renamed
// over it: the rename is the commit point. Swaps of one manifest are
// serialised across processes by an flock on `lanes.toml.swap-lock`, held
// from the read to the rename, so two swaps never interleave and only a file
// its own swap wrote whole is ever renamed. A swap file left by a failed
// write or rename is removed; one left by a swap that was killed is removed
// by the next swap.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/call.hpp"
#include "veltrane/common/result.hpp"

namespace veltrane::local_runtime {

// The value of `key` on one line: after the line's leading white space the
// line must read `key`, optional white space, "=", optional white space and a
// double quote; the value runs to the next double quote. No escape is read;
// without a closing quote, or with the key in any other form (single quotes,
// a quoted or dotted key, a longer key beginning with the same letters), the
// line has no value. White space is Unicode white space.
std::optional<std::string> toml_str_value(std::string_view line, std::string_view key);

// The line-level edit alone: the text with the first `[[lane]]` block whose
// `id` value equals `lane_id` pointed at `model` and its runtime set by the
// model's media runtime (the first `runtime` line rewritten, or one inserted
// under the `model` line; without a media runtime every `runtime` line of
// the block removed), lines joined with LF (one final LF when the text had
// one). Made again on its own result, the edit changes nothing. "lane {id}
// not found in lanes.toml" when no block carries the id or the first that
// does has no `model` line. Does not check the result.
Result<std::string> edit_lane_model(std::string_view text, std::string_view lane_id, std::string_view model);

// `edit_lane_model`, then the edited text read with the manifest rules over
// the whole file: the new text, or "edited lanes.toml failed validation: …"
// with the manifest error. No input or output of its own.
Result<std::string> swap_model_in_lanes_toml(std::string_view text, std::string_view lane_id,
                                             std::string_view model);

// VELTRANE_STATE_DIR when set (even empty: then paths are relative to the
// working directory), else "/var/lib/veltrane". Read afresh on every call.
std::filesystem::path state_dir();
// The state directory joined with "lanes.toml".
std::filesystem::path lanes_manifest_path();
// The manifest path with its extension replaced: "lanes.toml.swap-tmp". Each
// swap file is this path, a full stop and a random suffix.
std::filesystem::path swap_file_path(const std::filesystem::path& manifest);
// The manifest path with its extension replaced: "lanes.toml.swap-lock".
std::filesystem::path lock_file_path(const std::filesystem::path& manifest);

// The file steps of a swap, under the manifest's lock: read the manifest
// (a regular file only: a FIFO is refused at once), edit it with
// `swap_model_in_lanes_toml`, write a swap file of its own with the
// manifest's permission bits, rename it over the manifest. Fails with
// "read {path}: {os}" ("not a regular file", the size limit or not UTF-8
// in place of the system's text), "lock {lock file}: {os}", the edit's
// texts, "write {swap}: {os}" or "rename onto {path}: {os}"; on every
// failure the manifest is unchanged and no swap file of this call is left.
Result<void> rewrite_manifest(const std::filesystem::path& manifest, std::string_view lane_id,
                              std::string_view model);

// For tests: called with the swap file's path after it is written and
// before the rename (an empty function: nothing). Not thread-safe to set
// while a swap runs.
void set_before_swap_rename(std::function<void(const std::filesystem::path&)> hook);

// rt_lane_set_model {id, model}: checks both names, asks the daemon whether
// the file is installed and the lane exists, rewrites the manifest, reloads
// it, and bounces the lane when it was serving and not disabled. Resolves
// with {"error", "id", "model", "ok", "restarted"}.
runtime::Answer lane_set_model(runtime::Call& c);

}  // namespace veltrane::local_runtime
