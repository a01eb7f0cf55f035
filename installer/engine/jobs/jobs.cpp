// Job creation, start and the task around each job: the job's plan, and the
// takes that need no download. The download itself is in jobs_download.cpp.
#include "veltrane/installer/jobs/jobs.hpp"

#include <array>
#include <exception>

#include "veltrane/common/text.hpp"
#include "veltrane/installer/fetch/fetch_io.hpp"
#include "veltrane/installer/fetch/fetch_messages.hpp"
#include "veltrane/installer/fetch/sources.hpp"
#include "veltrane/installer/jobs/artifact_plan.hpp"
#include "jobs_download.hpp"

namespace veltrane::installer::engine {

namespace msg = fetch_messages;

namespace {

// The job's plan, with the engine's payload, channel and folders as they are
// when the task starts.
ArtifactPlan plan_job(const Engine& engine, const Job& job) {
  const std::string channel =
      engine.manifest.read([](const Manifest& m) { return m.platform.channel; });
  return plan_artifact(job.source, job.artifact, engine.payload, channel, dirs(engine));
}

Result<JobOutcome::Ready, Failure> take_bundled(const Payload& payload, Job& job,
                                                       const ArtifactPlan& plan) {
  job.set_phase(Phase::unpacking);
  // Already on the job's own thread, so the copy blocks nothing else.
  try {
    auto taken = payload::take(payload, payload::PayloadTake{plan.to, plan.entry, plan.movable},
                               job.progress->copy_progress());
    if (!taken) return Unexpected<Failure>(Failure(taken.error()));
    return JobOutcome::Ready{taken->path, taken->movable};
  } catch (const std::exception& e) {
    return Unexpected<Failure>(Failure(msg::unpack_task(e.what())));
  }
}

}  // namespace

JobOutcome::Ready take_as_is(JobProgress& progress, const std::filesystem::path& path,
                             bool movable) {
  const std::uint64_t length = fetch::detail::file_length(path).value_or(0);
  progress.done.store(length);
  progress.total.store(length);
  // Already accepted (in place, a cached copy whose checksum was checked
  // when it was downloaded, or a download another job has just finished):
  // all of it counts as verified.
  progress.verified.store(length);
  return JobOutcome::Ready{path, movable};
}

bool is_code_method(std::string_view method) {
  static constexpr std::array<std::string_view, 7> kCode = {"deb", "appimage", "exe", "nsis",
                                                             "msi", "pkg",      "dmg"};
  for (const auto m : kCode) {
    if (m == method) return true;
  }
  return false;
}

bool is_unchecked_program(const Artifact& artifact) {
  return is_code_method(artifact.method) && (!artifact.sha256 || text::trim(*artifact.sha256).empty());
}

std::vector<std::shared_ptr<Job>> ensure_jobs(const std::shared_ptr<Engine>& engine,
                                              const std::string& component_id, bool background) {
  const Manifest m = manifest(*engine);
  const Dirs d = dirs(*engine);
  const Component* component = ::veltrane::installer::manifest::find_component(m.components,
                                                                               component_id);
  if (component == nullptr) return {};
  const std::vector<Artifact> artifacts = pick_artifacts(engine->payload, m, *component, d);

  return engine->jobs.with([&](std::map<std::string, std::shared_ptr<Job>>& jobs) {
    std::vector<std::shared_ptr<Job>> out;
    for (const Artifact& artifact : artifacts) {
      const std::string key = component_id + "/" + artifact.file;
      if (const auto it = jobs.find(key); it != jobs.end()) {
        out.push_back(it->second);
        continue;
      }
      auto job = std::make_shared<Job>(key, artifact,
                                       artifact_source(engine->payload, m, artifact, d),
                                       component_id, background);
      std::uint64_t total = 0;
      if (artifact.size) {
        total = *artifact.size;
      } else if (const auto bundled = payload::lookup(engine->payload, artifact.file)) {
        total = *bundled;
      }
      job->progress->total.store(total);
      // The front end is closing: the job starts cancelled, like every job
      // made before it.
      if (engine->closing.load()) job->progress->cancel.store(true, std::memory_order_release);
      jobs.emplace(key, job);
      out.push_back(std::move(job));
    }
    return out;
  });
}

void drop_failed_jobs(const std::shared_ptr<Engine>& engine, const std::string& component_id) {
  engine->jobs.with([&](std::map<std::string, std::shared_ptr<Job>>& jobs) {
    for (auto it = jobs.begin(); it != jobs.end();) {
      // Only a job in error has a failure to copy.
      if (it->second->component == component_id && it->second->phase() == Phase::error &&
          it->second->outcome.get().failed()) {
        it = jobs.erase(it);
      } else {
        ++it;
      }
    }
  });
}

namespace {

// A counted job has ended: lower the foreground count, and at zero let the
// background jobs go.
void settle_count(Engine& engine, bool counted) {
  if (counted && engine.foreground_pending.fetch_sub(1) == 1) engine.foreground_done.set(true);
}

}  // namespace

void start_job(const std::shared_ptr<Engine>& engine, const std::shared_ptr<Job>& job) {
  if (job->started.exchange(true)) return;
  const bool counted = job->source.is_remote() && !job->background;
  if (counted) engine->foreground_pending.fetch_add(1);
  if (auto spawned = spawn_job(engine, job, counted); !spawned) {
    // No thread for the task: settle as the task would have (in error, with
    // its failure), so that neither the background jobs nor the job's
    // waiters wait for it for ever.
    settle_count(*engine, counted);
    job->set_phase(Phase::error);
    job->outcome.set(JobOutcome{JobOutcome::Failed{msg::job_failed(job->artifact.file,
                                                                   spawned.error())}});
  }
}

Result<void> spawn_job(const std::shared_ptr<Engine>& engine, const std::shared_ptr<Job>& job,
                       bool counted) {
  return spawn(engine, [engine, job, counted] {
    // However the task ends, its watchers learn that it is gone; the outcome
    // is published first, so they see it unless the task failed to leave one.
    struct CloseWhenGone {
      Watch<JobOutcome>& outcome;
      ~CloseWhenGone() { outcome.close(); }
    } close_when_gone{job->outcome};
    Result<JobOutcome::Ready, Failure> result = Unexpected<Failure>(Failure());
    try {
      result = run_artifact_job(engine, *job);
    } catch (const std::exception& e) {
      result = Unexpected<Failure>(Failure(e.what()));
    } catch (...) {
      result = Unexpected<Failure>(Failure("unexpected failure"));
    }
    // The count drops before the outcome is published, so whoever sees the
    // outcome also sees the count without this job.
    settle_count(*engine, counted);
    if (result) {
      job->outcome.set(JobOutcome{std::move(*result)});
    } else {
      // A failed file is not in place: nothing of it counts as verified (a
      // checksum that did not match was hashed all the same), and the job
      // no longer fetches.
      job->progress->verified.store(0);
      job->set_phase(Phase::error);
      job->outcome.set(JobOutcome{JobOutcome::Failed{msg::job_failed(job->artifact.file, result.error().text),
                                                     job->progress->cancelled(), result.error().cause}});
    }
  });
}

Result<JobOutcome::Ready, Failure> run_artifact_job(const std::shared_ptr<Engine>& engine, Job& job) {
  const ArtifactPlan plan = plan_job(*engine, job);
  switch (plan.take) {
    case ArtifactPlan::Take::in_place:
      return take_as_is(*job.progress, plan.from, plan.movable);
    case ArtifactPlan::Take::cached:
      // A program package lying in the cache with nothing to check it
      // against is refused like one from the network: anyone who could
      // write to the cache would otherwise choose what runs as root.
      if (plan.check == ArtifactPlan::Check::refused) {
        return Unexpected<Failure>(
            Failure(msg::unchecked_cached_package(job.artifact.file, job.artifact.method)));
      }
      return take_as_is(*job.progress, plan.from, plan.movable);
    case ArtifactPlan::Take::bundled:
      return take_bundled(engine->payload, job, plan);
    case ArtifactPlan::Take::download:
      return download(engine, job, plan);
  }
  return Unexpected<Failure>(Failure("unexpected failure"));
}

}  // namespace veltrane::installer::engine
