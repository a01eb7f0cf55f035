// The in-place model swap of lanes.toml: the line reader, the line edit over
// a table of files, the re-check with the manifest rules, and the file steps
// (permission bits, no swap file left behind, swaps of one file in turn).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "local_runtime/lane_swap.hpp"

namespace veltrane::local_runtime {
namespace {

namespace fs = std::filesystem;

TEST(TomlStrValue, ReadsOnlyTheSimpleQuotedForm) {
  const struct {
    const char* line;
    const char* key;
    std::optional<std::string> value;
  } rows[] = {
      {R"(model = "a.gguf")", "model", "a.gguf"},
      {R"(  model="a.gguf" # note)", "model", "a.gguf"},
      {"\tmodel\t=\t\"a.gguf\"", "model", "a.gguf"},
      {"\u00a0model\u2003= \"a.gguf\"", "model", "a.gguf"},  // Unicode white space
      {R"(model = "")", "model", ""},
      {R"(model = "a\"b")", "model", "a\\"},  // no escapes: the value ends at the next quote
      {R"(model = 'a.gguf')", "model", std::nullopt},
      {R"("model" = "a.gguf")", "model", std::nullopt},
      {R"(lane.model = "a.gguf")", "model", std::nullopt},
      {R"(models = "a.gguf")", "model", std::nullopt},
      {R"(model = "a.gguf)", "model", std::nullopt},
      {R"(model "a.gguf")", "model", std::nullopt},
      {R"(# model = "a.gguf")", "model", std::nullopt},
      {R"(id = "chat")", "id", "chat"},
      {R"(runtime = "sd-server")", "runtime", "sd-server"},
      {"", "id", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(toml_str_value(row.line, row.key), row.value);
  }
}

struct EditRow {
  const char* what;
  std::string text;
  const char* lane;
  const char* model;
  std::string expected;  // the edited text, or the error
  bool ok = true;
};

TEST(LaneEdit, ChangesOnlyTheLanesModelAndRuntimeLines) {
  const std::vector<EditRow> rows = {
      {"comments, blanks and other lanes survive",
       "# lanes of this machine\n\n[defaults]\nbackend = \"llamacpp\"\n\n[[lane]]\nid = \"chat\"\nmodel = "
       "\"old.gguf\"  # the daily driver\nport = 11501\nparallel = 1\nctx_per_slot = 4096\n\n[[lane]]\nid = \"coder\"\nmodel = \"other.gguf\"\n",
       "chat", "new.gguf",
       "# lanes of this machine\n\n[defaults]\nbackend = \"llamacpp\"\n\n[[lane]]\nid = \"chat\"\nmodel = "
       "\"new.gguf\"\nport = 11501\nparallel = 1\nctx_per_slot = 4096\n\n[[lane]]\nid = \"coder\"\nmodel = \"other.gguf\"\n"},
      {"indent kept, spacing and comment dropped", "[[lane]]\nid = \"a\"\n  model=\"x.gguf\" # old\n", "a",
       "y.gguf", "[[lane]]\nid = \"a\"\n  model = \"y.gguf\"\n"},
      {"CR LF comes back as LF", "[[lane]]\r\nid = \"a\"\r\nmodel = \"x.gguf\"\r\n", "a", "y.gguf",
       "[[lane]]\nid = \"a\"\nmodel = \"y.gguf\"\n"},
      {"no final line break stays without", "[[lane]]\nid = \"a\"\nmodel = \"x.gguf\"", "a", "y.gguf",
       "[[lane]]\nid = \"a\"\nmodel = \"y.gguf\""},
      {"id after model", "[[lane]]\nmodel = \"x.gguf\"\nid = \"a\"\n", "a", "y.gguf",
       "[[lane]]\nmodel = \"y.gguf\"\nid = \"a\"\n"},
      {"inline tables and other keys untouched",
       "[[lane]]\nid = \"a\"\nenv = { model = \"z\", id = \"q\" }\nmodel = \"x.gguf\"\n", "a", "y.gguf",
       "[[lane]]\nid = \"a\"\nenv = { model = \"z\", id = \"q\" }\nmodel = \"y.gguf\"\n"},
      {"second lane, first untouched byte for byte",
       "[[lane]]\n id='b'  \nid = \"b\"\nmodel   =   \"keep.gguf\"   # keep\n[[lane]]\nid = \"a\"\nmodel = "
       "\"x.gguf\"\n",
       "a", "y.gguf",
       "[[lane]]\n id='b'  \nid = \"b\"\nmodel   =   \"keep.gguf\"   # keep\n[[lane]]\nid = \"a\"\nmodel = "
       "\"y.gguf\"\n"},
      {"two blocks with one id: the first edited",
       "[[lane]]\nid = \"a\"\nmodel = \"1.gguf\"\n[[lane]]\nid = \"a\"\nmodel = \"2.gguf\"\n", "a", "y.gguf",
       "[[lane]]\nid = \"a\"\nmodel = \"y.gguf\"\n[[lane]]\nid = \"a\"\nmodel = \"2.gguf\"\n"},
      {"single-quoted model: not found, the later block not looked at",
       "[[lane]]\nid = \"a\"\nmodel = 'x.gguf'\n[[lane]]\nid = \"a\"\nmodel = \"2.gguf\"\n", "a", "y.gguf",
       "lane a not found in lanes.toml", false},
      {"a header with a comment opens nothing",
       "[[lane]]\nid = \"b\"\nmodel = \"b.gguf\"\n[[lane]] # next\nid = \"a\"\nmodel = \"x.gguf\"\n", "a", "y.gguf",
       "lane a not found in lanes.toml", false},
      {"a header-like line ends the block", "[[lane]]\nid = \"a\"\n[lane.env]\nmodel = \"x.gguf\"\n", "a", "y.gguf",
       "lane a not found in lanes.toml", false},
      {"[[lane]] on the last line", "[[lane]]", "a", "y.gguf", "lane a not found in lanes.toml", false},
      {"empty text", "", "a", "y.gguf", "lane a not found in lanes.toml", false},
      {"ids compare byte for byte", "[[lane]]\nid = \"A\"\nmodel = \"x.gguf\"\n", "a", "y.gguf",
       "lane a not found in lanes.toml", false},
      {"to a media file: runtime inserted under model with its indent",
       "[[lane]]\nid = \"img\"\n    model = \"qwen.gguf\"\nport = 11600\nparallel = 1\nctx_per_slot = 4096\n", "img", "flux1-dev-q4_0.gguf",
       "[[lane]]\nid = \"img\"\n    model = \"flux1-dev-q4_0.gguf\"\n    runtime = \"sd-server\"\nport = 11600\nparallel = 1\nctx_per_slot = 4096\n"},
      {"back to a language model: runtime line removed",
       "[[lane]]\nruntime = \"sd-server\"\nid = \"img\"\nmodel = \"flux1-dev-q4_0.gguf\"\nport = 11600\nparallel = 1\nctx_per_slot = 4096\n", "img",
       "qwen.gguf", "[[lane]]\nid = \"img\"\nmodel = \"qwen.gguf\"\nport = 11600\nparallel = 1\nctx_per_slot = 4096\n"},
      {"media to media: runtime rewritten in place",
       "[[lane]]\nid = \"img\"\n  runtime=\"whisper-server\" # asr\nmodel = \"ggml-base.bin\"\n", "img",
       "flux1-dev-q4_0.gguf", "[[lane]]\nid = \"img\"\n  runtime = \"sd-server\"\nmodel = \"flux1-dev-q4_0.gguf\"\n"},
      {"single-quoted runtime is no runtime line: a second one is added",
       "[[lane]]\nid = \"img\"\nruntime = 'sd-server'\nmodel = \"qwen.gguf\"\n", "img", "flux1-dev-q4_0.gguf",
       "[[lane]]\nid = \"img\"\nruntime = 'sd-server'\nmodel = \"flux1-dev-q4_0.gguf\"\nruntime = \"sd-server\"\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto edited = edit_lane_model(row.text, row.lane, row.model);
    ASSERT_EQ(edited.has_value(), row.ok) << (edited ? *edited : edited.error());
    EXPECT_EQ(row.ok ? *edited : edited.error(), row.expected);
  }
}

constexpr const char* kManifest =
    "# lanes of this machine\n"
    "[defaults]\n"
    "backend = \"llamacpp\"\n"
    "\n"
    "[[lane]]\n"
    "id = \"chat\"\n"
    "model = \"qwen2.5-7b-instruct-q4_k_m.gguf\"  # daily\n"
    "port = 11501\nparallel = 1\nctx_per_slot = 4096\n"
    "\n"
    "[[lane]]\n"
    "id = \"img\"\n"
    "model = \"flux1-dev-q4_0.gguf\"\n"
    "runtime = \"sd-server\"\n"
    "port = 11502\nparallel = 1\nctx_per_slot = 4096\n";

TEST(LaneSwap, TheEditedTextMustReadWithTheManifestRules) {
  auto swapped = swap_model_in_lanes_toml(kManifest, "chat", "other.gguf");
  ASSERT_TRUE(swapped) << swapped.error();
  EXPECT_NE(swapped->find("model = \"other.gguf\"\nport = 11501"), std::string::npos);

  // Two runtime lines: the duplicate key fails the read.
  auto duplicate = swap_model_in_lanes_toml("[[lane]]\nid = \"img\"\nruntime = 'sd-server'\nmodel = \"q.gguf\"\n"
                                            "port = 11600\nparallel = 1\nctx_per_slot = 4096\n",
                                            "img", "flux1-dev-q4_0.gguf");
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().rfind("edited lanes.toml failed validation: manifest parse: ", 0), 0u)
      << duplicate.error();

  // A fault in another lane fails every swap.
  const std::string broken = std::string(kManifest) + "\n[[lane]]\nid = \"Bad Id\"\nmodel = \"b.gguf\"\nport = 11503\nparallel = 1\nctx_per_slot = 4096\n";
  auto other = swap_model_in_lanes_toml(broken, "chat", "other.gguf");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().rfind("edited lanes.toml failed validation: manifest invalid: ", 0), 0u) << other.error();

  auto missing = swap_model_in_lanes_toml(kManifest, "nope", "other.gguf");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "lane nope not found in lanes.toml");
}

// A fresh directory holding lanes.toml with `text`.
class ManifestDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/veltrane-swap-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    manifest_ = dir_ / "lanes.toml";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void write(const std::string& text) { std::ofstream(manifest_, std::ios::binary) << text; }
  std::string read() const {
    std::ifstream in(manifest_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    return out;
  }

  fs::path dir_;
  fs::path manifest_;
};

TEST_F(ManifestDir, PathsFollowTheStateDirectory) {
  ::setenv("VELTRANE_STATE_DIR", dir_.c_str(), 1);
  EXPECT_EQ(lanes_manifest_path(), manifest_);
  EXPECT_EQ(swap_file_path(manifest_), dir_ / "lanes.toml.swap-tmp");
  ::setenv("VELTRANE_STATE_DIR", "", 1);
  EXPECT_EQ(lanes_manifest_path(), fs::path("lanes.toml"));
  ::unsetenv("VELTRANE_STATE_DIR");
  EXPECT_EQ(lanes_manifest_path(), fs::path("/var/lib/veltrane/lanes.toml"));
}

TEST_F(ManifestDir, TheSwapFileTakesTheManifestsPermissionBitsAndIsRenamedOverIt) {
  write(kManifest);
  for (const ::mode_t mode : {0640, 0604, 0600}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(manifest_.c_str(), mode), 0);
    ASSERT_TRUE(rewrite_manifest(manifest_, "chat", "m" + std::to_string(mode) + ".gguf"));
    struct stat st {};
    ASSERT_EQ(::stat(manifest_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(entries(), std::vector<std::string>{"lanes.toml"});
  }
  EXPECT_NE(read().find("model = \"m384.gguf\"\n"), std::string::npos);  // 0600
}

TEST_F(ManifestDir, FailuresLeaveTheManifestAsItWasAndNoSwapFile) {
  // Unreadable: missing, not UTF-8.
  auto missing = rewrite_manifest(manifest_, "chat", "x.gguf");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "read " + manifest_.string() + ": No such file or directory (os error 2)");
  write(std::string(kManifest) + "# \xff\n");
  auto not_utf8 = rewrite_manifest(manifest_, "chat", "x.gguf");
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error(), "read " + manifest_.string() + ": stream did not contain valid UTF-8");

  // The edit refused.
  write(kManifest);
  auto unknown = rewrite_manifest(manifest_, "nope", "x.gguf");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "lane nope not found in lanes.toml");
  EXPECT_EQ(read(), kManifest);

  // A link planted where the swap file goes is not followed.
  const fs::path elsewhere = dir_ / "elsewhere";
  fs::create_symlink(elsewhere, swap_file_path(manifest_));
  auto linked = rewrite_manifest(manifest_, "chat", "x.gguf");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().rfind("write " + swap_file_path(manifest_).string() + ": ", 0), 0u) << linked.error();
  EXPECT_FALSE(fs::exists(elsewhere));
  EXPECT_EQ(read(), kManifest);
  fs::remove(swap_file_path(manifest_));

  // A write that fails half-way: the file size limit of this process.
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto partial = rewrite_manifest(manifest_, "chat", "x.gguf");
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error(), "write " + swap_file_path(manifest_).string() + ": File too large (os error 27)");
  EXPECT_EQ(read(), kManifest);
  EXPECT_EQ(entries(), std::vector<std::string>{"lanes.toml"});
}

TEST_F(ManifestDir, AFailedRenameRemovesTheSwapFile) {
  write(kManifest);
  // Between the write and the rename the manifest becomes a directory that
  // holds a file, which no rename replaces.
  const fs::path kept = dir_ / "kept.toml";
  bool swap_was_written = false;
  set_before_swap_rename([&](const fs::path& swap) {
    swap_was_written = fs::is_regular_file(swap);
    fs::rename(manifest_, kept);
    fs::create_directory(manifest_);
    std::ofstream(manifest_ / "inside") << "x";
  });
  auto renamed = rewrite_manifest(manifest_, "chat", "x.gguf");
  set_before_swap_rename({});
  ASSERT_FALSE(renamed);
  EXPECT_TRUE(swap_was_written);
  EXPECT_EQ(renamed.error().rfind("rename onto " + manifest_.string() + ": ", 0), 0u) << renamed.error();
  EXPECT_FALSE(fs::exists(swap_file_path(manifest_)));
  EXPECT_TRUE(fs::is_directory(manifest_));
}

TEST_F(ManifestDir, TwoSwapsOfOneFileBothLand) {
  std::string text = "[[lane]]\nid = \"a\"\nmodel = \"a0.gguf\"\nport = 11501\nparallel = 1\nctx_per_slot = 4096\n"
                     "[[lane]]\nid = \"b\"\nmodel = \"b0.gguf\"\nport = 11502\nparallel = 1\nctx_per_slot = 4096\n";
  write(text);
  constexpr int kRounds = 40;
  std::vector<std::string> errors;
  std::mutex errors_mutex;
  auto swapper = [&](const char* lane) {
    for (int i = 1; i <= kRounds; ++i) {
      auto done = rewrite_manifest(manifest_, lane, std::string(lane) + std::to_string(i) + ".gguf");
      if (!done) {
        std::lock_guard lock(errors_mutex);
        errors.push_back(done.error());
      }
    }
  };
  std::thread a(swapper, "a");
  std::thread b(swapper, "b");
  a.join();
  b.join();
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(read(), "[[lane]]\nid = \"a\"\nmodel = \"a40.gguf\"\nport = 11501\nparallel = 1\nctx_per_slot = 4096\n"
                    "[[lane]]\nid = \"b\"\nmodel = \"b40.gguf\"\nport = 11502\nparallel = 1\nctx_per_slot = 4096\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"lanes.toml"});
}

}  // namespace
}  // namespace veltrane::local_runtime
