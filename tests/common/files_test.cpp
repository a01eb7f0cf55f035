/*
 * Tests the atomic write, whole-file read and bounded read helpers, each in a fresh directory that
 * SetUp makes with mkdtemp under VELTRANE_TEST_TMP (or /tmp) and TearDown removes whole. Write and
 * read errors come back as text ending in the system error as "(os error N)", while the bounded
 * read reports a failure kind and an errno. entries() counts what the directory holds, so a test
 * can show that no temporary file outlives a write.
 */
#include "veltrane/common/files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <filesystem>

#include <gtest/gtest.h>

namespace veltrane {
namespace {
namespace fs = std::filesystem;

class AtomicFile : public testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("VELTRANE_TEST_TMP");
    std::string tmpl = std::string(base ? base : "/tmp") + "/atomic.XXXXXX";
    // mkdtemp rewrites the X's in place, so tmpl names the new directory only once it succeeds; a
    // fatal failure here stops the test before dir_ is used.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {}));
  }
  fs::path dir_;
};

TEST_F(AtomicFile, WritesWithTheModeAskedEvenUnderAWideUmask) {
  // With the umask cleared nothing narrows the permissions, so a 0600 result shows the helper asks
  // for 0600 itself; the old mask is restored before any assertion can return.
  const mode_t old = ::umask(0);
  auto r = write_file_atomic(dir_ / "secret.key", "0123", 0600);
  ::umask(old);
  ASSERT_TRUE(r) << r.error();
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "secret.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(*read_file(dir_ / "secret.key"), "0123");
  EXPECT_EQ(entries(), 1u);  // no temporary sibling left behind
}

TEST_F(AtomicFile, ReplacesWholeAndLeavesALinkTargetAlone) {
  ASSERT_TRUE(write_file_atomic(dir_ / "a.json", "old", 0644));
  ASSERT_TRUE(write_file_atomic(dir_ / "a.json", "new content", 0644));
  EXPECT_EQ(*read_file(dir_ / "a.json"), "new content");

  // Renaming over a symbolic link replaces the link, never the file it names.
  ASSERT_TRUE(write_file_atomic(dir_ / "victim", "keep", 0644));
  fs::create_symlink(dir_ / "victim", dir_ / "link");
  ASSERT_TRUE(write_file_atomic(dir_ / "link", "replaced", 0600));
  EXPECT_EQ(*read_file(dir_ / "victim"), "keep");
  EXPECT_FALSE(fs::is_symlink(dir_ / "link"));
}

TEST_F(AtomicFile, FailureNamesTheStepAndTheSystemError) {
  auto r = write_file_atomic(dir_ / "missing" / "x", "data", 0600);
  ASSERT_FALSE(r);
  // The message must start with "create ", the failing step, and carry ENOENT (2) because the
  // parent directory does not exist.
  EXPECT_EQ(r.error().rfind("create ", 0), 0u) << r.error();
  EXPECT_NE(r.error().find("(os error 2)"), std::string::npos) << r.error();

  // Root passes directory permission checks, so the EACCES (13) case only runs for other users.
  if (::geteuid() != 0) {
    fs::create_directory(dir_ / "ro");
    fs::permissions(dir_ / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    auto denied = write_file_atomic(dir_ / "ro" / "x", "data", 0600);
    ASSERT_FALSE(denied);
    EXPECT_NE(denied.error().find("(os error 13)"), std::string::npos) << denied.error();
  }
  auto missing = read_file(dir_ / "nope");
  ASSERT_FALSE(missing);
  // read_file's message is the system text and number alone, with no step in front.
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// A bounded read of a file we do not trust: what comes back, or why not.
TEST_F(AtomicFile, BoundedReadOfARegularFile) {
  ASSERT_TRUE(write_file_atomic(dir_ / "small", "0123456789", 0600));
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);  // nobody writes: a blocking open would hang
  fs::create_symlink(dir_ / "small", dir_ / "link");
  using Kind = ReadFailure::Kind;
  // Each row holds a path, a byte limit, whether a symbolic link is refused, and either the
  // expected text or the expected failure kind with its errno; kind and error go unchecked in rows
  // that expect text.
  const struct {
    const char* name;
    std::size_t limit;
    bool no_follow;
    std::optional<std::string> text;
    Kind kind;
    int error;
  } rows[] = {
      {"small", 10, false, "0123456789", Kind::System, 0},
      {"small", 9, false, std::nullopt, Kind::TooLarge, 0},
      {"link", 10, false, "0123456789", Kind::System, 0},
      {"link", 10, true, std::nullopt, Kind::System, ELOOP},
      {"fifo", 10, false, std::nullopt, Kind::NotRegular, 0},
      {"missing", 10, false, std::nullopt, Kind::System, ENOENT},
  };
  // The ten-byte file passes at limit 10 but fails as TooLarge at 9, so a file of exactly the
  // limit is accepted; the fifo must fail as NotRegular without blocking.
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.name) + (row.no_follow ? " no_follow" : ""));
    auto r = read_regular_file(dir_ / row.name, row.limit, row.no_follow);
    if (row.text) {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(*r, *row.text);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind, row.kind);
      EXPECT_EQ(r.error().error, row.error);
    }
  }
}

}  // namespace
}  // namespace veltrane
