#pragma once
// The installer engine's one shared state object, its phase table, its job
// records and its event output.
//
// A front end (the window or terminal mode) builds exactly one Engine with
// engine::new_engine and holds it as std::shared_ptr<Engine>; every command,
// download task, the worker and the tick task share it. Everything the
// engine tells the outside world leaves through the EventSink as a named
// event with a JSON payload: "engine:phase", "engine:log", "engine:tick" and
// "engine:milestone".
//
// Threads: any thread may use any operation here. Each lock guards one field
// and is held only for a copy, a lookup or a small update, never across a
// wait; the flags and the foreground counter are atomics.
//
// Name clash to mind: inside namespace `engine`, `manifest` names the
// accessor function below, not the namespace `installer::manifest`. Engine
// sources refer to that namespace through an alias or fully qualified.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <semaphore>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "veltrane/common/json.hpp"
#include "veltrane/common/result.hpp"
#include "veltrane/installer/machine/dirs.hpp"
#include "veltrane/installer/core/download_claims.hpp"
#include "veltrane/installer/core/failure_cause.hpp"
#include "veltrane/installer/fetch/folder_lock.hpp"
#include "veltrane/installer/core/guarded.hpp"
#include "veltrane/installer/fetch/http_client.hpp"
#include "veltrane/installer/fetch/job_progress.hpp"
#include "veltrane/installer/manifest/manifest.hpp"
#include "veltrane/installer/machine/payload.hpp"
#include "veltrane/installer/machine/probe.hpp"
#include "veltrane/installer/fetch/sources.hpp"
#include "veltrane/installer/core/watch.hpp"

namespace veltrane::installer {

using Clock = std::chrono::steady_clock;

// The state of a component, and separately of a job. The order matters: the
// last three are terminal.
enum class Phase : std::uint8_t {
  idle = 0,
  queued = 1,
  fetching = 2,
  unpacking = 3,
  verifying = 4,
  waiting = 5,
  installing = 6,
  configuring = 7,
  done = 8,
  error = 9,
  skipped = 10,
};

// "idle", "queued", …: the form in events and snapshots. A value outside the
// eleven reads as "idle".
std::string_view phase_name(Phase phase);
// "Idle", "Queued", …: the form inside a snapshot's change signature.
std::string_view phase_title(Phase phase);
// done, error and skipped.
bool is_terminal(Phase phase);

// One entry of the engine's phase table. A component without an entry
// counts as idle with an empty message.
struct ComponentState {
  Phase phase = Phase::idle;
  std::string msg;
  // In error because its download was cancelled (a stop, a close, a
  // deselect), which is no failure of its own; false in every other phase.
  bool stopped = false;
  // What the failure needs before another run can mend it, and the folder
  // or file it concerns, as given with the phase; the snapshot shows it in
  // error only, and never beside `stopped`.
  FailureCause cause = {};
  std::optional<Clock::time_point> started;   // first time it became active
  std::optional<Clock::time_point> finished;  // last time it became terminal
};

// The value on a job's outcome channel.
struct JobOutcome {
  struct Pending {
    friend bool operator==(const Pending&, const Pending&) = default;
  };
  // "{file}: {error}"; `cancelled` when the job's cancel ended it (a stop,
  // a close, a deselect), which is no failure of the download; `cause`:
  // what the failure needs before another run can mend it (the snapshot
  // shows none for a cancel).
  struct Failed {
    std::string message;
    bool cancelled = false;
    FailureCause cause = {};
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  // The file to install, and whether the install may move it into place
  // (a copy of our own) rather than copy it.
  struct Ready {
    std::filesystem::path path;
    bool movable = false;
    friend bool operator==(const Ready&, const Ready&) = default;
  };

  std::variant<Pending, Failed, Ready> value;

  bool pending() const { return std::holds_alternative<Pending>(value); }
  const Failed* failed() const { return std::get_if<Failed>(&value); }
  const Ready* ready() const { return std::get_if<Ready>(&value); }

  friend bool operator==(const JobOutcome&, const JobOutcome&) = default;
};

// One artifact of one component: created by engine::ensure_jobs, shared by
// the job map, its download task, the worker and the snapshot. Never copied.
struct Job {
  Job(std::string key_in, Artifact artifact_in, ArtifactSource source_in, std::string component_in,
      bool background_in)
      : key(std::move(key_in)),
        artifact(std::move(artifact_in)),
        source(std::move(source_in)),
        component(std::move(component_in)),
        background(background_in) {}
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  const std::string key;  // "{component}/{file}"
  const Artifact artifact;
  const ArtifactSource source;
  const std::string component;
  const std::shared_ptr<JobProgress> progress = std::make_shared<JobProgress>();
  Watch<JobOutcome> outcome;  // written by the job's download task
  const bool background;
  std::atomic<bool> started{false};  // claimed once by engine::start_job

  // The job's own phase: idle, unpacking, fetching, installing; error once
  // its task has failed.
  Phase phase() const {
    std::lock_guard lock(phase_mutex_);
    return phase_;
  }
  void set_phase(Phase phase) {
    std::lock_guard lock(phase_mutex_);
    phase_ = phase;
  }

 private:
  mutable std::mutex phase_mutex_;
  Phase phase_ = Phase::idle;
};

// The engine's event output, given by the front end. emit is called from any
// thread and must be safe to share; it never fails for the caller (the
// engine also stops anything it throws).
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view name, const json& payload) = 0;
};

// One entry of the snapshot's rate table.
struct RateSample {
  std::uint64_t last = 0;  // the job's transferred count at the last sample
  double rate = 0;         // measured bytes per second
  std::optional<Clock::time_point> at;
  // The count each time it was seen to have moved (and when), over the
  // last stretch: what the rate is measured over.
  struct Mark {
    Clock::time_point at;
    std::uint64_t count = 0;
  };
  std::deque<Mark> marks;
  // Since when the count (then `quiet_count`) has not moved while the job
  // fetches: its server has not answered, or sends nothing. Unset while the
  // job does not fetch.
  std::optional<Clock::time_point> quiet_since;
  std::uint64_t quiet_count = 0;
};

// Provider keys saved before the core was ready, with the share choice.
struct PendingKeys {
  std::map<std::string, std::string> keys;  // provider id -> key
  bool share = false;
};

// The saved first mission not yet delivered.
struct PendingMission {
  std::string text;
  std::string window;
  // Which save put it there (rising over the run), so that the mission task
  // can tell a save that came while it was answering from the one it sent.
  std::uint64_t serial = 0;
};

struct Engine;

// Wiring that is fixed when the engine is built. The defaults are the
// program's; tests change them.
struct EngineOptions {
  // The period of the tick task.
  std::chrono::milliseconds tick_period{100};
  // Whether new_engine starts the tick task.
  bool start_tick = true;
  // How long a deselected component's download files stay before they are
  // removed (its cancelled transfer stops meanwhile).
  std::chrono::milliseconds cleanup_delay{800};
  // The HTTP client to use; null: the program's own (http::Client::create).
  std::shared_ptr<http::Client> client;
  // Where a commit hands the install order to the install worker. Null:
  // engine::spawn_worker (the program's; the commit calls it then). A test
  // that wants the commit without any installing gives a function that does
  // nothing.
  std::function<void(const std::shared_ptr<Engine>&, const std::vector<std::string>& order)>
      start_worker;
  // How the download folders are locked (FolderLocks::set_lock_call);
  // null: flock. A test stands for a file system that takes no locks.
  fetch::FolderLocks::LockCall lock_folder;
  // How often the worker copies a package transaction's progress onto its
  // jobs.
  std::chrono::milliseconds spread_period{150};
  // The first mission's pacing: the pause after a pass that could not
  // submit, and how long after its task started it stops trying.
  std::chrono::milliseconds mission_retry{3'000};
  std::chrono::milliseconds mission_deadline{900'000};
  // Runs `body` on a new detached thread, or throws (std::system_error when
  // the system has no thread to give). Null: std::thread. Tests make it fail.
  std::function<void(std::function<void()> body)> start_thread;
  // How long a step whose administrator helper a stop's signal ended waits
  // for the run's own stop before it counts as a failure (the worker's
  // helper_end_is_the_stop).
  std::chrono::milliseconds helper_stop_wait{5'000};
};

struct Engine {
  explicit Engine(Payload payload_in) : payload(std::move(payload_in)) {}
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  const Payload payload;                       // fixed at construction
  Clock::time_point started_at = Clock::now();  // every event's `t` counts from here
  std::shared_ptr<http::Client> client;        // feed requests, probes, downloads
  std::shared_ptr<EventSink> sink;
  std::counting_semaphore<2> download_slots{2};  // at most two transfers at once
  Watch<bool> foreground_done{false};  // set when the foreground downloads have drained
  SharedGuarded<Manifest> manifest;    // the boot may replace it with the live copy
  SharedGuarded<Dirs> dirs;            // `models` may be replaced by the commit
  // Job key ("{component}/{file}") -> job; entries leave only by deselection.
  Guarded<std::map<std::string, std::shared_ptr<Job>>> jobs;
  // The download destinations held by a running job or by the clean-up.
  DownloadClaims downloads;
  // The download folders this engine downloads into, held against other
  // installers (and other engines) for as long as it does.
  fetch::FolderLocks download_folders;
  Guarded<std::map<std::string, ComponentState>> components;  // the phase table
  std::atomic<std::uint64_t> foreground_pending{0};  // started foreground downloads
  Guarded<std::vector<std::string>> order;  // the committed install order
  Guarded<std::set<std::string>> core;      // the committed core set
  Guarded<std::optional<PendingKeys>> pending_keys;
  Guarded<std::optional<PendingMission>> mission;
  Guarded<std::map<std::string, RateSample>> rates;  // the snapshot's own
  SharedGuarded<std::optional<Profile>> profile;      // of the last boot
  bool terminal = false;                              // built by terminal mode
  // Each goes from false to true once (claimed with a compare-and-set);
  // mission_running goes back to false when its task ends.
  std::atomic<bool> committed{false};
  std::atomic<bool> core_ready{false};
  std::atomic<bool> all_done{false};
  std::atomic<bool> mission_running{false};
  // Set for good once the front end closes (the window's close, an
  // interrupt in the terminal): every job is cancelled, a job made later
  // starts cancelled, and the install worker takes no further component.
  std::atomic<bool> closing{false};

  EngineOptions options;

  // Engine tasks started through engine::spawn and not yet ended.
  Watch<std::uint64_t> running_tasks{0};
};

namespace engine {

// Builds the engine: Dirs from the environment and the payload, the
// manifest's models location applied; the HTTP client; everything else empty
// or false. Starts the tick task unless the options say not to; the tick
// task keeps the engine alive for the rest of the process. A failure to build
// the HTTP client stops the process (it cannot run without one).
std::shared_ptr<Engine> new_engine(Manifest manifest, Payload payload,
                                   std::shared_ptr<EventSink> sink, bool terminal,
                                   EngineOptions options = {});

// Runs `task` on a detached thread of its own, counted in running_tasks
// while it runs. Anything it throws is logged and dropped: a failed task
// never takes the program down. When no thread can be started the task never
// runs, the count is lowered again and the error is "cannot start a thread:
// {system error}"; the caller settles what the task would have.
[[nodiscard]] Result<void> spawn(const std::shared_ptr<Engine>& engine,
                                 std::function<void()> task);

// Waits until no task started through spawn is running, or `timeout` has
// passed; true when none is running.
bool wait_idle(const Engine& engine, std::chrono::milliseconds timeout);

// Whole milliseconds since the engine was built (truncated).
std::uint64_t elapsed_ms(const Engine& engine);
std::uint64_t elapsed_ms(const Engine& engine, Clock::time_point now);

// Sends one event through the sink; whatever the sink throws is dropped.
void emit(const Engine& engine, std::string_view name, const json& payload);

// Sets a component's phase and message in the phase table (creating its
// entry; `started` at the first active phase, `finished` at every terminal
// one) and emits "engine:phase" with id, phase, msg and t. `stopped`: the
// error is the cancel of its download (JobOutcome::Failed::cancelled);
// `cause`: what the error needs before another run can mend it. Both are
// kept beside the phase for the snapshot to say (in error only).
void emit_phase(Engine& engine, std::string_view component_id, Phase phase,
                std::string_view msg, bool stopped = false, const FailureCause& cause = {});

// The component's phase; idle when it has no entry.
Phase phase_of(const Engine& engine, std::string_view component_id);

// Sets the cancel flag of every job in the job map, then wakes the HTTP
// client's running requests so that each sees its cancel at once (a stalled
// one too). Jobs stay in the map and phases are untouched.
void cancel_all(const Engine& engine);

// How long a front end that closes waits for the cancelled transfers to write
// what they received: a transfer sees its cancel at once (cancel_all wakes
// it, a stalled one too) and then writes at most 1 MiB per stream and its
// resume record.
inline constexpr std::chrono::milliseconds kCloseWait{5'000};

// The front end closes: sets `closing`, then cancel_all. Does not wait.
void begin_close(Engine& engine);

// begin_close, then waits until the task of every started job in the job map
// has ended, or `limit` has passed: each cancelled transfer has then written
// every byte it received to its part file, and a segmented one its resume
// record, for the next run to go on from. True when none is left running.
// The install worker, the mission and a package transaction under way are
// not waited for.
bool close_downloads(Engine& engine, std::chrono::milliseconds limit = kCloseWait);

// Emits "engine:log" with t, level ("info", "ok", "warn", "error"), comp (the
// component id, or null) and text; with `stopped` also "stopped": true, for
// the line of a download that was cancelled (no failure of its own).
void log(const Engine& engine, std::string_view level, std::optional<std::string_view> comp,
         std::string_view text, bool stopped = false);

// Copies taken under the read lock.
Manifest manifest(const Engine& engine);
Dirs dirs(const Engine& engine);

}  // namespace engine
}  // namespace veltrane::installer
