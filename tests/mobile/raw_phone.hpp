#pragma once
// Plain loopback sockets for the bridge's tests: connections from any
// loopback address, one request read to the end, a stand-in for the daemon
// on a port of its own, and the process's memory as those tests measure it.
//
// And a phone on a plain socket, speaking WebSocket by hand: it can connect
// from any loopback address, keep its receive window small, send frames the
// usual clients refuse to send (reserved close codes, half a message), read
// frames or not read at all, and tell when the bridge ends the connection.
// One descriptor per phone, so a test can hold thousands.
#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace veltrane::runtime::mobile::testing {

// Whether `done` came true within `limit` (asked every 20 ms).
inline bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A connection to 127.0.0.1:`port`, or -1: from the loopback address `from`
// when one is given, and with a receive buffer (and so the window it offers)
// of `rcvbuf` bytes when that is > 0. With a small buffer, `segment` > 0
// keeps the segments the peer sends that small, as a LAN's are: loopback's
// are of 64 KiB, larger than such a window, and the system would then open
// the window again only when the sender probes it (a few times a second),
// not as the phone reads.
inline int connect_to(std::uint16_t port, const std::string& from = {}, int rcvbuf = 0, int segment = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (rcvbuf > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  if (segment > 0) ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
  if (!from.empty()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What the peer sends until it ends the connection (or the limit passes).
inline std::string read_to_end(int fd, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[65536];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// One request (from `from` when given): the whole answer, or "connect
// failed".
inline std::string fetch(std::uint16_t port, const std::string& request, const std::string& from = {}) {
  const int fd = connect_to(port, from);
  if (fd < 0) return "connect failed";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer = read_to_end(fd);
  ::close(fd);
  return answer;
}

// A stand-in for the daemon on 127.0.0.1, on a port of the system's
// choosing: each connection goes to `serve` on a thread of its own, which
// closes it. The destructor stops accepting and joins those threads, so a
// `serve` that could go on for long ends once stopping() is true.
class DaemonStandIn {
 public:
  explicit DaemonStandIn(std::function<void(int)> serve) : serve_(std::move(serve)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ::close(fd_);
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  ~DaemonStandIn() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    for (auto& t : connections_) t.join();
    ::close(fd_);
  }
  DaemonStandIn(const DaemonStandIn&) = delete;
  DaemonStandIn& operator=(const DaemonStandIn&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  bool stopping() const { return stop_; }

  // The request head read from connection `c` (what came, at its end).
  static std::string read_head(int c) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    return request;
  }

  // Sends all of `bytes` as fast as they are taken; false when the peer
  // goes, or once stopping while it waits for room.
  bool send_all(int c, std::string_view bytes) const {
    while (!bytes.empty()) {
      pollfd p{c, POLLOUT, 0};
      if (::poll(&p, 1, 50) <= 0) {
        if (stop_) return false;
        continue;
      }
      const ssize_t n = ::send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EAGAIN) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  void loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) connections_.emplace_back([this, c] { serve_(c); });
    }
  }

  const std::function<void(int)> serve_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> connections_;
};

// A value of /proc/self/status in bytes ("VmRSS", "VmHWM").
inline std::size_t status_bytes(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key + ":")) {
      std::istringstream rest(line.substr(key.size() + 1));
      std::size_t kib = 0;
      rest >> kib;
      return kib * 1024;
    }
  }
  return 0;
}

// The bytes this process has allocated and not freed, in every arena.
inline std::size_t allocated_bytes() {
  const auto m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
}

struct WsFrame {
  std::uint8_t opcode = 0;  // 1 text, 2 binary, 8 close, 9 ping, 10 pong
  bool fin = true;
  std::string payload;
  // For a close frame: its code, or -1 when it carries none.
  int close_code() const {
    if (opcode != 8 || payload.size() < 2) return -1;
    return (static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1]);
  }
};

// A frame as a client writes it (masked with a fixed key).
inline std::string client_frame(std::uint8_t opcode, std::string_view payload, bool fin = true) {
  std::string out;
  out += static_cast<char>((fin ? 0x80 : 0x00) | opcode);
  const std::size_t n = payload.size();
  if (n < 126) {
    out += static_cast<char>(0x80 | n);
  } else if (n <= 0xFFFF) {
    out += static_cast<char>(0x80 | 126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xFF);
  } else {
    out += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((static_cast<std::uint64_t>(n) >> shift) & 0xFF);
  }
  const unsigned char key[4] = {0x1F, 0x2E, 0x3D, 0x4C};
  out.append(reinterpret_cast<const char*>(key), 4);
  for (std::size_t i = 0; i < n; ++i) out += static_cast<char>(payload[i] ^ key[i % 4]);
  return out;
}

// A frame as the bridge writes it (unmasked).
inline std::string server_frame(std::uint8_t opcode, std::string_view payload) {
  std::string out;
  out += static_cast<char>(0x80 | opcode);
  const std::size_t n = payload.size();
  if (n < 126) {
    out += static_cast<char>(n);
  } else if (n <= 0xFFFF) {
    out += static_cast<char>(126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xFF);
  } else {
    out += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((static_cast<std::uint64_t>(n) >> shift) & 0xFF);
  }
  out.append(payload);
  return out;
}

// Where the bridge's (unmasked) frame that starts at `pos` of `bytes` has its
// payload, and how long it is, once the whole frame is in.
struct FrameSpan {
  std::uint8_t first = 0;  // FIN and opcode
  std::size_t payload = 0;
  std::size_t length = 0;
  std::size_t end = 0;  // where the next frame starts
};
inline std::optional<FrameSpan> whole_frame_at(const std::string& bytes, std::size_t pos) {
  if (bytes.size() - pos < 2) return std::nullopt;
  std::uint64_t len = static_cast<unsigned char>(bytes[pos + 1]) & 0x7F;
  std::size_t head = 2;
  if (len == 126 || len == 127) {
    const std::size_t n = len == 126 ? 2 : 8;
    if (bytes.size() - pos < 2 + n) return std::nullopt;
    len = 0;
    for (std::size_t i = 0; i < n; ++i) len = (len << 8) | static_cast<unsigned char>(bytes[pos + 2 + i]);
    head += n;
  }
  if (bytes.size() - pos - head < len) return std::nullopt;
  return FrameSpan{static_cast<std::uint8_t>(bytes[pos]), pos + head, static_cast<std::size_t>(len),
                   pos + head + static_cast<std::size_t>(len)};
}

inline std::string close_payload(int code) {
  std::string out;
  out += static_cast<char>((code >> 8) & 0xFF);
  out += static_cast<char>(code & 0xFF);
  return out;
}

class RawPhone {
 public:
  // Connects from `from` to 127.0.0.1:`port`; `rcvbuf` > 0 keeps the receive
  // buffer (and so the window it offers) that small, `segment` > 0 the
  // segments it is sent (see connect_to).
  explicit RawPhone(std::uint16_t port, const std::string& from = "127.0.0.1", int rcvbuf = 0, int segment = 0)
      : fd_(connect_to(port, from, rcvbuf, segment)) {}
  ~RawPhone() { close(); }
  RawPhone(const RawPhone&) = delete;
  RawPhone& operator=(const RawPhone&) = delete;
  RawPhone(RawPhone&& other) noexcept : fd_(other.fd_), buffer_(std::move(other.buffer_)), read_(other.read_.load()) {
    other.fd_ = -1;
  }

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // The opening handshake; true when the bridge answered 101.
  bool handshake(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const std::string request =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (!send_raw(request)) return false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (buffer_.find("\r\n\r\n") == std::string::npos) {
      if (!fill(deadline)) return false;
    }
    const auto end = buffer_.find("\r\n\r\n") + 4;
    const bool ok = buffer_.starts_with("HTTP/1.1 101");
    buffer_.erase(0, end);
    return ok;
  }

  // Handshake, then the pair message; true when the answer is "paired".
  bool pair(const std::string& code, const std::string& device) {
    if (!handshake()) return false;
    if (!send_text(R"({"type":"pair","code":")" + code + R"(","device_id":")" + device + R"("})")) return false;
    const auto frame = read_frame();
    return frame && frame->payload == R"({"device_id":")" + device + R"(","type":"paired"})";
  }

  bool send_raw(std::string_view bytes) {
    while (!bytes.empty()) {
      if (fd_ < 0) return false;
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Sends what fits now, without waiting; the bytes sent.
  std::size_t send_some(std::string_view bytes) {
    if (fd_ < 0) return 0;
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  bool send_text(std::string_view text) { return send_raw(client_frame(1, text)); }

  // The next frame, or nothing on the end of the connection or the time limit.
  std::optional<WsFrame> read_frame(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto frame = take_frame()) return frame;
      if (!fill(deadline)) return std::nullopt;
    }
  }

  // Reads at most `max` bytes of whatever the bridge has sent, waiting up to
  // `limit` for some; the bytes read ("" also on the end or a reset).
  std::string read_some(std::size_t max, std::chrono::milliseconds limit) {
    std::string out;
    if (!buffer_.empty()) {
      out = buffer_.substr(0, max);
      buffer_.erase(0, out.size());
      return out;
    }
    if (fd_ < 0) return out;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return out;
    out.resize(max);
    const ssize_t n = ::recv(fd_, out.data(), max, MSG_DONTWAIT);
    if (n <= 0) {
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) ended_ = true;
      return {};
    }
    out.resize(static_cast<std::size_t>(n));
    read_ += out.size();
    return out;
  }

  // The next `count` messages (each its frames' payloads joined; control
  // frames left out), read at no more than `rate` bytes a second, a fiftieth
  // of a second's bytes at a time at most: a phone on a slow link. Fewer on
  // the end of the connection or the time limit.
  std::vector<std::string> read_messages_paced(std::size_t count, std::size_t rate, std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    std::vector<std::string> messages;
    std::string message;
    const auto deadline = Clock::now() + limit;
    const double most = std::max(static_cast<double>(rate) / 50, 1.0);
    double allowance = 0;
    auto last = Clock::now();
    while (messages.size() < count && fd_ >= 0 && !ended_ && Clock::now() < deadline) {
      while (auto frame = take_frame()) {
        if (frame->opcode > 2) continue;
        message += frame->payload;
        if (frame->fin) messages.push_back(std::exchange(message, {}));
      }
      if (messages.size() >= count) break;
      const auto now = Clock::now();
      allowance = std::min(most, allowance + static_cast<double>(rate) * std::chrono::duration<double>(now - last).count());
      last = now;
      if (allowance < 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char buf[65536];
      const std::size_t want = std::min(sizeof buf, static_cast<std::size_t>(allowance));
      const ssize_t n = ::recv(fd_, buf, want, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      if (n <= 0) {
        ended_ = true;
        break;
      }
      buffer_.append(buf, static_cast<std::size_t>(n));
      read_ += static_cast<std::size_t>(n);
      allowance -= static_cast<double>(n);
    }
    return messages;
  }

  // Whether the bridge ended the connection (end of stream or reset), read
  // by reading and discarding until then.
  bool ended_within(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ended_ && std::chrono::steady_clock::now() < deadline) {
      buffer_.clear();
      fill(deadline);
    }
    return ended_;
  }
  // The end was seen by a read.
  bool ended() const { return ended_; }

  // Without reading: the bytes the system holds for this phone, come from
  // the bridge and not read yet.
  std::size_t pending() const {
    int n = 0;
    if (fd_ < 0 || ::ioctl(fd_, FIONREAD, &n) != 0 || n < 0) return 0;
    return static_cast<std::size_t>(n);
  }

  // Without reading: every byte the bridge has sent that this phone's system
  // took, read or not (what the bridge's side sees acknowledged, once the
  // acknowledgement is back).
  std::size_t received() const { return read_ + pending(); }

  // Without reading: whether the bridge has reset or half-closed the
  // connection by now.
  bool hung_up() const {
    if (fd_ < 0) return true;
    pollfd p{fd_, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLRDHUP)) != 0;
  }

 private:
  // Reads more into the buffer; false on the end, a reset or the deadline.
  bool fill(std::chrono::steady_clock::time_point deadline) {
    while (fd_ >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100))) <= 0) continue;
      char buf[65536];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      if (n <= 0) {
        ended_ = true;
        return false;
      }
      buffer_.append(buf, static_cast<std::size_t>(n));
      read_ += static_cast<std::size_t>(n);
      return true;
    }
    return false;
  }

  std::optional<WsFrame> take_frame() {
    if (buffer_.size() < 2) return std::nullopt;
    const auto b0 = static_cast<unsigned char>(buffer_[0]);
    const auto b1 = static_cast<unsigned char>(buffer_[1]);
    std::size_t pos = 2;
    std::uint64_t len = b1 & 0x7F;
    if (len == 126) {
      if (buffer_.size() < 4) return std::nullopt;
      len = (static_cast<unsigned char>(buffer_[2]) << 8) | static_cast<unsigned char>(buffer_[3]);
      pos = 4;
    } else if (len == 127) {
      if (buffer_.size() < 10) return std::nullopt;
      len = 0;
      for (int i = 0; i < 8; ++i) len = (len << 8) | static_cast<unsigned char>(buffer_[2 + i]);
      pos = 10;
    }
    if (buffer_.size() < pos + len) return std::nullopt;
    WsFrame frame;
    frame.fin = (b0 & 0x80) != 0;
    frame.opcode = b0 & 0x0F;
    frame.payload = buffer_.substr(pos, len);
    buffer_.erase(0, pos + len);
    return frame;
  }

  int fd_ = -1;
  std::string buffer_;
  // Bytes taken from the system so far (a reader thread may count them while
  // another asks).
  std::atomic<std::size_t> read_{0};
  bool ended_ = false;
};


// A phone on a link whose pace the test sets: a thread of its own reads what
// the bridge sent to `phone`, at most `rate` bytes a second (looked at every
// tick of 10 ms, with a burst of at most 50 ms's bytes after a late tick, as
// a link's queue would pass them on), `kStopped` nothing, `kFull` as fast as
// it comes. Give the phone a small receive buffer (`RawPhone`'s `rcvbuf`),
// so that the bridge's side of the connection sees that pace. It keeps each
// whole text message with the time its last byte was read; control frames
// are left out. The test's own thread may send on the phone meanwhile.
class LinkReader {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kStopped = 0;
  static constexpr std::size_t kFull = SIZE_MAX;
  struct Phase {
    std::chrono::milliseconds lasts;
    std::size_t rate;
  };
  struct Message {
    std::string text;
    Clock::time_point at;
  };

  LinkReader(RawPhone& phone, std::size_t rate) : phone_(phone) {
    read_at(rate);
    thread_ = std::thread([this] { run(); });
  }
  ~LinkReader() { finish(); }
  LinkReader(const LinkReader&) = delete;
  LinkReader& operator=(const LinkReader&) = delete;

  // From now on: each phase's rate for as long as it lasts, the last one's
  // for ever.
  void follow(std::vector<Phase> phases) {
    std::lock_guard lock(mutex_);
    phases_ = std::move(phases);
    since_ = Clock::now();
  }
  void read_at(std::size_t rate) { follow({{std::chrono::milliseconds(0), rate}}); }
  std::size_t taken() const { return taken_.load(); }
  std::vector<Message> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  bool wait_messages(std::size_t n, std::chrono::milliseconds limit) const {
    return wait_for([&] { return messages().size() >= n; }, limit);
  }
  void finish() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::size_t rate_now(Clock::time_point now) const {
    std::lock_guard lock(mutex_);
    auto start = since_;
    for (std::size_t i = 0; i + 1 < phases_.size(); ++i) {
      if (now < start + phases_[i].lasts) return phases_[i].rate;
      start += phases_[i].lasts;
    }
    return phases_.empty() ? kStopped : phases_.back().rate;
  }

  void run() {
    constexpr auto kTick = std::chrono::milliseconds(10);
    double allowance = 0;
    auto last = Clock::now();
    while (!done_ && !phone_.ended()) {
      const auto now = Clock::now();
      const std::size_t rate = rate_now(now);
      const double elapsed = std::chrono::duration<double>(now - last).count();
      last = now;
      if (rate == kStopped) {
        allowance = 0;
        std::this_thread::sleep_for(kTick);
        continue;
      }
      std::size_t want = 64 * 1024;
      if (rate != kFull) {
        allowance = std::min(allowance + elapsed * static_cast<double>(rate), static_cast<double>(rate) / 20);
        want = std::min<std::size_t>(want, static_cast<std::size_t>(allowance));
      }
      std::size_t got_now = 0;
      while (want > 0 && !done_) {
        const std::string got = phone_.read_some(want, std::chrono::milliseconds(rate == kFull ? 10 : 1));
        if (got.empty()) break;
        got_now += got.size();
        take(got);
        if (rate != kFull) {
          allowance -= static_cast<double>(got.size());
          want -= std::min(want, got.size());
        }
      }
      if (rate != kFull || got_now == 0) std::this_thread::sleep_until(now + kTick);
    }
  }

  // Frames as they come, cut into whole messages.
  void take(const std::string& bytes) {
    taken_ += bytes.size();
    bytes_ += bytes;
    std::size_t pos = 0;
    while (const auto frame = whole_frame_at(bytes_, pos)) {
      if ((frame->first & 0x0F) < 8) {
        text_.append(bytes_, frame->payload, frame->length);
        if (frame->first & 0x80) {
          std::lock_guard lock(mutex_);
          messages_.push_back({std::exchange(text_, {}), Clock::now()});
        }
      }
      pos = frame->end;
    }
    bytes_.erase(0, pos);
  }

  RawPhone& phone_;
  mutable std::mutex mutex_;
  std::vector<Phase> phases_;
  Clock::time_point since_;
  std::vector<Message> messages_;
  std::string bytes_;
  std::string text_;
  std::atomic<std::size_t> taken_{0};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace veltrane::runtime::mobile::testing
