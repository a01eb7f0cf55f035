// The download of one remote artifact job, as one story: refusal, turn,
// destination and its folder, address, transfer, checks, name. The transfer and the checks
// themselves are the downloader's (fetch/); this file adds what only the
// engine knows: whose turn it is, who holds a destination, what to log.
#include "jobs_download.hpp"

#include <chrono>
#include <system_error>

#include "veltrane/common/sys_error.hpp"
#include "veltrane/installer/fetch/fetch.hpp"
#include "veltrane/installer/fetch/fetch_messages.hpp"
#include "veltrane/installer/fetch/fetch_timing.hpp"
#include "veltrane/installer/fetch/head_probe.hpp"

namespace veltrane::installer::engine {

namespace fs = std::filesystem;
namespace msg = fetch_messages;

namespace {

// Holds one of the engine's two download slots until it goes away.
class Slot {
 public:
  explicit Slot(std::counting_semaphore<2>& slots) : slots_(&slots) {}
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  ~Slot() { slots_->release(); }

 private:
  std::counting_semaphore<2>* slots_;
};

// A failure of the job with its text and, where it has one, its cause.
Unexpected<Failure> failed(std::string text, FailureCause cause = {}) {
  return Unexpected<Failure>(Failure(std::move(text), std::move(cause)));
}
Unexpected<Failure> failed(const fetch::FetchError& error) { return failed(error.text, error.cause); }

// Background jobs go after the foreground ones: while foreground downloads
// are counted and have never all ended, wait (re-testing at least every
// poll period). Once they have all ended, the signal stays set for good.
Result<void> background_wait(Engine& engine, const JobProgress& progress) {
  const auto poll = fetch::timing().background_poll;
  for (;;) {
    const std::uint64_t seen = engine.foreground_done.version();
    if (engine.foreground_pending.load() == 0 || engine.foreground_done.get()) return ok();
    if (progress.cancelled()) return Err{msg::cancelled()};
    engine.foreground_done.wait_changed(seen, poll);
  }
}

// Acquires a slot, waited for in turn; a cancel while waiting ends the wait.
Result<void> take_slot(Engine& engine, const JobProgress& progress) {
  while (!engine.download_slots.try_acquire_for(std::chrono::milliseconds(50))) {
    if (progress.cancelled()) return Err{msg::cancelled()};
  }
  return ok();
}

// The first address whose HEAD answers, else the first one. A cancel cuts
// the HEADs short.
std::string choose_url(const http::Client& client, const std::vector<std::string>& urls,
                       const JobProgress& progress) {
  const auto reachable = fetch::first_reachable(client, urls, fetch::timing().mirror_probe_limit,
                                                [&progress] { return progress.cancelled(); });
  return reachable ? reachable->url : urls.front();
}

// The part file's size, then its SHA-256 when the plan checks one.
fetch::FetchResult<> check(const fs::path& dest, const fetch::Fetched& fetched,
                           const ArtifactPlan& plan, const std::shared_ptr<JobProgress>& progress) {
  if (progress->cancelled()) return fetch::fetch_failure(fetch::Fault::cancelled, msg::cancelled());
  const auto length = fetch::check_length(dest, fetched.sizes, *progress);
  if (!length) return Unexpected<fetch::FetchError>(length.error());
  const std::optional<std::string> expected =
      plan.check == ArtifactPlan::Check::sha256 ? plan.sha256 : std::nullopt;
  auto verified = fetch::verify_digest(dest, *length, expected, fetched.sizes, progress);
  if (!verified) return Unexpected<fetch::FetchError>(verified.error());
  return {};
}

// The download's folder with its missing parents. A failure names the
// folder that could not take them (the nearest one there).
Result<void, Failure> make_parent(const fs::path& dest) {
  std::error_code ec;
  fs::create_directories(dest.parent_path(), ec);
  if (ec) {
    return failed(msg::mkdir_failed(dest.parent_path(), sys_error_text(ec.value())),
                  system_cause(ec.value(), dest.parent_path()));
  }
  return {};
}

}  // namespace

Result<JobOutcome::Ready, Failure> download(const std::shared_ptr<Engine>& engine, Job& job,
                                                   const ArtifactPlan& plan) {
  const Artifact& artifact = job.artifact;
  const std::shared_ptr<JobProgress> progress = job.progress;
  const http::Client& client = *engine->client;

  // A program package from the network with nothing to check it against is
  // never fetched: it would run with the rights of the installer.
  if (plan.check == ArtifactPlan::Check::refused) {
    return failed(msg::unchecked_package(artifact.file, artifact.method));
  }

  // Its turn: a background job after the foreground downloads, then one of
  // the two download slots, held until the job ends.
  if (job.background) {
    if (auto waited = background_wait(*engine, *progress); !waited) return failed(waited.error());
  }
  if (auto taken = take_slot(*engine, *progress); !taken) return failed(taken.error());
  const Slot slot(engine->download_slots);
  if (progress->cancelled()) return failed(msg::cancelled());
  job.set_phase(Phase::fetching);
  if (plan.urls.empty()) return failed(msg::no_download_url());

  // The destination. Its files are this job's alone until it ends: a job for
  // the same destination that is still winding down (deselected, then ticked
  // again), or the deselect clean-up, finishes first. From here on every
  // step that writes or removes a file is preceded by a cancel test: a
  // cancelled job leaves the files as they are, for a later run to resume.
  const auto dest = paths::make_download_place(plan.beside, plan.to);
  if (!dest) return failed(dest.error());
  const auto hold = engine->downloads.acquire(*dest, [&] { return progress->cancelled(); });
  if (!hold || progress->cancelled()) return failed(msg::cancelled());
  if (auto made = make_parent(*dest); !made) return Unexpected<Failure>(made.error());
  // Its folder is this installer's while the job runs: another one that
  // downloads into it (a second run of the program) has its files, which
  // this job then leaves as they are, and says so at once, before it asks
  // any server anything, rather than waiting for a download of unknown
  // length.
  const auto folder = engine->download_folders.hold(dest->parent_path());
  if (!folder) return Unexpected<Failure>(folder.error());
  if (const auto& why = folder->unlocked()) {
    log(*engine, "warn", job.component, msg::folder_unlocked(dest->parent_path(), *why));
  }
  // A complete copy (another job of the same file may have finished it
  // meanwhile) is taken as it is.
  if (fetch::cache_valid(*dest, plan.size, plan.sha256)) return take_as_is(*progress, *dest, true);

  // The address: the first one that answers a HEAD, else the first.
  const std::string url = choose_url(client, plan.urls, *progress);
  if (progress->cancelled()) return failed(msg::cancelled());
  if (url != plan.urls.front()) log(*engine, "info", job.component, msg::mirror_in_use(artifact.file));

  // The transfer into "<dest>.part", and its checks; each retry is logged
  // (the row shows it too, through the job's progress). A file pieced
  // together from what an earlier run left, or from several answers of
  // this run (the file may have changed on the server between them), that
  // fails its checksum may owe that to the piecing: its files went with the
  // mismatch, and the file is fetched once more, from byte 0, before the job
  // fails.
  const fetch::RetryListener tell = [&engine, &job](const fetch::RetryNotice& retry) {
    log(*engine, "warn", job.component,
        msg::retrying(job.artifact.file, retry.error.text, retry.wait, retry.counted));
  };
  // With a SHA-256 to decide, a file whose copy keeps changing on the
  // server is pieced together without If-Range, and the digest decides.
  const bool digest_decides = plan.check == ArtifactPlan::Check::sha256 && plan.sha256.has_value();
  auto fetched = fetch::fetch_file(client, url, *dest, plan.size, progress, tell, digest_decides);
  if (!fetched) return failed(fetched.error());
  auto checked = check(*dest, *fetched, plan, progress);
  if (!checked && checked.error().fault == fetch::Fault::checksum && fetched->pieced()) {
    log(*engine, "warn", job.component,
        fetched->resumed ? msg::refetch_after_mismatch(artifact.file)
                         : msg::refetch_pieced(artifact.file, fetched->answers));
    fetched = fetch::fetch_file(client, url, *dest, plan.size, progress, tell, digest_decides);
    if (!fetched) return failed(fetched.error());
    checked = check(*dest, *fetched, plan, progress);
  }
  if (!checked) {
    // A mismatch of a copy that kept changing says so: the server, not the
    // link, is why the file could not be had.
    if (checked.error().fault == fetch::Fault::checksum && fetched->changes >= 2) {
      return failed(msg::mismatch_of_changing_copy(checked.error().text, fetched->changes),
                    checked.error().cause);
    }
    return failed(checked.error());
  }

  // Only a file of the right size and digest takes the download's name.
  if (progress->cancelled()) return failed(msg::cancelled());
  if (auto named = fetch::finalize(*dest); !named) return Unexpected<Failure>(named.error());
  return JobOutcome::Ready{*dest, true};
}

}  // namespace veltrane::installer::engine
