// The install worker: the walk over the committed components, the package
// transaction of a component made only of Debian packages, the retry
// together with a fallback partner, and the two milestones.
#include "veltrane/installer/worker/worker.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "veltrane/common/log.hpp"
#include "veltrane/installer/install/install_methods.hpp"
#include "veltrane/installer/jobs/jobs.hpp"
#include "veltrane/installer/keys/key_stores.hpp"
#include "veltrane/installer/install/post_steps.hpp"

namespace veltrane::installer::engine {

namespace {

namespace mf = ::veltrane::installer::manifest;

// Texts of the walk.
constexpr std::string_view kInstalled = "Installed";
constexpr std::string_view kAlreadyInstalled = "Already installed";
constexpr std::string_view kWaitingForDownload = "Waiting for download";
constexpr std::string_view kInstallingPackages = "Installing packages";
constexpr std::string_view kEndedUnexpectedly = "download task ended unexpectedly";
constexpr std::string_view kUnknownFallback = "unknown fallback component";
constexpr std::string_view kUnexpectedFailure = "unexpected failure";

std::string needs(std::string_view name) { return "Needs " + std::string(name); }
std::string waiting_for(std::string_view name) { return "Waiting for " + std::string(name); }
std::string packages_installed(std::size_t n) { return std::to_string(n) + " packages installed"; }
std::string installed_with(std::string_view name) { return "Installed with " + std::string(name); }
std::string retrying_with(std::string_view error, std::string_view name) {
  return std::string(error) + " \u2014 retrying together with " + std::string(name);
}
std::string artifact_done(std::string_view label, std::string_view text) {
  return std::string(label) + " \u2014 " + std::string(text);
}

// One file a component's download delivered.
struct ArtifactFile {
  std::filesystem::path path;
  std::shared_ptr<Job> job;
  bool movable = false;
};

// The component's `name`, or the id when the manifest has no such component.
std::string name_or_id(const Manifest& m, const std::string& id) {
  const Component* c = mf::find_component(m.components, id);
  return c != nullptr ? c->name : id;
}

bool in_place(const Job& job) {
  return std::holds_alternative<ArtifactSource::Installed>(job.source.value);
}

bool is_batch_deb(const ArtifactFile& file) {
  return file.job->artifact.method == "deb" && !in_place(*file.job);
}

std::string label_of(const Artifact& artifact) {
  return artifact.label ? *artifact.label : artifact.file;
}

// The context handed to every installation step of one component; its log
// lines become "info" lines under the component's id.
InstallCtx make_ctx(const std::shared_ptr<Engine>& engine, const std::string& id) {
  InstallCtx ctx;
  ctx.dirs = dirs(*engine);
  ctx.terminal = engine->terminal;
  ctx.log = [engine, id](const std::string& line) { log(*engine, "info", id, line); };
  return ctx;
}

// Why a component did not get done: a text, whether it is the cancel of
// one of its downloads (a stop, a close, a deselect) rather than a failure
// of its own, and what the failure needs before another run can mend it.
using Failure = JobOutcome::Failed;

// The component ends in error with `error`; a cancel says so beside it,
// and so does what the failure needs before another run can mend it.
void fail(Engine& engine, const std::string& id, const Failure& error) {
  log(engine, "error", id, error.message, error.cancelled);
  emit_phase(engine, id, Phase::error, error.message, error.cancelled, error.cause);
}
void fail(Engine& engine, const std::string& id, const std::string& error) {
  fail(engine, id, Failure{error});
}

// `error` as the run's stop when the step's administrator helper ended
// under it and helper_end_is_the_stop says the stop ended it: then the
// cancel of the step, with no cause to mend.
Failure judged(const Engine& engine, Failure error) {
  if (error.cancelled) return error;
  const auto end = elevated::last_helper_end();
  if (end && helper_end_is_the_stop(engine, *end, engine.options.helper_stop_wait)) {
    error.cancelled = true;
    error.cause = {};
  }
  return error;
}

// Runs spread_batch_progress at once and then every `period` on a thread of
// its own, until destroyed. When no thread can be had the transaction simply
// shows no progress until it ends.
class Spreader {
 public:
  Spreader(const JobProgress& batch, std::vector<std::shared_ptr<JobProgress>> parts,
           std::chrono::milliseconds period)
      : batch_(batch), parts_(std::move(parts)), period_(std::max(period, std::chrono::milliseconds(1))) {
    try {
      thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    } catch (const std::system_error&) {
    }
  }
  ~Spreader() {
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
  }
  Spreader(const Spreader&) = delete;
  Spreader& operator=(const Spreader&) = delete;

 private:
  void run(const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    while (!stop.stop_requested()) {
      spread_batch_progress(batch_, parts_);
      wake.wait_for(lock, stop, period_, [] { return false; });
    }
  }

  const JobProgress& batch_;
  const std::vector<std::shared_ptr<JobProgress>> parts_;
  const std::chrono::milliseconds period_;
  std::jthread thread_;
};

// Waits for every job of the component; the ready files, or the first
// failure (the later jobs are not waited for).
Result<std::vector<ArtifactFile>, Failure> collect_files(const std::shared_ptr<Engine>& engine,
                                                         const Component& component) {
  const bool core = engine->core.with(
      [&](const std::set<std::string>& ids) { return ids.count(component.id) > 0; });
  std::vector<ArtifactFile> files;
  for (const auto& job : ensure_jobs(engine, component.id, !core)) {
    start_job(engine, job);
    if (phase_of(*engine, component.id) == Phase::queued) {
      emit_phase(*engine, component.id, Phase::waiting, kWaitingForDownload);
    }
    auto ready = watch_download(*job);
    if (!ready) return Unexpected<Failure>(ready.error());
    files.push_back({ready->path, job, ready->movable});
  }
  return files;
}

// All the files in one package transaction, the transaction's progress
// spread over the jobs while it runs. Success: the component message.
Result<std::string> install_batch(const std::shared_ptr<Engine>& engine, const Component& component,
                                  const std::vector<ArtifactFile>& files, const InstallCtx& ctx) {
  emit_phase(*engine, component.id, Phase::installing, kInstallingPackages);
  JobProgress batch;
  std::uint64_t total = 0;
  std::vector<std::shared_ptr<JobProgress>> parts;
  std::vector<std::filesystem::path> paths;
  for (const auto& file : files) {
    total += file.job->progress->total.load();
    parts.push_back(file.job->progress);
    paths.push_back(file.path);
  }
  batch.total.store(std::max<std::uint64_t>(total, 1));
  Result<void> installed = ok();
  {
    Spreader spreader(batch, parts, engine->options.spread_period);
    installed = install::apt_install(paths, ctx, &batch);
  }
  if (!installed) return Err{installed.error()};
  for (const auto& part : parts) part->verified.store(part->total.load());
  std::string message = packages_installed(files.size());
  log(*engine, "ok", component.id, message);
  return message;
}

// Each file on its own, in order. Success: the component message.
Result<std::string, Failure> install_each(const std::shared_ptr<Engine>& engine, const Component& component,
                                          const std::vector<ArtifactFile>& files, const InstallCtx& ctx) {
  std::string message(kInstalled);
  for (const auto& file : files) {
    Job& job = *file.job;
    if (in_place(job)) {
      message = kAlreadyInstalled;
      continue;
    }
    job.set_phase(Phase::installing);
    emit_phase(*engine, component.id, Phase::installing, installing_text(job.artifact.method));
    auto installed = install::install_artifact(file.path, job.artifact, ctx, *job.progress,
                                               file.movable);
    if (!installed) return Unexpected<Failure>(Failure{installed.error().text, false, installed.error().cause});
    message = *installed;
    log(*engine, "ok", component.id, artifact_done(label_of(job.artifact), message));
  }
  return message;
}

// One component's turn up to its final phase. Success sets `done`; a
// failure is returned for the caller to settle (fallback retry or error).
Result<void, Failure> run_component(const std::shared_ptr<Engine>& engine, const Component& component) {
  auto files = collect_files(engine, component);
  if (!files) return Unexpected<Failure>(files.error());
  const InstallCtx ctx = make_ctx(engine, component.id);
  Result<std::string, Failure> message = std::string(kInstalled);
  if (files->size() >= 2 && std::all_of(files->begin(), files->end(), is_batch_deb)) {
    auto batch = install_batch(engine, component, *files, ctx);
    if (batch) {
      message = std::move(*batch);
    } else {
      message = Unexpected<Failure>(Failure{batch.error()});
    }
  } else {
    message = install_each(engine, component, *files, ctx);
  }
  if (!message) return Unexpected<Failure>(message.error());
  auto finished = install::run_post_steps(std::move(*message), *engine, component, ctx);
  if (!finished) return Unexpected<Failure>(Failure{finished.error()});
  emit_phase(*engine, component.id, Phase::done, *finished);
  return {};
}

// Installs the packages of `component` (which failed with `error`) together
// with those of its partner in one transaction. Every failure here ends
// `component` alone in error; the partner keeps the phase it reached.
void fallback_retry(const std::shared_ptr<Engine>& engine, const Manifest& walk,
                    const Component& component, const std::string& error,
                    const std::string& partner_id) {
  log(*engine, "warn", component.id, retrying_with(error, name_or_id(walk, partner_id)));
  const Manifest fresh = manifest(*engine);
  const Component* partner = mf::find_component(fresh.components, partner_id);
  if (partner == nullptr) {
    fail(*engine, component.id, std::string(kUnknownFallback));
    return;
  }
  emit_phase(*engine, component.id, Phase::waiting, waiting_for(partner->name));

  std::vector<std::filesystem::path> debs;
  std::vector<std::shared_ptr<JobProgress>> kept;
  const std::pair<std::string, bool> sides[] = {{partner_id, true}, {component.id, false}};
  for (const auto& [id, background] : sides) {
    for (const auto& job : ensure_jobs(engine, id, background)) {
      start_job(engine, job);
      auto ready = watch_download(*job);
      if (!ready) {
        fail(*engine, component.id, ready.error());
        return;
      }
      if (job->artifact.method == "deb") {
        debs.push_back(ready->path);
        kept.push_back(job->progress);
      }
    }
  }

  // A partner the walk has already passed (it came earlier in the order and
  // finished) is not visited again: should the retry fail, it gets back the
  // final phase it had, so that it never stays "installing" for good.
  const ComponentState partner_before = engine->components.with(
      [&](const std::map<std::string, ComponentState>& table) {
        const auto it = table.find(partner_id);
        return it != table.end() ? it->second : ComponentState{};
      });
  const auto retry_failed = [&](const std::string& retry_error) {
    fail(*engine, component.id, judged(*engine, Failure{retry_error}));
    if (is_terminal(partner_before.phase)) {
      emit_phase(*engine, partner_id, partner_before.phase, partner_before.msg);
    }
  };

  emit_phase(*engine, component.id, Phase::installing, kInstallingPackages);
  emit_phase(*engine, partner_id, Phase::installing, kInstallingPackages);
  InstallCtx quiet = make_ctx(engine, component.id);
  quiet.log = nullptr;  // the transaction's lines are dropped
  JobProgress transaction;
  transaction.total.store(100);
  if (auto installed = install::apt_install(debs, quiet, &transaction); !installed) {
    retry_failed(installed.error());
    return;
  }
  for (const auto& part : kept) part->verified.store(part->total.load());
  auto finished = install::run_post_steps(packages_installed(debs.size()), *engine, component,
                                          make_ctx(engine, component.id));
  if (!finished) {
    retry_failed(finished.error());
    return;
  }
  emit_phase(*engine, partner_id, Phase::done, installed_with(component.name));
  emit_phase(*engine, component.id, Phase::done, *finished);
}

std::string what_of(const std::exception_ptr& thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return std::string(kUnexpectedFailure);
}

// A failed component: the retry with its partner when the partner is in the
// order, else the error. A stop is no fault to retry: a cancelled download
// ends its component at once. Nothing thrown here leaves.
void settle_failure(const std::shared_ptr<Engine>& engine, const Manifest& walk,
                    const std::vector<std::string>& order, const Component& component,
                    const Failure& error) {
  try {
    const auto& partner = component.fallback_with;
    if (!error.cancelled && partner && std::find(order.begin(), order.end(), *partner) != order.end()) {
      fallback_retry(engine, walk, component, error.message, *partner);
    } else {
      fail(*engine, component.id, error);
    }
  } catch (...) {
    try {
      fail(*engine, component.id, what_of(std::current_exception()));
    } catch (...) {
    }
  }
}

// Writes the held-back keys; a fault there must not cost the milestone.
void write_held_keys(const std::shared_ptr<Engine>& engine) {
  try {
    (void)save_keys_to_stores(engine);
  } catch (...) {
    try {
      log(*engine, "error", std::string_view("keys"),
          "writing the keys failed: " + what_of(std::current_exception()));
    } catch (...) {
    }
  }
}

void emit_milestone(const Engine& engine, std::string_view kind, bool ok_flag, const json& failed) {
  emit(engine, "engine:milestone",
       json{{"kind", kind}, {"ok", ok_flag}, {"failed", failed}, {"t", elapsed_ms(engine)}});
}

void check_milestones_safely(const std::shared_ptr<Engine>& engine) {
  try {
    check_milestones(engine);
  } catch (...) {
    log_error("installer", "milestone check failed: " + what_of(std::current_exception()));
  }
}

}  // namespace

std::string_view installing_text(std::string_view method) {
  if (method == "zip" || method == "tar") return "Unpacking";
  if (method == "deb") return "Installing package";
  if (method == "dmg") return "Copying to Applications";
  if (method == "appimage") return "Placing app";
  if (method == "store") return "Placing model files";
  return "Installing";
}

void spread_batch_progress(const JobProgress& batch,
                           const std::vector<std::shared_ptr<JobProgress>>& jobs) {
  std::uint64_t amount = batch.verified.load();
  for (const auto& job : jobs) {
    const std::uint64_t share = std::min(job->total.load(), amount);
    job->verified.store(share);
    amount -= share;
  }
}

bool helper_end_is_the_stop(const Engine& engine, const elevated::HelperEnd& end,
                            std::chrono::milliseconds wait) {
  if (engine.closing.load()) return true;
  if (!elevated::ended_by_a_stop_signal(end)) return false;
  const auto until = Clock::now() + wait;
  for (auto now = Clock::now(); now < until; now = Clock::now()) {
    std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(10), until - now));
    if (engine.closing.load()) return true;
  }
  return false;
}

Result<JobOutcome::Ready, JobOutcome::Failed> watch_download(const Job& job) {
  for (;;) {
    const std::uint64_t seen = job.outcome.version();
    const bool closed = job.outcome.closed();
    // Read after the closed flag: the task publishes its outcome before it
    // closes the watch, so a pending value here means it left none.
    const JobOutcome current = job.outcome.get();
    if (const auto* ready = current.ready()) return *ready;
    if (const auto* failed = current.failed()) return Unexpected<JobOutcome::Failed>(*failed);
    if (closed) return Unexpected<JobOutcome::Failed>(JobOutcome::Failed{std::string(kEndedUnexpectedly)});
    job.outcome.wait_changed(seen, std::chrono::seconds(1));
  }
}

void check_milestones(const std::shared_ptr<Engine>& engine) {
  const std::vector<std::string> order = engine->order.copy();
  const std::set<std::string> core = engine->core.copy();
  bool core_done = true;
  bool core_ok = true;
  bool all_done = true;
  json failed = json::array();
  for (const auto& id : order) {
    const Phase phase = phase_of(*engine, id);
    const bool terminal = is_terminal(phase);
    if (core.count(id) > 0) {
      core_done = core_done && terminal;
      core_ok = core_ok && phase == Phase::done;
    }
    all_done = all_done && terminal;
    if (phase == Phase::error) failed.push_back(id);
  }
  bool expected = false;
  if (core_done && engine->core_ready.compare_exchange_strong(expected, true)) {
    write_held_keys(engine);
    emit_milestone(*engine, "core-ready", core_ok, failed);
  }
  expected = false;
  if (all_done && engine->all_done.compare_exchange_strong(expected, true)) {
    write_held_keys(engine);
    emit_milestone(*engine, "all-done", failed.empty(), failed);
  }
}

void install_worker(const std::shared_ptr<Engine>& engine, const std::vector<std::string>& order) {
  const Manifest walk = manifest(*engine);
  for (const auto& id : order) {
    // The front end has closed: nothing more is installed (no package
    // transaction, no password prompt after the window has gone).
    if (engine->closing.load()) return;
    const Component* component = mf::find_component(walk.components, id);
    if (component == nullptr) continue;
    if (phase_of(*engine, id) == Phase::done) continue;  // installed with an earlier one
    const auto unmet = std::find_if(
        component->requires_.begin(), component->requires_.end(),
        [&](const std::string& required) { return phase_of(*engine, required) != Phase::done; });
    if (unmet != component->requires_.end()) {
      emit_phase(*engine, id, Phase::skipped, needs(name_or_id(walk, *unmet)));
      continue;
    }
    std::optional<Failure> failure;
    elevated::forget_helper_end();
    try {
      if (auto turn = run_component(engine, *component); !turn) failure = judged(*engine, turn.error());
    } catch (...) {
      failure = Failure{what_of(std::current_exception())};
    }
    if (failure) settle_failure(engine, walk, order, *component, *failure);
    check_milestones_safely(engine);
  }
  check_milestones_safely(engine);
}

void spawn_worker(const std::shared_ptr<Engine>& engine, const std::vector<std::string>& order) {
  auto started = spawn(engine, [engine, order] { install_worker(engine, order); });
  if (started) return;
  // Nothing will install these components: they end in error here, so the
  // milestones still come and a front end waiting for "all-done" ends.
  log(*engine, "error", std::nullopt, started.error());
  for (const auto& id : order) {
    if (!is_terminal(phase_of(*engine, id))) emit_phase(*engine, id, Phase::error, started.error());
  }
  check_milestones(engine);
}

}  // namespace veltrane::installer::engine
