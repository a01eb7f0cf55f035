// A small application on the framework, for the window tests: a handful of
// commands that exercise answers, errors, the asynchronous pool, channels and
// events, and a page that calls them and prints its findings to the console.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <span>
#include <stdexcept>
#include <thread>
#include <vector>

#include <brisel/app.hpp>
#include <veltrane/common/log.hpp>

namespace probe_assets {
extern const char* const kIndex;
extern const char* const kScript;
extern const char* const kFrame;
}  // namespace probe_assets

namespace {

// A page of another origin on loopback, for the navigation check: it would
// load if the window let the top frame leave our origin.
int start_other_origin_server() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
    return 0;
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::thread([fd] {
    static const char kReply[] =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 26\r\nConnection: close\r\n\r\n"
        "<p>another origin</p>\n\n\n\n";
    for (;;) {
      int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      char buf[4096];
      (void)::recv(client, buf, sizeof buf, 0);
      (void)::send(client, kReply, sizeof kReply - 1, MSG_NOSIGNAL);
      ::close(client);
    }
  }).detach();
  return ntohs(addr.sin_port);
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
  } else if (name == "other_origin") {
    static const int port = start_other_origin_server();
    call.responder.resolve("http://127.0.0.1:" + std::to_string(port) + "/elsewhere");
  } else if (name == "finish") {
    call.responder.resolve(nullptr);
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main() {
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
