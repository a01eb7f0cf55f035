// The desktop program in a real window (one start shared by the page's
// checks), and its start-up failures.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <veltrane/common/spawn.hpp>

#include "mobile/answer_memory.hpp"
#include "process_groups.hpp"

namespace {

using veltrane::process::RunOutput;
using veltrane::process::SpawnOptions;

bool has(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

// Whether any process of group `pgid` (zombies included) is left, waiting
// at most 10 s for the killed ones to be reaped.
bool group_left(pid_t pgid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const bool found = !veltrane::testing::group_members(pgid).empty();
    if (!found || std::chrono::steady_clock::now() >= deadline) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST(RuntimeWindow, CommandsFromThePageAndExitOnClose) {
  SpawnOptions options;
  options.argv = {WINDOW_RUN, RUNTIME_WINDOW_PROBE, "page"};
  options.group = veltrane::process::Group::Own;
  // Tool servers connected before the window opens (one through npx): the
  // program's exit must end their whole process groups.
  options.env_set.emplace_back("VELTRANE_PROBE_NPX_PREFIX", VELTRANE_SOURCE_DIR);
  auto out = veltrane::process::run(options, std::chrono::seconds(150));
  ASSERT_TRUE(out) << out.error();
  const std::string all = out->out + "\n" + out->err;
  SCOPED_TRACE(all);
  ASSERT_FALSE(out->timed_out);
  // Closing the window ends the process with 0, after the exit event has
  // shut the tool-server connections down.
  EXPECT_EQ(out->status.code, 0);
  EXPECT_TRUE(has(out->out, "[runtime] exiting: shutting down tool-server connections"));
  EXPECT_TRUE(has(all, "PROBE done"));
  static const char* const kChecks[] = {
      "app_version",        "host_snapshot_initial", "lan_endpoint_loopback_only",
      "pairing_state_initial", "missing_key_text",  "wrong_kind_text",
      "set_enabled_false",  "take_pending_twice",    "unknown_names",
      "sync_body_answers",  "async_out_of_range",    "body_failure_is_an_error",
      "window_size",        "framework_namespaces", "plugin_refused_by_table",
      "app_identifier",     "fetch_loopback_refused",
      "host_event",            "hardware_profile",    "download_refused",
      "mobile_bridge",
  };
  for (const char* check : kChecks) {
    SCOPED_TRACE(check);
    EXPECT_TRUE(has(all, std::string("PROBE ") + check + " ok"));
  }
  EXPECT_FALSE(has(all, " FAIL "));

  const std::string marker = "PROBE tool_server_group ";
  std::vector<pid_t> groups;
  for (std::size_t at = out->out.find(marker); at != std::string::npos; at = out->out.find(marker, at + 1)) {
    groups.push_back(static_cast<pid_t>(std::stol(out->out.substr(at + marker.size()))));
  }
  ASSERT_EQ(groups.size(), 2u);
  for (pid_t group : groups) {
    ASSERT_GT(group, 1);
    EXPECT_FALSE(group_left(group)) << "tool server group " << group << " outlived the program";
  }
}

RunOutput run_probe(const char* mode, std::optional<std::string> dmabuf, bool with_display) {
  SpawnOptions options;
  options.argv = {RUNTIME_WINDOW_PROBE, mode};
  if (dmabuf) {
    options.env_set.emplace_back("WEBKIT_DISABLE_DMABUF_RENDERER", *dmabuf);
  } else {
    options.env_unset.push_back("WEBKIT_DISABLE_DMABUF_RENDERER");
  }
  if (!with_display) {
    options.env_unset.push_back("DISPLAY");
    options.env_unset.push_back("WAYLAND_DISPLAY");
  }
  auto out = veltrane::process::run(options, std::chrono::seconds(30));
  EXPECT_TRUE(out) << out.error();
  return out ? *out : RunOutput{};
}

// The application context is built on a thread of its own with an 8 MiB
// stack (its name cut to the system's 15 bytes).
#define CONTEXT_THREAD_LINE "thread \"generated brise\" stack 8388608\n"
// By then the allocator gives big blocks back as they are freed, however
// many were freed before (what big answers for phones held).
#ifdef VELTRANE_SANITIZER_ALLOCATOR
#define BIG_BLOCKS_LINE "big blocks given back: by the sanitizer's allocator\n"
#else
#define BIG_BLOCKS_LINE "big blocks given back: yes\n"
#endif

// A failure to build the application context ends start-up with 101 and the
// fixed line. By then the renderer variable is "1" unless it was already set,
// SIGPIPE is ignored, and big blocks go back to the system as they are freed.
TEST(RuntimeStartup, ContextFailureAndRendererVariable) {
  static const struct {
    std::optional<std::string> before;
    const char* seen;
  } rows[] = {
      {std::nullopt, "WEBKIT_DISABLE_DMABUF_RENDERER=1\nSIGPIPE ignored\n" CONTEXT_THREAD_LINE BIG_BLOCKS_LINE},
      {"0", "WEBKIT_DISABLE_DMABUF_RENDERER=0\nSIGPIPE ignored\n" CONTEXT_THREAD_LINE BIG_BLOCKS_LINE},
      {"", "WEBKIT_DISABLE_DMABUF_RENDERER=\nSIGPIPE ignored\n" CONTEXT_THREAD_LINE BIG_BLOCKS_LINE},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.before.value_or("(unset)"));
    RunOutput out = run_probe("context-fails", row.before, false);
    EXPECT_EQ(out.status.code, 101);
    EXPECT_EQ(out.out, row.seen);
    EXPECT_EQ(out.err, "the generated Brisel `Context` panicked during creation\n");
  }
}

TEST(RuntimeStartup, NoDisplayFailsBuildingTheShell) {
  RunOutput out = run_probe("page", std::nullopt, false);
  EXPECT_EQ(out.status.code, 101);
  EXPECT_EQ(out.err.rfind("error while running Veltrane Runtime: ", 0), 0u) << out.err;
}

}  // namespace
