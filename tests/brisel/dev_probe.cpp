// A small application on the framework whose pages come from a development
// server: the probe starts that server itself (an ephemeral port on
// 127.0.0.1) and a second server of another origin, and logs every request
// either receives. With PROBE_DEV=1 its context names the development
// address; without, it shows its embedded page and must never contact the
// server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include <brisel/app.hpp>
#include <veltrane/common/log.hpp>

namespace {

// The development server's page: it checks the bridge, frames a page of
// another origin that tries to call, then sends the top frame elsewhere.
const char* const kDevPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>dev</title></head><body>
<script>
(async function () {
  function report(name, ok, text) { console.log('PROBE ' + name + (ok ? ' ok' : ' FAIL ' + (text || ''))); }
  var B = window.__BRISEL__;
  report('dev_bridge_present', !!B, location.href);
  if (!B) { return; }
  try {
    var v = await B.core.invoke('echo', { value: 'from the dev server' });
    report('dev_command_answers', v === 'from the dev server', JSON.stringify(v));
  } catch (e) { report('dev_command_answers', false, String(e)); }
  var other = await B.core.invoke('other_base', {});
  // A frame of another loopback origin (localhost on the same port is
  // another origin than 127.0.0.1) finds no bridge and no handler.
  var answer = await new Promise(function (resolve) {
    window.addEventListener('message', function (e) { resolve(e.data); });
    var f = document.createElement('iframe');
    f.src = other.frame;
    document.body.appendChild(f);
    setTimeout(function () { resolve('no answer'); }, 8000);
  });
  report('dev_other_frame_refused', answer === 'no bridge', String(answer));
  // The top frame may not leave for another origin: the same host on
  // another port.
  location.href = other.top;
  setTimeout(async function () {
    report('dev_navigation_refused', location.href.indexOf('/index.html') >= 0, location.href);
    var log = await B.core.invoke('other_log', {});
    report('dev_navigation_sent_nothing', log.indexOf('GET /top/') < 0, JSON.stringify(log));
    // The custom scheme's embedded page is no origin of ours either now.
    location.href = 'brisel://localhost/index.html';
    setTimeout(async function () {
      report('dev_scheme_navigation_refused', location.protocol === 'http:', location.href);
      await B.core.invoke('exit', {});
    }, 2000);
  }, 2500);
})();
</script></body></html>
)";

// The other origin's frame: it looks for any way to the native side.
const char* const kFramePage = R"(<!doctype html>
<html><body><script>
var found = [];
if (window.__BRISEL__) found.push('bridge');
if (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.brisel) found.push('handler');
parent.postMessage(found.length ? found.join(',') : 'no bridge', '*');
</script></body></html>
)";

// The embedded page of a start without the development address.
const char* const kEmbeddedPage = R"(<!doctype html>
<html><body><script>
(async function () {
  var B = window.__BRISEL__;
  console.log('PROBE embedded_page ' + (B && location.protocol === 'brisel:' ? 'ok' : 'FAIL ' + location.href));
  await new Promise(function (r) { setTimeout(r, 1500); });
  if (B) await B.core.invoke('exit', {});
})();
</script></body></html>
)";

// A loopback HTTP server on an ephemeral port that logs each request line.
class Server {
 public:
  Server(std::string name, std::function<std::string(const std::string&)> page)
      : name_(std::move(name)), page_(std::move(page)) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
      std::fprintf(stderr, "probe: the %s server did not start\n", name_.c_str());
      std::exit(5);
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
  int port() const { return port_; }
  std::string log() {
    std::lock_guard lock(mutex_);
    return log_;
  }

 private:
  void serve(int client) {
    std::string request;
    char buf[8192];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    const std::string line = request.substr(0, request.find("\r\n"));
    {
      std::lock_guard lock(mutex_);
      log_ += line + "\n";
    }
    std::printf("[%s] %s\n", name_.c_str(), line.c_str());
    std::fflush(stdout);
    auto sp1 = line.find(' ');
    auto sp2 = line.find(' ', sp1 + 1);
    const std::string path = sp1 == std::string::npos ? "/" : line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string body = page_(path);
    const std::string text = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    (void)::send(client, text.data(), text.size(), MSG_NOSIGNAL);
    ::close(client);
  }

  std::string name_;
  std::function<std::string(const std::string&)> page_;
  int port_ = 0;
  std::mutex mutex_;
  std::string log_;
};

}  // namespace

int main() {
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    std::fprintf(stderr, "probe: the page did not finish in time\n");
    std::fflush(stdout);
    _exit(4);
  }).detach();

  Server dev("dev", [](const std::string& path) {
    return std::string(path == "/app/index.html" ? kDevPage : kFramePage);
  });
  Server other("other", [](const std::string&) { return std::string(kFramePage); });
  const bool use_dev = std::getenv("PROBE_DEV") != nullptr;

  brisel::Context context;
  context.identifier = "test.brisel.devprobe";
  context.product_name = "devprobe";
  context.version = "0.0.1";
  context.console_to_stdout = true;
  brisel::WindowConfig window;
  window.title = "brisel dev probe";
  window.url = "index.html";
  context.windows.push_back(window);
  context.assets.add("index.html",
                     {"text/html; charset=utf-8",
                      std::span(reinterpret_cast<const unsigned char*>(kEmbeddedPage), std::strlen(kEmbeddedPage))});
  if (use_dev) context.dev_url = "http://127.0.0.1:" + std::to_string(dev.port()) + "/app/";

  brisel::Builder builder;
  builder.invoke_handler([&](brisel::Invoke& call, brisel::AppHandle& app) {
    if (call.name == "echo") {
      call.responder.resolve(call.args.value("value", brisel::json()));
    } else if (call.name == "other_base") {
      // The frame: the same port as the development server, host localhost.
      call.responder.resolve(brisel::json{
          {"frame", "http://localhost:" + std::to_string(dev.port()) + "/frame.html"},
          {"top", "http://127.0.0.1:" + std::to_string(other.port()) + "/top/page.html"}});
    } else if (call.name == "other_log") {
      call.responder.resolve(other.log() + dev.log());
    } else if (call.name == "exit") {
      call.responder.resolve(nullptr);
      app.exit();
    } else {
      return false;
    }
    return true;
  });
  auto app = builder.build(std::move(context));
  if (!app) {
    std::fprintf(stderr, "probe: %s\n", app.error().c_str());
    return 2;
  }
  auto ran = app->run([](brisel::AppHandle&, brisel::RunEvent) {});
  if (!ran) {
    std::fprintf(stderr, "probe: %s\n", ran.error().c_str());
    return 3;
  }
  std::fflush(stdout);
  _exit(0);
}
