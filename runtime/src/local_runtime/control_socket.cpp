#include "local_runtime/control_socket.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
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

// A connect interrupted by a signal goes on in the background; wait for it
// and take its outcome.
int finish_interrupted_connect(int fd) {
  pollfd p{fd, POLLOUT, 0};
  for (;;) {
    const int n = ::poll(&p, 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    break;
  }
  int err = 0;
  socklen_t len = sizeof(err);
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

// A connected stream socket, or the system's error number.
Result<UniqueFd, int> connect_unix(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) return Unexpected<int>(ENAMETOOLONG);
  path.copy(addr.sun_path, path.size());
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() +
                                          (path.empty() ? 0 : 1));

  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return Unexpected<int>(errno);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
    int err = errno;
    if (err == EINTR) err = finish_interrupted_connect(fd.get());
    if (err != 0) return Unexpected<int>(err);
  }
  return fd;
}

// Writes `head` and then `body` whole, in one system call unless the socket
// takes only part; a peer that has gone gives an error, never SIGPIPE.
Result<void> write_all(int fd, std::string_view head, std::string_view body = {}) {
  iovec parts[2];
  std::size_t count = 0;
  for (const std::string_view part : {head, body}) {
    if (!part.empty()) parts[count++] = iovec{const_cast<char*>(part.data()), part.size()};
  }
  iovec* next = parts;
  while (count > 0) {
    msghdr message{};
    message.msg_iov = next;
    message.msg_iovlen = count;
    const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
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

// The bytes of a whole reply.
class ReplyBytes {
 public:
  std::string_view view() const { return {data_.get(), size_}; }

  // Reads until the peer closes the connection, at most `limit` bytes. The
  // reply goes into one buffer, sized from the head's content-length once
  // the head is in; the length is only a hint (the reply still ends where
  // the peer closes), and the buffer grows when more comes.
  static Result<ReplyBytes> read(int fd, std::size_t limit) {
    ReplyBytes r;
    r.reserve(std::min(kFirstRead, limit));
    std::size_t scanned = 0;  // how far the head has been searched for its end
    bool sized = false;
    for (;;) {
      if (r.size_ == r.capacity_) {
        // Full: the end of the stream, or more than fits. The spare buffer
        // takes the next bytes, so that a reply that filled its announced
        // size exactly is not moved to a larger one.
        char spare[kSpareRead];
        const ssize_t n = ::recv(fd, spare, sizeof spare, 0);
        if (n < 0) {
          if (errno == EINTR) continue;
          return Err{io_error(last_sys_error())};
        }
        if (n == 0) return r;
        const auto got = static_cast<std::size_t>(n);
        if (got > limit - r.size_) return Err{io_error(reply_too_large_text(limit))};
        r.reserve(std::min(limit, std::max(r.capacity_ * 2, r.size_ + got)));
        std::memcpy(r.data_.get() + r.size_, spare, got);
        r.size_ += got;
      } else {
        const ssize_t n = ::recv(fd, r.data_.get() + r.size_, r.capacity_ - r.size_, 0);
        if (n < 0) {
          if (errno == EINTR) continue;
          return Err{io_error(last_sys_error())};
        }
        if (n == 0) return r;
        r.size_ += static_cast<std::size_t>(n);
      }
      if (sized) continue;
      const std::string_view bytes = r.view();
      const std::size_t from = scanned < kSeparator.size() ? 0 : scanned - (kSeparator.size() - 1);
      const std::size_t at = bytes.find(kSeparator, from);
      scanned = bytes.size();
      if (at == std::string_view::npos) continue;
      sized = true;
      const std::size_t body_at = at + kSeparator.size();
      const std::size_t length = content_length(bytes.substr(0, at));
      if (length > limit - std::min(limit, body_at)) continue;  // past the limit anyway: grow as it comes
      const std::size_t whole = std::min(body_at + length, r.size_ + kMaxReserveAhead);
      if (whole > r.capacity_) r.reserve(whole);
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
    if (size_ > 0) std::memcpy(bigger.get(), data_.get(), size_);
    data_ = std::move(bigger);
    capacity_ = capacity;
  }

  std::unique_ptr<char[]> data_;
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
// whole reply and closes.
Result<ReplyBytes> exchange(const std::string& socket_path, std::string_view head, std::string_view body,
                            std::size_t max_reply_bytes) {
  auto fd = connect_unix(socket_path);
  if (!fd) return Err{unreachable_error(sys_error_text(fd.error()))};
  if (auto written = write_all(fd->get(), head, body); !written) return Err{written.error()};
  return ReplyBytes::read(fd->get(), max_reply_bytes);
}

}  // namespace

Result<RawReply> round_trip(const std::string& socket_path, std::string_view request,
                            std::size_t max_reply_bytes) {
  auto bytes = exchange(socket_path, request, {}, max_reply_bytes);
  if (!bytes) return Err{bytes.error()};
  return split_reply(bytes->view());
}

Result<json> admin_at(const std::string& socket_path, std::string_view method, std::string_view path,
                      const std::optional<json>& body, std::size_t max_reply_bytes) {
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
  auto bytes = exchange(socket_path, head, body_text, max_reply_bytes);
  if (!bytes) return Err{bytes.error()};
  return read_admin_reply(bytes->view());
}

Result<json> admin(std::string_view method, std::string_view path, const std::optional<json>& body) {
  return admin_at(control_socket_path(), method, path, body);
}

}  // namespace veltrane::local_runtime
