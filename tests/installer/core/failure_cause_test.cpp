// What a system error met on a file or a folder names as its cause: the
// folder whose file system is full or cannot be written (the nearest one
// that is there), or the file that cannot be written; nothing for any other
// error.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "test_env.hpp"
#include "veltrane/installer/core/failure_cause.hpp"

namespace veltrane::installer {
namespace failure_cause_test {

namespace fs = std::filesystem;
using Kind = FailureCause::Kind;

TEST(FailureCause, ASystemErrorNamesTheFolderOrFileItConcerns) {
  testing::TempDir tmp;
  const fs::path folder = tmp / "models" / ".installer";
  fs::create_directories(folder);
  const fs::path part = folder / "m.gguf.part";
  testing::write_text(part, "x");
  const fs::path missing = folder / "n.gguf.part";
  const fs::path deep = tmp / "models" / "a" / "b";  // a folder being made
  const struct {
    const char* name;
    int error;
    fs::path at;
    Kind kind;
    std::string path;
  } rows[] = {
      {"a full disk under a file", ENOSPC, part, Kind::disk_full, folder.string()},
      {"a full disk under a file not made yet", ENOSPC, missing, Kind::disk_full, folder.string()},
      {"a quota", EDQUOT, part, Kind::disk_full, folder.string()},
      {"a full disk under a folder being made", ENOSPC, deep, Kind::disk_full, (tmp / "models").string()},
      {"a read-only file system", EROFS, part, Kind::not_writable, folder.string()},
      {"a read-only file system under a folder being made", EROFS, deep, Kind::not_writable,
       (tmp / "models").string()},
      {"a file this user may not write", EACCES, part, Kind::not_writable, part.string()},
      {"a folder this user may not write", EACCES, missing, Kind::not_writable, folder.string()},
      {"a file the system refuses", EPERM, part, Kind::not_writable, part.string()},
      {"a folder the system refuses to make", EPERM, deep, Kind::not_writable, (tmp / "models").string()},
      // Near misses: errors no rerun-after-mending is about.
      {"an input/output error", EIO, part, Kind::none, ""},
      {"a file that is not there", ENOENT, missing, Kind::none, ""},
      {"too many links", ELOOP, part, Kind::none, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto cause = system_cause(row.error, row.at);
    EXPECT_EQ(cause.kind, row.kind);
    EXPECT_EQ(cause.path, row.path);
  }
  EXPECT_EQ(cause_name(Kind::disk_full), "disk-full");
  EXPECT_EQ(cause_name(Kind::none), "");
}

}  // namespace failure_cause_test
}  // namespace veltrane::installer
