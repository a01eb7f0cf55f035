// Host probes: the nvidia-smi label, /proc/meminfo figures, the admission
// formula, and the label query run against stand-in tools.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "veltrane/core/admission.hpp"
#include "veltrane/core/hardware.hpp"
#include "veltrane/core/platform.hpp"

namespace fs = std::filesystem;
namespace gb10 = veltrane::core::hardware::gb10;
using veltrane::core::admission::AdmissionInputs;
using veltrane::core::admission::allocatable_mb;
using veltrane::core::hardware::detect_gpu_backend;
using veltrane::core::platform::MemInfo;
using veltrane::core::platform::parse_meminfo;
using std::nullopt;
using std::optional;
using std::string_view;
using namespace std::chrono_literals;

namespace {

// Each row pairs nvidia-smi style text with the expected label. Only the first line beginning with
// "GPU " decides. Its text after the first ": " becomes the label once a trailing " (UUID: ...)"
// part and surrounding white space are cut off, Unicode spaces included. If that line lacks ": "
// or is blank after trimming, the result is empty and later GPU lines are not tried. Earlier lines
// and a CR before LF are ignored.
TEST(ParseSmiLabel, ReadsTheFirstGpuLine) {
  struct Row {
    string_view what;
    string_view text;
    optional<string_view> label;
  };
  static const Row rows[] = {
      {"with uuid", "GPU 0: NVIDIA GB10 (UUID: GPU-5c1f0a2e-1111-2222-3333-444455556666)\n",
       "NVIDIA GB10"},
      {"without uuid", "GPU 0: NVIDIA GB10\n", "NVIDIA GB10"},
      {"no final newline", "GPU 0: NVIDIA GB10", "NVIDIA GB10"},
      {"crlf", "GPU 0: NVIDIA GB10 (UUID: GPU-1)\r\nGPU 1: Other (UUID: GPU-2)\r\n",
       "NVIDIA GB10"},
      {"crlf without uuid", "GPU 0: NVIDIA GB10\r\n", "NVIDIA GB10"},
      {"first gpu line wins", "GPU 0: NVIDIA A100\nGPU 1: NVIDIA GB10\n", "NVIDIA A100"},
      {"after other lines", "No devices were found? no\n\nGPU 0: NVIDIA GB10\n", "NVIDIA GB10"},
      {"first gpu line lacks ': '", "GPU 0 NVIDIA GB10\nGPU 1: NVIDIA GB10\n", nullopt},
      {"colon without space", "GPU 0:NVIDIA GB10\n", nullopt},
      {"lower-case gpu", "gpu 0: NVIDIA GB10\n", nullopt},
      {"no space after GPU", "GPU0: NVIDIA GB10\n", nullopt},
      {"only a uuid part", "GPU 0:  (UUID: GPU-1)\n", nullopt},
      {"only spaces", "GPU 0:    \n", nullopt},
      {"first ': ' splits", "GPU 0: Board: GB10 (UUID: x)\n", "Board: GB10"},
      {"unicode space trimmed", "GPU 0: \u3000NVIDIA GB10\u00a0\n", "NVIDIA GB10"},
      {"empty", "", nullopt},
      {"error text", "NVIDIA-SMI has failed because it couldn't communicate with the driver.\n",
       nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const auto label = gb10::parse_smi_label(row.text);
    // ASSERT_TRUE returns from the whole test, so a row that yields no label where one is expected
    // also skips every row after it.
    if (row.label) {
      ASSERT_TRUE(label.has_value());
      EXPECT_EQ(*label, *row.label);
    } else {
      EXPECT_EQ(label, nullopt);
    }
  }
}

// Values are read in kB and reported divided by 1024, rounded down: 131072000 kB gives 128000,
// 2047 gives 1 and 1023 gives 0. Only "MemTotal:" and "MemAvailable:" count, case included, as a
// line's first word after optional white space. A repeated key overwrites the earlier value. A
// missing, negative, non-numeric or past-u64 value resets it to empty; a leading plus is allowed,
// a lone sign is not. Once both keys hold values, later lines are ignored.
TEST(ParseMeminfo, ReadsTotalAndAvailableInMib) {
  struct Row {
    string_view what;
    string_view text;
    optional<std::uint64_t> total;
    optional<std::uint64_t> available;
  };
  static const Row rows[] = {
      {"kernel layout",
       "MemTotal:       131072000 kB\nMemFree:         1000 kB\nMemAvailable:       1023 kB\n",
       128000, 0},
      {"crlf", "MemTotal: 2048 kB\r\nMemAvailable: 1024 kB\r\n", 2, 1},
      {"tabs", "MemTotal:\t4096\tkB\n\tMemAvailable:\t3072 kB", 4, 3},
      {"rounded down", "MemTotal: 2047 kB\nMemAvailable: 1025 kB\n", 1, 1},
      {"missing value", "MemTotal:\nMemAvailable: 1024 kB\n", nullopt, 1},
      {"missing value resets", "MemTotal: 2048 kB\nMemTotal:\nMemAvailable: 1024 kB\n", nullopt,
       1},
      {"invalid value resets", "MemTotal: 2048 kB\nMemTotal: 12x kB\nMemAvailable: 1024 kB\n",
       nullopt, 1},
      {"later line sets again", "MemTotal: x kB\nMemTotal: 4096 kB\n", 4, nullopt},
      {"plus sign", "MemTotal: +2048 kB\nMemAvailable: +0 kB\n", 2, 0},
      {"lone plus", "MemTotal: + kB\n", nullopt, nullopt},
      {"minus", "MemTotal: -2048 kB\n", nullopt, nullopt},
      {"lone minus", "MemTotal: - kB\n", nullopt, nullopt},
      {"max u64", "MemTotal: 18446744073709551615 kB\n", 18446744073709551615ULL >> 10, nullopt},
      {"past u64", "MemTotal: 18446744073709551616 kB\n", nullopt, nullopt},
      {"far past u64", "MemTotal: 99999999999999999999999 kB\n", nullopt, nullopt},
      {"not first word", "X MemTotal: 2048 kB\n", nullopt, nullopt},
      {"case matters", "memtotal: 2048 kB\n", nullopt, nullopt},
      {"no colon", "MemTotal 2048 kB\n", nullopt, nullopt},
      {"stops once both known",
       "MemTotal: 2048 kB\nMemAvailable: 1024 kB\nMemTotal: bogus\nMemAvailable:\n", 2, 1},
      {"empty", "", nullopt, nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const MemInfo info = parse_meminfo(row.text);
    EXPECT_EQ(info.total_mb, row.total);
    EXPECT_EQ(info.available_mb, row.available);
  }
}

// Against the real kernel file it can only check bounds: a total above zero, and an available
// figure from a separate call that is not above it.
TEST(ReadMeminfo, ReadsTheKernelFile) {
  if (::access("/proc/meminfo", R_OK) != 0) GTEST_SKIP() << "no readable /proc/meminfo";
  const MemInfo info = veltrane::core::platform::read_meminfo();
  ASSERT_TRUE(info.total_mb.has_value());
  EXPECT_GT(*info.total_mb, 0U);
  const auto available = veltrane::core::platform::mem_available_mb();
  ASSERT_TRUE(available.has_value());
  EXPECT_LE(*available, *info.total_mb);
}

// Rows give total, measured RSS, reserve and headroom in MB. RSS counts as at least 2048, and each
// subtraction stops at zero. 20000 − 10240 − 6144 = 3616, minus 2048 gives 1568; a measured 3000
// gives 616. 131072 with nothing reserved leaves 129024, and two UINT64_MAX inputs give 0 rather
// than wrapping.
TEST(AllocatableMb, SubtractsReserveRssAndHeadroomSaturating) {
  struct Row {
    string_view what;
    AdmissionInputs in;
    std::uint64_t expected;
  };
  static const Row rows[] = {
      {"rss counts as 2048", {20000, 0, 10240, 6144}, 1568},
      {"exactly used up", {18432, 0, 10240, 6144}, 0},
      {"never negative", {16000, 0, 10240, 6144}, 0},
      {"measured rss above the floor", {20000, 3000, 10240, 6144}, 616},
      {"measured rss below the floor", {20000, 1000, 10240, 6144}, 1568},
      {"reserve above total", {1000, 0, 5000, 0}, 0},
      {"rss above what is left", {10000, 9000, 2000, 0}, 0},
      {"headroom above what is left", {10000, 0, 0, 9000}, 0},
      {"nothing reserved", {131072, 0, 0, 0}, 129024},
      {"zero total", {0, 0, 0, 0}, 0},
      {"huge values do not wrap", {UINT64_MAX, UINT64_MAX, 0, 0}, 0},
      {"huge total", {UINT64_MAX, 0, 0, 0}, UINT64_MAX - 2048},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(allocatable_mb(row.in), row.expected);
  }
}

// A present label becomes the GPU label with backend "cuda" and source "nvidia-unified". An absent
// one gives "cpu", "cpu" and "none". A missing memory total becomes 0 either way.
TEST(MakeUnifiedProfile, LabelDecidesBackendAndSource) {
  EXPECT_EQ(gb10::make_unified_profile(std::string("NVIDIA GB10"), 128000),
            (gb10::UnifiedProfile{"NVIDIA GB10", "cuda", "nvidia-unified", 128000}));
  EXPECT_EQ(gb10::make_unified_profile(nullopt, 64000),
            (gb10::UnifiedProfile{"cpu", "cpu", "none", 64000}));
  EXPECT_EQ(gb10::make_unified_profile(std::string("NVIDIA GB10"), nullopt),
            (gb10::UnifiedProfile{"NVIDIA GB10", "cuda", "nvidia-unified", 0}));
  EXPECT_EQ(gb10::make_unified_profile(nullopt, nullopt),
            (gb10::UnifiedProfile{"cpu", "cpu", "none", 0}));
}

// ---------------------------------------------------------------------------
// Stand-in tools

// A fresh directory under the test wrapper's private directory (or under the
// system temporary directory), removed afterwards.
class ScratchDir {
 public:
  // VELTRANE_TEST_TMP is used only when set and non-empty. mkdtemp rewrites the XXXXXX suffix
  // inside the buffer it is given, so tmpl then holds the created path. If mkdtemp fails, path_
  // stays empty, and every test asserts on that before use.
  ScratchDir() {
    const char* base = std::getenv("VELTRANE_TEST_TMP");
    std::string tmpl = (base != nullptr && *base != '\0' ? std::string(base)
                                                         : fs::temp_directory_path().string()) +
                       "/probes.XXXXXX";
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor. An empty
  // path_ means nothing was created.
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const fs::path& path() const { return path_; }

  // Writes an executable shell script named `name` and returns its path.
  fs::path script(const std::string& name, std::string_view body) const {
    // The inner block closes the stream, so the shebang and body are on disk before the mode
    // changes and before a test runs the script.
    const fs::path p = path_ / name;
    {
      std::ofstream out(p, std::ios::trunc);
      out << "#!/bin/sh\n" << body << "\n";
    }
    ::chmod(p.c_str(), 0755);
    return p;
  }

 private:
  fs::path path_;
};

// Sets PATH for one test and puts the old value back.
class PathGuard {
 public:
  // An unset PATH is kept as an empty optional, distinct from an empty string, so the destructor
  // can unset it again instead of leaving it as "".
  explicit PathGuard(const std::string& value) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~PathGuard() {
    if (old_) {
      ::setenv("PATH", old_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }
  PathGuard(const PathGuard&) = delete;
  PathGuard& operator=(const PathGuard&) = delete;

  const std::optional<std::string>& old() const { return old_; }

 private:
  std::optional<std::string> old_;
};

// Only these two fixed paths are checked. The tests that steer the lookup through PATH skip when
// either exists.
bool system_tool_present() {
  struct stat st {};
  return ::stat("/usr/bin/nvidia-smi", &st) == 0 || ::stat("/usr/local/bin/nvidia-smi", &st) == 0;
}

// The script exits with status 2 unless its first argument is "-L", so it prints a label only when
// run with that flag.
constexpr string_view kGb10Script =
    "[ \"$1\" = \"-L\" ] || exit 2\n"
    "echo 'GPU 0: NVIDIA GB10 (UUID: GPU-5c1f0a2e-1111-2222-3333-444455556666)'";

// Each row runs a script by path with a 5 s limit. Standard error is ignored, CR LF endings are
// accepted, and the byte 0xFF comes back as U+FFFD. A non-zero exit or a kill signal gives no
// label, even after a valid GPU line was printed.
TEST(QuerySmiLabel, RunsTheToolAndParsesItsOutput) {
  ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  struct Row {
    string_view what;
    string_view body;
    optional<string_view> label;
  };
  static const Row rows[] = {
      {"gb10 line", kGb10Script, "NVIDIA GB10"},
      {"crlf and noise on stderr",
       "echo 'warning' >&2\nprintf 'GPU 0: NVIDIA GB10 (UUID: GPU-1)\\r\\n'", "NVIDIA GB10"},
      {"invalid utf-8 is repaired", "printf 'GPU 0: NVIDIA \\377GB10\\n'",
       "NVIDIA \xEF\xBF\xBDGB10"},
      {"exit 1 despite a label", "echo 'GPU 0: NVIDIA GB10'\nexit 1", nullopt},
      {"killed by a signal", "echo 'GPU 0: NVIDIA GB10'\nkill -9 $$", nullopt},
      {"no gpu line", "echo 'No devices were found'", nullopt},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path tool = dir.script("tool" + std::to_string(n++), row.body);
    const auto label = gb10::query_smi_label(tool, 5s);
    if (row.label) {
      ASSERT_TRUE(label.has_value());
      EXPECT_EQ(*label, *row.label);
    } else {
      EXPECT_EQ(label, nullopt);
    }
  }
}

// The second file is written through a temporary stream, closed at the end of the statement and
// never made executable. The tool therefore exists but cannot be started.
TEST(QuerySmiLabel, MissingOrUnstartableToolGivesNoLabel) {
  ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  EXPECT_EQ(gb10::query_smi_label(dir.path() / "absent", 5s), nullopt);
  const fs::path not_exec = dir.path() / "not-exec";
  std::ofstream(not_exec) << "#!/bin/sh\necho 'GPU 0: NVIDIA GB10'\n";
  EXPECT_EQ(gb10::query_smi_label(not_exec, 5s), nullopt);
}

// With a 300 ms limit against a 30 s sleep, finishing within 10 s shows the tool was stopped
// rather than left to end. The label it already printed is still discarded.
TEST(QuerySmiLabel, HungToolIsKilledAtTheTimeout) {
  ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  struct Row {
    string_view what;
    string_view body;
  };
  // The second row leaves a grandchild holding standard output open; only
  // killing the whole group ends the read.
  static const Row rows[] = {
      {"sleeps", "echo 'GPU 0: NVIDIA GB10'\nsleep 30"},
      {"background child keeps the pipe", "sleep 30 &\necho 'GPU 0: NVIDIA GB10'\nwait"},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path tool = dir.script("hang" + std::to_string(n++), row.body);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(gb10::query_smi_label(tool, 300ms), nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  }
}

TEST(SmiLabelUncached, FindsTheToolOnPath) {
  if (system_tool_present()) GTEST_SKIP() << "a system nvidia-smi takes precedence over PATH";
  ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  dir.script("nvidia-smi", kGb10Script);
  PathGuard path(dir.path().string() + ":" + std::getenv("PATH"));

  EXPECT_EQ(gb10::which_nvidia_smi(), dir.path() / "nvidia-smi");
  EXPECT_EQ(detect_gpu_backend(), "cuda");
  EXPECT_EQ(gb10::smi_label_uncached(5s), std::optional<std::string>("NVIDIA GB10"));
}

TEST(SmiLabelUncached, FailingOrHangingToolOnPathGivesNoLabel) {
  if (system_tool_present()) GTEST_SKIP() << "a system nvidia-smi takes precedence over PATH";
  struct Row {
    string_view what;
    string_view body;
  };
  static const Row rows[] = {
      {"exits 1", "echo 'GPU 0: NVIDIA GB10'\nexit 1"},
      {"hangs", "sleep 30"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Directory and guard live inside the loop, so each row gets a fresh tool. The guard, declared
    // last, is destroyed first, restoring PATH before the directory is removed.
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    dir.script("nvidia-smi", row.body);
    PathGuard path(dir.path().string() + ":" + std::getenv("PATH"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(gb10::smi_label_uncached(300ms), nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // The tool exists, so the backend guess still says "cuda".
    EXPECT_EQ(detect_gpu_backend(), "cuda");
  }
}

// Only the second directory holds an nvidia-smi, so finding it shows the search moves past entries
// without one, in PATH order.
TEST(WhichNvidiaSmi, SearchesPathInOrderAndSkipsEmptyEntries) {
  if (system_tool_present()) GTEST_SKIP() << "a system nvidia-smi takes precedence over PATH";
  ScratchDir first;
  ScratchDir second;
  ASSERT_FALSE(first.path().empty());
  ASSERT_FALSE(second.path().empty());
  // Metadata is enough: a plain, non-executable file counts.
  std::ofstream(second.path() / "nvidia-smi") << "";
  {
    PathGuard path(first.path().string() + ":" + second.path().string());
    EXPECT_EQ(gb10::which_nvidia_smi(), second.path() / "nvidia-smi");
  }
  {
    // An empty entry would mean the current directory; it is never searched.
    const fs::path cwd = fs::current_path();
    // Inside the directory holding the file, an empty PATH entry is the only way the lookup could
    // reach it.
    fs::current_path(second.path());
    PathGuard path(":" + first.path().string() + ":");
    EXPECT_EQ(gb10::which_nvidia_smi(), nullopt);
    // The expectation above does not return, so the working directory is restored even when it
    // fails.
    fs::current_path(cwd);
  }
}

// The only test that fills the process-wide label cell, so it sees the PATH
// it sets (each test also runs in a process of its own under CTest).
TEST(UnifiedProfile, NoToolAnywhereGivesTheCpuProfile) {
  if (system_tool_present()) GTEST_SKIP() << "this machine has nvidia-smi";
  ScratchDir empty;
  ASSERT_FALSE(empty.path().empty());
  // PATH holds only the empty scratch directory, so nothing named nvidia-smi can be found through
  // it.
  PathGuard path(empty.path().string());

  EXPECT_EQ(gb10::which_nvidia_smi(), nullopt);
  EXPECT_EQ(detect_gpu_backend(), "cpu");
  EXPECT_EQ(gb10::smi_label(), nullopt);

  // With no label, the profile is "cpu", "cpu", "none" plus the memory total, or 0 when
  // /proc/meminfo gives none.
  const gb10::UnifiedProfile profile = gb10::unified_profile();
  EXPECT_EQ(profile.gpu_label, "cpu");
  EXPECT_EQ(profile.gpu_backend, "cpu");
  EXPECT_EQ(profile.source, "none");
  EXPECT_EQ(profile.total_mb,
            veltrane::core::platform::read_meminfo().total_mb.value_or(0));

  // Stored for the process: a tool appearing later is not seen.
  ScratchDir later;
  ASSERT_FALSE(later.path().empty());
  later.script("nvidia-smi", kGb10Script);
  PathGuard path2(later.path().string());
  EXPECT_EQ(gb10::smi_label(), nullopt);
  EXPECT_EQ(detect_gpu_backend(), "cuda");  // this one looks afresh
}

}  // namespace
