// The bench page on our framework: one window from the Context, the page
// served from the asset table under the application's own origin, and the
// trivial command "ping" answered at once on the main thread by the
// application's invoke handler. The page calls through
// `window.__BRISEL__.core.invoke`.
//
// Same protocol with the driver as the bare baseline (baseline.cpp): a
// {"bench":"loaded",...} line at the page's load event, the answer to that
// call held until a line arrives on standard input (or it ends), then a
// {"bench":"report",...} line with the figures, and the program exits.
//
// Options: --seq=N (sequential calls, default 10000), --flight=N (calls in
// flight, default 1000).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "brisel/app.hpp"
#include "brisel/context.hpp"
#include "brisel/invoke.hpp"
#include "page.hpp"

namespace {

using brisel::json;

struct Options {
  long seq = 10000;
  long flight = 1000;
};

// The "bench_loaded" answer, held until the driver says go. Its Responder
// may be answered from any thread.
class GoGate {
 public:
  explicit GoGate(json go) : go_(std::move(go)) {}

  void loaded(brisel::Responder responder) {
    std::lock_guard lock(mutex_);
    if (released_) {
      responder.resolve(go_);
    } else {
      held_ = std::move(responder);
    }
  }

  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    if (held_) {
      held_->resolve(go_);
      held_.reset();
    }
  }

 private:
  std::mutex mutex_;
  json go_;
  bool released_ = false;
  std::optional<brisel::Responder> held_;
};

void print_line(const char* kind, const json& data) {
  const std::string line = json{{"bench", kind}, {"program", "brisel"}, {"path", "invoke"}, {"data", data}}.dump();
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

bool parse_options(int argc, char** argv, Options& opt) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strncmp(a, "--seq=", 6) == 0 && bench::parse_long(a + 6, opt.seq)) continue;
    if (std::strncmp(a, "--flight=", 9) == 0 && bench::parse_long(a + 9, opt.flight)) continue;
    std::fprintf(stderr, "usage: %s [--seq=N] [--flight=N]\n", argv[0]);
    return false;
  }
  return true;
}

brisel::Context bench_context() {
  brisel::Context ctx;
  ctx.identifier = "dev.veltrane.bench";
  ctx.product_name = "brisel-bench";
  ctx.version = "1.0.0";
  brisel::WindowConfig window;
  window.title = "brisel";
  window.url = "index.html";
  ctx.windows.push_back(window);
  ctx.assets.add("index.html",
                 brisel::Asset{"text/html; charset=utf-8",
                               std::span(reinterpret_cast<const unsigned char*>(bench::kPage),
                                         sizeof bench::kPage - 1)});
  // The desktop program's policy shape: twelve directives, script hashes
  // added per response.
  ctx.csp.directives = {
      {"base-uri", {"'self'"}},
      {"connect-src", {"'self'", "ipc:", "http://ipc.localhost", "http://127.0.0.1:8088", "ws://127.0.0.1:8089"}},
      {"default-src", {"'self'"}},
      {"font-src", {"'self'", "data:"}},
      {"frame-ancestors", {"'none'"}},
      {"frame-src", {"'self'", "http://127.0.0.1:8088"}},
      {"img-src", {"'self'", "data:", "blob:"}},
      {"media-src", {"'self'", "blob:", "data:"}},
      {"object-src", {"'none'"}},
      {"script-src", {"'self'", "'unsafe-eval'", "'unsafe-inline'", "https://esm.sh"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"worker-src", {"'self'", "blob:"}},
  };
  return ctx;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!parse_options(argc, argv, opt)) return 2;

  auto gate = std::make_shared<GoGate>(json{{"seq", opt.seq}, {"flight", opt.flight}});

  brisel::Builder builder;
  builder.invoke_handler([gate](brisel::Invoke& call, brisel::AppHandle& app) -> bool {
    if (call.name == "ping") {
      auto n = call.args.find("n");
      call.responder.resolve(n != call.args.end() ? *n : json());
      return true;
    }
    if (call.name == "bench_loaded") {
      print_line("loaded", call.args);
      gate->loaded(std::move(call.responder));
      return true;
    }
    if (call.name == "bench_report") {
      print_line("report", call.args);
      call.responder.resolve(nullptr);
      app.exit();
      return true;
    }
    return false;
  });

  auto app = builder.build(bench_context());
  if (!app) {
    std::fprintf(stderr, "[brisel-bench] %s\n", app.error().c_str());
    return 1;
  }

  // Any line on standard input, or its end, is the driver's go.
  std::thread([gate] {
    std::string line;
    std::getline(std::cin, line);
    gate->release();
  }).detach();

  auto ran = app->run([](brisel::AppHandle&, brisel::RunEvent) {});
  if (!ran) {
    std::fprintf(stderr, "[brisel-bench] %s\n", ran.error().c_str());
    return 1;
  }
  return 0;
}
