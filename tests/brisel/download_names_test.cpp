#include "download_names.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace brisel::downloads {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "brisel-dl-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

TEST(DownloadNames, OnlyOurOriginAndOurBlobs) {
  static const struct {
    const char* uri;
    bool own;
  } rows[] = {
      {"brisel://localhost/report.txt", true},
      {"blob:brisel://localhost/0b7c9e2e-1f8e-4e55-9d0a-4a8b2b3c1d2e", true},
      {"blob:http://127.0.0.1:8088/0b7c9e2e", false},
      {"blob:brisel://localhost.evil/x", false},
      {"blob:null/x", false},
      {"http://127.0.0.1:8088/attachment", false},
      {"data:text/plain,hi", false},
      {"blob:", false},
      {"", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.uri);
    EXPECT_EQ(is_own_download(row.uri, "brisel"), row.own);
  }
}

// With a development address, downloads of exactly its origin (and blobs our
// page made there) are ours; the custom scheme's and other ports' are not.
TEST(DownloadNames, DevelopmentOriginDownloads) {
  auto origin = protocol::dev_origin("http://localhost:1420/");
  ASSERT_TRUE(origin);
  static const struct {
    const char* uri;
    bool own;
  } rows[] = {
      {"http://localhost:1420/report.txt", true},
      {"blob:http://localhost:1420/0b7c9e2e", true},
      {"http://localhost:1421/report.txt", false},
      {"blob:http://localhost:14200/x", false},
      {"http://127.0.0.1:1420/report.txt", false},
      {"http://user@localhost:1420/report.txt", false},
      {"brisel://localhost/report.txt", false},
      {"blob:brisel://localhost/x", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.uri);
    EXPECT_EQ(is_own_download(row.uri, *origin), row.own);
  }
}

TEST(DownloadNames, SafeFileNames) {
  static const struct {
    std::string suggested;
    std::string name;
  } rows[] = {
      {"report.txt", "report.txt"},
      {"../../.bashrc", "bashrc"},
      {"/etc/passwd", "passwd"},
      {"a\\b\\evil.desktop", "evil.desktop"},
      {".profile", "profile"},
      {"...", "download"},
      {"", "download"},
      {"name\nwith\x01" "controls.txt", "namewithcontrols.txt"},
      {"trailing dots...", "trailing dots"},
      {" spaced ", "spaced"},
      {"ünïcode.txt", "ünïcode.txt"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.suggested);
    EXPECT_EQ(safe_file_name(row.suggested), row.name);
  }
  // Control characters are left out wherever they stand: each of C0, DEL and
  // (as UTF-8) C1; their printable neighbours (space, '~', and characters
  // whose UTF-8 bytes lie in 0x80..0x9F without being C1) are kept.
  static const struct {
    std::string suggested;
    std::string name;
  } controls[] = {
      {"a\x7f" "b.txt", "ab.txt"},
      {"\x7f" "report.txt", "report.txt"},
      {"report.txt\x7f", "report.txt"},
      {"a\x1f" "b\x20" "c~d.txt", "ab c~d.txt"},
      {"a\xc2\x80" "b\xc2\x85" "c\xc2\x9b" "d\xc2\x9f" "e.txt", "abcde.txt"},
      {"\xc2\x9b" "2J.txt", "2J.txt"},
      {"a\xc2\xa0" "b.txt", "a\xc2\xa0" "b.txt"},
      {"\xc4\x80" "\xe2\x82\xac" "\xf0\x9f\x98\x80.txt", "\xc4\x80" "\xe2\x82\xac" "\xf0\x9f\x98\x80.txt"},
  };
  for (const auto& row : controls) {
    SCOPED_TRACE(::testing::PrintToString(row.suggested));
    EXPECT_EQ(safe_file_name(row.suggested), row.name);
  }
  for (int c = 0; c < 0x20; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(safe_file_name("a" + std::string(1, static_cast<char>(c)) + "b.txt"), "ab.txt");
  }
  // 200 bytes is kept whole; 201 is cut to 200, the extension kept.
  const std::string at_limit = std::string(196, 'n') + ".pdf";
  EXPECT_EQ(safe_file_name(at_limit), at_limit);
  EXPECT_EQ(safe_file_name(std::string(197, 'n') + ".pdf"), at_limit);

  // Long names are cut, keeping a short extension and whole UTF-8 sequences.
  std::string long_name;
  for (int i = 0; i < 150; ++i) long_name += "é";
  long_name += ".pdf";
  const std::string cut = safe_file_name(long_name);
  EXPECT_LE(cut.size(), 200u);
  EXPECT_EQ(cut.substr(cut.size() - 4), ".pdf");
  EXPECT_EQ(cut.substr(0, cut.size() - 4).size() % 2, 0u);
}

// A name that is taken is never replaced or removed: the next free name is
// made instead, and a link under the name is not followed.
TEST(DownloadNames, FreshFilesNeverReplaceExistingOnes) {
  TempDir dir;
  write(dir.path / "report.txt", "precious");
  auto first = reserve_fresh_file(dir.path, "report.txt");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->filename(), "report (1).txt");
  auto second = reserve_fresh_file(dir.path, "report.txt");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->filename(), "report (2).txt");
  EXPECT_EQ(read(dir.path / "report.txt"), "precious");
  EXPECT_EQ(fs::file_size(*first), 0u);

  // A dangling link under the name: its target is never created.
  fs::create_symlink(dir.path / "target", dir.path / "linked");
  auto linked = reserve_fresh_file(dir.path, "linked");
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->filename(), "linked (1)");
  EXPECT_FALSE(fs::exists(dir.path / "target"));

  auto no_ext = reserve_fresh_file(dir.path, "notes");
  ASSERT_TRUE(no_ext);
  EXPECT_EQ(no_ext->filename(), "notes");

  EXPECT_FALSE(reserve_fresh_file(dir.path / "missing", "x"));
}

}  // namespace
}  // namespace brisel::downloads
