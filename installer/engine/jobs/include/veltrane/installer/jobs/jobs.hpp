#pragma once
// Artifact jobs: each artifact a selected component needs is obtained by one
// job, a record in the engine's job map and one task (a thread of its own)
// that turns the artifact into a file on disk and publishes the outcome.
// The task works out the job's plan once (artifact_plan.hpp), then runs it:
// a file already in place or a verified cached copy is taken as it is; a
// bundled file comes from the payload; anything else is downloaded (at most
// two downloads at once; background downloads wait for the foreground ones;
// mirrors chosen by HEAD; large files in 2 to 8 ranges with a resume record;
// size and SHA-256 checked before the file takes its name).
//
// Threads: any thread may call these. No engine lock is held across a wait.
// A job's outcome changes once, from pending to ready or failed
// ("{file}: {error}"); nothing is raised to the caller.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "veltrane/common/result.hpp"
#include "veltrane/installer/core/engine.hpp"

namespace veltrane::installer::engine {

// The jobs of one component's used artifacts (pick_artifacts order), taking
// those already in the job map as they are and creating the missing ones
// (source classified now; `total` from the artifact's size, else the
// payload's, else 0; cancelled from the start once the engine is closing).
// An unknown component gives an empty list.
std::vector<std::shared_ptr<Job>> ensure_jobs(const std::shared_ptr<Engine>& engine,
                                              const std::string& component_id, bool background);

// Forgets the component's jobs that have ended in failure, so that the next
// ensure_jobs makes fresh ones that try again. The commit does this for
// every component it takes: a download that failed before it (a prefetch)
// is retried, not taken as the component's failure.
void drop_failed_jobs(const std::shared_ptr<Engine>& engine, const std::string& component_id);

// Starts the job's task unless it was started before. A remote job that is
// not a background job counts as a foreground download until its task ends.
// When no thread can be started for it, the job fails at once (in error) with
// "{file}: cannot start a thread: {error}" and is no longer counted.
void start_job(const std::shared_ptr<Engine>& engine, const std::shared_ptr<Job>& job);

// Starts the job's task: run_artifact_job, then (when counted) lowers the
// foreground count and, at zero, sets foreground_done, and only then
// publishes the outcome. The error is spawn's when no thread could be
// started (the task then never runs; start_job settles the job).
[[nodiscard]] Result<void> spawn_job(const std::shared_ptr<Engine>& engine,
                                     const std::shared_ptr<Job>& job, bool counted);

// The job's work: its plan, worked out now, then run. The file ready for
// installation, or the error with its cause. Blocking: runs on the job's own
// thread.
Result<JobOutcome::Ready, Failure> run_artifact_job(const std::shared_ptr<Engine>& engine, Job& job);

// Methods whose artifact is installed as a program: "deb", "appimage",
// "exe", "nsis", "msi", "pkg", "dmg".
bool is_code_method(std::string_view method);

// A program artifact with no sha256 (or a blank one) to check its file
// against; refused whether it would come from the network or the cache.
bool is_unchecked_program(const Artifact& artifact);

}  // namespace veltrane::installer::engine
