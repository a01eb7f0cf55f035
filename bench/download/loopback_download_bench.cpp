// Loopback download side by side: one file from a loopback HTTP server,
// fetched through rt_download_to_file's code path (download_to_file with a
// counting event sink) and by `curl -s -o`, in the same run, alternating,
// three rounds each. Reports the throughput of both, their ratio (goal: at
// least 0.9x curl's) and the progress-event rate. Status 1 when a download
// failed, 3 when both ran but the goal was missed.
//
// The source and the downloads live on tmpfs (/dev/shm when present, else
// TMPDIR) and are deleted at the end. The server sends the file with
// sendfile(2), one thread per connection.
//
// Usage: loopback_download_bench [--size BYTES] [--dir D] [--rounds N]
// (arguments of Google Benchmark, which scripts/bench passes, are ignored)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "services/download.hpp"
#include "veltrane/common/spawn.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

class FileServer {
 public:
  explicit FileServer(fs::path file) : file_(std::move(file)), size_(fs::file_size(file_)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0) std::exit(2);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  ~FileServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/file"; }

 private:
  void loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::thread([this, c] { serve(c); }).detach();
    }
  }
  void serve(int c) {
    std::string head;
    char buf[4096];
    for (;;) {
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) {
          ::close(c);
          return;
        }
        head.append(buf, static_cast<std::size_t>(n));
      }
      head.erase(0, head.find("\r\n\r\n") + 4);
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                                 std::to_string(size_) + "\r\n\r\n";
      if (::send(c, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) break;
      const int f = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
      off_t off = 0;
      while (static_cast<std::uint64_t>(off) < size_) {
        const ssize_t n = ::sendfile(c, f, &off, size_ - static_cast<std::uint64_t>(off));
        if (n <= 0) break;
      }
      ::close(f);
    }
    ::close(c);
  }

  fs::path file_;
  std::uint64_t size_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

double mib_per_s(std::uint64_t bytes, double secs) { return static_cast<double>(bytes) / 1048576.0 / secs; }

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t size = 1ull << 30;
  int rounds = 3;
  fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--size" && i + 1 < argc) size = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--dir" && i + 1 < argc) base = argv[++i];
    else if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
  }
  const fs::path dir = base / ("veltrane-dl-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path source = dir / "source.bin";
  {
    const int f = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131) ^ (i >> 8));
    for (std::uint64_t left = size; left > 0;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
      if (::write(f, block.data(), n) != static_cast<ssize_t>(n)) return 2;
      left -= n;
    }
    ::close(f);
  }
  FileServer server(source);
  std::printf("loopback download, %llu bytes, files in %s, %d rounds\n", static_cast<unsigned long long>(size),
              dir.c_str(), rounds);

  std::vector<double> ours, theirs;
  std::uint64_t events = 0;
  double ours_secs_total = 0;
  int status = 0;
  for (int round = 0; round < rounds; ++round) {
    // Ours: the command's code path, events counted.
    veltrane::runtime::download::Request r;
    r.id = "bench";
    r.url = server.url();
    r.token = "bench-token";
    r.dest = (dir / "ours.bin").string();
    std::uint64_t round_events = 0;
    const auto t0 = Clock::now();
    auto out = veltrane::runtime::download::download_to_file(r, [&](const auto&) { ++round_events; });
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!out || out->bytes != size) {
      std::printf("ours failed: %s\n", out ? "short" : out.error().c_str());
      status = 1;
      break;
    }
    ours.push_back(mib_per_s(size, secs));
    events += round_events;
    ours_secs_total += secs;
    fs::remove(dir / "ours.bin");

    // curl -o, the same file.
    veltrane::process::SpawnOptions o;
    o.argv = {"curl", "-s", "-o", (dir / "curl.bin").string(), server.url()};
    const auto t1 = Clock::now();
    auto c = veltrane::process::run(o, std::chrono::minutes(10));
    const double csecs = std::chrono::duration<double>(Clock::now() - t1).count();
    if (!c || !c->status.success() || fs::file_size(dir / "curl.bin") != size) {
      std::printf("curl failed or is missing\n");
      status = 1;
      break;
    }
    theirs.push_back(mib_per_s(size, csecs));
    fs::remove(dir / "curl.bin");
    std::printf("round %d: ours %.0f MiB/s (%llu events), curl %.0f MiB/s\n", round + 1, ours.back(),
                static_cast<unsigned long long>(round_events), theirs.back());
  }
  if (status == 0) {
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    const double o = ours[ours.size() / 2], t = theirs[theirs.size() / 2];
    const double ratio = o / t;
    std::printf("median: ours %.0f MiB/s, curl %.0f MiB/s, ratio %.2fx (goal >= 0.90x) %s\n", o, t, ratio,
                ratio >= 0.9 ? "OK" : "BELOW GOAL");
    std::printf("progress events: %.1f per second, %.1f per GiB\n", static_cast<double>(events) / ours_secs_total,
                static_cast<double>(events) / (static_cast<double>(size) * rounds / (1ull << 30)));
    // Measured, but the goal missed (scripts/bench tells it from a failure).
    if (ratio < 0.9) status = 3;
  }
  fs::remove_all(dir);
  return status;
}
