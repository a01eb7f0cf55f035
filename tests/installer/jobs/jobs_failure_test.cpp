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
#include "veltrane/installer/worker/commit.hpp"

namespace veltrane::installer {
namespace jobs_failure_test {

namespace fs = std::filesystem;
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
