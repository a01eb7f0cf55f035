// An application on the framework with the seven extensions and the access
// table resolved from runtime/capabilities/default.json, for the window tests.
// Its seams: dialogs answer a file it made; a test authority joins the built-in
// roots; api.openai.com and api.anthropic.com connect to its own TLS listener
// on loopback (whose certificate names api.openai.com only); xdg-open and
// the desktop notification service are stand-ins.
//
//   brisel_plugins_probe <notify-standin>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <span>
#include <sstream>
#include <string>
#include <thread>

#include <brisel/app.hpp>
#include <brisel/plugins.hpp>
#include <veltrane/common/files.hpp>
#include <veltrane/common/spawn.hpp>

namespace probe_assets {
// Texts of the page and its two scripts, served as index.html, first.js and probe.js.
extern const char* const kIndex;
extern const char* const kFirst;
extern const char* const kScript;
}  // namespace probe_assets

namespace probe {
// Becomes context.access, the table of what the page may call.
brisel::AccessTable access_table();
}

namespace {

namespace fs = std::filesystem;

// Counts connections the listener accepts; the page reads it through probe_connections. It is
// atomic because the accept thread writes it while the invoke handler reads it.
std::atomic<int> g_connections{0};
// Set in start_tls_listener before the accept thread starts. It is read when building connect_to,
// by probe_port, and by answer_for for /redirect-out.
int g_port = 0;
// Temporary directory for the certificates, bin, data, picks and the opened log; it is removed at
// the end.
fs::path g_dir;

// _Exit skips destructors and atexit handlers, so detached threads and the child are not waited
// on. Code 2 sets a setup failure apart from the run's result of 0 or 1.
void fail(const std::string& why) {
  std::fprintf(stderr, "PROBE setup FAIL %s\n", why.c_str());
  std::fflush(stderr);
  std::_Exit(2);
}

// Runs in g_dir so the relative file names in the openssl commands land there. Each command gets a
// 30-second limit, and a failure reports stderr or the spawn error.
void run_checked(std::vector<std::string> argv) {
  veltrane::process::SpawnOptions options;
  options.argv = std::move(argv);
  options.cwd = g_dir;
  auto out = veltrane::process::run(options, std::chrono::seconds(30));
  if (!out || !out->status.success()) fail("openssl: " + (out ? out->err : out.error()));
}

// A test authority and a server certificate for api.openai.com.
void make_certificates() {
  // Only the first host is in the subject alternative names, so the second host, routed to the
  // same listener, is shown a certificate that does not name it.
  std::ofstream(g_dir / "ext.cnf") << "subjectAltName=DNS:api.openai.com\n";
  // A self-signed P-256 root with an unencrypted key, marked as a CA and valid for two days.
  run_checked({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
               "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Brisel Probe Test Root",
               "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  run_checked({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
               "server.key", "-out", "server.csr", "-subj", "/CN=api.openai.com"});
  // Signs the server key with the root. -CAcreateserial writes the serial file the signing needs.
  run_checked({"openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
               "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "ext.cnf"});
}

// Takes the method and path from the request line and the body from after the blank line. /hello
// echoes them, so POST with body "x" gets "hello POST x". /redirect-in points to the certificate's
// own host, and /redirect-out points to the loopback address by number, which the certificate does
// not name. Connection: close makes every request use a new, counted connection.
std::string answer_for(const std::string& request) {
  std::istringstream in(request);
  std::string method, path;
  in >> method >> path;
  std::string body;
  if (auto end = request.find("\r\n\r\n"); end != std::string::npos) body = request.substr(end + 4);
  auto reply = [](const std::string& status, const std::string& headers, const std::string& text) {
    return "HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " + std::to_string(text.size()) +
           "\r\nConnection: close\r\n\r\n" + text;
  };
  if (path == "/hello") return reply("200 OK", "Content-Type: text/plain\r\n", "hello " + method + " " + body);
  if (path == "/redirect-in") return reply("302 Found", "Location: https://api.openai.com/hello\r\n", "");
  if (path == "/redirect-out") {
    return reply("302 Found", "Location: https://127.0.0.1:" + std::to_string(g_port) + "/hello\r\n", "");
  }
  return reply("404 Not Found", "", "");
}

// Reads until the headers are complete and Content-Length body bytes have arrived, or until a read
// fails. The header is found only in these two spellings; any other gives a length of 0.
void serve_tls(SSL_CTX* ctx, int client) {
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, client);
  if (SSL_accept(ssl) == 1) {
    std::string request;
    char buf[4096];
    for (;;) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
      auto end = request.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      std::size_t length = 0;
      if (auto cl = request.find("Content-Length: "); cl != std::string::npos && cl < end) {
        // 16 is the length of "Content-Length: ".
        length = std::strtoul(request.c_str() + cl + 16, nullptr, 10);
      } else if (auto cl2 = request.find("content-length: "); cl2 != std::string::npos && cl2 < end) {
        length = std::strtoul(request.c_str() + cl2 + 16, nullptr, 10);
      }
      // With the header ending at offset 100 and a length of 5, reading stops once 109 bytes have
      // arrived.
      if (request.size() >= end + 4 + length) break;
    }
    std::string answer = answer_for(request);
    SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
    SSL_shutdown(ssl);
  }
  // A failed handshake skips the reply, but the SSL object is still freed and the socket closed.
  SSL_free(ssl);
  ::close(client);
}

void start_tls_listener() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, (g_dir / "server.pem").c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, (g_dir / "server.key").c_str(), SSL_FILETYPE_PEM) != 1) {
    fail("TLS listener certificate");
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A zeroed port lets the kernel pick a free one, and getsockname reads it back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    fail("TLS listener socket");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  g_port = ntohs(addr.sin_port);
  // The accept loop runs for the life of the process. Every connection gets its own detached
  // thread, and they all share ctx.
  std::thread([fd, ctx] {
    for (;;) {
      int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      // A failed accept is retried, not fatal.
      if (client < 0) continue;
      g_connections.fetch_add(1);
      std::thread(serve_tls, ctx, client).detach();
    }
  }).detach();
}

// The notification stand-in, until it owns its name.
veltrane::process::Child start_notify_standin(const char* program, std::shared_ptr<std::string> lines,
                                              std::shared_ptr<std::mutex> mutex) {
  // Stdin is a pipe that this process holds open; the child stops its loop once that pipe closes.
  veltrane::process::SpawnOptions options;
  options.argv = {program};
  options.stdin_mode = veltrane::process::Stdin::Pipe;
  options.stderr_mode = veltrane::process::Output::Inherit;
  auto child = veltrane::process::spawn(options);
  if (!child) fail("notification stand-in: " + child.error());
  auto ready = std::make_shared<std::atomic<bool>>(false);
  // release hands the read end to the reader thread, which closes it at end of file.
  int out = child->stdout_fd().release();
  // Appends every chunk to the shared text under the mutex and echoes it to stdout. ready is set
  // once "ready\n" appears anywhere in the text gathered so far.
  std::thread([out, lines, mutex, ready] {
    std::string pending;
    char buf[512];
    for (;;) {
      ssize_t n = ::read(out, buf, sizeof buf);
      if (n <= 0) break;
      std::lock_guard lock(*mutex);
      lines->append(buf, static_cast<std::size_t>(n));
      if (lines->find("ready\n") != std::string::npos) ready->store(true);
      std::fwrite(buf, 1, static_cast<std::size_t>(n), stdout);
      std::fflush(stdout);
    }
    ::close(out);
  }).detach();
  // Waits at most 500 × 10 ms, or 5 seconds.
  for (int i = 0; i < 500 && !ready->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!ready->load()) fail("the notification stand-in did not start");
  return std::move(*child);
}

// The span excludes the terminator and points into the string without copying it, so the text must
// outlive the asset.
brisel::Asset text_asset(const char* mime, const char* text) {
  return {mime, std::span(reinterpret_cast<const unsigned char*>(text), std::strlen(text))};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) fail("usage: brisel_plugins_probe <notify-standin>");
  char templ[] = "/tmp/brisel-plugins-probe.XXXXXX";
  // mkdtemp replaces the XXXXXX in templ itself, so templ then names the created directory.
  if (!::mkdtemp(templ)) fail("mkdtemp");
  g_dir = templ;
  fs::create_directories(g_dir / "bin");
  fs::create_directories(g_dir / "data");
  fs::create_directories(g_dir / "picks");
  // The stand-in default handler records what it is asked to open.
  {
    std::ofstream script(g_dir / "bin" / "xdg-open");
    // The script appends its first argument, one line per call, to g_dir/opened, which
    // probe_opened returns.
    script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" << (g_dir / "opened").string() << "\"\n";
  }
  fs::permissions(g_dir / "bin" / "xdg-open", fs::perms::owner_all);
  // Putting bin first on PATH makes this xdg-open win over any other.
  const std::string path = (g_dir / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
  setenv("PATH", path.c_str(), 1);
  // Sends stored data under g_dir/data, where probe_store_file reads the identifier's
  // veltrane.json.
  setenv("XDG_DATA_HOME", (g_dir / "data").c_str(), 1);
  std::ofstream(g_dir / "picks" / "picked.txt") << "picked text\n";
  // Lies outside picks, for the page to try to reach.
  std::ofstream(g_dir / "secret.txt") << "not for the page\n";
  const std::string picked = (g_dir / "picks" / "picked.txt").string();

  // The certificates must exist before the listener loads them, and the listener must exist before
  // connect_to reads g_port.
  make_certificates();
  start_tls_listener();
  auto notices = std::make_shared<std::string>();
  auto notices_mutex = std::make_shared<std::mutex>();
  veltrane::process::Child standin = start_notify_standin(argv[1], notices, notices_mutex);

  brisel::plugins::Options options;
  options.identifier = "org.example.brisel-probe";
  options.app_name = "Probe";
  auto ca = veltrane::read_file(g_dir / "ca.pem");
  if (!ca) fail("ca.pem");
  options.extra_roots_pem = *ca;
  // Each entry sends a host's port 443 to the listener on 127.0.0.1.
  options.connect_to = {"api.openai.com:443:127.0.0.1:" + std::to_string(g_port),
                        "api.anthropic.com:443:127.0.0.1:" + std::to_string(g_port)};
  // Prints every dialog request. The "message" kind answers null, and every other kind answers the
  // picked file's path.
  options.dialog = [picked](const std::string& kind, const brisel::json& args) -> brisel::json {
    std::printf("DIALOG %s %s\n", kind.c_str(), args.dump().c_str());
    std::fflush(stdout);
    if (kind == "message") return nullptr;
    return picked;
  };

  brisel::Builder builder;
  for (auto& ext : brisel::plugins::standard_extensions(options)) builder.extension(std::move(ext));
  // Returns true when it answered the call and false to leave it to others. Each comma expression
  // resolves first and then yields true.
  builder.invoke_handler([&](brisel::Invoke& call, brisel::AppHandle& app) {
    if (call.name == "probe_port") return call.responder.resolve(g_port), true;
    if (call.name == "probe_connections") return call.responder.resolve(g_connections.load()), true;
    if (call.name == "probe_picked_path") return call.responder.resolve(picked), true;
    if (call.name == "probe_opened") {
      auto text = veltrane::read_file(g_dir / "opened");
      return call.responder.resolve(text ? *text : std::string()), true;
    }
    if (call.name == "probe_store_file") {
      auto text = veltrane::read_file(g_dir / "data" / "org.example.brisel-probe" / "veltrane.json");
      if (!text) return call.responder.reject(text.error()), true;
      return call.responder.resolve(*text), true;
    }
    if (call.name == "probe_exit") {
      // Resolved before exit so the page still gets its answer.
      call.responder.resolve(nullptr);
      app.exit();
      return true;
    }
    return false;
  });

  brisel::Context context;
  context.identifier = "org.example.brisel-probe";
  context.product_name = "Probe";
  context.version = "0.0.1";
  brisel::WindowConfig main;
  main.label = "main";
  main.title = "plugins probe";
  context.windows.push_back(main);
  context.assets.add("index.html", text_asset("text/html; charset=utf-8", probe_assets::kIndex));
  context.assets.add("first.js", text_asset("text/javascript; charset=utf-8", probe_assets::kFirst));
  context.assets.add("probe.js", text_asset("text/javascript; charset=utf-8", probe_assets::kScript));
  context.access = probe::access_table();
  context.console_to_stdout = true;

  auto app = builder.build(std::move(context));
  if (!app) fail(app.error());
  // Blocks until the app exits.
  auto ran = app->run(nullptr);
  {
    // Taking the mutex keeps this line from landing inside a chunk the reader thread is echoing.
    std::lock_guard lock(*notices_mutex);
    std::printf("NOTICES-END\n");
  }
  // Closing the pipe ends the child, and wait reaps it.
  standin.stdin_fd().reset();
  (void)standin.wait();
  std::fflush(stdout);
  std::error_code ec;
  fs::remove_all(g_dir, ec);
  // Threads still blocked in accept or read are not joined. The code is 0 when run succeeded and 1
  // otherwise.
  std::_Exit(ran ? 0 : 1);
}
