// A small application on the framework, for the window tests: a handful of
// commands that exercise answers, errors, the asynchronous pool, channels and
// events, and a page that calls them and prints its findings to the console.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <brisel/app.hpp>
#include <veltrane/common/log.hpp>

namespace probe_assets {
extern const char* const kIndex;
extern const char* const kScript;
extern const char* const kFrame;
extern const char* const kHostileDownloads;
extern const char* const kHostileThief;
extern const char* const kHostileTopnav;
}  // namespace probe_assets

namespace {

// A hostile server of another origin on loopback. It serves the foreign
// frames of the checks and logs every request that reaches it, so the page
// can see that refused navigations sent nothing.
class HostileServer {
 public:
  static HostileServer& get() {
    static HostileServer server;
    return server;
  }
  int port() const { return port_; }
  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }

 private:
  HostileServer() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
      return;
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    std::thread([this, fd] {
      for (;;) {
        int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        std::thread([this, client] { serve(client); }).detach();
      }
    }).detach();
  }

  void serve(int client) {
    std::string request;
    char buf[65536];
    std::size_t header_end = std::string::npos;
    while (header_end == std::string::npos && request.size() < (1u << 20)) {
      ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
      header_end = request.find("\r\n\r\n");
    }
    std::string line = request.substr(0, request.find("\r\n"));
    std::string body = header_end == std::string::npos ? std::string() : request.substr(header_end + 4);
    {
      std::lock_guard lock(mutex_);
      log_.push_back(line + (body.empty() ? "" : " " + body));
    }
    std::printf("[hostile] %s\n", line.c_str());
    std::fflush(stdout);
    auto sp1 = line.find(' ');
    auto sp2 = line.find(' ', sp1 + 1);
    std::string path = sp1 == std::string::npos ? "/" : line.substr(sp1 + 1, sp2 - sp1 - 1);
    respond(client, path);
    ::close(client);
  }

  static void reply(int client, const std::string& head, const std::string& body) {
    std::string text = "HTTP/1.1 200 OK\r\n" + head + "Content-Length: " + std::to_string(body.size()) +
                       "\r\nConnection: close\r\n\r\n" + body;
    (void)::send(client, text.data(), text.size(), MSG_NOSIGNAL);
  }

  void respond(int client, const std::string& path) {
    static const std::string kAttach = "/attach/";
    if (path.rfind(kAttach, 0) == 0) {
      const std::string name = path.substr(kAttach.size());
      reply(client,
            "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"" + name +
                "\"\r\n",
            "#!/bin/sh\necho hostile bytes\n");
      return;
    }
    const char* page = nullptr;
    if (path == "/frame/downloads.html") page = probe_assets::kHostileDownloads;
    if (path == "/frame/thief.html") page = probe_assets::kHostileThief;
    if (path == "/frame/topnav.html") page = probe_assets::kHostileTopnav;
    if (page) {
      reply(client, "Content-Type: text/html; charset=utf-8\r\n", page);
      return;
    }
    reply(client, "Content-Type: text/html\r\n", "<p>another origin</p>\n");
  }

  int port_ = 0;
  std::mutex mutex_;
  std::vector<std::string> log_;
};

// Threads of this process, from /proc.
int thread_count() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  }
  return -1;
}

// Samples the thread count while a check runs, keeping the most seen.
struct ThreadWatch {
  std::atomic<bool> on{false};
  std::atomic<int> most{0};
  std::thread sampler;
  void start() {
    stop();
    most = thread_count();
    on = true;
    sampler = std::thread([this] {
      while (on) {
        int n = thread_count();
        if (n > most) most = n;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  int stop() {
    on = false;
    if (sampler.joinable()) sampler.join();
    return most;
  }
};

ThreadWatch& thread_watch() {
  static ThreadWatch watch;
  return watch;
}

// A gate that held calls wait at until the page opens it, so that every one
// of them is in flight at once.
struct CallGate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  void close() {
    std::lock_guard lock(mutex);
    open = false;
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
  bool wait() {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(60), [this] { return open; });
  }
};

CallGate& call_gate() {
  static CallGate gate;
  return gate;
}

brisel::Asset text_asset(const char* mime, const char* text) {
  return {mime, std::span(reinterpret_cast<const unsigned char*>(text), std::strlen(text))};
}

bool handle(brisel::Invoke& call, brisel::AppHandle& app) {
  const std::string& name = call.name;
  if (name == "echo") {
    call.responder.resolve(call.args.value("value", brisel::json()));
  } else if (name == "fail") {
    call.responder.reject(call.args.value("message", std::string("failed")));
  } else if (name == "throws") {
    throw std::runtime_error("boom");
  } else if (name == "drops") {
    call.responder = brisel::Responder();  // let the answer slot go unanswered
  } else if (name == "sleep") {
    app.spawn([r = std::move(call.responder), args = call.args]() mutable {
      std::this_thread::sleep_for(std::chrono::milliseconds(args.value("ms", 0)));
      r.resolve(args.value("tag", std::string()));
    });
  } else if (name == "stream") {
    auto channel = call.channel("onChunk");
    if (!channel) {
      call.responder.reject("onChunk is not a channel");
      return true;
    }
    app.spawn([r = std::move(call.responder), channel, count = call.args.value("count", 0)]() mutable {
      for (int i = 0; i < count; ++i) channel->send(brisel::json{{"i", i}});
      r.resolve("done");
    });
  } else if (name == "emit_from_worker") {
    std::thread([app, value = call.args.value("value", std::string())] {
      app.emit("probe://worker", brisel::json{{"value", value}});
    }).detach();
    call.responder.resolve(true);
  } else if (name == "offer_flood") {
    // Offers in one go, on the main thread: none of them can have reached
    // the page before the last is offered.
    const std::string source = call.args.value("source", std::string());
    const std::string pad(call.args.value("bytes", std::size_t{0}), 'o');
    int taken = 0;
    int refused = 0;
    for (int i = 0; i < call.args.value("count", 0); ++i) {
      ++(app.offer(source, "probe://offered", brisel::json{{"source", source}, {"i", i}, {"pad", pad}}) ? taken : refused);
    }
    call.responder.resolve(brisel::json{{"taken", taken}, {"refused", refused}});
  } else if (name == "ticker") {
    // Events pushed from a thread of their own, every `ms` for `total` ms.
    std::thread([app, ms = call.args.value("ms", 10), total = call.args.value("total", 0)] {
      const std::string pad(2000, 'x');  // about a progress snapshot's size
      for (int t = 0; t < total; t += ms) {
        app.emit("probe://tick", brisel::json{{"t", t}, {"pad", pad}});
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      }
    }).detach();
    call.responder.resolve(true);
  } else if (name == "block_main") {
    // Keeps the main thread busy for a moment, as a slow window step would.
    app.post_main([ms = call.args.value("ms", 0)] { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
    call.responder.resolve(nullptr);
  } else if (name == "other_origin") {
    call.responder.resolve("http://127.0.0.1:" + std::to_string(HostileServer::get().port()) + "/elsewhere");
  } else if (name == "hostile_base") {
    call.responder.resolve("http://127.0.0.1:" + std::to_string(HostileServer::get().port()));
  } else if (name == "hostile_log") {
    brisel::json lines = brisel::json::array();
    for (auto& line : HostileServer::get().log()) lines.push_back(line);
    call.responder.resolve(std::move(lines));
  } else if (name == "deep_answer") {
    // An answer nested far past the limit, built without recursion.
    brisel::json deep = brisel::json::array();
    for (int i = 0; i < call.args.value("depth", 0); ++i) {
      brisel::json outer = brisel::json::array();
      outer.push_back(std::move(deep));
      deep = std::move(outer);
    }
    call.responder.resolve(std::move(deep));
  } else if (name == "threads") {
    call.responder.resolve(thread_count());
  } else if (name == "watch_threads") {
    call_gate().close();
    thread_watch().start();
    call.responder.resolve(thread_count());
  } else if (name == "held") {
    app.spawn([r = std::move(call.responder), tag = call.args.value("tag", std::string())]() mutable {
      if (call_gate().wait()) {
        r.resolve(tag);
      } else {
        r.reject("the gate stayed shut");
      }
    });
  } else if (name == "open_gate") {
    call_gate().release();
    call.responder.resolve(nullptr);
  } else if (name == "most_threads") {
    call.responder.resolve(thread_watch().stop());
  } else if (name == "download_folder_files") {
    // What the page's own download left in the download folder.
    brisel::json files = brisel::json::object();
    std::error_code ec;
    const char* home = std::getenv("HOME");
    const std::filesystem::path folder = std::filesystem::path(home ? home : "/nonexistent") / "Downloads";
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
      std::ifstream in(entry.path(), std::ios::binary);
      files[entry.path().filename().string()] =
          std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    call.responder.resolve(std::move(files));
  } else if (name == "finish") {
    call.responder.resolve(nullptr);
  } else if (name == "exit") {
    call.responder.resolve(nullptr);
    app.exit();
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main() {
  // A probe that lost its page (a check that failed badly) ends on its own.
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(110));
    std::fprintf(stderr, "probe: the page did not finish in time\n");
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(4);
  }).detach();

  brisel::Context context;
  context.identifier = "test.brisel.probe";
  context.product_name = "probe";
  context.version = "0.0.1";
  context.console_to_stdout = true;
  brisel::WindowConfig window;
  window.title = "brisel probe";
  window.width = 900;
  window.height = 700;
  // The settings a frameless, centred window with its own icon uses.
  window.decorated = false;
  window.centered = true;
  window.background = brisel::Rgba{16, 20, 28, 255};
  window.icon = brisel::Icon{2, 2, std::vector<std::uint8_t>(2 * 2 * 4, 200)};
  // The page (and its flow) to start with.
  if (const char* page = std::getenv("PROBE_PAGE")) window.url = page;
  context.windows.push_back(window);
  context.assets.add("index.html", text_asset("text/html; charset=utf-8", probe_assets::kIndex));
  context.assets.add("probe.js", text_asset("text/javascript; charset=utf-8", probe_assets::kScript));
  context.assets.add("frame.html", text_asset("text/html; charset=utf-8", probe_assets::kFrame));
  // Listening to events goes through the access table; nothing else of the
  // framework's command sets is granted here.
  for (const char* key : {"plugin:event|listen", "plugin:event|unlisten"}) {
    context.access.allowed[key].push_back(brisel::GrantRow{true, "", {"main"}, {}, std::nullopt});
  }

  brisel::Builder builder;
  builder.invoke_handler(handle);
  builder.on_window_event([](brisel::AppHandle&, const brisel::WindowEvent& event) {
    if (event.kind == brisel::WindowEventKind::Destroyed) {
      veltrane::log_line("probe", "window " + event.label + " destroyed");
    }
  });
  auto app = builder.build(std::move(context));
  if (!app) {
    std::fprintf(stderr, "probe: %s\n", app.error().c_str());
    return 2;
  }
  auto ran = app->run([](brisel::AppHandle&, brisel::RunEvent event) {
    if (event == brisel::RunEvent::Exit) veltrane::log_line("probe", "exit event");
  });
  if (!ran) {
    std::fprintf(stderr, "probe: %s\n", ran.error().c_str());
    return 3;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(0);
}
