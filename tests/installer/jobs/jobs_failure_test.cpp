// A download that fails before the commit: how the snapshot shows it, and
// what the commit does with it.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "jobs/jobs_fixture.hpp"
#include "veltrane/installer/core/snapshot.hpp"
#include "veltrane/installer/fetch/folder_lock.hpp"
#include "veltrane/installer/worker/commit.hpp"

namespace veltrane::installer {
namespace jobs_failure_test {

namespace fs = std::filesystem;
using testing::FileBehaviour;
using testing::TestHttpServer;

class FailedDownloads : public testing::JobsFixture {
 protected:
  FailedDownloads() : JobsFixture(failure_timing()) {}

  // Quick, and a mirror or a head request that does not answer is given up
  // after 2 s.
  static fetch::Timing failure_timing() {
    fetch::Timing t = quick_timing();
    t.mirror_probe_limit = std::chrono::milliseconds(2000);
    t.head_limit = std::chrono::milliseconds(2000);
    return t;
  }

  // Starts the component's job as the prefetch command does and waits for
  // its outcome.
  JobOutcome prefetch(const std::shared_ptr<Engine>& e, const std::string& id) {
    auto job = start_one(e, id);
    return job ? wait(job) : JobOutcome{};
  }

  static json comp(const json& snapshot, const std::string& id) {
    for (const auto& c : snapshot["comps"]) {
      if (c["id"] == id) return c;
    }
    ADD_FAILURE() << "no component " << id;
    return json();
  }
};

constexpr std::uint64_t kSize = 300'000;

// Full disks that are real ones: a tmpfs far smaller than the file, mounted
// over a folder in a private mount namespace of this test's own process
// (root only; each test runs in a process of its own). undo() and the
// destructor unmount them.
class FullDisks {
 public:
  FullDisks() = default;
  FullDisks(const FullDisks&) = delete;
  FullDisks& operator=(const FullDisks&) = delete;
  ~FullDisks() { undo(); }

  // Nothing when the folder is mounted, else why it cannot be.
  std::optional<std::string> mount(const fs::path& folder) {
    if (::geteuid() != 0) return "mounting a tmpfs needs root";
    if (!private_mounts_) {
      if (::unshare(CLONE_NEWNS) != 0) return std::string("no private mount namespace here: ") + std::strerror(errno);
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return std::string("mounts cannot be made private here: ") + std::strerror(errno);
      }
      private_mounts_ = true;
    }
    fs::create_directories(folder);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NODEV, "mode=0755,size=64k") != 0) {
      return std::string("no tmpfs here: ") + std::strerror(errno);
    }
    points_.push_back(folder);
    return std::nullopt;
  }

  void undo() {
    for (auto it = points_.rbegin(); it != points_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    points_.clear();
  }

 private:
  std::vector<fs::path> points_;
  bool private_mounts_ = false;
};

// Whatever made it fail, the component shows "error" with the job's own
// message before any commit, and nothing of it counts as verified; the
// component beside it stays idle.
TEST_F(FailedDownloads, APrefetchThatFailedShowsAsFailedInTheSnapshot) {
  TestHttpServer gone;
  const std::string gone_url = gone.url("/c.bin");
  gone.stop();

  // The full disk is a real one (see FullDisks), undone when its row ends.
  FullDisks disks;
  struct Row {
    std::string name;
    // The artifact, or why this row cannot run here.
    std::function<std::variant<Artifact, std::string>()> artifact;
    std::string message_starts;
  };
  const std::vector<Row> rows = {
      {"checksum",
       [&]() -> std::variant<Artifact, std::string> {
         Artifact a = remote("c.bin", kSize, 1);
         a.sha256 = digest_of(2, kSize);  // the feed serves other bytes
         return a;
       },
       "c.bin: checksum mismatch for c.bin (expected "},
      {"full disk",
       [&]() -> std::variant<Artifact, std::string> {
         Artifact a = remote("c.bin", kSize, 1);
         if (auto why = disks.mount(cache_file("c.bin").parent_path())) return *why;
         return a;
       },
       "c.bin: write: No space left on device (os error 28)"},
      {"feed gone",
       [&]() -> std::variant<Artifact, std::string> {
         Artifact a = remote("c.bin", kSize, 1);
         a.url = gone_url;
         return a;
       },
       "c.bin: GET " + gone_url + ": "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    disks.undo();
    fs::remove_all(tmp_ / "sandbox");
    auto artifact = row.artifact();
    if (const auto* why = std::get_if<std::string>(&artifact)) {
      std::printf("[  SKIPPED ] the row \"%s\": %s\n", row.name.c_str(), why->c_str());
      continue;
    }
    auto e = engine({component("c", {std::get<Artifact>(artifact)}), component("other", {})});
    const JobOutcome outcome = prefetch(e, "c");
    ASSERT_TRUE(outcome.failed()) << text_of(outcome);
    const std::string message = outcome.failed()->message;
    EXPECT_EQ(message.rfind(row.message_starts, 0), 0u) << message;

    const json snap = engine::build_snapshot(*e);
    const json c = comp(snap, "c");
    EXPECT_EQ(c["phase"], "error");
    EXPECT_EQ(c["msg"], message);
    EXPECT_EQ(c["verified"], 0);
    EXPECT_NE(snap["sig"].get<std::string>().find("c:Error:"), std::string::npos) << snap["sig"];
    EXPECT_EQ(comp(snap, "other")["phase"], "idle");
    EXPECT_EQ(snap["committed"], false);
  }
}

// A failure carries what it needs before another run can mend it, and the
// folder or file that concerns, from where it happened to the snapshot: a
// full disk names the folder the download was written in (for a model, the
// ".installer" folder beside the models, never the download cache); another
// holder of the folder is named with its pid; something at the lock file's
// name is named to be removed; a deleted download says why; sizes that
// disagree say so. A failure a rerun mends, and a cancel, carry none.
TEST_F(FailedDownloads, AFailureCarriesItsCauseToTheSnapshot) {
  TestHttpServer gone;
  const std::string gone_url = gone.url("/c.bin");
  gone.stop();
  const fs::path models = tmp_ / "sandbox" / "data" / "Veltrane" / "models";
  const fs::path cache = cache_file("c.bin").parent_path();
  FullDisks disks;
  std::optional<fetch::FolderLocks> other_holder;
  std::optional<fetch::FolderLocks::Hold> held;
  struct Row {
    std::string name;
    std::function<std::variant<Artifact, std::string>()> artifact;
    json cause;  // null: none
    bool cancel = false;
  };
  const auto model = [&](std::uint64_t size) {
    Artifact a = remote("c.bin", size, 1, {}, false);
    a.method = "store";
    return a;
  };
  const std::vector<Row> rows = {
      {"a full models disk",
       [&]() -> std::variant<Artifact, std::string> {
         if (auto why = disks.mount(models)) return *why;
         return model(kSize);
       },
       {{"kind", "disk-full"}, {"path", (models / ".installer").string()}}},
      {"a full download cache",
       [&]() -> std::variant<Artifact, std::string> {
         if (auto why = disks.mount(cache)) return *why;
         return remote("c.bin", kSize, 1, {}, false);
       },
       {{"kind", "disk-full"}, {"path", cache.string()}}},
      {"a checksum",
       [&]() -> std::variant<Artifact, std::string> {
         Artifact a = remote("c.bin", kSize, 1);
         a.sha256 = digest_of(2, kSize);
         return a;
       },
       {{"kind", "checksum"}}},
      // A size the server names that is not the manifest's: another run
      // meets the same, whether the digest failed at every size named or
      // nothing but the size checks the file.
      {"a checksum that fails where the server's size is not the manifest's",
       [&]() -> std::variant<Artifact, std::string> {
         Artifact a = remote("c.bin", kSize, 1);
         a.size = kSize - 1'000;
         a.sha256 = digest_of(2, kSize);
         return a;
       },
       {{"kind", "sizes-disagree"}}},
      {"a shorter file than the manifest's, its length named, without a checksum",
       [&]() -> std::variant<Artifact, std::string> {
         Artifact a = remote("c.bin", kSize - 1, 1, FileBehaviour{.refuse_head = true}, false);
         a.size = kSize;
         return a;
       },
       {{"kind", "sizes-disagree"}}},
      {"another holder of the folder",
       [&]() -> std::variant<Artifact, std::string> {
         fs::create_directories(models / ".installer");
         other_holder.emplace();
         auto h = other_holder->hold(models / ".installer");
         if (!h) return h.error().text;
         held.emplace(std::move(*h));
         return model(kSize);
       },
       {{"kind", "folder-taken"}, {"path", (models / ".installer").string()}, {"pid", ::getpid()}}},
      {"a FIFO at the lock file's name",
       [&]() -> std::variant<Artifact, std::string> {
         fs::create_directories(models / ".installer");
         if (::mkfifo((models / ".installer" / fetch::kFolderLockName).c_str(), 0600) != 0) return "no FIFO here";
         return model(kSize);
       },
       {{"kind", "in-the-way"}, {"path", (models / ".installer" / fetch::kFolderLockName).string()}}},
      {"a server that does not resume",
       [&]() -> std::variant<Artifact, std::string> {
         FileBehaviour b;
         b.ignore_range = true;
         b.fault_times = -1;
         b.cut_after = 4096;
         return remote("c.bin", kSize, 1, b, false);
       },
       {{"kind", "no-resume"}}},
      {"an answer without length past the file's size",
       [&]() -> std::variant<Artifact, std::string> {
         FileBehaviour b;
         b.refuse_head = true;
         b.omit_length = true;
         Artifact a = remote("c.bin", kSize + 1000, 1, b, false);
         a.size = kSize;
         return a;
       },
       {{"kind", "too-long"}}},
      // The GET's length is a size named as a HEAD's is: no rerun mends it.
      {"an answer that names a longer file",
       [&]() -> std::variant<Artifact, std::string> {
         FileBehaviour b;
         b.refuse_head = true;
         Artifact a = remote("c.bin", kSize + 1000, 1, b, false);
         a.size = kSize;
         return a;
       },
       {{"kind", "sizes-disagree"}}},
      {"redirects without end",
       [&]() -> std::variant<Artifact, std::string> {
         Artifact a = remote("c.bin", kSize, 1);
         server_.add_redirect("/loop-a", server_.url("/loop-b"));
         server_.add_redirect("/loop-b", server_.url("/loop-a"));
         a.url = server_.url("/loop-a");
         return a;
       },
       {{"kind", "redirects"}}},
      {"a feed gone",
       [&]() -> std::variant<Artifact, std::string> {
         Artifact a = remote("c.bin", kSize, 1);
         a.url = gone_url;
         return a;
       },
       json()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    disks.undo();
    held.reset();
    other_holder.reset();
    fs::remove_all(tmp_ / "sandbox");
    auto artifact = row.artifact();
    if (const auto* why = std::get_if<std::string>(&artifact)) {
      std::printf("[  SKIPPED ] the row \"%s\": %s\n", row.name.c_str(), why->c_str());
      continue;
    }
    auto e = engine({component("c", {std::get<Artifact>(artifact)})});
    const JobOutcome outcome = prefetch(e, "c");
    ASSERT_TRUE(outcome.failed()) << text_of(outcome);
    const json c = comp(engine::build_snapshot(*e), "c");
    EXPECT_EQ(c["phase"], "error");
    EXPECT_EQ(c.value("cause", json()), row.cause) << c.dump();
    EXPECT_FALSE(c.contains("stopped"));
  }

  // A cancel is no failure with a cause, whatever it met.
  disks.undo();
  fs::remove_all(tmp_ / "sandbox");
  auto e = engine({component("c", {model(kSize)})});
  fs::create_directories(models / ".installer");
  fetch::FolderLocks holder;
  auto hold = holder.hold(models / ".installer");
  ASSERT_TRUE(hold) << hold.error().text;
  auto job = engine::ensure_jobs(e, "c", false).front();
  job->progress->cancel.store(true);
  engine::start_job(e, job);
  ASSERT_TRUE(wait(job).failed());
  const json c = comp(engine::build_snapshot(*e), "c");
  EXPECT_EQ(c.value("stopped", false), true) << c.dump();
  EXPECT_FALSE(c.contains("cause")) << c.dump();
}

// A folder whose file system takes no locks (flock fails with ENOLCK, stood
// for by the engine's lock call) is downloaded into without the lock, as
// before there was one, and the log says so; a lock that fails otherwise
// still stops the download.
TEST_F(FailedDownloads, AFolderWithoutLocksIsDownloadedIntoAndTheLogSaysSo) {
  const auto lock_failing = [](int error) {
    return [error](int, int) {
      errno = error;
      return -1;
    };
  };
  EngineOptions options;
  options.lock_folder = lock_failing(ENOLCK);
  auto e = engine({component("c", {remote("c.bin", kSize, 1)})}, options);
  const JobOutcome outcome = prefetch(e, "c");
  EXPECT_TRUE(outcome.ready()) << text_of(outcome);
  const std::string said = "no lock can be taken on " + cache_file("c.bin").parent_path().string() +
                           " (No locks available (os error 37)): downloading into it without the folder lock";
  bool logged = false;
  for (const auto& ev : sink_->events("engine:log")) {
    if (ev.payload.value("text", std::string()) == said) {
      logged = true;
      EXPECT_EQ(ev.payload.value("level", std::string()), "warn");
      EXPECT_EQ(ev.payload.value("comp", std::string()), "c");
    }
  }
  EXPECT_TRUE(logged);

  fs::remove_all(tmp_ / "sandbox");
  EngineOptions broken;
  broken.lock_folder = lock_failing(EIO);
  auto f = engine({component("c", {remote("c.bin", kSize, 1)})}, broken);
  const JobOutcome refused = prefetch(f, "c");
  ASSERT_TRUE(refused.failed());
  EXPECT_EQ(refused.failed()->message, "c.bin: open " + (cache_file("c.bin").parent_path() / fetch::kFolderLockName).string() +
                                           ": Input/output error (os error 5)");
}

// A commit takes a component whose prefetch failed afresh: a new job, a new
// request, and this time the file comes.
TEST_F(FailedDownloads, ACommitRetriesAComponentWhosePrefetchFailed) {
  Artifact a = remote("c.bin", kSize, 1);
  server_.add_file("/c.bin", kSize, 2);  // wrong bytes at first
  EngineOptions options;
  options.start_worker = [](const std::shared_ptr<Engine>&, const std::vector<std::string>&) {};
  auto e = engine({component("c", {a})}, options);
  auto first = engine::ensure_jobs(e, "c", false);
  ASSERT_EQ(first.size(), 1u);
  engine::start_job(e, first[0]);
  ASSERT_TRUE(wait(first[0]).failed());
  EXPECT_EQ(server_.requests("/c.bin", "GET"), 1);

  server_.add_file("/c.bin", kSize, 1);  // the feed is mended
  ASSERT_TRUE(engine::commit_selection(e, {"c"}, std::nullopt));
  auto after = engine::ensure_jobs(e, "c", false);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after[0], first[0]);
  EXPECT_TRUE(after[0]->started.load());
  const JobOutcome outcome = wait(after[0]);
  EXPECT_TRUE(outcome.ready()) << text_of(outcome);
  EXPECT_EQ(server_.requests("/c.bin", "GET"), 2);
  EXPECT_EQ(comp(engine::build_snapshot(*e), "c")["phase"], "queued");
}

// Errors that trying again cannot mend fail the job at once, with their
// reason: a redirect to an address that is not followed, a link or a FIFO at
// the part file's name, a whole download whose checksum does not match, a
// full disk. A retry would wait an hour here, so a job that retried would
// not end in time.
class FinalFailures : public testing::JobsFixture {
 protected:
  FinalFailures() : JobsFixture(no_retry_in_time()) {}

  static fetch::Timing no_retry_in_time() {
    fetch::Timing t = quick_timing();
    t.attempt_backoff = std::chrono::hours(1);
    t.segment_backoff = std::chrono::hours(1);
    return t;
  }
};

TEST_F(FinalFailures, FailTheJobAtOnceWithTheirReason) {
  constexpr std::uint64_t kSegmented = fetch::kSegmentUnit;
  FullDisks disks;
  struct Row {
    std::string name;
    std::uint64_t size;
    // Readies the artifact (the server's file, the download folder); the
    // reason the row cannot run here, if any.
    std::function<std::optional<std::string>(Artifact&, const fs::path& dest)> prepare;
    std::function<std::string(const Artifact&, const fs::path& dest)> reason;
    int gets;  // requests for the file: none, or one per stream
  };
  const std::vector<Row> rows = {
      {"a redirect to a file: address", kSize,
       [&](Artifact& a, const fs::path&) -> std::optional<std::string> {
         server_.add_redirect("/moved.bin", "file:///etc/passwd");
         a.url = server_.url("/moved.bin");
         return std::nullopt;
       },
       [&](const Artifact& a, const fs::path&) {
         return "GET " + a.url.value() +
                ": refused a redirect to a file: address (only http and https addresses are followed)";
       },
       1},
      {"a link at the part file's name", kSize,
       [&](Artifact&, const fs::path& dest) -> std::optional<std::string> {
         fs::create_directories(dest.parent_path());
         fs::create_symlink(tmp_ / "elsewhere", fetch::part_path(dest));
         return std::nullopt;
       },
       [](const Artifact&, const fs::path& dest) {
         return "open " + fetch::part_path(dest).string() +
                ": a link is at that name, and links are not followed";
       },
       0},
      {"a FIFO at the part file's name", kSize,
       [&](Artifact&, const fs::path& dest) -> std::optional<std::string> {
         fs::create_directories(dest.parent_path());
         if (::mkfifo(fetch::part_path(dest).c_str(), 0600) != 0) return std::string("no FIFO here");
         return std::nullopt;
       },
       [](const Artifact&, const fs::path& dest) {
         return "open " + fetch::part_path(dest).string() + ": not a regular file";
       },
       0},
      {"a checksum mismatch", kSize,
       [&](Artifact& a, const fs::path&) -> std::optional<std::string> {
         a.sha256 = digest_of(99, kSize);
         return std::nullopt;
       },
       [&](const Artifact& a, const fs::path&) {
         return "checksum mismatch for c.bin (expected " + a.sha256.value() + ", got " +
                digest_of(1, kSize) + ")";
       },
       1},
      {"a full disk, one stream", kSize,
       [&](Artifact&, const fs::path& dest) { return disks.mount(dest.parent_path()); },
       [](const Artifact&, const fs::path&) {
         return std::string("write: No space left on device (os error 28)");
       },
       1},
      {"a full disk, segments", kSegmented,
       [&](Artifact&, const fs::path& dest) { return disks.mount(dest.parent_path()); },
       [](const Artifact&, const fs::path&) {
         return std::string("write: No space left on device (os error 28)");
       },
       2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    disks.undo();
    fs::remove_all(tmp_ / "sandbox");
    server_.clear_log();
    Artifact a = remote("c.bin", row.size, 1);
    const fs::path dest = cache_file("c.bin");
    if (auto why = row.prepare(a, dest)) {
      std::printf("[  SKIPPED ] the row \"%s\": %s\n", row.name.c_str(), why->c_str());
      continue;
    }
    auto e = engine({component("c", {a})});
    auto job = start_one(e, "c");
    const JobOutcome outcome = wait(job, std::chrono::seconds(20));
    EXPECT_FALSE(outcome.pending()) << "the job is still running: it is waiting to try again";
    EXPECT_EQ(text_of(outcome), "c.bin: " + row.reason(a, dest));
    int gets = 0;
    for (const auto& r : server_.log()) gets += r.method == "GET" ? 1 : 0;
    EXPECT_EQ(gets, row.gets);
    job->progress->cancel.store(true);
    EXPECT_TRUE(engine::wait_idle(*e, std::chrono::seconds(20)));
  }
}

}  // namespace jobs_failure_test
}  // namespace veltrane::installer
