#pragma once
// Post steps: what finishes a component after its artifacts are in place.
// Each step (manifest order; a step whose `os` is given and is not this
// system's is skipped without a word) shows its label as the component's
// "configuring" message and then does, in order, the parts it has: merge
// `writeJson` into a JSON file, run a command (through the privileged helper
// when `elevated`), wait for a `health` URL to answer 2xx. A failing step
// ends the call with "{label}: {error}", unless it is `optional`: then the
// same text is logged as a warning and the next step runs.
//
// Blocking: runs on the caller's thread (the component worker's). Paths,
// command elements, the health URL and every string inside `merge` have
// their placeholders expanded first.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "veltrane/common/json.hpp"
#include "veltrane/common/result.hpp"
#include "veltrane/installer/machine/dirs.hpp"
#include "veltrane/installer/core/engine.hpp"
#include "veltrane/installer/commands/install_ctx.hpp"
#include "veltrane/installer/manifest/manifest.hpp"

namespace veltrane::installer::install {

// Runs the component's post steps; success hands `text` back.
Result<std::string> run_post_steps(std::string text, Engine& engine, const Component& component,
                                   const InstallCtx& ctx);

// Merges `value` into the JSON object held by the file at `path` (an empty
// object when there is none; byte-order marks at its start dropped) and
// writes the result back pretty-printed (two-space indent, keys in byte
// order), through a temporary sibling renamed into place. The file keeps its
// permission bits; a new one gets 0644; `mode`, when given, is used instead.
//
// An existing file whose content cannot be merged (not UTF-8, not JSON, or
// not an object) is never replaced: the call fails, naming the file, and the
// file is left exactly as it was, so no setting in it is lost.
// Not serialised: two merges of one file must not run at once.
Result<void> write_json_merge(const std::filesystem::path& path, const json& value,
                              std::optional<mode_t> mode = std::nullopt);

// Objects merge key by key (recursively); anything else replaces the target
// (arrays whole, null included).
void merge_json(json& target, const json& patch);

// A copy of `value` with every string (not object keys) expanded.
json expand_json_placeholders(const json& value, const Dirs& dirs);

// Polls `url` with GET (each request limited to 3 s) every 500 ms until it
// answers 2xx, for at most `timeout_sec` seconds (at least one request is always made;
// an unrepresentable deadline means none). Failure: "{url} did not come up in
// time", or the client's error when no client can be made.
Result<void> wait_healthy(const std::string& url, std::uint64_t timeout_sec);

}  // namespace veltrane::installer::install
