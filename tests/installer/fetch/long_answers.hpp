#pragma once
// A scripted HTTP client and the fixture of the tests of answers that carry
// more (or name more) than the download asked for: each row one download of
// a scripted file through an engine of its own, its outcome, its requests
// and what it kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "jobs/jobs_fixture.hpp"
#include "veltrane/installer/fetch/download_room.hpp"
#include "veltrane/installer/core/failure_cause.hpp"
#include "veltrane/installer/fetch/fetch.hpp"

namespace veltrane::installer::testing {

namespace fs = std::filesystem;

constexpr std::uint64_t kForever = UINT64_MAX;

// How the scripted server answers one file.
struct Script {
  std::uint64_t size = 0;  // the file's true length
  std::uint64_t seed = 0;
  // The Content-Length a HEAD names (default: the claimed size).
  std::optional<std::uint64_t> head_length = std::nullopt;
  // A HEAD that names no length at all.
  bool head_names_nothing = false;
  // The size every answer claims (a HEAD's and a 200's Content-Length, a
  // 206's Content-Range) while its body still ends at the true size, as a
  // dropped connection (default: the true size).
  std::optional<std::uint64_t> claimed = std::nullopt;
  // Answers (200 and 206) without Content-Length, the body then ending
  // where the server stops.
  bool omit_length = false;
  // Zero bytes sent after the file's bytes (kForever: until the client
  // stops reading); an answer that names its length sends no more than it.
  std::uint64_t tail = 0;
  // A 206 sends from the asked byte to the file's end, whatever end was
  // asked for, and says so in its Content-Range.
  bool to_the_end = false;
  // Bytes handed over per chunk, counted from the answer's first byte.
  std::size_t chunk = 16384;
  // The first answer's body ends after this many bytes: cleanly when it
  // names no length (a closed connection ends such a body), else as a drop.
  std::optional<std::uint64_t> first_cut = std::nullopt;
};

// An HTTP client that answers from a script, with chunks of a chosen size
// (so that a range's end falls on a chunk's edge or inside one). A body that
// would run for ever stops after 64 times the file's size (the test then
// fails on what was kept) or once the request is aborted.
class ScriptedClient final : public http::Client {
 public:
  void serve(const std::string& url, Script script) {
    std::lock_guard lock(mutex_);
    scripts_[url] = script;
  }
  // The job whose progress each chunk is checked against: `done` never more
  // than a known `total`.
  void watch(std::shared_ptr<JobProgress> progress) {
    std::lock_guard lock(mutex_);
    progress_ = std::move(progress);
  }
  int gets() const { return gets_.load(); }
  std::vector<std::string> ranges() const {
    std::lock_guard lock(mutex_);
    return ranges_;
  }
  // The most `done` was past `total` when a chunk came (0: never).
  std::uint64_t overcount() const { return overcount_.load(); }
  // The most `done` was when a chunk came: the most the part file held.
  std::uint64_t most_done() const { return most_done_.load(); }
  // Bytes handed over past the end of the ranges asked for.
  std::uint64_t past_range() const { return past_range_.load(); }

  Result<http::Response> get(const std::string&, std::chrono::milliseconds, std::size_t) const override {
    return Err{std::string("not served")};
  }
  Result<http::ResponseHead> head(const std::string& url, std::chrono::milliseconds) const override {
    const auto script = find(url);
    if (!script) return Err{std::string("not served")};
    http::ResponseHead head;
    head.status = 200;
    head.headers.emplace_back("Accept-Ranges", "bytes");
    if (!script->head_names_nothing) {
      head.headers.emplace_back("Content-Length",
                                std::to_string(script->head_length.value_or(script->claimed.value_or(script->size))));
    }
    return head;
  }

  Result<http::StreamEnd, http::StreamError> stream(const http::StreamRequest& request,
                                                    http::BodySink& sink) const override {
    const auto script = find(request.url);
    if (!script) return Unexpected<http::StreamError>(http::StreamError{false, "not served"});
    {
      std::lock_guard lock(mutex_);
      ranges_.push_back(request.range.value_or("-"));
    }
    ++gets_;
    const Script& s = *script;
    http::ResponseHead head;
    std::uint64_t from = 0;
    std::uint64_t file_bytes = s.size;  // bytes of the file this answer sends
    std::uint64_t tail = 0;
    std::optional<std::uint64_t> announced;
    std::optional<std::uint64_t> asked_end;
    if (request.range) {
      const std::string range_text = request.range->substr(6);  // after "bytes="
      const auto dash = range_text.find('-');
      from = std::stoull(range_text.substr(0, dash));
      if (from >= s.size) {
        head.status = 416;
        head.headers.emplace_back("Content-Range", "bytes */" + std::to_string(s.size));
        head.headers.emplace_back("Content-Length", "0");
        return sink.on_head(head) == http::BodySink::Next::Stop ? http::StreamEnd::Stopped
                                                                : http::StreamEnd::Complete;
      }
      const std::uint64_t claimed = s.claimed.value_or(s.size);
      std::uint64_t to = claimed - 1;
      if (dash + 1 < range_text.size()) {
        asked_end = std::stoull(range_text.substr(dash + 1));
        if (!s.to_the_end) to = std::min(to, *asked_end);
      }
      head.status = 206;
      head.headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(to) +
                                                     "/" + std::to_string(claimed));
      if (!s.omit_length) announced = to - from + 1;
      tail = s.tail == kForever ? 64 * s.size : s.tail;
      file_bytes = std::min(to + 1, s.size) - from;
    } else {
      head.status = 200;
      tail = s.tail == kForever ? 64 * s.size : s.tail;
      if (!s.omit_length) announced = s.claimed.value_or(s.size);
    }
    if (announced) head.headers.emplace_back("Content-Length", std::to_string(*announced));
    if (sink.on_head(head) == http::BodySink::Next::Stop) return http::StreamEnd::Stopped;

    std::uint64_t body = file_bytes + tail;
    if (announced) body = std::min(body, *announced);
    if (s.first_cut && gets_.load() == 1) body = std::min(body, *s.first_cut);
    std::uint64_t sent = 0;
    while (sent < body) {
      if (request.abort_when && request.abort_when()) return http::StreamEnd::Aborted;
      check_progress();
      const std::uint64_t n = std::min<std::uint64_t>(s.chunk, body - sent);
      std::string bytes;
      if (sent < file_bytes) {
        const std::uint64_t of_file = std::min(n, file_bytes - sent);
        bytes = seeded_bytes(s.seed, from + sent, static_cast<std::size_t>(of_file));
      }
      bytes.resize(static_cast<std::size_t>(n), '\0');
      if (asked_end && from + sent + n > *asked_end + 1) {
        past_range_ += from + sent + n - std::max(from + sent, *asked_end + 1);
      }
      if (sink.on_data(bytes.data(), bytes.size()) == http::BodySink::Next::Stop) {
        check_progress();
        return http::StreamEnd::Stopped;
      }
      sent += n;
    }
    check_progress();
    // A body shorter than its announced length ends as a dropped
    // connection does.
    if (announced && sent < *announced) {
      return Unexpected<http::StreamError>(http::StreamError{
          true, "transfer closed with " + std::to_string(*announced - sent) + " bytes remaining to read"});
    }
    return http::StreamEnd::Complete;
  }

 private:
  std::optional<Script> find(const std::string& url) const {
    std::lock_guard lock(mutex_);
    auto it = scripts_.find(url);
    if (it == scripts_.end()) return std::nullopt;
    return it->second;
  }
  void check_progress() const {
    std::shared_ptr<JobProgress> p;
    {
      std::lock_guard lock(mutex_);
      p = progress_;
    }
    if (!p) return;
    const std::uint64_t total = p->total.load();
    const std::uint64_t done = p->done.load();
    std::uint64_t most = most_done_.load();
    while (done > most && !most_done_.compare_exchange_weak(most, done)) {
    }
    if (total != 0 && done > total) {
      std::uint64_t seen = overcount_.load();
      while (done - total > seen && !overcount_.compare_exchange_weak(seen, done - total)) {
      }
    }
  }

  mutable std::mutex mutex_;
  std::map<std::string, Script> scripts_;
  std::shared_ptr<JobProgress> progress_;
  mutable std::vector<std::string> ranges_;
  mutable std::atomic<int> gets_{0};
  mutable std::atomic<std::uint64_t> overcount_{0};
  mutable std::atomic<std::uint64_t> most_done_{0};
  mutable std::atomic<std::uint64_t> past_range_{0};
};

class LongAnswers : public testing::JobsFixture {
 protected:
  LongAnswers() : JobsFixture(quick_timing()) {}

  // An engine whose downloads go through `client`.
  std::shared_ptr<Engine> scripted_engine(const std::shared_ptr<ScriptedClient>& client,
                                          std::vector<Component> components) {
    EngineOptions options;
    options.client = client;
    return engine(std::move(components), options);
  }

  // An artifact of `size` bytes (as the manifest lists it; none: a size it
  // does not give) at a scripted URL; its SHA-256 is that of the first
  // `size` (or `sha_of`) bytes of `seed`'s file, or of another file's when
  // `other_sha`.
  Artifact listed(const std::string& file, std::optional<std::uint64_t> size, std::uint64_t seed, bool with_sha,
                  bool other_sha = false, std::uint64_t sha_of = 0) {
    Artifact a;
    a.file = file;
    a.method = "zip";
    a.url = "http://127.0.0.1:9/" + file;
    a.size = size;
    if (with_sha) a.sha256 = digest_of(other_sha ? seed + 1000 : seed, sha_of != 0 ? sha_of : size.value_or(0));
    return a;
  }

  // The job's outcome; one still running after `limit` is cancelled first.
  JobOutcome outcome_of(const std::shared_ptr<Job>& job, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    if (!job->outcome.wait_for([](const JobOutcome& o) { return !o.pending(); }, limit)) {
      job->progress->cancel.store(true);
    }
    return wait(job);
  }

  static constexpr std::uint64_t kSize = 40'000;

  // One scripted feed of a file (40,000 bytes unless the script says
  // otherwise) and how its download ends.
  struct Row {
    const char* name;
    Script script;                        // size and seed filled in when 0
    std::optional<std::uint64_t> listed;  // the manifest's size (none: it gives none)
    bool with_sha;
    bool other_sha;        // the manifest's SHA-256 is another file's
    int gets;
    std::string end;       // "placed", or a regular expression of the reason after "{file}: "
    std::uint64_t placed;  // the placed file's length
    std::uint64_t left = 0;    // bytes an earlier run left in the part file
    std::uint64_t sha_of = 0;  // the bytes the SHA-256 covers (0: the listed size)
    // A failed download counted at most this many bytes (0: the listed size).
    std::uint64_t counted = 0;
    // A failed download's cause ("" for none; not checked when absent).
    std::optional<std::string> cause = std::nullopt;
    // A failed download keeps this many bytes in its part file (0: none,
    // and no part file).
    std::uint64_t kept = 0;
    // The first request's Range ("-" for none; by default "bytes={left}-"
    // when the row leaves bytes, not checked otherwise).
    std::string first_range = "";
  };

  // Each row's download, from a client of its own, on files "{prefix}{n}.bin"
  // made from seeds `seed`, `seed` + 1, ...
  void run_rows(const std::string& prefix, std::uint64_t seed0, const std::vector<Row>& rows) {
    int n = 0;
    for (const auto& row : rows) {
      SCOPED_TRACE(row.name);
      const std::string file = prefix + std::to_string(n) + ".bin";
      const std::uint64_t seed = seed0 + n++;
      const std::string id = prefix + std::to_string(n);
      Script script = row.script;
      if (script.size == 0) script.size = kSize;
      script.seed = seed;
      auto client = std::make_shared<ScriptedClient>();
      Artifact a = listed(file, row.listed, seed, row.with_sha, row.other_sha,
                          row.sha_of != 0 ? row.sha_of : row.listed.value_or(script.size));
      client->serve(*a.url, script);
      if (row.left != 0) {
        fs::create_directories(cache_file(file).parent_path());
        testing::write_text(fetch::part_path(cache_file(file)), seeded_bytes(seed, 0, row.left));
      }
      auto e = scripted_engine(client, {component(id, {a})});
      auto jobs = engine::ensure_jobs(e, id, false);
      ASSERT_EQ(jobs.size(), 1u);
      client->watch(jobs[0]->progress);
      engine::start_job(e, jobs[0]);
      const JobOutcome outcome = outcome_of(jobs[0]);
      EXPECT_EQ(client->gets(), row.gets);
      const std::string first = !row.first_range.empty() ? row.first_range
                                : row.left != 0          ? "bytes=" + std::to_string(row.left) + "-"
                                                         : "";
      if (!first.empty() && !client->ranges().empty()) {
        EXPECT_EQ(client->ranges().front(), first);
      }
      EXPECT_EQ(client->overcount(), 0u) << "the row counted bytes past the file's size";
      // Whatever the answers name, the part file never held more than the
      // manifest's size.
      if (row.listed) {
        EXPECT_LE(client->most_done(), std::max(*row.listed, row.left));
      }
      if (row.end == "placed") {
        EXPECT_TRUE(outcome.ready()) << text_of(outcome);
        if (outcome.ready()) {
          EXPECT_TRUE(read_text(cache_file(file)) == seeded_bytes(seed, 0, row.placed));
        }
        EXPECT_EQ(jobs[0]->progress->done.load(), row.placed);
      } else {
        EXPECT_TRUE(std::regex_match(text_of(outcome), std::regex(file + ": " + row.end))) << text_of(outcome);
        EXPECT_LE(jobs[0]->progress->done.load(), row.counted != 0 ? row.counted : row.listed.value_or(0));
        if (row.cause && outcome.failed()) {
          EXPECT_EQ(cause_name(outcome.failed()->cause.kind), *row.cause);
        }
        // Bytes nothing vouches for are not kept.
        const fs::path part = fetch::part_path(cache_file(file));
        if (row.kept == 0) {
          EXPECT_FALSE(fs::exists(part));
        } else {
          // The file's bytes, then the zeros a script sends after them.
          const std::uint64_t of_file = std::min(row.kept, script.size);
          EXPECT_TRUE(fs::exists(part) && read_text(part) == seeded_bytes(seed, 0, of_file) +
                                                                 std::string(row.kept - of_file, '\0'));
        }
        EXPECT_FALSE(fs::exists(cache_file(file)));
      }
    }
  }

  // The log lines that say a request is tried again.
  std::vector<std::string> retries() const {
    std::vector<std::string> out;
    for (const auto& e : sink_->events("engine:log")) {
      const std::string text = e.payload["text"].get<std::string>();
      if (text.find("retrying") != std::string::npos) out.push_back(text);
    }
    return out;
  }
};

}  // namespace veltrane::installer::testing
