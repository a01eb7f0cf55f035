// Post steps: JSON merge-write, commands and health waits.
#include "veltrane/installer/install/post_steps.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <thread>

#include "veltrane/common/files.hpp"
#include "veltrane/common/sys_error.hpp"
#include "veltrane/common/utf8.hpp"
#include "veltrane/installer/commands/commands.hpp"
#include "veltrane/installer/elevated/elevated_client.hpp"
#include "veltrane/installer/fetch/http_client.hpp"
#include "veltrane/installer/machine/placeholders.hpp"

namespace veltrane::installer::install {

namespace fs = std::filesystem;

namespace {

// Runs a component's post-install steps in order, skipping those tied to another OS. Each step may
// merge a JSON patch into a settings file, run a command (directly or through the elevated helper)
// and poll a URL until it answers 2xx, in that order, after placeholders are expanded against the
// install folders. The merge reads the current file (an absent one counts as an empty object),
// merges objects key by key and writes the result atomically, keeping an existing file's
// permission bits. A failing step ends the run unless it is optional, in which case it is only
// logged as a warning.
constexpr std::uint64_t kDefaultHealthSeconds = 30;
// Each health request gets at most 3 s to connect, stall or finish, so one hung server cannot use
// up the whole wait on a single attempt.
constexpr std::chrono::milliseconds kHealthRequestLimit{3000};
// Pause between failed health attempts.
constexpr std::chrono::milliseconds kHealthPause{500};
// Mode for a settings file that did not exist before; an existing file keeps its own bits.
constexpr mode_t kNewFileMode = 0644;


// Takes the status of the answer's head and stops: the body does not matter.
class StatusOnly : public http::BodySink {
 public:
  Next on_head(const http::ResponseHead& head) override {
    status = head.status;
    // Stopping at the head means no body is ever read, however large; only the status decides
    // health.
    return Next::Stop;
  }
  // Reached only if body bytes arrive anyway; it ends the transfer as well.
  Next on_data(const char*, std::size_t) override { return Next::Stop; }
  long status = 0;
};

// The deadline `seconds` from now, or the farthest one the clock can hold.
Clock::time_point deadline_after(std::uint64_t seconds) {
  const auto now = Clock::now();
  // Seconds left before the clock's maximum, so the test below keeps now + seconds from
  // overflowing; e.g. a timeout of UINT64_MAX gives time_point::max().
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now);
  if (seconds >= static_cast<std::uint64_t>(room.count())) return Clock::time_point::max();
  return now + std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

// The object a settings file holds now; an absent file holds an empty one.
Result<json> read_current(const fs::path& path) {
  auto content = read_file(path);
  if (!content) {
    struct stat st{};
    // Only a path that does not exist counts as empty; a file that exists but cannot be read is an
    // error, so the merge never overwrites contents it could not see.
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return json::object();
    return Err{"read " + utf8::path_text(path) + ": " + content.error()};
  }
  std::string_view text(*content);
  if (!utf8::is_valid(text)) {
    return Err{utf8::path_text(path) + " is not UTF-8 text; it was left unchanged"};
  }
  // Every leading UTF-8 byte order mark is stripped before parsing, since the JSON parser would
  // reject it.
  static constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
  auto parsed = parse_json(text);
  if (!parsed) {
    return Err{utf8::path_text(path) + " is not valid JSON (" + parsed.error() + "); it was left unchanged"};
  }
  // Only an object can be merged into key by key; an array or scalar file is refused rather than
  // replaced.
  if (!parsed->is_object()) {
    return Err{utf8::path_text(path) + " does not hold a JSON object; it was left unchanged"};
  }
  return std::move(*parsed);
}

Result<void> run_command(const std::vector<std::string>& argv, bool elevated,
                         const InstallCtx& ctx) {
  if (elevated) {
    return elevated::elevated_helper_call(elevated::Task{{elevated::op::Run{argv}}}, nullptr,
                                          ctx.terminal);
  }
  // The first element is the program and the rest its arguments; run_step calls this only when the
  // step's command is not empty.
  auto ran = run_capture(argv.front(), {argv.begin() + 1, argv.end()}, false);
  if (!ran) return Err{ran.error()};
  return check_output(std::move(*ran), argv.front());
}

// The parts of one step, in order; the first failure is the step's error.
Result<void> run_step(const PostStep& step, const InstallCtx& ctx) {
  if (step.write_json) {
    const std::string path = paths::expand_placeholders(step.write_json->path, ctx.dirs);
    const json value = expand_json_placeholders(step.write_json->merge, ctx.dirs);
    // Each part returns at once on failure, so a command never runs after a failed write and no
    // health wait follows a failed command.
    if (auto written = write_json_merge(path, value); !written) return written;
  }
  if (!step.run.empty()) {
    std::vector<std::string> argv;
    argv.reserve(step.run.size());
    for (const auto& part : step.run) argv.push_back(paths::expand_placeholders(part, ctx.dirs));
    if (auto ran = run_command(argv, step.elevated, ctx); !ran) return ran;
  }
  if (step.health) {
    const std::string url = paths::expand_placeholders(*step.health, ctx.dirs);
    // A step without its own timeout waits 30 seconds.
    if (auto up = wait_healthy(url, step.timeout_sec.value_or(kDefaultHealthSeconds)); !up) {
      return up;
    }
  }
  return ok();
}

}  // namespace

// Where both sides are objects, each patch key is merged into the matching target key (added as
// null first, so the recursion replaces it); anything else, arrays included, replaces the target
// whole. E.g. target {"a":{"x":1,"y":2}} with patch {"a":{"y":3},"b":[1]} gives
// {"a":{"x":1,"y":3},"b":[1]}. A null in the patch sets the key to null, it does not remove it.
void merge_json(json& target, const json& patch) {
  if (target.is_object() && patch.is_object()) {
    for (const auto& [key, value] : patch.items()) {
      auto slot = target.find(key);
      if (slot == target.end()) slot = target.emplace(key, nullptr).first;
      merge_json(*slot, value);
    }
    return;
  }
  target = patch;
}

// Only string values, at any depth, have placeholders expanded; keys, numbers, booleans and nulls
// are kept as they are.
json expand_json_placeholders(const json& value, const Dirs& dirs) {
  if (value.is_string()) return paths::expand_placeholders(value.get<std::string>(), dirs);
  if (value.is_array()) {
    json out = json::array();
    for (const auto& element : value) out.push_back(expand_json_placeholders(element, dirs));
    return out;
  }
  if (value.is_object()) {
    json out = json::object();
    for (const auto& [key, element] : value.items()) out[key] = expand_json_placeholders(element, dirs);
    return out;
  }
  return value;
}

Result<void> write_json_merge(const fs::path& path, const json& value, std::optional<mode_t> mode) {
  auto current = read_current(path);
  if (!current) return Err{current.error()};
  merge_json(*current, value);

  // Folders are made only after the read and merge succeed, so an unreadable or invalid existing
  // file leaves the disk untouched.
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return Err{"mkdir " + utf8::path_text(path.parent_path()) + ": " + sys_error_text(ec.value())};
  }
  if (!mode) {
    struct stat st{};
    // The low twelve bits keep an existing file's permission, setuid, setgid and sticky bits; e.g.
    // a 0600 file stays 0600.
    mode = ::stat(path.c_str(), &st) == 0 ? static_cast<mode_t>(st.st_mode & 07777) : kNewFileMode;
  }
  if (auto written = write_file_atomic(path, dump_json_pretty(*current, 2), *mode); !written) {
    return Err{"write " + utf8::path_text(path) + ": " + written.error()};
  }
  return ok();
}

Result<void> wait_healthy(const std::string& url, std::uint64_t timeout_sec) {
  const Clock::time_point deadline = deadline_after(timeout_sec);
  http::ClientOptions options;
  options.connect_timeout = kHealthRequestLimit;
  options.read_stall = kHealthRequestLimit;
  auto client = http::Client::create(options);
  if (!client) return Err{client.error()};
  // The client is made once and reused for every attempt.
  for (;;) {
    StatusOnly sink;
    http::StreamRequest request;
    request.url = url;
    request.timeout = kHealthRequestLimit;
    const auto answered = (*client)->stream(request, sink);
    // A transport error or any status outside 200 to 299 only means try again; e.g. a refused
    // connection or a 503 keeps polling.
    if (answered && sink.status >= 200 && sink.status <= 299) return ok();
    // The deadline is checked only after an attempt, so at least one request is made even with a
    // zero timeout.
    if (Clock::now() >= deadline) return Err{url + " did not come up in time"};
    std::this_thread::sleep_for(kHealthPause);
  }
}

Result<std::string> run_post_steps(std::string text, Engine& engine, const Component& component,
                                   const InstallCtx& ctx) {
  for (const PostStep& step : component.post) {
    // Steps tied to another OS are skipped without a phase event.
    if (step.os && *step.os != paths::build_os()) continue;
    engine::emit_phase(engine, component.id, Phase::configuring, step.label);
    auto done = run_step(step, ctx);
    if (done) continue;
    const std::string message = step.label + ": " + done.error();
    // A required step's failure stops the run, leaving later steps unrun; an optional one's is
    // logged with the step label and the loop goes on.
    if (!step.optional) return Err{message};
    engine::log(engine, "warn", component.id, message);
  }
  return text;
}

}  // namespace veltrane::installer::install
