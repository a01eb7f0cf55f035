// The commit, and the untick of a component before it.
#include "veltrane/installer/worker/commit.hpp"

#include <algorithm>
#include <set>
#include <thread>

#include "veltrane/common/text.hpp"
#include "veltrane/installer/core/engine_messages.hpp"
#include "veltrane/installer/fetch/fetch.hpp"
#include "veltrane/installer/fetch/sources.hpp"
#include "veltrane/installer/jobs/jobs.hpp"
#include "veltrane/installer/selection/selection.hpp"
#include "veltrane/installer/worker/worker.hpp"

namespace veltrane::installer {

namespace msg = engine_messages;

namespace engine {

namespace mf = ::veltrane::installer::manifest;

Result<void> commit_selection(const std::shared_ptr<Engine>& engine,
                              const std::vector<std::string>& wanted,
                              const std::optional<std::string>& models_dir) {
  bool expected = false;
  if (!engine->committed.compare_exchange_strong(expected, true)) {
    return Err{std::string(msg::kInstallAlreadyStarted)};
  }

  if (models_dir) {
    const std::string trimmed(text::trim(*models_dir));
    if (!trimmed.empty()) engine->dirs.write([&](Dirs& d) { d.models = trimmed; });
  }

  const Manifest m = manifest(*engine);
  const std::vector<std::string> resolved = mf::resolve_selection(m, wanted);

  const auto with_jobs = engine->jobs.with([](const std::map<std::string, std::shared_ptr<Job>>& jobs) {
    std::set<std::string> ids;
    for (const auto& [key, job] : jobs) ids.insert(job->component);
    return ids;
  });
  for (const auto& id : with_jobs) {
    if (std::find(resolved.begin(), resolved.end(), id) == resolved.end()) deselect(engine, id);
  }

  const std::vector<std::string> core_list = mf::core_set(m, resolved);
  const std::set<std::string> core(core_list.begin(), core_list.end());
  std::vector<std::string> order;
  for (const auto& id : resolved) {
    if (core.count(id)) order.push_back(id);
  }
  for (const auto& id : resolved) {
    if (!core.count(id)) order.push_back(id);
  }

  const std::set<std::string> in_order(order.begin(), order.end());
  for (const auto& c : m.components) {
    if (in_order.count(c.id)) {
      emit_phase(*engine, c.id, Phase::queued, msg::kQueued);
    } else {
      emit_phase(*engine, c.id, Phase::skipped, msg::kNotSelected);
    }
  }

  engine->order.set(order);
  engine->core.set(core);

  for (const auto& id : order) {
    drop_failed_jobs(engine, id);
    for (const auto& job : ensure_jobs(engine, id, core.count(id) == 0)) start_job(engine, job);
  }

  if (engine->options.start_worker) {
    engine->options.start_worker(engine, order);
  } else {
    spawn_worker(engine, order);
  }
  return ok();
}

void deselect(const std::shared_ptr<Engine>& engine, const std::string& component_id) {
  const auto jobs = engine->jobs.with([&](const std::map<std::string, std::shared_ptr<Job>>& map) {
    std::vector<std::shared_ptr<Job>> list;
    for (const auto& [key, job] : map) {
      if (job->component == component_id) list.push_back(job);
    }
    return list;
  });
  if (jobs.empty()) return;

  const Dirs d = dirs(*engine);
  const std::string channel =
      engine->manifest.read([](const Manifest& m) { return m.platform.channel; });

  for (const auto& job : jobs) {
    if (!job->source.is_remote() || !job->started.load()) continue;
    job->progress->cancel.store(true, std::memory_order_release);
    auto dest = paths::download_path(channel, job->artifact, d);
    if (!dest) continue;  // a refused name never reached the disk
    const auto delay = engine->options.cleanup_delay;
    // Without a thread for the clean-up the files simply stay, as after any
    // cancelled download, for a later run to resume or replace.
    (void)spawn(engine, [engine, old = job, dest = *dest, delay] {
      std::this_thread::sleep_for(delay);
      // The cancelled job may still be winding down: the files are its own
      // until it lets go of them.
      const auto hold = engine->downloads.acquire(dest);
      // Files in a folder another installer holds are its own.
      const auto folder = engine->download_folders.hold(dest.parent_path());
      if (!folder) return;
      // The component may have been ticked again meanwhile: a job created
      // since for the same artifact (or any job of the same file that is
      // running) writes these same files, which must then stay. The check and
      // the removal happen under the job lock, so no such job can be created
      // in between.
      engine->jobs.with([&](const std::map<std::string, std::shared_ptr<Job>>& map) {
        for (const auto& [other_key, other] : map) {
          if (other == old) continue;
          if (other_key == old->key) return;
          if (other->artifact.file == old->artifact.file && other->source.is_remote() &&
              other->started.load()) {
            return;
          }
        }
        fetch::remove_download(dest);
      });
    });
  }

  engine->jobs.with([&](std::map<std::string, std::shared_ptr<Job>>& map) {
    for (auto it = map.begin(); it != map.end();) {
      if (it->second->component == component_id && it->second->started.load()) {
        it = map.erase(it);
      } else {
        ++it;
      }
    }
  });
}

}  // namespace engine
}  // namespace veltrane::installer
