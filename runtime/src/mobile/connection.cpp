#include "mobile/connection.hpp"

#include <chrono>
#include <string_view>
#include <utility>

#include "mobile/http_answer.hpp"
#include "mobile/session.hpp"

namespace veltrane::runtime::mobile::detail {

namespace {

std::string peer_text(const tcp::socket& socket) {
  error_code ec;
  const auto ep = socket.remote_endpoint(ec);
  if (ec) return "unknown peer";
  return ep.address().to_string() + ":" + std::to_string(ep.port());
}

// Shuts the write side, reads and discards what the client still sends (up
// to the bounds), then closes and gives the connection's place back. `keep`
// holds the socket's owner alive until then. Runs on the socket's strand.
class Linger : public std::enable_shared_from_this<Linger> {
 public:
  Linger(std::shared_ptr<void> keep, Slot slot, tcp::socket& socket, const BridgeOptions& options)
      : keep_(std::move(keep)),
        slot_(std::move(slot)),
        socket_(socket),
        timer_(socket.get_executor()),
        left_(options.drain_bytes),
        time_(options.drain_time) {}

  void start() {
    error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) {
      finish();
      return;
    }
    timer_.expires_after(time_);
    timer_.async_wait([self = shared_from_this()](const error_code& e) {
      if (!e) self->finish();
    });
    step();
  }

 private:
  void step() {
    socket_.async_read_some(net::buffer(buffer_), [self = shared_from_this()](const error_code& e, std::size_t n) {
      if (e || self->done_ || n >= self->left_) {
        self->finish();
        return;
      }
      self->left_ -= n;
      self->step();
    });
  }

  void finish() {
    if (done_) return;
    done_ = true;
    timer_.cancel();
    close_socket(slot_, socket_);
  }

  std::shared_ptr<void> keep_;
  Slot slot_;
  tcp::socket& socket_;
  net::steady_timer timer_;
  std::size_t left_;
  std::chrono::milliseconds time_;
  std::array<char, kDrainBuffer> buffer_{};
  bool done_ = false;
};

}  // namespace

void linger_close(std::shared_ptr<void> keep, Slot slot, tcp::socket& socket, const BridgeOptions& options) {
  std::make_shared<Linger>(std::move(keep), std::move(slot), socket, options)->start();
}

Connection::Connection(tcp::socket socket, std::shared_ptr<const Shared> shared, Slot slot,
                       std::shared_ptr<Eviction> eviction)
    : slot_(std::move(slot)),
      eviction_(std::move(eviction)),
      socket_(std::move(socket)),
      shared_(std::move(shared)),
      peer_(peer_text(socket_)),
      address_(slot_->address()),
      first_bytes_(socket_.get_executor()) {}

void Connection::run() {
  if (!eviction_->set([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->evicted();
      })) {
    abort_close(slot_, socket_);
    return;
  }
  // Small frames (an ack, then the desk's answer) must not wait for the
  // peer's delayed acknowledgement.
  error_code ignored;
  socket_.set_option(tcp::no_delay(true), ignored);
  first_bytes_.expires_after(shared_->options.first_bytes_timeout);
  first_bytes_.async_wait([weak = weak_from_this()](const error_code& ec) {
    auto self = weak.lock();
    if (ec || !self || self->peeked_) return;
    note(*self->shared_, self->address_, "nothing from " + self->peer_ + " in time; closing");
    abort_close(self->slot_, self->socket_);  // the peek ends "aborted"
  });
  socket_.async_receive(net::buffer(peek_), tcp::socket::message_peek,
                        [self = shared_from_this()](const error_code& ec, std::size_t n) { self->on_peek(ec, n); });
}

// Another connection took this one's place before it said anything.
void Connection::evicted() {
  if (peeked_) return;
  peeked_ = true;
  first_bytes_.cancel();
  note_eviction(*shared_, false);
  abort_close(slot_, socket_);  // the peek ends "aborted"
}

void Connection::on_peek(const error_code& ec, std::size_t n) {
  if (ec == net::error::operation_aborted) return;  // closed by the time-out or given way
  peeked_ = true;
  first_bytes_.cancel();
  // A peer that closed at once peeks nothing and is taken for a page
  // request, answered without a further read.
  if (ec && ec != net::error::eof) {
    note(*shared_, address_, "peek from " + peer_ + ": " + ec.message());
    close_socket(slot_, socket_);
    return;
  }
  const bool peer_done = ec == net::error::eof;
  if (peer_done) n = 0;
  // A connection that has spoken gives way after the silent ones.
  if (n > 0) slot_->spoke();
  const std::string_view peeked(peek_.data(), n);
  const std::string head = decode_head(peeked);
  if (has_websocket_marker(head)) {
    std::make_shared<Session>(std::move(socket_), peer_, shared_, std::move(slot_), std::move(eviction_))->run();
    return;
  }
  std::string path = request_path(head);
  const bool exposure = path.starts_with(kExposurePrefix);
  auto answer = std::make_shared<HttpAnswer>(std::move(socket_), shared_, std::move(path), std::move(slot_), peer_,
                                             peer_done);
  const bool wanted = eviction_->set([weak = std::weak_ptr<HttpAnswer>(answer), shared = shared_] {
    if (auto a = weak.lock()) {
      note_eviction(*shared, false);
      a->evict();
    }
  });
  if (!wanted) {
    answer->evict();
  } else if (exposure) {
    answer->exposure();
  } else {
    answer->page();
  }
}

}  // namespace veltrane::runtime::mobile::detail
