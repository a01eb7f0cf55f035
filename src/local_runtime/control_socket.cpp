/*
 * Sends one HTTP/1.1 request to the daemon over a Unix stream socket and reads its reply.
 * round_trip connects, writes the whole request, reads until the peer closes and splits the reply
 * at the first blank line; admin_result then takes the status from the head's second word and
 * parses the body as JSON. A 2xx status answers the body, any other an error text. Every request
 * says Connection: close, which lets read_to_end treat the peer's close as the end of the reply,
 * and admin reads the socket path afresh on each call.
 */
#include "local_runtime/control_socket.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdlib>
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
constexpr std::size_t kReadChunk = 64 * 1024;

// A connect interrupted by a signal goes on in the background; wait for it
// and take its outcome.
int finish_interrupted_connect(int fd) {
  pollfd p{fd, POLLOUT, 0};
  for (;;) {
    // There is no time-out: this waits for as long as the connect takes.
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
  // The path needs room for its terminating NUL, which the zeroed address already holds.
  if (path.size() >= sizeof(addr.sun_path)) return Unexpected<int>(ENAMETOOLONG);
  path.copy(addr.sun_path, path.size());
  // The length counts the NUL after a non-empty path; an empty path gives only the offset of
  // sun_path.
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

// Writes all of `data`; a peer that has gone gives an error, never SIGPIPE.
Result<void> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE, and partial sends loop until
    // everything is out.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{io_error(last_sys_error())};
    }
    if (n == 0) return Err{io_error(write_zero_text())};
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok();
}

// Everything the peer sends until it closes the connection, up to `limit`
// bytes.
Result<std::string> read_to_end(int fd, std::size_t limit) {
  std::string out;
  std::string chunk(kReadChunk, '\0');
  for (;;) {
    const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{io_error(last_sys_error())};
    }
    if (n == 0) return out;
    // Compared against the room left, which cannot overflow: with a limit of 100 and 90 bytes
    // held, a chunk of 11 fails while one of 10 fits.
    if (static_cast<std::size_t>(n) > limit - out.size()) return Err{io_error(reply_too_large_text(limit))};
    out.append(chunk.data(), static_cast<std::size_t>(n));
  }
}

// The second of the words that Unicode white space separates in a UTF-8
// text, or the empty view when there is none.
std::string_view second_word(std::string_view s) {
  // For "HTTP/1.1 200 OK" this answers "200"; white space before the first word is skipped.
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
  // Host is fixed, and content-length is the body's byte count, 0 for an empty body.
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
  // "+200" gives 200, while "-1", "2x0" or "70000" give 0, the last because from_chars reports it
  // out of range.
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
  // A blank body and a body that is not JSON both answer null.
  if (trimmed.empty()) return nullptr;
  auto parsed = parse_json(trimmed);
  if (!parsed) return nullptr;
  return std::move(*parsed);
}

Result<RawReply> split_reply(std::string_view bytes) {
  std::string reply = utf8::lossy(bytes);
  const std::size_t at = reply.find(kSeparator);
  // The reply was passed through utf8::lossy first; a reply without a blank line has no head to
  // read and is rejected.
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
  // A status that could not be read from the head is 0 and so counts as a failure.
  if (status >= 200 && status <= 299) return value;
  if (value.is_object()) {
    auto it = value.find("error");
    // The daemon's own error member is preferred over the generic text.
    if (it != value.end() && it->is_string()) return Err{it->get<std::string>()};
  }
  return Err{daemon_error()};
}

Result<RawReply> round_trip(const std::string& socket_path, std::string_view request,
                            std::size_t max_reply_bytes) {
  auto fd = connect_unix(socket_path);
  if (!fd) return Err{unreachable_error(sys_error_text(fd.error()))};
  if (auto written = write_all(fd->get(), request); !written) return Err{written.error()};
  auto bytes = read_to_end(fd->get(), max_reply_bytes);
  if (!bytes) return Err{bytes.error()};
  // The socket is reset before the reply is split.
  fd->reset();
  return split_reply(*bytes);
}

Result<json> admin_at(const std::string& socket_path, std::string_view method, std::string_view path,
                      const std::optional<json>& body) {
  // Without a body the request still carries the JSON content type, with a length of 0.
  const std::string body_text = body ? dump_json(*body) : std::string();
  auto reply = round_trip(socket_path, request_text(method, path, body_text));
  if (!reply) return Err{reply.error()};
  return admin_result(*reply);
}

Result<json> admin(std::string_view method, std::string_view path, const std::optional<json>& body) {
  return admin_at(control_socket_path(), method, path, body);
}

}  // namespace veltrane::local_runtime
