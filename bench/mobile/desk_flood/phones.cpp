#include "phones.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace veltrane::bench::desk_flood {

// Binding to port 0 lets the system pick the local port; only the address `local` is chosen. Every
// step blocks and throws on failure, and the read loop starts only after the handshake.
void Phone::connect(std::uint16_t port, const char* local) {
  auto& socket = beast::get_lowest_layer(ws_).socket();
  socket.open(tcp::v4());
  socket.bind(tcp::endpoint(net::ip::make_address(local), 0));
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  ws_.handshake("127.0.0.1", "/");
  ws_.text(true);
  // A limit of 64 MiB lets a 15 MB file answer be read whole instead of failing the read and
  // marking the phone closed.
  ws_.read_message_max(64 * kMiB);
  read();
}

void Phone::send(std::string text) {
  // out_ is touched only on the strand. The write chain starts only when the queue was empty (size
  // 1); otherwise the running write's completion takes the new text, so one async_write is in
  // flight at a time.
  net::post(ws_.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
    self->out_.push_back(std::move(text));
    if (self->out_.size() == 1) self->write();
  });
}

// Returns nothing on timeout, or once closed with an empty inbox; messages queued before the close
// are still handed out.
std::optional<Message> Phone::next(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait_for(lock, limit, [&] { return !inbox_.empty() || closed_; })) return std::nullopt;
  if (inbox_.empty()) return std::nullopt;
  Message m = std::move(inbox_.front());
  inbox_.pop_front();
  return m;
}

// Closing the socket on the strand fails the pending read, which sets closed_ and wakes any
// waiter.
void Phone::close() {
  net::post(ws_.get_executor(), [self = shared_from_this()] {
    beast::error_code ignored;
    beast::get_lowest_layer(self->ws_).socket().close(ignored);
  });
}

void Phone::read() {
  ws_.async_read(buf_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
    std::lock_guard lock(self->mutex_);
    if (ec) {
      self->closed_ = true;
      self->cv_.notify_all();
      return;
    }
    // The time is taken when the handler runs, so answer times include any wait on the strand.
    self->inbox_.push_back({beast::buffers_to_string(self->buf_.data()), Clock::now()});
    self->buf_.clear();
    self->cv_.notify_all();
    self->read();
  });
}

void Phone::write() {
  // The front string stays in the deque until its completion runs, so the buffer outlives the
  // write.
  ws_.async_write(net::buffer(out_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
    self->out_.pop_front();
    if (!ec && !self->out_.empty()) self->write();
  });
}

bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Messages without `part` are dropped. Each next() waits up to kLimit, and the time comes from the
// message's arrival, not from when it is taken.
std::optional<double> answer_with(Phone& phone, const char* part, Clock::time_point sent) {
  for (;;) {
    auto m = phone.next();
    if (!m) return std::nullopt;
    if (has(m->text, part)) return std::chrono::duration<double, std::milli>(m->at - sent).count();
  }
}

std::optional<double> status_answer(Phone& phone, Clock::time_point sent) {
  return answer_with(phone, R"("type":"status")", sent);
}

std::shared_ptr<Phone> paired_phone(net::io_context& ioc, const std::string& code, const std::string& id,
                                    const char* local) {
  auto phone = std::make_shared<Phone>(ioc);
  phone->connect(8089, local);
  phone->send(R"({"type":"pair","code":")" + code + R"(","device_id":")" + id + R"("})");
  // The first message must be the pairing answer; any other first message throws.
  auto paired = phone->next(20s);
  if (!paired || !has(paired->text, R"("type":"paired")")) throw std::runtime_error(id + " did not pair");
  return phone;
}

SilentPhone::SilentPhone(net::io_context& ioc, const std::string& code, const std::string& id,
                         const std::string& local)
    : ws_(ioc) {
  auto& socket = ws_.next_layer();
  socket.open(tcp::v4());
  // Set before connecting, so the small window is offered from the handshake on.
  socket.set_option(net::socket_base::receive_buffer_size(4096));
  socket.bind(tcp::endpoint(net::ip::make_address(local), 0));
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), 8089));
  ws_.handshake("127.0.0.1", "/");
  ws_.text(true);
  ws_.write(net::buffer(R"({"type":"pair","code":")" + code + R"(","device_id":")" + id + R"("})"));
  beast::flat_buffer buf;
  // The only read after the upgrade; nothing more is ever read.
  ws_.read(buf);
  if (!has(beast::buffers_to_string(buf.data()), R"("type":"paired")")) throw std::runtime_error(id + " did not pair");
}

bool SilentPhone::send(const std::string& text) {
  if (gone_) return false;
  beast::error_code ec;
  ws_.write(net::buffer(text), ec);
  // gone_ latches: after one failed write every later send returns false without writing.
  gone_ = static_cast<bool>(ec);
  return !gone_;
}

void SilentPhone::close() {
  beast::error_code ignored;
  // The TCP socket is closed directly, with no WebSocket close frame.
  ws_.next_layer().close(ignored);
}

namespace {

// The link's own receive window on the desk's side (the system doubles it),
// and its segments, those of a LAN: loopback's are of 64 KiB, larger than the
// window, and the system would then open the window again only when the
// desk probes it, not as the link passes bytes on.
constexpr int kLinkWindow = 16 * 1024;
constexpr int kLinkSegment = 1448;

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; a return of 0 or less
    // ends the copy.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Waits up to 100 ms for `fd` to have something to read; false when not.
bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 100) > 0;
}

}  // namespace

SlowLink::SlowLink(std::size_t rate, const std::string& local) : rate_(rate), local_(local) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof at;
  // Short-circuiting keeps each later call from running once an earlier one fails; getsockname
  // reads back the port the system chose.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      ::listen(listener_, 1) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
    if (listener_ >= 0) ::close(listener_);
    throw std::runtime_error("the slow link could not listen");
  }
  port_ = ntohs(at.sin_port);
  // The thread starts only after port_ is set.
  thread_ = std::thread([this] { run(); });
}

// Shutting the listener and polling at most 100 ms at a time let run() see stop_; joining before
// closing keeps the thread off a closed descriptor.
SlowLink::~SlowLink() {
  stop_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  ::close(listener_);
}

void SlowLink::run() {
  int phone = -1;
  while (!stop_ && phone < 0) {
    if (readable(listener_)) phone = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  }
  if (phone < 0) return;
  // Both options are set before connect so the window and segment size apply from the handshake.
  const int desk = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::setsockopt(desk, SOL_SOCKET, SO_RCVBUF, &kLinkWindow, sizeof kLinkWindow);
  ::setsockopt(desk, IPPROTO_TCP, TCP_MAXSEG, &kLinkSegment, sizeof kLinkSegment);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, local_.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(8089);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // When down() ends, both sockets are shut so up()'s recv returns 0 and its thread can be joined.
  if (::bind(desk, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
      ::connect(desk, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    std::thread upward([&] { up(phone, desk); });
    down(desk, phone);
    ::shutdown(phone, SHUT_RDWR);
    ::shutdown(desk, SHUT_RDWR);
    upward.join();
  }
  ::close(desk);
  ::close(phone);
}

void SlowLink::up(int phone, int desk) {
  char buf[16 * 1024];
  while (!stop_) {
    if (!readable(phone)) continue;
    const ssize_t n = ::recv(phone, buf, sizeof buf, 0);
    if (n <= 0 || !send_all(desk, buf, static_cast<std::size_t>(n))) break;
  }
  ::shutdown(desk, SHUT_WR);
}

// A token bucket of at most a tenth of a second's bytes: the desk's bytes
// are read only as fast as the rate lets them go on.
void SlowLink::down(int desk, int phone) {
  char buf[16 * 1024];
  // Example: rate 100000 gives a cap of 10000 bytes; rate 5000 gives 500, raised to the floor of
  // 1024.
  const double most = std::max<double>(static_cast<double>(rate_) / 10, 1024);
  double tokens = 0;
  auto last = Clock::now();
  while (!stop_) {
    const auto now = Clock::now();
    tokens = std::min(most, tokens + static_cast<double>(rate_) * std::chrono::duration<double>(now - last).count());
    last = now;
    // Below one byte of credit the loop sleeps 5 ms instead of spinning.
    if (tokens < 1) {
      std::this_thread::sleep_for(5ms);
      continue;
    }
    if (!readable(desk)) continue;
    // Example: 3000.7 tokens read at most 3000 bytes. Bytes left unread stay in the desk socket's
    // small window and hold back the bridge.
    const std::size_t want = std::min(sizeof buf, static_cast<std::size_t>(tokens));
    const ssize_t n = ::recv(desk, buf, want, 0);
    if (n <= 0 || !send_all(phone, buf, static_cast<std::size_t>(n))) break;
    tokens -= static_cast<double>(n);
    // Counted only after the bytes reached the phone.
    carried_ += static_cast<std::size_t>(n);
  }
}

}  // namespace veltrane::bench::desk_flood
