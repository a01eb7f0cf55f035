// Answers that carry more than the download asked for, and two downloaders
// on one folder:
//   - a 200 that runs past the file's size (no Content-Length and zeros
//     after the file, a Content-Length larger than the file, a HEAD that
//     names another size than the manifest): nothing is written past the
//     size the download knows, the row never counts more than that size, and
//     where the manifest gives a SHA-256 its bytes decide;
//   - a 206 that runs past the asked range to the file's end (which RFC 9110
//     allows): the segment keeps the bytes it asked for and ends there, on a
//     chunk boundary or inside a chunk;
//   - a second engine that meets a folder another one downloads into: it
//     fails at once with who holds the folder, touching nothing, and the
//     first one's download (from an earlier run's part file) ends whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "fetch/long_answers.hpp"
#include "jobs/jobs_fixture.hpp"
#include "veltrane/installer/fetch/fetch.hpp"
#include "veltrane/installer/fetch/fetch_timing.hpp"
#include "veltrane/installer/fetch/folder_lock.hpp"
#include "veltrane/installer/worker/commit.hpp"

namespace veltrane::installer {
namespace {

namespace fs = std::filesystem;
using testing::FileBehaviour;
using testing::read_text;
using testing::seeded_bytes;
using testing::TempDir;
using testing::kForever;
using testing::LongAnswers;
using testing::Script;
using testing::ScriptedClient;

const std::string kMismatchText =
    "checksum mismatch for [a-z0-9]+\\.bin \\(expected [0-9a-f]{64}, got [0-9a-f]{64}\\)";


// One stream whose 200 carries more than the file, or whose HEAD names
// another size than the manifest. Nothing is written past the size the
// download knows (the row's `done` never passes `total`, nor the part file
// the manifest's size). Where the manifest's SHA-256 decides, the answer is
// cut at the manifest's size and the digest decides there (or at a size the
// server names below it); where nothing but the size checks the bytes, an
// answer that runs past it ends the download with that reason (and where
// the server named another size, that one) and its bytes go.
TEST_F(LongAnswers, NothingIsWrittenPastTheFileSize) {
  run_rows("long", 600, {
      {"a 200 without length: the file, then zeros for ever", Script{.omit_length = true, .tail = kForever},
       kSize, true, false, 1, "placed", kSize},
      {"the same for a model file without a checksum", Script{.omit_length = true, .tail = kForever}, kSize,
       false, false, 1, "the server sent more than the file's 40000 bytes", 0},
      {"a 200 without length: the file and one byte more", Script{.omit_length = true, .tail = 1}, kSize, true,
       false, 1, "placed", kSize},
      {"the same without a checksum", Script{.omit_length = true, .tail = 1}, kSize, false, false, 1,
       "the server sent more than the file's 40000 bytes", 0},
      {"a 200 without length: the file exactly", Script{.omit_length = true}, kSize, false, false, 1, "placed",
       kSize},
      // The answer names 45,000 bytes and breaks off after the file's
      // 40,000: the digest is taken at the manifest's size as the bytes
      // reach it, and the answer ends there.
      {"a Content-Length 5,000 larger than the file, in the HEAD and the GET", Script{.claimed = kSize + 5'000},
       kSize, true, false, 1, "placed", kSize},
      {"the same, resumed from an earlier run's 10,000 bytes", Script{.claimed = kSize + 5'000}, kSize, true,
       false, 1, "placed", kSize, 10'000},
      {"a Content-Length 5,000 larger than the file, the HEAD right, without a checksum: the drop, then a 416",
       Script{.head_length = kSize, .claimed = kSize + 5'000}, kSize, false, false, 2, "placed", kSize},
      {"a longer file than the HEAD says, the size on a chunk's edge, without a checksum",
       Script{.size = kSize + 5'000, .head_length = kSize, .chunk = 8'000}, kSize, false, false, 1,
       "the server sent more than the file's 40000 bytes; the server's file is 45000 bytes, the manifest says 40000",
       0, 0, 0, 0, "sizes-disagree"},
      {"a HEAD 5,000 larger, the GET right", Script{.head_length = kSize + 5'000}, kSize, true, false, 1,
       "placed", kSize},
      {"a HEAD 5,000 smaller, the GET right", Script{.head_length = kSize - 5'000}, kSize, true, false, 1,
       "placed", kSize},
      // The manifest's size bounds what is written, whatever the HEAD says:
      // nothing settles which size is right.
      {"a larger file than the manifest lists, with nothing to check it", Script{.size = kSize + 5'000}, kSize,
       false, false, 1,
       "the server sent more than the file's 40000 bytes; the server's file is 45000 bytes, the manifest says 40000",
       0, 0, 0, 0, "sizes-disagree"},
      {"a larger file than the manifest lists, whose checksum is another file's", Script{.size = kSize + 5'000},
       kSize, true, true, 1,
       "checksum mismatch for [a-z0-9]+\\.bin \\(expected [0-9a-f]{64}, got [0-9a-f]{64}\\); the server's "
       "file is 45000 bytes, the manifest says 40000",
       0, 0, 0, kSize + 5'000},
  });
}

// What one stream's answer may add, as a segment's may: up to the end its
// 206 names (the file's), whatever it sends after that, with or without a
// SHA-256; up to the size the download knows when the 206 names a longer
// file and nothing but the size checks it. A body without length that ends
// short of the file's size is a drop, resumed as any other (by one byte or
// by 30,000); one that ends at it is the file.
TEST_F(LongAnswers, OneStreamTakesWhatItsAnswerMayAdd) {
  constexpr std::uint64_t kHeld = 30'000;
  run_rows("add", 900, {
      {"resumed at 30,000: a 206 to the file's end without length, then zeros for ever",
       Script{.omit_length = true, .tail = kForever}, kSize, true, false, 1, "placed", kSize, kHeld},
      {"the same without a checksum", Script{.omit_length = true, .tail = kForever}, kSize, false, false, 1,
       "placed", kSize, kHeld},
      {"a 206 to the file's end without length, then one byte more, without a checksum",
       Script{.omit_length = true, .tail = 1}, kSize, false, false, 1, "placed", kSize, kHeld},
      {"a 206 to the file's end without length, exactly, without a checksum", Script{.omit_length = true}, kSize,
       false, false, 1, "placed", kSize, kHeld},
      {"a 206 to the file's end with its length, without a checksum", Script{}, kSize, false, false, 1, "placed",
       kSize, kHeld},
      {"a 206 without length that ends one byte short of the file's end, without a checksum",
       Script{.omit_length = true, .first_cut = kSize - kHeld - 1}, kSize, false, false, 2, "placed", kSize,
       kHeld},
      {"a 206 that names a file one byte longer (40,001), then zeros, without a checksum",
       Script{.head_length = kSize, .claimed = kSize + 1, .omit_length = true, .tail = kForever}, kSize, false,
       false, 1, "the server sent more than the file's 40000 bytes; the server's file is 40001 bytes, the manifest "
                 "says 40000",
       0, kHeld, 0, 0, "sizes-disagree"},
      {"a 206 that names a 45,000-byte file, then zeros, without a checksum",
       Script{.head_length = kSize, .claimed = kSize + 5'000, .omit_length = true, .tail = kForever}, kSize,
       false, false, 1, "the server sent more than the file's 40000 bytes; the server's file is 45000 bytes, the "
                        "manifest says 40000",
       0, kHeld, 0, 0, "sizes-disagree"},
      {"the same with a checksum: the digest takes the 40,000 bytes",
       Script{.head_length = kSize, .claimed = kSize + 5'000, .omit_length = true, .tail = kForever}, kSize,
       true, false, 1, "placed", kSize, kHeld},
      {"a 200 without length cut at 10,000, without a checksum", Script{.omit_length = true, .first_cut = 10'000},
       kSize, false, false, 2, "placed", kSize},
      {"the same with a checksum", Script{.omit_length = true, .first_cut = 10'000}, kSize, true, false, 2,
       "placed", kSize},
      {"a 200 without length one byte short of the file, without a checksum",
       Script{.omit_length = true, .first_cut = kSize - 1}, kSize, false, false, 2, "placed", kSize},
      {"a 200 with its length cut at 10,000, without a checksum", Script{.first_cut = 10'000}, kSize, false,
       false, 2, "placed", kSize},
  });
}

// Sizes that disagree. With a SHA-256 the digest decides at the manifest's
// size, which bounds what is written, or at a size the server names below
// it: a manifest size one byte long is placed at the server's 40,000. One
// that falls short of the server's file, by 10,000 bytes or by one, fails
// as the server's, saying which sizes disagree, even where the SHA-256 is
// the longer file's: the server's word never takes the download past the
// manifest's size. Without one, the manifest's size stands, so a HEAD that
// is off does not fail the download when the GET names that size.
TEST_F(LongAnswers, SizesThatDisagreeAreDecidedByTheDigestOrSaid) {
  run_rows("sizes", 950, {
      {"a manifest size 10,000 short of the server's file, with the file's SHA-256", Script{}, kSize - 10'000,
       true, false, 1, kMismatchText + "; the server's file is 40000 bytes, the manifest says 30000", 0, 0, kSize,
       0, "sizes-disagree"},
      {"a manifest size one byte short, with the file's SHA-256", Script{}, kSize - 1, true, false, 1,
       kMismatchText + "; the server's file is 40000 bytes, the manifest says 39999", 0, 0, kSize, 0,
       "sizes-disagree"},
      {"a manifest size one byte long, with the file's SHA-256", Script{}, kSize + 1, true, false, 1, "placed",
       kSize, 0, kSize},
      {"a manifest size 10,000 short, with the SHA-256 of its own 30,000 bytes", Script{}, kSize - 10'000, true,
       false, 1, "placed", kSize - 10'000},
      {"a manifest size 10,000 short, with another file's SHA-256", Script{}, kSize - 10'000, true, true, 1,
       "checksum mismatch for [a-z0-9]+\\.bin \\(expected [0-9a-f]{64}, got [0-9a-f]{64}\\); the server's "
       "file is 40000 bytes, the manifest says 30000",
       0, 0, 0, kSize},
      {"the manifest's size, with another file's SHA-256", Script{}, kSize, true, true, 1,
       "checksum mismatch for [a-z0-9]+\\.bin \\(expected [0-9a-f]{64}, got [0-9a-f]{64}\\)", 0},
      {"a HEAD 5,000 larger than the GET and the manifest, without a checksum", Script{.head_length = kSize + 5'000},
       kSize, false, false, 1, "placed", kSize},
      {"a HEAD one byte larger, without a checksum", Script{.head_length = kSize + 1}, kSize, false, false, 1,
       "placed", kSize},
      {"a HEAD one byte smaller, without a checksum", Script{.head_length = kSize - 1}, kSize, false, false, 1,
       "placed", kSize},
      // Which size the server named: the answers' (the bytes it sends), the
      // HEAD's only where no answer named one.
      {"a HEAD 5,000 larger, the GET the manifest's size, with another file's SHA-256",
       Script{.head_length = kSize + 5'000}, kSize, true, true, 1, kMismatchText, 0, 0, 0, 0, "checksum"},
      {"a HEAD 5,000 larger, a GET without length, with another file's SHA-256",
       Script{.head_length = kSize + 5'000, .omit_length = true}, kSize, true, true, 1,
       kMismatchText + "; the server's file is 45000 bytes, the manifest says 40000", 0, 0, 0, 0, "sizes-disagree"},
      {"a HEAD 5,000 larger, a GET without length one byte over, without a checksum",
       Script{.size = kSize + 1, .head_length = kSize + 5'000, .omit_length = true}, kSize, false, false, 1,
       "the server sent more than the file's 40000 bytes; the server's file is 45000 bytes, the manifest says 40000",
       0, 0, 0, 0, "sizes-disagree"},
      {"the HEAD right, a GET without length one byte over, without a checksum",
       Script{.size = kSize + 1, .head_length = kSize, .omit_length = true}, kSize, false, false, 1,
       "the server sent more than the file's 40000 bytes", 0, 0, 0, 0, "too-long"},
  });
}

// The same over a real connection: a loopback server whose every answer
// (the HEAD's too) names no length and sends the file, then blanks for as
// long as anyone reads. With a SHA-256 the file is placed; without one the
// download ends with the reason; either way the part file never holds more
// than the file's 40,000 bytes. (A download that ran on would be cancelled
// once it counted four times the file.)
TEST_F(LongAnswers, AServerThatSendsBlanksForEverAfterTheFile) {
  constexpr std::uint64_t kSeed = 650;
  const std::string bytes = seeded_bytes(kSeed, 0, kSize);
  testing::FeedServer feed([&](const std::string&) {
    return testing::FeedServer::Reply{.status = 200, .body = bytes, .pad = UINT64_MAX / 2, .omit_length = true};
  });
  int n = 0;
  for (const bool with_sha : {true, false}) {
    SCOPED_TRACE(with_sha ? "with a checksum" : "without one");
    const std::string file = "blanks" + std::to_string(n++) + ".bin";
    Artifact a;
    a.file = file;
    a.method = "zip";
    a.url = feed.base() + file;
    a.size = kSize;
    if (with_sha) a.sha256 = digest_of(kSeed, kSize);
    auto e = engine({component("c" + std::to_string(n), {a})});
    auto job = start_one(e, "c" + std::to_string(n));
    while (!job->outcome.wait_for([](const JobOutcome& o) { return !o.pending(); }, std::chrono::milliseconds(20))) {
      if (job->progress->done.load() > 4 * kSize) job->progress->cancel.store(true);
    }
    const JobOutcome outcome = job->outcome.get();
    EXPECT_LE(job->progress->done.load(), kSize);
    if (with_sha) {
      EXPECT_TRUE(outcome.ready()) << text_of(outcome);
      EXPECT_TRUE(read_text(cache_file(file)) == bytes);
    } else {
      EXPECT_EQ(text_of(outcome), file + ": the server sent more than the file's 40000 bytes");
      EXPECT_FALSE(fs::exists(fetch::part_path(cache_file(file))));
    }
  }
}

// Segments whose server answers `bytes=a-b` with 206 and everything from a
// to the file's end (Content-Range a-(size-1)/size): each segment keeps the
// bytes it asked for and ends its request there, with no retry, whether its
// end falls inside a chunk (1,000 bytes into one) or on a chunk's edge. So
// does each segment of a server whose answers name no length and send
// zeros after the range (the last segment's would run past the file's end).
TEST_F(LongAnswers, ARangeAnsweredToTheFileEndKeepsTheAskedBytes) {
  const struct {
    const char* name;
    std::uint64_t size;
    std::uint64_t past;  // bytes the answers hand over past their ranges
    Script script;       // size and seed filled in below
  } rows[] = {
      // 2 segments of 25,166,824 bytes: 1,536 chunks of 16,384, and 1,000
      // bytes of the next chunk.
      {"the segment's end inside a chunk", fetch::kSegmentUnit + 2'000, 16'384 - 1'000, Script{.to_the_end = true}},
      // 2 segments of 25,165,824 bytes: 1,536 whole chunks, and the
      // request ends with the last of them.
      {"the segment's end on the chunk grid", fetch::kSegmentUnit, 0, Script{.to_the_end = true}},
      // Each answer's last chunk: 1,000 bytes of its range, 1,000 zeros.
      {"answers without length, zeros after each range", fetch::kSegmentUnit + 2'000, 2 * 1'000,
       Script{.omit_length = true, .tail = 1'000}},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string file = "tail" + std::to_string(n) + ".bin";
    const std::uint64_t seed = 700 + n++;
    auto client = std::make_shared<ScriptedClient>();
    Artifact a = listed(file, row.size, seed, true);
    Script script = row.script;
    script.size = row.size;
    script.seed = seed;
    client->serve(*a.url, script);
    const std::size_t logged_before = retries().size();
    auto e = scripted_engine(client, {component("c" + std::to_string(n), {a})});
    auto jobs = engine::ensure_jobs(e, "c" + std::to_string(n), false);
    ASSERT_EQ(jobs.size(), 1u);
    client->watch(jobs[0]->progress);
    engine::start_job(e, jobs[0]);
    const JobOutcome outcome = outcome_of(jobs[0]);
    EXPECT_TRUE(outcome.ready()) << text_of(outcome);
    EXPECT_EQ(client->gets(), 2);
    EXPECT_EQ(retries().size(), logged_before) << (retries().empty() ? "" : retries().back());
    EXPECT_EQ(client->overcount(), 0u);
    EXPECT_EQ(client->past_range(), row.past);
    EXPECT_EQ(jobs[0]->progress->done.load(), row.size);
    auto asked = client->ranges();
    std::sort(asked.begin(), asked.end());
    const std::uint64_t half = (row.size + 1) / 2;
    EXPECT_EQ(asked, (std::vector<std::string>{"bytes=0-" + std::to_string(half - 1),
                                               "bytes=" + std::to_string(half) + "-" + std::to_string(row.size - 1)}));
  }
}

// Two engines (two installers) on one download folder, where an earlier run
// left the first 1,000,000 bytes of a 3,000,000-byte file. The first holds
// the folder while its GET waits; the second fails at once with who holds
// it, asks the server for nothing, and its deselect removes nothing. The
// first then asks for the rest only and places the file whole; once it has
// ended, the second engine's next job takes the finished file.
TEST_F(LongAnswers, ASecondEngineFindsTheFolderTakenAndTouchesNothing) {
  constexpr std::uint64_t kShared = 3'000'000;
  constexpr std::uint64_t kHeld = 1'000'000;
  constexpr std::uint64_t kSeed = 800;
  const std::string file = "shared.bin";
  Artifact a = remote(file, kShared, kSeed, FileBehaviour{}, false);
  const fs::path dest = cache_file(file);
  fs::create_directories(dest.parent_path());
  testing::write_text(fetch::part_path(dest), seeded_bytes(kSeed, 0, kHeld));
  server_.hold("/" + file, "GET", 1);

  EngineOptions quick_cleanup;
  quick_cleanup.cleanup_delay = std::chrono::milliseconds(1);
  auto first = engine({component("c", {a})});
  auto second = engine({component("c", {a})}, quick_cleanup);
  auto first_job = start_one(first, "c");
  ASSERT_TRUE(server_.wait_requests("/" + file, "GET", 1));

  auto second_job = start_one(second, "c");
  const JobOutcome refused = wait(second_job);
  EXPECT_EQ(text_of(refused), file + ": another installer is downloading into " + dest.parent_path().string() +
                                  " (pid " + std::to_string(::getpid()) + ")");
  EXPECT_EQ(gets("/" + file), 1);
  // Its deselect leaves the other engine's files alone.
  engine::deselect(second, "c");
  ASSERT_TRUE(engine::wait_idle(*second, std::chrono::seconds(20)));
  EXPECT_TRUE(read_text(fetch::part_path(dest)) == seeded_bytes(kSeed, 0, kHeld));

  server_.release_hold("/" + file);
  const JobOutcome placed = wait(first_job);
  ASSERT_TRUE(placed.ready()) << text_of(placed);
  EXPECT_EQ(get_ranges("/" + file), std::vector<std::string>{"bytes=1000000-"});
  EXPECT_TRUE(read_text(dest) == seeded_bytes(kSeed, 0, kShared));
  EXPECT_FALSE(fs::exists(fetch::state_path(dest)));

  // The folder went with the job that held it.
  auto again = start_one(second, "c");
  const JobOutcome taken = wait(again);
  EXPECT_TRUE(taken.ready()) << text_of(taken);
  EXPECT_EQ(gets("/" + file), 1);
}

// The folder lock on its own: one holder counts its downloads into a
// folder, and another finds it taken (with the holder's pid) until the last
// of them lets go (the pid is the kernel's, whatever the file holds); a lock
// file left by a holder that died is taken over; a link or a FIFO at the
// lock file's name is refused, nothing is made through the link, and the
// FIFO never blocks.
TEST(FolderLock, OneHolderAtATimeAndOnlyARegularFile) {
  TempDir tmp;
  const fs::path folder = tmp / "models";
  fs::create_directories(folder);
  const fs::path lock_file = folder / fetch::kFolderLockName;
  const std::string taken = "another installer is downloading into " + folder.string() + " (pid " +
                            std::to_string(::getpid()) + ")";
  {
    SCOPED_TRACE("a lock file an earlier holder left, with its pid");
    testing::write_text(lock_file, "999999\n");
    fetch::FolderLocks first;
    fetch::FolderLocks second;
    auto a = first.hold(folder);
    ASSERT_TRUE(a) << a.error().text;
    EXPECT_EQ(read_text(lock_file), std::to_string(::getpid()) + "\n");
    auto b = first.hold(folder);  // a second download of the same holder
    ASSERT_TRUE(b) << b.error().text;
    auto refused = second.hold(folder);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, taken);
    { auto gone = std::move(*a); }
    EXPECT_FALSE(second.hold(folder)) << "taken while the holder still downloads into it";
    { auto gone = std::move(*b); }
    auto c = second.hold(folder);
    EXPECT_TRUE(c) << c.error().text;
  }
  {
    SCOPED_TRACE("a holder that wrote no pid, or something else: the kernel names it all the same");
    for (const std::string& content : {std::string(), std::string("12ab\n"), std::string("-5\n")}) {
      testing::write_text(lock_file, content);
      UniqueFd other(::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_TRUE(other);
      ASSERT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
      fetch::FolderLocks locks;
      auto refused = locks.hold(folder);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().text, taken) << content;
    }
  }
  fs::remove(lock_file);
  {
    SCOPED_TRACE("a link at the lock file's name");
    fs::create_symlink(tmp / "elsewhere", lock_file);
    fetch::FolderLocks locks;
    auto refused = locks.hold(folder);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text,
              "open " + lock_file.string() + ": a link is at that name, and links are not followed");
    EXPECT_FALSE(fs::exists(tmp / "elsewhere"));
  }
  fs::remove(lock_file);
  {
    SCOPED_TRACE("a FIFO at the lock file's name");
    ASSERT_EQ(::mkfifo(lock_file.c_str(), 0600), 0);
    fetch::FolderLocks locks;
    auto refused = locks.hold(folder);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "open " + lock_file.string() + ": not a regular file");
  }
}

}  // namespace
}  // namespace veltrane::installer
