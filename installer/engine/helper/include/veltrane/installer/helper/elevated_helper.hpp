#pragma once
// The privileged helper's own side: the line writer, the executor of one
// task and the two ways the installer runs as its helper (the serve loop on
// standard input and the one-shot task file).
//
// Channel discipline: standard output carries only the helper's records.
// Both helper modes first move that channel to a private descriptor and point
// descriptor 1 at standard error, so any program the helper starts (a `run`
// command, apt-get) can never write onto the channel; the programs also get
// standard input from /dev/null, so they never read task lines.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "veltrane/common/json.hpp"
#include "veltrane/common/result.hpp"
#include "veltrane/installer/elevated/elevated_task.hpp"

namespace veltrane::installer::elevated {

// The longest task line the serve loop accepts (1 MiB). A real task is a few
// hundred bytes (a handful of package paths, or a few provider keys); a
// longer line is answered "bad task: task line longer than 1048576 bytes"
// without being kept, and the loop goes on with the next line. The one-shot
// task file has the same bound.
inline constexpr std::size_t kMaxTaskLineBytes = 1024 * 1024;

// Writes `value` as one compact JSON line on the helper's channel under the
// process-wide output lock, then flushes. Write failures are ignored.
void emit_line(const json& value);

// Moves the channel off descriptor 1 (see above). Called once by both helper
// modes before anything else; later calls do nothing.
void detach_channel();

// The progress callback: receives {"progress": number|null, "text": string}.
using ProgressFn = std::function<void(const json&)>;

// One `pmstatus:` line of apt-get's status output as a progress record:
// "pmstatus:{package}:{percent}:{text}" (the text keeps its own colons).
// Nothing when the line is not a status line or its percentage is not a
// decimal number; a percentage that is not finite gives `progress` null.
std::optional<json> parse_status_line(std::string_view line);

// Runs the task's operations in order, stopping at the first failure, whose
// message is the result. Progress records go to `progress` (may be empty).
Result<void> run_elevated_task(const Task& task, const ProgressFn& progress);

// Gives `path` to `owner` ("user", "user:group", or numeric ids); nothing
// when the owner is absent or names nobody. Never follows a symbolic link at
// `path`, and changes only regular files. Failures are ignored.
void chown(const std::string& path, const std::optional<std::string>& owner);

// The serve loop on standard input and output: the ready line, then one task
// per line until end of input (or input that is not UTF-8). Returns the
// process's exit status (0).
int serve();

// Reads `fd` as the serve loop does; for tests that drive the loop on pipes.
int serve_fd(int in_fd);

// The one-shot task read from `path`; failures go to standard error as
// "elevated task failed: {message}". Returns the exit status (0 or 1).
int run_task_file(const std::string& path);

}  // namespace veltrane::installer::elevated
