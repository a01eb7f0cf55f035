// Cancelled and contended download jobs, raced against the loopback test
// server: a cancelled job leaves the download files as they were, a job
// re-created for the same files waits for the old one to let go, and a job
// whose task cannot get a thread fails instead of hanging.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "jobs/jobs_fixture.hpp"
#include "veltrane/installer/core/snapshot.hpp"
#include "veltrane/installer/fetch/fetch.hpp"
#include "veltrane/installer/fetch/fetch_timing.hpp"
#include "veltrane/installer/fetch/http_client.hpp"
#include "veltrane/installer/jobs/jobs.hpp"
#include "veltrane/installer/worker/commit.hpp"

namespace veltrane::installer {
namespace jobs_cancel_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FileBehaviour;
using testing::read_text;
using testing::RecordingSink;
using testing::ScopedEnv;
using testing::seeded_bytes;
using testing::TempDir;
using testing::TestHttpServer;
using testing::write_text;

constexpr std::uint64_t MiB = 1 << 20;

fetch::Timing race_timing() {
  fetch::Timing t;
  t.attempt_backoff = 1ms;
  t.segment_backoff = 1ms;
  // The resume record is not written while these races run, so an old job
  // finds no record of the new job's transfer and would plan afresh.
  t.saver_period = 10s;
  t.background_poll = 20ms;
  return t;
}

class JobRaces : public testing::JobsFixture {
 protected:
  JobRaces() : JobsFixture(race_timing()) {}

  // An artifact served at /{file}, without a checksum (as model files come).
  Artifact remote(const std::string& file, std::uint64_t size, std::uint64_t seed, FileBehaviour behaviour = {}) {
    return JobsFixture::remote(file, size, seed, behaviour, false);
  }
};

// What the download files held: existence and content of each.
struct FilesSeen {
  std::optional<std::string> part_head;  // the first MiB of ".part"
  std::optional<std::uint64_t> part_size;
  std::optional<std::string> record;
  bool dest = false;
  bool ok = false;

  friend bool operator==(const FilesSeen&, const FilesSeen&) = default;
};

FilesSeen look(const fs::path& dest) {
  FilesSeen seen;
  const fs::path part = fetch::part_path(dest);
  if (fs::exists(part)) {
    seen.part_size = fs::file_size(part);
    std::string all(static_cast<std::size_t>(std::min<std::uint64_t>(*seen.part_size, MiB)), '\0');
    const int fd = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t n = ::read(fd, all.data(), all.size());
    ::close(fd);
    all.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    seen.part_head = all;
  }
  if (fs::exists(fetch::state_path(dest))) seen.record = read_text(fetch::state_path(dest));
  seen.dest = fs::exists(dest);
  seen.ok = fs::exists(fetch::ok_path(dest));
  return seen;
}

// Left by an earlier run: the first bytes of the file in ".part" (for a
// large file the rest of it a hole, as a preallocated part file), and a
// resume record (for the large file one for another address, which a
// segmented attempt would not keep and so would plan afresh).
void leave_partial(const fs::path& dest, std::uint64_t size, std::uint64_t seed) {
  fs::create_directories(dest.parent_path());
  const std::uint64_t written = std::min<std::uint64_t>(size / 3, MiB);
  write_text(fetch::part_path(dest), seeded_bytes(seed, 0, written));
  if (size > 48 * MiB) fs::resize_file(fetch::part_path(dest), size);
  write_text(fetch::state_path(dest),
             R"({"url":"http://127.0.0.1:9/elsewhere","total":)" + std::to_string(size) +
                 R"(,"segs":[[0,)" + std::to_string(size - 1) + "," + std::to_string(written) +
                 "]]}");
}

// A job cancelled while one of its HEAD requests is held at the server goes
// on once the answer comes, but sends nothing more and touches no file: the
// earlier run's files stay for a later resume.
TEST_F(JobRaces, ACancelledJobLeavesTheFilesAsTheyWere) {
  struct Row {
    std::string name;
    std::uint64_t size;
    int held_head;  // 1: choosing the URL; 2: the probe before the transfer
  };
  const std::vector<Row> rows = {
      {"one stream, cancelled while choosing the URL", 1'000'000, 1},
      {"one stream, cancelled during the HEAD", 1'000'000, 2},
      {"segments, cancelled while choosing the URL", 60 * MiB, 1},
      {"segments, cancelled during the HEAD", 60 * MiB, 2},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string file = "f" + std::to_string(++n) + ".bin";
    const std::string path = "/" + file;
    auto e = engine({component("c", {remote(file, row.size, 20 + n)})});
    const fs::path dest = cache_file(file);
    leave_partial(dest, row.size, 20 + n);
    const FilesSeen before = look(dest);

    server_.hold(path, "HEAD", row.held_head);
    auto job = start_one(e, "c");
    ASSERT_TRUE(server_.wait_requests(path, "HEAD", row.held_head));
    job->progress->cancel.store(true);
    server_.release_hold(path);

    EXPECT_EQ(text_of(wait(job)), file + ": cancelled");
    EXPECT_EQ(server_.requests(path, "HEAD"), row.held_head);
    EXPECT_EQ(server_.requests(path, "GET"), 0);
    EXPECT_TRUE(look(dest) == before);
    EXPECT_TRUE(engine::wait_idle(*e, 20s));
  }
}

// Two components share one file: the second job waits for the first to let
// go of the files (after taking its slot, before it asks the server
// anything), and a cancel ends that wait with nothing sent and nothing
// touched.
TEST_F(JobRaces, AJobWaitsForTheFilesAndACancelEndsTheWait) {
  constexpr std::uint64_t kSize = 60 * MiB;
  const Artifact a = remote("shared.bin", kSize, 31);
  auto e = engine({component("a", {a}), component("b", {a})});
  server_.gate("/shared.bin", 1000, /*get_only=*/true);  // the transfer waits

  auto first = start_one(e, "a");
  ASSERT_TRUE(server_.wait_requests("/shared.bin", "GET", 2));  // both segments asked for
  auto second = start_one(e, "b");
  // Its slot taken, it waits for the files.
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (second->phase() != Phase::fetching && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(second->phase(), Phase::fetching);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(server_.requests("/shared.bin", "HEAD"), 2);
  EXPECT_EQ(server_.requests("/shared.bin", "GET"), 2);
  EXPECT_TRUE(second->outcome.get().pending());

  second->progress->cancel.store(true);
  EXPECT_EQ(text_of(wait(second, 5s)), "shared.bin: cancelled");
  EXPECT_TRUE(first->outcome.get().pending());

  server_.release_gate("/shared.bin");
  const JobOutcome outcome = wait(first);
  ASSERT_TRUE(outcome.ready()) << text_of(outcome);
  EXPECT_EQ(server_.requests("/shared.bin", "HEAD"), 2);
  EXPECT_EQ(server_.requests("/shared.bin", "GET"), 2);
  EXPECT_TRUE(holds_seeded(cache_file("shared.bin"), 31, kSize));
  EXPECT_TRUE(engine::wait_idle(*e, 20s));
}

// Deselected while its job chooses the URL, then ticked again: the new job
// gets the files only once the old one has let go, so the old one can
// neither empty the part file under the new job nor have the clean-up remove
// it. The file has no checksum, so only the bytes themselves show a fault.
TEST_F(JobRaces, ReselectedWhileTheOldJobProbes) {
  constexpr std::uint64_t kSize = 60 * MiB;
  FileBehaviour slow;
  slow.throttle = 20 * MiB;  // per answer: about 1.5 s for the file
  auto e = engine({component("m", {remote("model.bin", kSize, 41, slow)})});

  server_.hold("/model.bin", "HEAD", 1);
  auto old_job = start_one(e, "m");
  ASSERT_TRUE(server_.wait_requests("/model.bin", "HEAD", 1));
  engine::deselect(e, "m");
  EXPECT_TRUE(old_job->progress->cancelled());
  auto new_job = start_one(e, "m");
  ASSERT_NE(new_job, old_job);

  // Let the new job get going if it can, then let the old one go on.
  const auto until = std::chrono::steady_clock::now() + 1500ms;
  while (new_job->progress->done.load() < 8 * MiB && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  server_.release_hold("/model.bin");

  EXPECT_EQ(text_of(wait(old_job)), "model.bin: cancelled");
  const JobOutcome outcome = wait(new_job);
  ASSERT_TRUE(outcome.ready()) << text_of(outcome);
  EXPECT_EQ(server_.requests("/model.bin", "GET"), 2);  // the new job's two segments
  ASSERT_TRUE(engine::wait_idle(*e, 20s));               // the clean-up has run
  const fs::path dest = cache_file("model.bin");
  ASSERT_TRUE(fs::exists(dest));
  EXPECT_TRUE(holds_seeded(dest, 41, kSize));
}

// A fresh segmented start writes its resume record before the part file
// becomes a preallocated file of holes. Should the program end at once (the
// window closed), a later run whose HEAD fails, and so falls back to one
// stream, starts from byte 0 instead of taking the holes for the file.
TEST_F(JobRaces, AFreshSegmentedStartRecordsItselfAtOnce) {
  constexpr std::uint64_t kSize = 60 * MiB;
  const Artifact a = remote("fresh.bin", kSize, 61);
  const fs::path dest = cache_file("fresh.bin");
  server_.gate("/fresh.bin", 1000, /*get_only=*/true);
  {
    auto e = engine({component("c", {a})});
    auto job = start_one(e, "c");
    ASSERT_TRUE(server_.wait_requests("/fresh.bin", "GET", 2));
    // The saver's first write is 10 s away; the record is there already.
    auto record = fetch::read_seg_state(read_text(fetch::state_path(dest)));
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(record->url, a.url.value());
    EXPECT_EQ(record->total, kSize);
    EXPECT_EQ(record->segs, fetch::plan_segments(kSize));
    EXPECT_EQ(fs::file_size(fetch::part_path(dest)), kSize);
    job->progress->cancel.store(true);
    EXPECT_EQ(text_of(wait(job)), "fresh.bin: cancelled");
    EXPECT_TRUE(engine::wait_idle(*e, 20s));
  }
  // The next run cannot learn the size or ranges by HEAD: one stream, from
  // byte 0.
  FileBehaviour no_head;
  no_head.refuse_head = true;
  server_.set_behaviour("/fresh.bin", no_head);
  server_.release_gate("/fresh.bin");
  server_.clear_log();
  auto e = engine({component("c", {a})});
  auto job = start_one(e, "c");
  const JobOutcome outcome = wait(job);
  ASSERT_TRUE(outcome.ready()) << text_of(outcome);
  std::vector<std::optional<std::string>> ranges;
  for (const auto& r : server_.log_for("/fresh.bin")) {
    if (r.method == "GET") ranges.push_back(r.range);
  }
  EXPECT_EQ(ranges, (std::vector<std::optional<std::string>>{std::nullopt}));
  EXPECT_TRUE(holds_seeded(dest, 61, kSize));
}

// The system gives no thread for a foreground job's task: the job fails with
// the reason (in error, and so in the snapshot), the foreground count drops,
// and a background job does not wait for it.
TEST_F(JobRaces, AJobWithoutAThreadFailsAndTheBackgroundJobsGoOn) {
  auto refusals = std::make_shared<std::atomic<int>>(1);
  EngineOptions options;
  options.start_thread = [refusals](std::function<void()> body) {
    if (refusals->fetch_sub(1) > 0) throw std::system_error(EAGAIN, std::generic_category());
    std::thread(std::move(body)).detach();
  };
  auto e = engine({component("fg", {remote("fg.bin", 1000, 51)}),
                   component("bg", {remote("bg.bin", 1000, 52)}, true)},
                  std::move(options));

  auto foreground = start_one(e, "fg");
  const JobOutcome failed = wait(foreground, 5s);
  EXPECT_EQ(text_of(failed),
            "fg.bin: cannot start a thread: Resource temporarily unavailable (os error 11)");
  EXPECT_EQ(foreground->phase(), Phase::error);
  const json snap = engine::build_snapshot(*e);
  const auto fg = std::find_if(snap["comps"].begin(), snap["comps"].end(),
                               [](const json& c) { return c["id"] == "fg"; });
  ASSERT_NE(fg, snap["comps"].end());
  EXPECT_EQ((*fg)["phase"], "error");
  EXPECT_EQ((*fg)["msg"], text_of(failed));
  EXPECT_EQ(e->foreground_pending.load(), 0u);
  EXPECT_TRUE(e->foreground_done.get());
  EXPECT_EQ(e->running_tasks.get(), 0u);

  auto background = start_one(e, "bg", true);
  const JobOutcome outcome = wait(background, 20s);
  EXPECT_TRUE(outcome.ready()) << text_of(outcome);
  EXPECT_EQ(server_.requests("/fg.bin", "HEAD"), 0);
  EXPECT_TRUE(engine::wait_idle(*e, 20s));
}

// The front end closes while a small file and a large one drip (every answer
// brings its first 4,300 bytes, then holds the rest back): when the close's
// wait returns, every byte received is on disk, the large file's resume
// record counts each segment's bytes (its saver is 10 s away), and a job
// made after the close starts cancelled and asks for nothing.
TEST_F(JobRaces, AClosePutsEveryByteReceivedOnDiskBeforeItsWaitReturns) {
  constexpr std::uint64_t kSmall = 40'000;
  constexpr std::uint64_t kLarge = 60 * MiB;
  constexpr std::uint64_t kDrop = 4'300;
  FileBehaviour drip;
  drip.fault_times = -1;
  drip.stall_after = kDrop;
  drip.stall_for = 5min;
  auto e = engine({component("small", {remote("small.bin", kSmall, 71, drip)}),
                   component("large", {remote("large.bin", kLarge, 72, drip)}),
                   component("later", {remote("later.bin", 1000, 73)})});
  auto small = start_one(e, "small");
  auto large = start_one(e, "large");
  // One answer for the small file and one for each of the large file's two
  // segments, each read to its last byte by the program.
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (server_.bytes_sent() < 3 * kDrop && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(server_.bytes_sent(), 3 * kDrop);
  ASSERT_TRUE(server_.wait_all_read());

  EXPECT_TRUE(engine::close_downloads(*e, 20s));
  EXPECT_TRUE(e->closing.load());
  EXPECT_EQ(text_of(small->outcome.get()), "small.bin: cancelled");
  EXPECT_EQ(text_of(large->outcome.get()), "large.bin: cancelled");
  EXPECT_TRUE(read_text(fetch::part_path(cache_file("small.bin"))) == seeded_bytes(71, 0, kDrop));
  const fs::path large_dest = cache_file("large.bin");
  auto record = fetch::read_seg_state(read_text(fetch::state_path(large_dest)));
  ASSERT_TRUE(record) << record.error();
  ASSERT_EQ(record->segs.size(), 2u);
  const std::string part = read_text(fetch::part_path(large_dest));
  ASSERT_EQ(part.size(), kLarge);
  for (const auto& seg : record->segs) {
    EXPECT_EQ(seg.done, kDrop);
    EXPECT_TRUE(part.substr(seg.start, kDrop) == seeded_bytes(72, seg.start, kDrop));
  }

  auto later = start_one(e, "later");
  EXPECT_EQ(text_of(wait(later, 20s)), "later.bin: cancelled");
  EXPECT_EQ(server_.requests("/later.bin", "HEAD") + server_.requests("/later.bin", "GET"), 0);
  EXPECT_TRUE(engine::wait_idle(*e, 20s));
}

// A download whose server sends nothing more is cancelled by a close
// (engine::cancel_all): the cancel wakes its request, which ends at once —
// not at its next periodic ask, most of a second later — and its outcome
// says that the cancel ended it. The cancel comes a moment after one of
// those asks.
TEST_F(JobRaces, ACancelReachesAStalledDownloadAtOnce) {
  // The program's client, counting the asks of each request's abort_when.
  struct Counting final : http::Client {
    std::shared_ptr<http::Client> real = *http::Client::create();
    mutable std::mutex mutex;
    mutable std::condition_variable asked;
    mutable int asks = 0;
    Result<http::Response> get(const std::string& url, std::chrono::milliseconds timeout,
                               std::size_t max_body) const override {
      return real->get(url, timeout, max_body);
    }
    Result<http::ResponseHead> head(const std::string& url, std::chrono::milliseconds timeout) const override {
      return real->head(url, timeout);
    }
    Result<http::ResponseHead> head_cancellable(const std::string& url, std::chrono::milliseconds timeout,
                                                const std::function<bool()>& abort_when) const override {
      return real->head_cancellable(url, timeout, abort_when);
    }
    Result<http::StreamEnd, http::StreamError> stream(const http::StreamRequest& request,
                                                      http::BodySink& sink) const override {
      http::StreamRequest counted = request;
      counted.abort_when = [this, inner = request.abort_when] {
        {
          std::lock_guard lock(mutex);
          ++asks;
        }
        asked.notify_all();
        return inner && inner();
      };
      return real->stream(counted, sink);
    }
    void wake() const override { real->wake(); }
  };
  auto client = std::make_shared<Counting>();
  EngineOptions options;
  options.client = client;
  FileBehaviour stalling;
  stalling.fault_times = -1;
  stalling.stall_after = 2000;
  stalling.stall_for = std::chrono::seconds(30);
  auto e = engine({component("c", {remote("stalled.bin", 10'000, 75, stalling)})}, std::move(options));
  auto job = start_one(e, "c");
  ASSERT_TRUE(server_.wait_requests("/stalled.bin", "GET", 1));
  ASSERT_TRUE(server_.wait_all_read());
  {
    std::unique_lock lock(client->mutex);
    const int before = client->asks;
    ASSERT_TRUE(client->asked.wait_for(lock, 10s, [&] { return client->asks >= before + 2; }));
  }
  // The request waits for the network again (its next ask comes a second
  // after the last).
  std::this_thread::sleep_for(150ms);
  const auto cancelled_at = std::chrono::steady_clock::now();
  engine::cancel_all(*e);
  const JobOutcome outcome = wait(job, 5s);
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 400ms);
  ASSERT_NE(outcome.failed(), nullptr) << text_of(outcome);
  EXPECT_EQ(outcome.failed()->message, "stalled.bin: cancelled");
  EXPECT_TRUE(outcome.failed()->cancelled);
  EXPECT_TRUE(engine::wait_idle(*e, 20s));
}

// A transfer that cannot stop yet (its HEAD is held at the server, and its
// client cannot cut a HEAD short) holds the close's wait no longer than the
// bound it is given; it ends cancelled once the answer comes.
TEST_F(JobRaces, TheWaitOfACloseEndsAtItsBound) {
  // The program's client, without the cut: a HEAD runs to its answer.
  struct Uncut final : http::Client {
    std::shared_ptr<http::Client> real = *http::Client::create();
    Result<http::Response> get(const std::string& url, std::chrono::milliseconds timeout,
                               std::size_t max_body) const override {
      return real->get(url, timeout, max_body);
    }
    Result<http::ResponseHead> head(const std::string& url, std::chrono::milliseconds timeout) const override {
      return real->head(url, timeout);
    }
    Result<http::StreamEnd, http::StreamError> stream(const http::StreamRequest& request,
                                                      http::BodySink& sink) const override {
      return real->stream(request, sink);
    }
  };
  EngineOptions options;
  options.client = std::make_shared<Uncut>();
  auto e = engine({component("c", {remote("held.bin", 1000, 74)})}, std::move(options));
  server_.hold("/held.bin", "HEAD", 1);
  auto job = start_one(e, "c");
  ASSERT_TRUE(server_.wait_requests("/held.bin", "HEAD", 1));
  EXPECT_FALSE(engine::close_downloads(*e, 100ms));
  EXPECT_TRUE(job->outcome.get().pending());
  server_.release_hold("/held.bin");
  EXPECT_EQ(text_of(wait(job)), "held.bin: cancelled");
  EXPECT_EQ(server_.requests("/held.bin", "GET"), 0);
  EXPECT_TRUE(engine::wait_idle(*e, 20s));
}

}  // namespace jobs_cancel_test
}  // namespace veltrane::installer
