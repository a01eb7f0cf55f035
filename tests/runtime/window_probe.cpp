// The desktop program's own start-up and command table, with a test page in
// place of the shipped one. `context-fails` makes building the application
// context fail, after printing the renderer variable the process runs with.
// With VELTRANE_PROBE_NPX_PREFIX set (the source tree, which holds
// node_modules), the page mode first connects two tool servers and prints
// their process groups, which the program's exit must end.
// `desk` runs the shipped page as packed, its console on standard output,
// and prints "PROBE pairing_code <code>" and "PROBE lan_endpoint <endpoint>"
// once the set-up hook has started the phone bridge (the phone page's
// end-to-end test pairs with them).
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <stdexcept>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app_context.hpp"
#include "mobile/answer_memory.hpp"
#include "runtime_state.hpp"
#include "shell.hpp"
#include "veltrane/mcp/client.hpp"

namespace probe_assets {
extern const char* const kIndex;
extern const char* const kScript;
}  // namespace probe_assets

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "page";
  veltrane::runtime::ContextFactory factory;
  if (mode == "context-fails") {
    factory = []() -> brisel::Context {
      const char* value = std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
      struct sigaction pipe_action {};
      sigaction(SIGPIPE, nullptr, &pipe_action);
      std::printf("WEBKIT_DISABLE_DMABUF_RENDERER=%s\nSIGPIPE %s\n", value ? value : "(unset)",
                  pipe_action.sa_handler == SIG_IGN ? "ignored" : "not ignored");
      // The thread the context is built on: its name and stack size.
      pthread_attr_t attr;
      std::size_t stack = 0;
      if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
      }
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      std::printf("thread \"%s\" stack %zu\n", name, stack);
      // Whether the start-up set the allocator to give big blocks back: the
      // third of three 8 MiB blocks, each freed on a thread of its own, is a
      // mapping of its own, gone once freed.
#ifdef VELTRANE_SANITIZER_ALLOCATOR
      std::printf("big blocks given back: by the sanitizer's allocator\n");
#else
      std::size_t during = 0, after = 0;
      const std::size_t base = ::mallinfo2().hblkhd;
      for (int i = 0; i < 3; ++i) {
        std::thread([&] {
          constexpr std::size_t kBlock = 8 * 1024 * 1024;
          auto* block = static_cast<char*>(std::malloc(kBlock));
          if (block) std::memset(block, 1, kBlock);
          asm volatile("" : : "r"(block) : "memory");  // the block is made, not optimised away
          during = ::mallinfo2().hblkhd - base;
          std::free(block);
          after = ::mallinfo2().hblkhd - base;
        }).join();
      }
      std::printf("big blocks given back: %s\n", during >= 8u * 1024 * 1024 && after == 0 ? "yes" : "no");
#endif
      std::fflush(stdout);
      throw std::runtime_error("a constant of the build does not parse");
    };
  } else if (mode == "desk") {
    factory = [] {
      brisel::Context context = veltrane::runtime::build_context();
      context.console_to_stdout = true;
      return context;
    };
  } else {
    factory = [] {
      brisel::Context context = veltrane::runtime::build_context();
      auto text = [](const char* t) {
        return std::span(reinterpret_cast<const unsigned char*>(t), std::strlen(t));
      };
      context.assets.add("index.html", {"text/html; charset=utf-8", text(probe_assets::kIndex)});
      context.assets.add("probe.js", {"text/javascript; charset=utf-8", text(probe_assets::kScript)});
      context.console_to_stdout = true;
      return context;
    };
  }
  if (const char* prefix = std::getenv("VELTRANE_PROBE_NPX_PREFIX"); prefix && mode == "page") {
    // Two tool servers: the reference server through npx (it also ends when
    // its input closes), and a scripted one that leaves a `sleep` in its
    // group, which only a kill of the whole group ends.
    const std::string scripted = std::string(prefix) + "/tests/mcp/fixtures/fake_server.py";
    const struct {
      const char* id;
      std::string command;
      std::vector<std::string> args;
    } servers[] = {
        {"exit-npx", "npx", {"--no-install", "--prefix", prefix, "mcp-server-everything"}},
        {"exit-scripted", "/usr/bin/python3", {scripted, "--grandchild"}},
    };
    for (const auto& server : servers) {
      veltrane::mcp::ConnectRequest request;
      request.server_id = server.id;
      request.transport = "stdio";
      request.command = server.command;
      request.args = server.args;
      request.env = std::map<std::string, std::string>{{"NO_UPDATE_NOTIFIER", "1"}};
      request.client_version = "probe";
      if (auto tools = veltrane::mcp::mcp_connect(request); !tools) {
        std::printf("PROBE tool_server FAIL %s\n", tools.error().c_str());
      }
    }
    const auto status = veltrane::mcp::mcp_status();
    for (const auto& entry : status["servers"]) {
      if (entry["pid"].is_number_unsigned()) {
        std::printf("PROBE tool_server_group %u\n", entry["pid"].get<unsigned>());
      }
    }
    std::fflush(stdout);
  }
  veltrane::runtime::StartedHook on_started;
  if (mode == "desk") {
    on_started = [](brisel::AppHandle& app) {
      auto state = app.state<veltrane::runtime::RuntimeState>();
      if (!state) {
        std::printf("PROBE pairing_code FAIL no state\n");
      } else {
        const auto pairing = state->pairing->copy();
        std::printf("PROBE pairing_code %s\nPROBE lan_endpoint %s\n", pairing.code.c_str(),
                    pairing.lan_endpoint.c_str());
      }
      std::fflush(stdout);
    };
  }
  int status = veltrane::runtime::program_main(factory, on_started);
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}
