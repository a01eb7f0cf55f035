// The in-place model swap of lanes.toml: the line reader, the line edit over
// a table of files, the re-check with the manifest rules, and the file steps
// (permission bits, no swap file left behind, swaps of one file in turn, in
// threads and in processes, a swapper killed at any moment, a FIFO or a link
// where a file is expected).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "local_runtime/lane_swap.hpp"
#include "veltrane/common/spawn.hpp"
#include "veltrane/core/manifest.hpp"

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

// A lane block with two `runtime` lines (the key twice in one table, or a
// line inside a multi-line string): a swap to a file that needs no media
// runtime leaves the block without any, so the edit made again finds
// nothing more to change.
TEST(LaneEdit, MadeTwiceTheEditChangesNothingTheSecondTime) {
  const struct {
    const char* what;
    std::string text;
    const char* lane;
    std::string model;
    std::string expected;  // the first edit's text
  } rows[] = {
      {"two runtime lines, to a language model: neither stays",
       "[[lane]]\nid = \"img\"\nmodel = \"flux1-dev-q4_0.gguf\"\nruntime = \"sd-server\"\nport = 11600\n"
       "runtime = \"sd-server\"\n[[lane]]\nid = \"x\"\nruntime = \"sd-server\"\n",
       "img", "qwen.gguf",
       "[[lane]]\nid = \"img\"\nmodel = \"qwen.gguf\"\nport = 11600\n[[lane]]\nid = \"x\"\nruntime = \"sd-server\"\n"},
      {"two runtime lines, to a media file: the first rewritten, the second kept",
       "[[lane]]\nid = \"img\"\nmodel = \"q.gguf\"\nruntime = \"whisper-server\"\nruntime = \"x\"\n", "img",
       "flux1-dev-q4_0.gguf",
       "[[lane]]\nid = \"img\"\nmodel = \"flux1-dev-q4_0.gguf\"\nruntime = \"sd-server\"\nruntime = \"x\"\n"},
      {"found by a long fuzzing run",
       std::string("guf\n\n[[lane]]\nmodel = \"m.gg}f\"\nid = \"a\"\nruntime =\"\"[\xec\xec\xec\x83}f\"\nid = \"a\"\n"
                   "runtime =\"\"[\xec\xec\xec\x83\xec\xec\xec\xec\xec\xec\xec\xec\xec=4\xec\xec\xec\xec\xec\xec\xec\xec"
                   "\xec=4[.gguf\xff"),
       "a", "\xd7.gguf",
       std::string("guf\n\n[[lane]]\nmodel = \"\xd7.gguf\"\nid = \"a\"\nid = \"a\"")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto once = edit_lane_model(row.text, row.lane, row.model);
    ASSERT_TRUE(once) << once.error();
    EXPECT_EQ(*once, row.expected);
    auto twice = edit_lane_model(*once, row.lane, row.model);
    ASSERT_TRUE(twice) << twice.error();
    EXPECT_EQ(*twice, *once);
  }
}

// A manifest whose lane has its `runtime` key twice cannot be read; a swap
// of that lane to a language model does not pass it on half-mended, with a
// media runtime still under the new model.
TEST(LaneSwap, ASwapToALanguageModelLeavesNoRuntimeInTheLane) {
  const std::string text =
      "[[lane]]\nid = \"img\"\nmodel = \"flux1-dev-q4_0.gguf\"\nruntime = \"sd-server\"\nruntime = \"sd-server\"\n"
      "port = 11600\nparallel = 1\nctx_per_slot = 4096\n";
  ASSERT_FALSE(core::manifest::parse_lanes(text));
  auto swapped = swap_model_in_lanes_toml(text, "img", "qwen.gguf");
  ASSERT_TRUE(swapped) << swapped.error();
  auto parsed = core::manifest::parse_lanes(*swapped);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->lane.size(), 1u);
  EXPECT_EQ(parsed->lane[0].model, "qwen.gguf");
  EXPECT_FALSE(parsed->lane[0].runtime.has_value()) << *swapped;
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
  // The names in the directory, sorted.
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // What a swap leaves beside the manifest: its lock file, no swap file.
  static std::vector<std::string> after_swap() { return {"lanes.toml", "lanes.toml.swap-lock"}; }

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
    EXPECT_EQ(entries(), after_swap());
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
  // The swap file of this call: its own name beside the manifest.
  const std::string swap_prefix = swap_file_path(manifest_).string() + ".";
  const std::string too_large = ": File too large (os error 27)";
  EXPECT_EQ(partial.error().rfind("write " + swap_prefix, 0), 0u) << partial.error();
  ASSERT_GT(partial.error().size(), too_large.size());
  EXPECT_EQ(partial.error().substr(partial.error().size() - too_large.size()), too_large);
  EXPECT_EQ(read(), kManifest);
  EXPECT_EQ(entries(), after_swap());
}

// Each row plants something at a name beside the manifest before a swap.
TEST_F(ManifestDir, NothingPlantedBesideTheManifestIsFollowedOrWaitedFor) {
  const fs::path lock = dir_ / "lanes.toml.swap-lock";
  const fs::path fixed_swap = dir_ / "lanes.toml.swap-tmp";
  const fs::path elsewhere = dir_ / "elsewhere";
  const struct {
    const char* what;
    fs::path at;
    bool fifo;          // else a link to `elsewhere`
    std::string error;  // empty: the swap lands
  } rows[] = {
      {"a link at the lock file", lock, false,
       "lock " + lock.string() + ": Too many levels of symbolic links (os error 40)"},
      {"a FIFO at the lock file", lock, true, "lock " + lock.string() + ": not a regular file"},
      // Every swap writes a file of its own, created afresh.
      {"a link at the fixed swap file name", fixed_swap, false, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    write(kManifest);
    if (row.fifo) {
      ASSERT_EQ(::mkfifo(row.at.c_str(), 0600), 0);
    } else {
      fs::create_symlink(elsewhere, row.at);
    }
    auto swapped = rewrite_manifest(manifest_, "chat", "x.gguf");
    if (row.error.empty()) {
      ASSERT_TRUE(swapped) << swapped.error();
      EXPECT_NE(read().find("model = \"x.gguf\""), std::string::npos);
    } else {
      ASSERT_FALSE(swapped);
      EXPECT_EQ(swapped.error(), row.error);
      EXPECT_EQ(read(), kManifest);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere)));
    EXPECT_EQ(row.fifo ? fs::is_fifo(fs::symlink_status(row.at)) : fs::is_symlink(fs::symlink_status(row.at)), true);
    for (const auto& name : entries()) EXPECT_EQ(name.rfind("lanes.toml.swap-tmp.", 0), std::string::npos) << name;
    fs::remove(row.at);
  }
}

TEST_F(ManifestDir, TheLockFileIsOnlyForThoseWhoMayWriteTheManifest) {
  const struct {
    ::mode_t manifest;
    ::mode_t lock;
  } rows[] = {{0644, 0600}, {0600, 0600}, {0664, 0660}, {0444, 0600}, {0666, 0666}, {0646, 0606}};
  const fs::path lock = dir_ / "lanes.toml.swap-lock";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.manifest);
    write(kManifest);
    ASSERT_EQ(::chmod(manifest_.c_str(), row.manifest), 0);
    fs::remove(lock);
    ASSERT_TRUE(rewrite_manifest(manifest_, "chat", "x.gguf"));
    struct stat st {};
    ASSERT_EQ(::lstat(lock.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, row.lock);
    fs::remove(manifest_);
  }
}

TEST_F(ManifestDir, AFifoAtTheManifestIsRefusedWithoutWaitingForAWriter) {
  ASSERT_EQ(::mkfifo(manifest_.c_str(), 0644), 0);
  // Someone who opens the FIFO for writing whenever a reader holds it open
  // and closes it at once: a swap that waits on the FIFO reads an empty text
  // then, rather than waiting for ever.
  std::atomic<bool> done{false};
  std::thread writer([&] {
    while (!done) {
      const int fd = ::open(manifest_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  auto swapped = rewrite_manifest(manifest_, "chat", "x.gguf");
  done = true;
  writer.join();
  ASSERT_FALSE(swapped);
  EXPECT_EQ(swapped.error(), "read " + manifest_.string() + ": not a regular file");
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(manifest_)));
  for (const auto& name : entries()) EXPECT_EQ(name.rfind("lanes.toml.swap-tmp", 0), std::string::npos) << name;
}

TEST_F(ManifestDir, AFailedRenameRemovesTheSwapFile) {
  write(kManifest);
  // Between the write and the rename the manifest becomes a directory that
  // holds a file, which no rename replaces.
  const fs::path kept = dir_ / "kept.toml";
  bool swap_was_written = false;
  fs::path written;
  set_before_swap_rename([&](const fs::path& swap) {
    written = swap;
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
  EXPECT_EQ(written.parent_path(), dir_);
  EXPECT_FALSE(fs::exists(written));
  EXPECT_EQ(entries(), (std::vector<std::string>{"kept.toml", "lanes.toml", "lanes.toml.swap-lock"}));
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
  EXPECT_EQ(entries(), after_swap());
}

// Two lanes, a and b, each on the model named by `n`.
std::string two_lanes(int a, int b) {
  return "[[lane]]\nid = \"a\"\nmodel = \"a" + std::to_string(a) +
         ".gguf\"\nport = 11501\nparallel = 1\nctx_per_slot = 4096\n"
         "[[lane]]\nid = \"b\"\nmodel = \"b" + std::to_string(b) +
         ".gguf\"\nport = 11502\nparallel = 1\nctx_per_slot = 4096\n";
}

process::Child start_probe(std::vector<std::string> args) {
  process::SpawnOptions o;
  o.argv = {LANE_SWAP_PROBE};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.stdout_mode = process::Output::Capture;
  o.stderr_mode = process::Output::Inherit;
  auto child = process::spawn(o);
  if (!child) ADD_FAILURE() << child.error();
  return child ? std::move(*child) : process::Child{};
}

// The child's standard output to its end, then how it ended.
std::pair<process::ExitStatus, std::string> finish(process::Child& child) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(child.stdout_fd().get(), buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  auto status = child.wait();
  return {status ? *status : process::ExitStatus{}, out};
}

// Two other programs swap lanes of one manifest at once while a third reads
// it: every text the reader sees is a whole manifest that passed the check,
// and neither swapper loses the other's edits.
TEST_F(ManifestDir, SwappersInTwoProcessesNeverShowAReaderAnEmptyOrUncheckedManifest) {
  write(two_lanes(0, 0));
  constexpr int kRounds = 150;
  const fs::path stop = dir_ / "stop";
  process::Child reader = start_probe({"watch", manifest_.string(), stop.string()});
  process::Child a = start_probe({"swap", manifest_.string(), "a", std::to_string(kRounds)});
  process::Child b = start_probe({"swap", manifest_.string(), "b", std::to_string(kRounds)});
  const auto [a_status, a_out] = finish(a);
  const auto [b_status, b_out] = finish(b);
  std::ofstream(stop) << "stop";
  const auto [reader_status, reader_out] = finish(reader);
  EXPECT_TRUE(a_status.success()) << a_out;
  EXPECT_TRUE(b_status.success()) << b_out;
  EXPECT_TRUE(reader_status.success()) << reader_out;
  EXPECT_EQ(read(), two_lanes(kRounds, kRounds));
  fs::remove(stop);
  EXPECT_EQ(entries(), after_swap());
}

// Two swappers run all the time; again and again one of them, at random, is
// killed (SIGKILL) at a random moment and started afresh. Up to each kill and
// after it the manifest is whole and passes the check, and at the end the
// next swap lands and clears what the killed ones left.
TEST_F(ManifestDir, SwappersKilledAtAnyMomentLeaveAValidManifest) {
  write(two_lanes(0, 0));
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> delay_us(0, 50000);
  auto expect_whole = [&] {
    const std::string text = read();
    if (text.empty()) return ::testing::AssertionFailure() << "empty manifest";
    auto parsed = core::manifest::parse_lanes(text);
    if (!parsed || parsed->lane.size() != 2) return ::testing::AssertionFailure() << text;
    return ::testing::AssertionSuccess();
  };
  const char* const lanes[] = {"a", "b"};
  auto start = [&](int i) { return start_probe({"swap", manifest_.string(), lanes[i], "0"}); };
  process::Child swappers[] = {start(0), start(1)};
  for (int kill = 0; kill < 60; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    // The kill comes at a random moment; until then the manifest is read.
    const auto at = std::chrono::steady_clock::now() + std::chrono::microseconds(delay_us(rng));
    while (std::chrono::steady_clock::now() < at) ASSERT_TRUE(expect_whole());
    const int i = static_cast<int>(rng() % 2);
    swappers[i].kill_and_reap();
    ASSERT_TRUE(expect_whole());
    swappers[i] = start(i);
  }
  for (auto& swapper : swappers) swapper.kill_and_reap();
  auto parsed = core::manifest::parse_lanes(read());
  ASSERT_TRUE(parsed) << read();
  ASSERT_TRUE(rewrite_manifest(manifest_, "a", "last.gguf"));
  EXPECT_NE(read().find("model = \"last.gguf\""), std::string::npos);
  EXPECT_EQ(entries(), after_swap());
}

}  // namespace
}  // namespace veltrane::local_runtime
