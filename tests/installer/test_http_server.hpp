#pragma once
// A loopback HTTP/1.1 file server for the downloader tests. Files are made
// from a seed (byte i of a file is a function of the seed and i), so any
// range can be produced without holding the file. Every request is logged
// (method, path, Range, user agent, connection number), and each file can be
// told to misbehave: ignore Range, refuse HEAD, leave out Content-Length,
// cut the connection mid-body, send a short 206 or a wrong Content-Range,
// answer with a fixed status, throttle (or drip a few bytes at a time),
// stall, name a validator (ETag, Last-Modified) and honour If-Range by it,
// change its copy between answers (a new validator, new bytes or both),
// refuse ranges past a length it makes up, hold answers until several
// requests wait at once, or hold one chosen request until released (a file
// replaced meanwhile is answered as it is then), or take If-Range as a
// broken server does, or name one copy by the ETags of several backends by
// turns. It also tells when its clients have read every byte it sent.
//
// Listens on 127.0.0.1 only, on a port of the system's choosing. One thread
// per connection; stop() (or the destructor) closes everything and joins.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace veltrane::installer::testing {

// Byte `offset` of the file made from `seed`.
inline std::uint64_t mix64(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// Bytes [offset, offset + len) of the file made from `seed`.
inline std::string seeded_bytes(std::uint64_t seed, std::uint64_t offset, std::size_t len) {
  std::string out(len, '\0');
  std::size_t i = 0;
  while (i < len) {
    const std::uint64_t at = offset + i;
    const std::uint64_t word = mix64(seed * 0x100000001B3ULL + (at >> 3));
    const auto k0 = static_cast<unsigned>(at & 7);
    // A whole word at once where it fits (the files of the segmented tests
    // are tens of MiB, made several times over on a loaded machine).
    if (k0 == 0 && len - i >= 8) {
      for (unsigned k = 0; k < 8; ++k) out[i + k] = static_cast<char>((word >> (k * 8)) & 0xFF);
      i += 8;
      continue;
    }
    for (unsigned k = k0; k < 8 && i < len; ++k, ++i) {
      out[i] = static_cast<char>((word >> (k * 8)) & 0xFF);
    }
  }
  return out;
}

struct FileBehaviour {
  bool accept_ranges = true;   // send "Accept-Ranges: bytes"
  bool ignore_range = false;   // answer a Range request with 200 and the whole file
  bool refuse_head = false;    // HEAD gets 405
  bool omit_length = false;    // no Content-Length; the body ends when the connection closes
  int status = 0;              // every request gets this status and no body
  std::uint64_t throttle = 0;  // body bytes per second per answer (0: unlimited)
  // Faults applied to the next `fault_times` GET answers (-1: all of them).
  int fault_times = 0;
  std::optional<std::uint64_t> cut_after = std::nullopt;  // close the connection after this many body bytes
  std::optional<std::uint64_t> short_by = std::nullopt;   // a 206 that announces and sends this many fewer bytes
  std::int64_t range_shift = 0;            // a 206 whose bytes start this far from the asked ones
  std::optional<std::uint64_t> stall_after = std::nullopt;  // stop sending after this many body bytes ...
  std::chrono::milliseconds stall_for{0};    // ... for this long (cut short by stop())
  std::uint64_t chunk = 0;     // bytes per send of a throttled answer (0: a fiftieth of the rate, at least 1 kB)
  int fault_status = 0;        // a faulted GET gets this status and no body (HEAD answers as usual)
  std::string etag = "";       // sent as ETag, as written (quotes included), when not empty
  std::string last_modified = "";  // sent as Last-Modified when not empty
  // A Range from this byte on gets 416 with "bytes */{this}", whatever the
  // file's true length (a server that lies about where the file ends).
  std::optional<std::uint64_t> unsatisfiable_from = std::nullopt;
  // A copy that changes between answers: the n-th GET (from 0) is answered
  // from copy n % copies, or from copy n when `copies` is -1 (a new one
  // every answer); a HEAD names the copy the next GET would get. Copy k
  // names the validator `"c{k}"` as its ETag, or, with `dated_copies`, the
  // date k seconds past 2024-01-01 00:00:00 as its Last-Modified (either
  // in place of `etag` and `last_modified`, and If-Range is held to it);
  // with `copies_differ` its bytes are those of the seed plus k.
  int copies = 0;
  bool dated_copies = false;
  bool copies_differ = false;
  // A file replaced on the server once: the first this many GETs are
  // answered from copy 0, the later ones (and a HEAD after them) from copy
  // 1, named and made as `copies` says.
  int replaced_after = 0;
  // The copies' ETags are weak ones, `W/"c{k}"` (never sent in If-Range).
  bool weak_copies = false;
  // The first this many body bytes of every answer come at once; the rest
  // at `throttle` (a download that starts fast and then trickles).
  std::uint64_t throttle_after = 0;
  // If-Range as broken servers and proxies take it: `broken_if_range` answers
  // every request that carries one with 200 and the whole file, even when it
  // names this copy; `ignore_if_range` honours Range whatever it names.
  bool broken_if_range = false;
  bool ignore_if_range = false;
  // One copy behind backends that name it by turns: the n-th GET (from 0)
  // names etags[n % size] as its ETag, as written (`"a"`, `W/"a"`), and a
  // HEAD the one the next GET would; each backend holds If-Range to its
  // own ETag as RFC 9110 says (a weak one never matches).
  std::vector<std::string> etags = {};
};

struct LoggedRequest {
  std::string method;
  std::string path;
  std::optional<std::string> range;
  std::optional<std::string> if_range;
  std::string user_agent;
  int connection = 0;
  std::uint64_t seq = 0;       // order of arrival among all events
  std::uint64_t done_seq = 0;  // order of the answer's end (0 while it runs)
};

class TestHttpServer {
 public:
  TestHttpServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 64) != 0) {
      throw std::runtime_error("test server: cannot listen on 127.0.0.1");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~TestHttpServer() { stop(); }
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return base() + path; }

  void add_file(const std::string& path, std::uint64_t size, std::uint64_t seed,
                FileBehaviour behaviour = {}) {
    std::lock_guard lock(mutex_);
    files_[path] = File{size, seed, behaviour};
  }
  void set_behaviour(const std::string& path, FileBehaviour behaviour) {
    std::lock_guard lock(mutex_);
    files_.at(path).behaviour = behaviour;
  }
  void add_redirect(const std::string& path, const std::string& location) {
    std::lock_guard lock(mutex_);
    redirects_[path] = location;
  }
  // Answers for `path` wait until `count` requests for it are waiting at once
  // (or until release_gate / stop); with `get_only`, HEAD passes freely.
  void gate(const std::string& path, int count, bool get_only = false) {
    std::lock_guard lock(mutex_);
    gates_[path] = Gate{count, 0, false, get_only};
  }
  void release_gate(const std::string& path) {
    {
      std::lock_guard lock(mutex_);
      gates_[path].open = true;
    }
    cv_.notify_all();
  }

  // The `nth` request (counted from 1) of `method` for `path` waits before
  // its answer until release_hold(path) or stop(); the others pass.
  void hold(const std::string& path, const std::string& method, int nth) {
    std::lock_guard lock(mutex_);
    holds_[path] = Hold{method, nth, false};
  }
  void release_hold(const std::string& path) {
    {
      std::lock_guard lock(mutex_);
      holds_[path].released = true;
    }
    cv_.notify_all();
  }
  // Waits (at most `limit`) until `count` requests of `method` for `path`
  // have arrived; true when they have.
  bool wait_requests(const std::string& path, const std::string& method, int count,
                     std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return arrived_[{path, method}] >= count; });
  }
  // The number of requests of `method` for `path` so far.
  int requests(const std::string& path, const std::string& method) const {
    std::lock_guard lock(mutex_);
    auto it = arrived_.find({path, method});
    return it == arrived_.end() ? 0 : it->second;
  }

  std::vector<LoggedRequest> log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  std::vector<LoggedRequest> log_for(const std::string& path) const {
    std::vector<LoggedRequest> out;
    for (auto& r : log()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }
  void clear_log() {
    std::lock_guard lock(mutex_);
    log_.clear();
  }
  int connections() const { return connections_.load(); }
  // Body bytes sent so far, over all answers.
  std::uint64_t bytes_sent() const { return bytes_sent_.load(); }
  // Waits (at most `limit`) until no answer is still sending its body: a
  // client that hung up may leave its answer being written for a moment.
  bool wait_bodies_sent(std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (bodies_in_flight_.load() > 0) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // Body and head bytes this server has written that its clients have not
  // read yet: those still queued at its own end (unsent or unacknowledged)
  // and those waiting in a client's receive queue, as this network
  // namespace's table of TCP sockets (/proc/net/tcp) shows them. Nothing
  // when the table cannot be read.
  std::optional<std::uint64_t> unread_by_clients() const {
    std::ifstream table("/proc/net/tcp");
    if (!table) return std::nullopt;
    std::string line;
    std::getline(table, line);  // the column names
    std::uint64_t unread = 0;
    auto port_of = [](const std::string& address) -> unsigned long {
      const auto colon = address.find(':');
      return colon == std::string::npos ? 0 : std::stoul(address.substr(colon + 1), nullptr, 16);
    };
    while (std::getline(table, line)) {
      std::istringstream row(line);
      std::string slot, local, remote, state, queues;
      if (!(row >> slot >> local >> remote >> state >> queues)) continue;
      if (state == "0A") continue;  // a listening socket counts its backlog there
      const auto colon = queues.find(':');
      if (colon == std::string::npos) continue;
      const std::uint64_t tx = std::stoull(queues.substr(0, colon), nullptr, 16);
      const std::uint64_t rx = std::stoull(queues.substr(colon + 1), nullptr, 16);
      if (port_of(local) == static_cast<unsigned long>(port_)) unread += tx;
      if (port_of(remote) == static_cast<unsigned long>(port_)) unread += rx;
    }
    return unread;
  }
  // Waits (at most `limit`) until every byte this server wrote has been read
  // by the client it went to; true when it has.
  bool wait_all_read(std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (const auto unread = unread_by_clients(); unread && *unread == 0) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  void stop() {
    if (stopping_.exchange(true)) return;
    cv_.notify_all();
    ::shutdown(listen_fd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    ::close(listen_fd_);
    {
      std::lock_guard lock(mutex_);
      for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& w : workers_) w.thread.join();
  }

 private:
  struct File {
    std::uint64_t size = 0;
    std::uint64_t seed = 0;
    FileBehaviour behaviour;
  };
  struct Hold {
    std::string method;
    int nth = 0;
    bool released = false;
  };
  struct Gate {
    int count = 0;
    int waiting = 0;
    bool open = false;
    bool get_only = false;
  };

  void accept_loop() {
    for (;;) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (stopping_.load()) return;
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      const int id = ++connections_;
      std::lock_guard lock(mutex_);
      if (stopping_.load()) {
        ::close(fd);
        return;
      }
      open_fds_.insert(fd);
      // Threads of connections that ended are joined as new ones come, so a
      // feed that is cut thousands of times keeps few threads.
      for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->ended->load()) {
          it->thread.join();
          it = workers_.erase(it);
        } else {
          ++it;
        }
      }
      auto ended = std::make_shared<std::atomic<bool>>(false);
      workers_.push_back(Worker{std::thread([this, fd, id, ended] {
                                  serve(fd, id);
                                  {
                                    std::lock_guard inner(mutex_);
                                    open_fds_.erase(fd);
                                  }
                                  ::close(fd);
                                  ended->store(true);
                                }),
                                ended});
    }
  }

  bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  static std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }

  // Sleeps unless the server stops; false when it stopped.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex_);
    return !cv_.wait_for(lock, d, [&] { return stopping_.load(); });
  }

  void serve(int fd, int id) {
    std::string buffer;
    char chunk[8192];
    for (;;) {
      std::size_t end;
      while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        buffer.append(chunk, static_cast<std::size_t>(n));
      }
      const std::string head = buffer.substr(0, end);
      buffer.erase(0, end + 4);
      if (!answer(fd, id, head)) return;
    }
  }

  // One request; false when the connection is to be closed.
  bool answer(int fd, int id, const std::string& head) {
    LoggedRequest req;
    req.connection = id;
    const auto line_end = head.find("\r\n");
    const std::string line = head.substr(0, line_end);
    const auto sp1 = line.find(' ');
    const auto sp2 = line.find(' ', sp1 + 1);
    req.method = line.substr(0, sp1);
    req.path = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t pos = line_end;
    while (pos != std::string::npos && pos < head.size()) {
      const std::size_t next = head.find("\r\n", pos + 2);
      const std::string h = head.substr(pos + 2, next == std::string::npos ? std::string::npos
                                                                           : next - pos - 2);
      const auto colon = h.find(':');
      if (colon != std::string::npos) {
        std::string name = lower(h.substr(0, colon));
        std::string value = h.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        if (name == "range") req.range = value;
        if (name == "if-range") req.if_range = value;
        if (name == "user-agent") req.user_agent = value;
      }
      pos = next;
    }

    File file;
    std::optional<std::string> redirect;
    bool known = false;
    std::size_t log_index = 0;
    bool apply_fault = false;
    bool held = false;
    {
      std::lock_guard lock(mutex_);
      req.seq = ++seq_;
      log_index = log_.size();
      log_.push_back(req);
      const int nth = ++arrived_[{req.path, req.method}];
      if (auto h = holds_.find(req.path);
          h != holds_.end() && h->second.method == req.method && h->second.nth == nth) {
        held = true;
      }
      if (auto r = redirects_.find(req.path); r != redirects_.end()) redirect = r->second;
      if (auto f = files_.find(req.path); f != files_.end()) {
        known = true;
        file = f->second;
        if (req.method == "GET" && f->second.behaviour.fault_times != 0) {
          apply_fault = true;
          if (f->second.behaviour.fault_times > 0) --f->second.behaviour.fault_times;
        }
      }
    }
    auto finish = [&](bool keep) {
      std::lock_guard lock(mutex_);
      log_[log_index].done_seq = ++seq_;
      return keep;
    };

    cv_.notify_all();  // for wait_requests
    if (held) {
      if (!wait_hold(req.path)) return finish(false);
      // The file as it is now: a test may have replaced it meanwhile.
      std::lock_guard lock(mutex_);
      if (auto f = files_.find(req.path); f != files_.end()) file = f->second;
    }
    if (!wait_gate(req.path, req.method)) return finish(false);

    if (redirect) {
      const std::string out = "HTTP/1.1 302 Found\r\nLocation: " + *redirect +
                              "\r\nContent-Length: 0\r\n\r\n";
      return finish(send_all(fd, out.data(), out.size()));
    }
    // The copy this answer comes from, when the file changes between answers.
    if (file.behaviour.copies != 0 || file.behaviour.replaced_after > 0) {
      int gets = 0;
      {
        std::lock_guard lock(mutex_);
        gets = arrived_[{req.path, "GET"}];
      }
      const std::uint64_t n = static_cast<std::uint64_t>(req.method == "GET" ? gets - 1 : gets);
      std::uint64_t k = n;
      if (file.behaviour.replaced_after > 0) {
        k = n < static_cast<std::uint64_t>(file.behaviour.replaced_after) ? 0 : 1;
      } else if (file.behaviour.copies > 0) {
        k = n % static_cast<std::uint64_t>(file.behaviour.copies);
      }
      if (file.behaviour.dated_copies) {
        char date[64];
        std::snprintf(date, sizeof date, "Mon, 01 Jan 2024 %02u:%02u:%02u GMT",
                      static_cast<unsigned>(k / 3600 % 24), static_cast<unsigned>(k / 60 % 60),
                      static_cast<unsigned>(k % 60));
        file.behaviour.etag.clear();
        file.behaviour.last_modified = date;
      } else {
        file.behaviour.etag = (file.behaviour.weak_copies ? "W/\"c" : "\"c") + std::to_string(k) + "\"";
        file.behaviour.last_modified.clear();
      }
      if (file.behaviour.copies_differ) file.seed += k;
    }
    if (!file.behaviour.etags.empty()) {
      int gets = 0;
      {
        std::lock_guard lock(mutex_);
        gets = arrived_[{req.path, "GET"}];
      }
      const std::size_t n = static_cast<std::size_t>(req.method == "GET" ? gets - 1 : gets);
      file.behaviour.etag = file.behaviour.etags[n % file.behaviour.etags.size()];
      file.behaviour.last_modified.clear();
    }
    const FileBehaviour& b = file.behaviour;
    const bool fault_status = apply_fault && b.fault_status != 0;
    if (!known || b.status != 0 || fault_status || (req.method == "HEAD" && b.refuse_head)) {
      const int status = !known ? 404 : b.status != 0 ? b.status : fault_status ? b.fault_status : 405;
      const std::string out = "HTTP/1.1 " + std::to_string(status) +
                              " Refused\r\nContent-Length: 0\r\n\r\n";
      return finish(send_all(fd, out.data(), out.size()));
    }

    // Which bytes.
    std::uint64_t from = 0, to = file.size == 0 ? 0 : file.size - 1;
    int status = 200;
    // If-Range: the range holds only for the file the validator names (a
    // strong ETag, or the Last-Modified date as sent); otherwise the whole
    // file comes.
    const bool range_holds =
        !req.if_range || b.ignore_if_range ||
        (!b.etag.empty() && b.etag.rfind("W/", 0) != 0 && *req.if_range == b.etag) ||
        (!b.last_modified.empty() && *req.if_range == b.last_modified);
    const bool range_refused = b.ignore_range || (req.if_range && b.broken_if_range);
    if (req.range && !range_refused && range_holds && req.range->rfind("bytes=", 0) == 0) {
      const std::string spec = req.range->substr(6);
      const auto dash = spec.find('-');
      const std::uint64_t a = std::stoull(spec.substr(0, dash));
      const std::string rest = spec.substr(dash + 1);
      const std::uint64_t ends = b.unsatisfiable_from.value_or(file.size);
      if (a >= std::min(ends, file.size)) {
        const std::string out = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                                std::to_string(ends) + "\r\nContent-Length: 0\r\n\r\n";
        return finish(send_all(fd, out.data(), out.size()));
      }
      from = a;
      if (!rest.empty()) to = std::min<std::uint64_t>(std::stoull(rest), file.size - 1);
      status = 206;
    }
    std::uint64_t body_from = from;
    if (status == 206 && apply_fault) {
      if (b.short_by) to = to - std::min(*b.short_by, to - from);
      if (b.range_shift != 0) {
        body_from = static_cast<std::uint64_t>(static_cast<std::int64_t>(from) + b.range_shift);
      }
    }
    const std::uint64_t length = file.size == 0 ? 0 : to - from + 1;

    std::string out = "HTTP/1.1 " + std::to_string(status) +
                      (status == 206 ? " Partial Content" : " OK") + "\r\n";
    if (b.accept_ranges) out += "Accept-Ranges: bytes\r\n";
    if (!b.etag.empty()) out += "ETag: " + b.etag + "\r\n";
    if (!b.last_modified.empty()) out += "Last-Modified: " + b.last_modified + "\r\n";
    if (status == 206) {
      out += "Content-Range: bytes " + std::to_string(body_from) + "-" +
             std::to_string(body_from + length - 1) + "/" + std::to_string(file.size) + "\r\n";
    }
    const bool close_after = b.omit_length;
    if (!b.omit_length) out += "Content-Length: " + std::to_string(length) + "\r\n";
    if (close_after) out += "Connection: close\r\n";
    out += "\r\n";
    if (!send_all(fd, out.data(), out.size())) return finish(false);
    if (req.method == "HEAD") return finish(!close_after);

    ++bodies_in_flight_;
    struct Done {
      std::atomic<int>& count;
      ~Done() { --count; }
    } done_guard{bodies_in_flight_};

    const std::uint64_t cut = apply_fault && b.cut_after ? *b.cut_after : UINT64_MAX;
    const std::uint64_t stall_at = apply_fault && b.stall_after ? *b.stall_after : UINT64_MAX;
    const std::size_t chunk_size =
        b.throttle ? (b.chunk ? b.chunk : std::max<std::size_t>(1024, b.throttle / 50)) : 256 << 10;
    auto throttled_from = std::chrono::steady_clock::now();
    std::uint64_t sent = 0;
    bool stalled = false;
    while (sent < length) {
      if (stopping_.load()) return finish(false);
      if (sent >= cut) return finish(false);
      if (!stalled && sent >= stall_at) {
        stalled = true;
        if (!pause(b.stall_for)) return finish(false);
      }
      std::uint64_t n = std::min<std::uint64_t>(sent < b.throttle_after ? b.throttle_after - sent : chunk_size,
                                                length - sent);
      n = std::min(n, cut - sent);
      if (!stalled && stall_at > sent) n = std::min(n, stall_at - sent);
      const std::string bytes = seeded_bytes(file.seed, body_from + sent, static_cast<std::size_t>(n));
      if (!send_all(fd, bytes.data(), bytes.size())) return finish(false);
      sent += n;
      bytes_sent_ += n;
      if (sent == b.throttle_after) throttled_from = std::chrono::steady_clock::now();
      if (b.throttle && sent > b.throttle_after) {
        const auto due = throttled_from + std::chrono::microseconds((sent - b.throttle_after) * 1'000'000 / b.throttle);
        const auto now = std::chrono::steady_clock::now();
        if (due > now &&
            !pause(std::chrono::duration_cast<std::chrono::milliseconds>(due - now))) {
          return finish(false);
        }
      }
    }
    if (sent >= cut) return finish(false);
    return finish(!close_after);
  }

  bool wait_hold(const std::string& path) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return stopping_.load() || holds_[path].released; });
    return !stopping_.load();
  }

  bool wait_gate(const std::string& path, const std::string& method) {
    std::unique_lock lock(mutex_);
    auto it = gates_.find(path);
    if (it == gates_.end()) return true;
    if (it->second.get_only && method != "GET") return true;
    ++it->second.waiting;
    cv_.notify_all();
    cv_.wait(lock, [&] {
      auto& g = gates_[path];
      return stopping_.load() || g.open || g.waiting >= g.count;
    });
    return !stopping_.load();
  }

  int listen_fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  std::list<Worker> workers_;
  std::set<int> open_fds_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::atomic<std::uint64_t> bytes_sent_{0};
  std::atomic<int> bodies_in_flight_{0};
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::string, File> files_;
  std::map<std::string, std::string> redirects_;
  std::map<std::string, Gate> gates_;
  std::map<std::string, Hold> holds_;
  std::map<std::pair<std::string, std::string>, int> arrived_;
  std::vector<LoggedRequest> log_;
  std::uint64_t seq_ = 0;
};

}  // namespace veltrane::installer::testing
