/*
 * Builds and drives the installer engine. It names the install phases, starts background tasks,
 * keeps each component's phase, sends events to a sink and shuts down downloads. new_engine
 * resolves folders, adopts or creates an HTTP client, fills the shared state and may start the
 * tick. spawn counts running tasks so that wait_idle can block until they all end. emit_phase
 * updates the component table under its lock and then emits "engine:phase". Closing runs
 * begin_close (set closing, cancel every job, wake the client), and close_downloads then waits, up
 * to a deadline, for started jobs to publish outcomes.
 */
#include "veltrane/installer/core/engine.hpp"

#include <array>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>

#include "veltrane/common/log.hpp"
#include "veltrane/common/sys_error.hpp"
#include "veltrane/installer/core/snapshot.hpp"
#include "veltrane/installer/core/engine_messages.hpp"

namespace veltrane::installer {

namespace msg = engine_messages;

namespace {

// Both tables are indexed by the Phase enum's integer value, so their order must follow the enum's
// declaration order.
constexpr std::array<std::string_view, 11> kPhaseNames = {
    "idle",    "queued",     "fetching",    "unpacking", "verifying", "waiting",
    "installing", "configuring", "done",     "error",     "skipped"};
constexpr std::array<std::string_view, 11> kPhaseTitles = {
    "Idle",    "Queued",     "Fetching",    "Unpacking", "Verifying", "Waiting",
    "Installing", "Configuring", "Done",     "Error",     "Skipped"};

// An out-of-range value maps to index 0, reading as "idle", rather than past the end of the
// tables.
std::size_t phase_index(Phase phase) {
  const auto i = static_cast<std::size_t>(phase);
  return i < kPhaseNames.size() ? i : 0;
}

}  // namespace

std::string_view phase_name(Phase phase) { return kPhaseNames[phase_index(phase)]; }
std::string_view phase_title(Phase phase) { return kPhaseTitles[phase_index(phase)]; }
// Relies on done, error and skipped being adjacent in the enum, from done through skipped.
bool is_terminal(Phase phase) { return phase >= Phase::done && phase <= Phase::skipped; }

namespace engine {

std::shared_ptr<Engine> new_engine(Manifest manifest_in, Payload payload,
                                   std::shared_ptr<EventSink> sink, bool terminal,
                                   EngineOptions options) {
  // Folders are worked out from the manifest's locations and the default folders for the payload's
  // location before the engine is built.
  Dirs built = paths::resolve_models_dir(manifest_in.locations,
                                         paths::default_dirs(payload.location()));

  auto engine = std::make_shared<Engine>(std::move(payload));
  engine->client = options.client;
  // When no client is injected, one is created; if that fails, the error is logged and the process
  // aborts.
  if (!engine->client) {
    auto client = http::Client::create();
    if (!client) {
      log_error("installer", "cannot create the HTTP client: " + client.error());
      std::abort();
    }
    engine->client = std::move(*client);
  }
  engine->sink = std::move(sink);
  engine->manifest.set(std::move(manifest_in));
  engine->dirs.set(std::move(built));
  engine->terminal = terminal;
  // Reads options.lock_folder before options is moved into the engine on the next line.
  engine->download_folders.set_lock_call(options.lock_folder);
  engine->options = std::move(options);
  engine->started_at = Clock::now();

  // The tick starts last, so it sees a fully filled engine.
  if (engine->options.start_tick) spawn_tick(engine, engine->options.tick_period);
  return engine;
}

Result<void> spawn(const std::shared_ptr<Engine>& engine, std::function<void()> task) {
  // The count is raised before any thread exists, so wait_idle cannot see zero between spawn and
  // the task starting.
  engine->running_tasks.update([](std::uint64_t n) { return n + 1; });
  // The lambda holds its own shared_ptr to the engine, so the engine outlives the task. Exceptions
  // are logged and not rethrown, so the decrement below always runs.
  auto body = [engine, task = std::move(task)]() mutable {
    try {
      task();
    } catch (const std::exception& e) {
      log_error("installer", std::string("engine task failed: ") + e.what());
    } catch (...) {
      log_error("installer", "engine task failed");
    }
    engine->running_tasks.update([](std::uint64_t n) { return n - 1; });
  };
  std::string failure;
  try {
    // Uses an injected thread starter when one is given, otherwise a detached std::thread.
    if (engine->options.start_thread) {
      engine->options.start_thread(std::move(body));
    } else {
      std::thread(std::move(body)).detach();
    }
    return ok();
  } catch (const std::system_error& e) {
    // A system_error is turned into the system's text for its error code.
    failure = sys_error_text(e.code().value());
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // No thread: the task never runs, and whoever waits for it must hear so.
  engine->running_tasks.update([](std::uint64_t n) { return n - 1; });
  std::string error = msg::no_thread(failure);
  log_error("installer", error);
  return Err{std::move(error)};
}

// Gives true once no task is counted, or false when the timeout passes first.
bool wait_idle(const Engine& engine, std::chrono::milliseconds timeout) {
  return engine.running_tasks.wait_for([](std::uint64_t n) { return n == 0; }, timeout);
}

std::uint64_t elapsed_ms(const Engine& engine, Clock::time_point now) {
  // A now that is not after started_at gives 0 instead of a negative count cast to a huge unsigned
  // value.
  if (now <= engine.started_at) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - engine.started_at).count());
}

std::uint64_t elapsed_ms(const Engine& engine) { return elapsed_ms(engine, Clock::now()); }

// Sink failures are logged and swallowed, so a broken event output never stops engine work.
void emit(const Engine& engine, std::string_view name, const json& payload) {
  if (!engine.sink) return;
  try {
    engine.sink->emit(name, payload);
  } catch (const std::exception& e) {
    log_error("installer", std::string("event output failed: ") + e.what());
  } catch (...) {
    log_error("installer", "event output failed");
  }
}

void emit_phase(Engine& engine, std::string_view component_id, Phase phase,
                std::string_view msg, bool stopped, const FailureCause& cause) {
  const auto now = Clock::now();
  engine.components.with([&](std::map<std::string, ComponentState>& table) {
        // operator[] creates a default entry for a component that has not been seen before.
        auto& state = table[std::string(component_id)];
        // The start time is set once, on the first phase that is real work; idle, queued and
        // skipped do not count.
        if (!state.started && phase != Phase::idle && phase != Phase::queued &&
            phase != Phase::skipped) {
          state.started = now;
        }
        if (is_terminal(phase)) state.finished = now;
        state.phase = phase;
        state.msg = std::string(msg);
        // stopped survives only together with the error phase; any other phase clears it.
        state.stopped = stopped && phase == Phase::error;
        state.cause = cause;
      });
  json payload = json::object();
  payload["id"] = std::string(component_id);
  payload["phase"] = std::string(phase_name(phase));
  payload["msg"] = std::string(msg);
  payload["t"] = elapsed_ms(engine);
  emit(engine, "engine:phase", payload);
}

// A component with no entry reads as idle.
Phase phase_of(const Engine& engine, std::string_view component_id) {
  return engine.components.with([&](const std::map<std::string, ComponentState>& table) {
    auto it = table.find(std::string(component_id));
    return it == table.end() ? Phase::idle : it->second.phase;
  });
}

void cancel_all(const Engine& engine) {
  engine.jobs.with([](const std::map<std::string, std::shared_ptr<Job>>& jobs) {
    // Only sets each job's cancel flag; it waits for nothing.
    for (const auto& [key, job] : jobs) job->progress->cancel.store(true, std::memory_order_release);
  });
  // A transfer waiting on a server that sends nothing sees its cancel now,
  // and writes what it received at once.
  if (engine.client) engine.client->wake();
}

void begin_close(Engine& engine) {
  // Before the cancel: a job made from now on sees the flag under the job
  // lock and starts cancelled, so none is missed in between.
  engine.closing.store(true);
  cancel_all(engine);
}

// Gives true when no started job still has a pending outcome, or false when the limit passes
// first.
bool close_downloads(Engine& engine, std::chrono::milliseconds limit) {
  begin_close(engine);
  const auto until = Clock::now() + limit;
  for (;;) {
    // A task publishes its outcome once its transfer has written what it
    // holds, and closes the outcome when it ends without one.
    const auto running = engine.jobs.with([](const std::map<std::string, std::shared_ptr<Job>>& jobs) {
      std::shared_ptr<Job> first;
      for (const auto& [key, job] : jobs) {
        // Jobs that never started, and jobs whose outcome was closed without a value, are not
        // waited for.
        if (job->started.load() && !job->outcome.closed() && job->outcome.get().pending()) {
          first = job;
          break;
        }
      }
      return first;
    });
    if (!running) return true;
    const auto now = Clock::now();
    if (now >= until) return false;
    // Waits on this one job for at most the remaining time, then scans again, since other jobs may
    // still be pending.
    running->outcome.wait_for([](const JobOutcome& outcome) { return !outcome.pending(); }, until - now);
  }
}

void log(const Engine& engine, std::string_view level, std::optional<std::string_view> comp,
         std::string_view text, bool stopped) {
  json payload = json::object();
  payload["t"] = elapsed_ms(engine);
  payload["level"] = std::string(level);
  // comp is JSON null when the line belongs to no component.
  payload["comp"] = comp ? json(std::string(*comp)) : json(nullptr);
  payload["text"] = std::string(text);
  // The stopped field appears only when it is true.
  if (stopped) payload["stopped"] = true;
  emit(engine, "engine:log", payload);
}

Manifest manifest(const Engine& engine) {
  // Clones the manifest under the read lock, so the caller gets its own copy.
  return engine.manifest.read([](const Manifest& m) { return m.clone(); });
}

Dirs dirs(const Engine& engine) { return engine.dirs.copy(); }

}  // namespace engine
}  // namespace veltrane::installer
