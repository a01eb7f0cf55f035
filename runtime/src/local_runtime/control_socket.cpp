#include "local_runtime/control_socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "local_runtime/messages.hpp"
#include "veltrane/common/sys_error.hpp"
#include "veltrane/common/text.hpp"
#include "veltrane/common/unique_fd.hpp"
#include "veltrane/common/utf8.hpp"

namespace veltrane::local_runtime {
namespace {

constexpr std::string_view kDefaultSocketPath = "/run/veltrane/runtime.sock";
constexpr std::string_view kSeparator = "\r\n\r\n";
// The buffer a reply is first read into: the daemon's usual answers fit.
constexpr std::size_t kFirstRead = 16 * 1024;
// What the bytes read when a full buffer is topped up go through first.
constexpr std::size_t kSpareRead = 16 * 1024;
// The most a head's content-length reserves beyond the bytes already there:
// the length is only a hint from the peer, the buffer grows past it as the
// bytes come.
constexpr std::size_t kMaxReserveAhead = std::size_t{16} << 20;

using Clock = std::chrono::steady_clock;

constexpr const char* kDeadlineVariable = "VELTRANE_CONTROL_SOCKET_DEADLINES";
constexpr long long kLongestDeadlineMs = 24LL * 60 * 60 * 1000;

// The deadlines of one exchange as points in time. Each step waits until its
// own end or the end of the whole exchange, whichever comes first, and a
// wait that runs out says which of the two passed.
class ExchangeClock {
 public:
  enum class Step { Connect, Write, FirstRead, NextRead };

  explicit ExchangeClock(const Deadlines& limits) : limits_(limits), whole_end_(Clock::now() + limits.whole) {}

  // Starts a step: its own deadline runs from now.
  void begin(Step step) {
    step_ = step;
    step_end_ = Clock::now() + limit_of(step);
  }
  // Milliseconds left to the first of the two ends, 0 once one has passed.
  int left() const {
    const auto end = std::min(step_end_, whole_end_);
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    return ms <= 0 ? 0 : static_cast<int>(std::min<long long>(ms, kLongestDeadlineMs));
  }
  // The error of the deadline that passed.
  std::string timed_out() const {
    if (whole_end_ <= step_end_) return io_error(whole_timeout_text(limits_.whole));
    switch (step_) {
      case Step::Connect: return io_error(connect_timeout_text(limits_.connect));
      case Step::Write: return io_error(write_timeout_text(limits_.write));
      case Step::FirstRead: return io_error(answer_timeout_text(limits_.read));
      case Step::NextRead: return io_error(stall_timeout_text(limits_.read));
    }
    return io_error(whole_timeout_text(limits_.whole));
  }

 private:
  std::chrono::milliseconds limit_of(Step step) const {
    switch (step) {
      case Step::Connect: return limits_.connect;
      case Step::Write: return limits_.write;
      case Step::FirstRead:
      case Step::NextRead: return limits_.read;
    }
    return limits_.whole;
  }

  Deadlines limits_;
  Clock::time_point whole_end_;
  Clock::time_point step_end_ = Clock::time_point::max();
  Step step_ = Step::Connect;
};

// Waits until `fd` is ready for `events` or the step's time is up (the
// error of the deadline that passed). Readiness includes an error or a hang
// up, which the next call on the socket then reports.
Result<void> wait_ready(int fd, short events, const ExchangeClock& clock) {
  for (;;) {
    const int left = clock.left();
    if (left <= 0) return Err{clock.timed_out()};
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, left);
    if (n > 0) return ok();
    if (n < 0 && errno != EINTR) return Err{io_error(last_sys_error())};
  }
}

// Why a connect did not happen: the system's error number, or a deadline.
struct ConnectFailure {
  int error = 0;
  std::string timed_out;
};

// A connected stream socket. A Unix connect is done, or refused, when it
// returns, unless the listener's backlog is full: a blocking connect then
// waits for room. So the first try does not block, and needs no time-out set
// before it (a system call less on every request); only a full backlog makes
// the socket wait, bounded by its send time-out (the connect then fails with
// EAGAIN), tried again while time is left. Either way every later call on
// the socket says for itself that it does not wait (MSG_DONTWAIT).
Result<UniqueFd, ConnectFailure> connect_unix(const std::string& path, ExchangeClock& clock) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) return Unexpected<ConnectFailure>(ConnectFailure{ENAMETOOLONG, {}});
  path.copy(addr.sun_path, path.size());
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() +
                                          (path.empty() ? 0 : 1));

  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return Unexpected<ConnectFailure>(ConnectFailure{errno, {}});
  clock.begin(ExchangeClock::Step::Connect);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), len) == 0) return fd;
  if (errno != EAGAIN) return Unexpected<ConnectFailure>(ConnectFailure{errno, {}});
  // The backlog is full: wait for room, within the connect deadline.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return Unexpected<ConnectFailure>(ConnectFailure{errno, {}});
  }
  for (;;) {
    const int left = clock.left();
    if (left <= 0) return Unexpected<ConnectFailure>(ConnectFailure{0, clock.timed_out()});
    timeval tv{static_cast<time_t>(left / 1000), static_cast<suseconds_t>((left % 1000) * 1000)};
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
      return Unexpected<ConnectFailure>(ConnectFailure{errno, {}});
    }
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), len) == 0) return fd;
    const int err = errno;
    // A Unix connect is done or not done when it returns: interrupted or
    // timed out, it is tried again with the time left.
    if (err == EINTR || err == EAGAIN) continue;
    if (err == EISCONN) return fd;
    return Unexpected<ConnectFailure>(ConnectFailure{err, {}});
  }
}

// Writes `head` and then `body` whole, in one system call unless the socket
// takes only part; a peer that has gone gives an error, never SIGPIPE. A
// socket that takes nothing more waits for room until the write deadline.
Result<void> write_all(int fd, std::string_view head, std::string_view body, ExchangeClock& clock) {
  iovec parts[2];
  std::size_t count = 0;
  for (const std::string_view part : {head, body}) {
    if (!part.empty()) parts[count++] = iovec{const_cast<char*>(part.data()), part.size()};
  }
  clock.begin(ExchangeClock::Step::Write);
  iovec* next = parts;
  while (count > 0) {
    msghdr message{};
    message.msg_iov = next;
    message.msg_iovlen = count;
    const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (auto ready = wait_ready(fd, POLLOUT, clock); !ready) return ready;
        continue;
      }
      return Err{io_error(last_sys_error())};
    }
    if (n == 0) return Err{io_error(write_zero_text())};
    // Step past what went out.
    auto sent = static_cast<std::size_t>(n);
    while (count > 0 && sent >= next->iov_len) {
      sent -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + sent;
      next->iov_len -= sent;
    }
  }
  return ok();
}

// Reads what the socket holds into `into` (at most `room` bytes), waiting
// for it within the read deadline: the bytes read, 0 at the end of the
// stream. Each call is one step: the read deadline runs anew for every piece.
// The answer's first byte needs the daemon's work first, so that wait comes
// before the read, which would find the socket empty; a later piece is read
// at once, since it is mostly there already (the rest of an answer, or the
// end of the stream).
Result<std::size_t> receive(int fd, char* into, std::size_t room, ExchangeClock& clock, bool first) {
  clock.begin(first ? ExchangeClock::Step::FirstRead : ExchangeClock::Step::NextRead);
  if (first) {
    if (auto ready = wait_ready(fd, POLLIN, clock); !ready) return Err{ready.error()};
  }
  for (;;) {
    const ssize_t n = ::recv(fd, into, room, MSG_DONTWAIT);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Err{io_error(last_sys_error())};
    if (auto ready = wait_ready(fd, POLLIN, clock); !ready) return Err{ready.error()};
  }
}

// The bytes of a whole reply. The first of them go into a buffer inside the
// object, which lives on the caller's stack: the daemon's usual answers fit
// there whole, and need no allocation. A longer one moves to the heap.
class ReplyBytes {
 public:
  ReplyBytes() = default;
  ReplyBytes(const ReplyBytes&) = delete;
  ReplyBytes& operator=(const ReplyBytes&) = delete;

  std::string_view view() const { return {data_, size_}; }

  // Reads until the peer closes the connection, at most `limit` bytes. The
  // reply goes into one buffer, sized from the head's content-length once
  // the head is in; the length is only a hint (the reply still ends where
  // the peer closes), and the buffer grows when more comes.
  Result<void> read(int fd, std::size_t limit, ExchangeClock& clock) {
    capacity_ = std::min(kFirstRead, limit);
    std::size_t scanned = 0;  // how far the head has been searched for its end
    bool sized = false;
    for (;;) {
      if (size_ == capacity_) {
        // Full: the end of the stream, or more than fits. The spare buffer
        // takes the next bytes, so that a reply that filled its announced
        // size exactly is not moved to a larger one.
        char spare[kSpareRead];
        auto n = receive(fd, spare, sizeof spare, clock, size_ == 0);
        if (!n) return Err{n.error()};
        if (*n == 0) return ok();
        const std::size_t got = *n;
        if (got > limit - size_) return Err{io_error(reply_too_large_text(limit))};
        reserve(std::min(limit, std::max(capacity_ * 2, size_ + got)));
        std::memcpy(data_ + size_, spare, got);
        size_ += got;
      } else {
        auto n = receive(fd, data_ + size_, capacity_ - size_, clock, size_ == 0);
        if (!n) return Err{n.error()};
        if (*n == 0) return ok();
        size_ += *n;
      }
      if (sized) continue;
      const std::string_view bytes = view();
      const std::size_t from = scanned < kSeparator.size() ? 0 : scanned - (kSeparator.size() - 1);
      const std::size_t at = bytes.find(kSeparator, from);
      scanned = bytes.size();
      if (at == std::string_view::npos) continue;
      sized = true;
      const std::size_t body_at = at + kSeparator.size();
      const std::size_t length = content_length(bytes.substr(0, at));
      if (length > limit - std::min(limit, body_at)) continue;  // past the limit anyway: grow as it comes
      const std::size_t whole = std::min(body_at + length, size_ + kMaxReserveAhead);
      if (whole > capacity_) reserve(whole);
    }
  }

 private:
  // The value of the head's content-length field, 0 when it has none or
  // none that reads as a number; only a size hint.
  static std::size_t content_length(std::string_view head) {
    constexpr std::string_view kName = "content-length:";
    std::size_t line = head.find("\r\n");
    while (line != std::string_view::npos) {
      const std::size_t start = line + 2;
      line = head.find("\r\n", start);
      const std::string_view field = head.substr(start, line == std::string_view::npos ? line : line - start);
      if (field.size() <= kName.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < kName.size() && same; ++i) {
        char c = field[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        same = c == kName[i];
      }
      if (!same) continue;
      std::string_view value = field.substr(kName.size());
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      std::size_t n = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      return ec == std::errc() && end != value.data() ? n : 0;
    }
    return 0;
  }

  // Makes room for `capacity` bytes in all (never less than held).
  void reserve(std::size_t capacity) {
    if (capacity <= capacity_) return;
    auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
    if (size_ > 0) std::memcpy(bigger.get(), data_, size_);
    heap_ = std::move(bigger);
    data_ = heap_.get();
    capacity_ = capacity;
  }

  char first_[kFirstRead];
  std::unique_ptr<char[]> heap_;
  char* data_ = first_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// The second of the words that Unicode white space separates in a UTF-8
// text, or the empty view when there is none.
std::string_view second_word(std::string_view s) {
  std::size_t pos = 0;
  int word = 0;
  while (pos < s.size()) {
    // Skip white space.
    while (pos < s.size()) {
      std::size_t next = pos;
      auto cp = utf8::next_code_point(s, next);
      if (!cp || !text::is_unicode_space(*cp)) break;
      pos = next;
    }
    const std::size_t start = pos;
    if (start >= s.size()) break;
    // Take the word.
    while (pos < s.size()) {
      std::size_t next = pos;
      auto cp = utf8::next_code_point(s, next);
      if (cp && text::is_unicode_space(*cp)) break;
      pos = next;
    }
    if (++word == 2) return s.substr(start, pos - start);
  }
  return {};
}

}  // namespace

std::string control_socket_path() {
  // Read afresh each time: nothing is cached. A value that is not valid
  // UTF-8 counts as unset.
  const char* value = std::getenv("VELTRANE_CONTROL_SOCKET");
  if (value && utf8::is_valid(value)) return value;
  return std::string(kDefaultSocketPath);
}

Deadlines parse_deadlines(std::string_view setting, Wait wait) {
  Deadlines out;
  std::chrono::milliseconds work = kWorkDeadline;
  while (!setting.empty()) {
    const std::size_t comma = setting.find(',');
    const std::string_view item = setting.substr(0, comma);
    setting = comma == std::string_view::npos ? std::string_view() : setting.substr(comma + 1);
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = item.substr(0, eq);
    const std::string_view digits = item.substr(eq + 1);
    if (digits.empty() || digits.size() > 12 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    long long ms = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), ms);
    if (ms < 1 || ms > kLongestDeadlineMs) continue;
    const std::chrono::milliseconds value(ms);
    if (name == "connect") out.connect = value;
    else if (name == "write") out.write = value;
    else if (name == "read") out.read = value;
    else if (name == "whole") out.whole = value;
    else if (name == "work") work = value;
  }
  if (wait == Wait::LongWork) out.read = out.whole = work;
  return out;
}

Deadlines deadlines(Wait wait) {
  const char* value = std::getenv(kDeadlineVariable);
  return parse_deadlines(value ? std::string_view(value) : std::string_view(), wait);
}

std::string request_text(std::string_view method, std::string_view path, std::string_view body_text) {
  std::string out;
  out.reserve(method.size() + path.size() + body_text.size() + 128);
  out += method;
  out += ' ';
  out += path;
  out += " HTTP/1.1\r\nHost: veltraned\r\nConnection: close\r\ncontent-type: application/json\r\ncontent-length: ";
  out += std::to_string(body_text.size());
  out += "\r\n\r\n";
  out += body_text;
  return out;
}

std::string plain_request_text(std::string_view method, std::string_view path) {
  std::string out;
  out += method;
  out += ' ';
  out += path;
  out += " HTTP/1.1\r\nHost: veltraned\r\nConnection: close\r\n\r\n";
  return out;
}

std::uint16_t status_of(std::string_view head) {
  std::string_view w = second_word(head);
  // An unsigned decimal number with an optional leading plus sign.
  if (!w.empty() && w.front() == '+') w.remove_prefix(1);
  if (w.empty()) return 0;
  for (char ch : w) {
    if (ch < '0' || ch > '9') return 0;
  }
  std::uint16_t value = 0;
  const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), value);
  if (ec != std::errc() || end != w.data() + w.size()) return 0;
  return value;
}

json body_value(std::string_view body) {
  const std::string_view trimmed = text::trim(body);
  if (trimmed.empty()) return nullptr;
  auto parsed = parse_json(trimmed);
  if (!parsed) return nullptr;
  return std::move(*parsed);
}

Result<RawReply> split_reply(std::string_view bytes) {
  std::string reply = utf8::lossy(bytes);
  const std::size_t at = reply.find(kSeparator);
  if (at == std::string::npos) return Err{bad_response_error()};
  RawReply out;
  out.body = reply.substr(at + kSeparator.size());
  reply.resize(at);
  out.head = std::move(reply);
  return out;
}

Result<json> admin_result(const RawReply& reply) {
  const std::uint16_t status = status_of(reply.head);
  json value = body_value(reply.body);
  if (status >= 200 && status <= 299) return value;
  if (value.is_object()) {
    auto it = value.find("error");
    if (it != value.end() && it->is_string()) return Err{it->get<std::string>()};
  }
  return Err{daemon_error()};
}

Result<json> read_admin_reply(std::string_view bytes) {
  // The separator and the status word are ASCII, and decoding replaces
  // invalid bytes with U+FFFD, which is neither white space nor a digit: the
  // head splits and reads the same before decoding as after.
  const std::size_t at = bytes.find(kSeparator);
  if (at == std::string_view::npos) return Err{bad_response_error()};
  const std::uint16_t status = status_of(bytes.substr(0, at));
  const std::string_view body = bytes.substr(at + kSeparator.size());
  // A body the reader takes as sent is valid UTF-8 (the reader refuses
  // anything else) with nothing but JSON white space around the document:
  // decoding changes nothing, trimming takes only that white space.
  json value;
  if (auto sent = read_json_value(body)) {
    value = std::move(*sent);
  } else {
    value = utf8::is_valid(body) ? body_value(body) : body_value(utf8::lossy(body));
  }
  if (status >= 200 && status <= 299) return value;
  if (value.is_object()) {
    auto it = value.find("error");
    if (it != value.end() && it->is_string()) return Err{it->get<std::string>()};
  }
  return Err{daemon_error()};
}

namespace {

// Connects, writes the request (its head and body in one call), reads the
// whole reply into `reply` and closes, each step within its deadline.
Result<void> exchange(const std::string& socket_path, std::string_view head, std::string_view body,
                      std::size_t max_reply_bytes, const std::optional<Deadlines>& limits, ReplyBytes& reply) {
  ExchangeClock clock(limits ? *limits : deadlines());
  auto fd = connect_unix(socket_path, clock);
  if (!fd) {
    if (!fd.error().timed_out.empty()) return Err{fd.error().timed_out};
    return Err{unreachable_error(sys_error_text(fd.error().error))};
  }
  if (auto written = write_all(fd->get(), head, body, clock); !written) return written;
  return reply.read(fd->get(), max_reply_bytes, clock);
}

}  // namespace

Result<RawReply> round_trip(const std::string& socket_path, std::string_view request,
                            std::size_t max_reply_bytes, const std::optional<Deadlines>& limits) {
  ReplyBytes reply;
  if (auto got = exchange(socket_path, request, {}, max_reply_bytes, limits, reply); !got) return Err{got.error()};
  return split_reply(reply.view());
}

Result<json> admin_at(const std::string& socket_path, std::string_view method, std::string_view path,
                      const std::optional<json>& body, std::size_t max_reply_bytes,
                      const std::optional<Deadlines>& limits) {
  const std::string body_text = body ? dump_json(*body) : std::string();
  // The request text of `request_text`, its body written from where it lies.
  std::string head;
  head.reserve(method.size() + path.size() + 128);
  head += method;
  head += ' ';
  head += path;
  head += " HTTP/1.1\r\nHost: veltraned\r\nConnection: close\r\ncontent-type: application/json\r\ncontent-length: ";
  char digits[24];
  const auto length = std::to_chars(digits, digits + sizeof digits, body_text.size());
  head.append(digits, static_cast<std::size_t>(length.ptr - digits));
  head += "\r\n\r\n";
  ReplyBytes reply;
  if (auto got = exchange(socket_path, head, body_text, max_reply_bytes, limits, reply); !got) return Err{got.error()};
  return read_admin_reply(reply.view());
}

Result<json> admin(std::string_view method, std::string_view path, const std::optional<json>& body, Wait wait) {
  return admin_at(control_socket_path(), method, path, body, kMaxReplyBytes, deadlines(wait));
}

}  // namespace veltrane::local_runtime
