#include "mobile/server.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <veltrane/common/log.hpp>

#include "mobile/admission.hpp"
#include "mobile/page.hpp"
#include "mobile/registry.hpp"
#include "mobile/relay.hpp"
#include "mobile/routing.hpp"
#include "mobile/session_core.hpp"
#include "mobile/tcp_progress.hpp"

namespace veltrane::runtime::mobile {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

namespace {

constexpr const char* kLog = "mobile-ws";
// A phone's message is read in parts of at most this many bytes.
constexpr std::size_t kReadPart = 64 * 1024;
// A forwarded body passes through in parts of at most this many bytes.
constexpr std::size_t kForwardPart = 64 * 1024;
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kLastChunk = "0\r\n\r\n";
// The system's send buffer of a phone session (the system doubles it): what
// was written stays there until the phone takes it, so it is kept small
// enough that what comes next ("revoked", say) is not stuck behind
// megabytes, and large enough for a phone on the LAN at full speed.
constexpr int kSessionSendBuffer = 128 * 1024;

// What every connection of one bridge shares.
struct Shared {
  brisel::AppHandle app;
  std::shared_ptr<RwLocked<PairingState>> pairing;
  BridgeOptions options;
  // The places of the connections that have not paired, and the log's pace.
  std::shared_ptr<Admission> admission;
};

// One of the bridge's open connections; released when the last owner of the
// connection (the peek, the page answer or the session) goes.
using Slot = std::shared_ptr<AdmissionTicket>;

// How a connection ends when another one takes its place (admission.hpp).
// The part that owns its socket at the time (the peek, the page answer or
// the session) says how; the bridge runs it on the connection's strand.
class Eviction {
 public:
  // False when the connection has been told to give way already: the caller
  // ends it now.
  bool set(std::function<void()> end) {
    std::lock_guard lock(mutex_);
    if (due_) return false;
    end_ = std::move(end);
    return true;
  }
  void run() {
    std::function<void()> end;
    {
      std::lock_guard lock(mutex_);
      due_ = true;
      end.swap(end_);
    }
    if (end) end();
  }

 private:
  std::mutex mutex_;
  std::function<void()> end_;
  bool due_ = false;
};

std::string peer_text(const tcp::socket& socket) {
  error_code ec;
  const auto ep = socket.remote_endpoint(ec);
  if (ec) return "unknown peer";
  return ep.address().to_string() + ":" + std::to_string(ep.port());
}

// A log line about `subject` (a peer's address, or a name of the bridge's
// own): at most one per subject and minute; the next one written says how
// many were held back.
void note(const Shared& shared, const std::string& subject, const std::string& text) {
  const auto held = shared.admission->log_turn(subject);
  if (!held) return;
  if (*held == 0) {
    log_error(kLog, text);
  } else {
    log_error(kLog, text + " (" + std::to_string(*held) + " more lines held back since the last one)");
  }
}

// A log line that connections gave way to newer ones: at most one a minute
// for all of them (they are many when strangers crowd the bridge).
void note_eviction(const Shared& shared, bool paired) {
  const auto& o = shared.options;
  if (paired) {
    note(shared, "paired sessions",
         "paired sessions over the limit (" + std::to_string(o.max_paired_per_address) + " per address, " +
             std::to_string(o.max_paired) + " in all): the oldest ones were closed");
  } else {
    note(shared, "evictions",
         "connection limit of " + std::to_string(o.max_connections) +
             " reached: connections of the addresses holding the most give way to new ones");
  }
}

// Closes a connection; its place is given back first, so that whoever sees
// the close can have the place at once.
void close_socket(const Slot& slot, tcp::socket& socket) {
  if (slot) slot->release();
  error_code ignored;
  socket.close(ignored);
}

// Ends a connection at once: a reset instead of an orderly close, so that
// nothing it still had to send is kept by the system on its behalf.
void abort_close(const Slot& slot, tcp::socket& socket) {
  if (slot) slot->release();
  error_code ignored;
  socket.set_option(net::socket_base::linger(true, 0), ignored);
  socket.close(ignored);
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

void linger_close(std::shared_ptr<void> keep, Slot slot, tcp::socket& socket, const BridgeOptions& options) {
  std::make_shared<Linger>(std::move(keep), std::move(slot), socket, options)->start();
}

// ----- Plain HTTP: the page and the forwarding -----

class HttpAnswer : public std::enable_shared_from_this<HttpAnswer> {
 public:
  // `peer_done`: the peek saw the end of the client's stream.
  HttpAnswer(tcp::socket socket, std::shared_ptr<const Shared> shared, std::string path, Slot slot, std::string peer,
             bool peer_done)
      : slot_(std::move(slot)),
        socket_(std::move(socket)),
        shared_(std::move(shared)),
        path_(std::move(path)),
        peer_(std::move(peer)),
        peer_done_(peer_done),
        deadline_(socket_.get_executor()),
        resolver_(socket_.get_executor()),
        upstream_(socket_.get_executor()) {}

  void page() {
    read_request([self = shared_from_this()] { self->write_page(); });
  }

  void exposure() {
    read_request([self = shared_from_this()] { self->forward(); });
  }

  // Another connection took this one's place (admission.hpp): the client is
  // dropped at once, as at the write deadline.
  void evict() {
    dropped_ = true;
    abort_close(slot_, socket_);
  }

 private:
  enum class Phase { Reading, Resolving, Writing };

  // The one read of the request before the answer; its outcome does not
  // matter. A client that has already ended its stream sends nothing more:
  // it is answered at once (a read now would wait for news that never
  // comes).
  template <class Next>
  void read_request(Next next) {
    if (peer_done_) return next();
    arm(Phase::Reading, shared_->options.first_bytes_timeout);
    socket_.async_read_some(net::buffer(first_read_), [self = shared_from_this(), next](const error_code& ec, std::size_t) {
      self->disarm();
      if (ec == net::error::eof) self->peer_done_ = true;
      next();
    });
  }

  // One deadline at a time, for the step under way.
  void arm(Phase phase, std::chrono::milliseconds limit) {
    phase_ = phase;
    const std::uint64_t turn = ++armed_;
    deadline_.expires_after(limit);
    deadline_.async_wait([weak = weak_from_this(), turn](const error_code& ec) {
      auto self = weak.lock();
      if (ec || !self || self->armed_ != turn) return;
      self->on_deadline();
    });
  }

  void disarm() {
    ++armed_;
    deadline_.cancel();
  }

  void on_deadline() {
    error_code ignored;
    switch (phase_) {
      case Phase::Reading:
        // As a failed read: the answer goes out all the same.
        socket_.cancel(ignored);
        break;
      case Phase::Resolving:
        resolver_.cancel();
        break;
      case Phase::Writing:
        // A client that does not take its answer is dropped, and the answer
        // with it.
        note(*shared_, slot_->address(), "answer to " + peer_ + " not taken in time; dropped");
        dropped_ = true;
        abort_close(slot_, socket_);
        break;
    }
  }

  void write_page() {
    const auto& bases = shared_->options.page_bases;
    body_ = load_mobile_html(bases ? *bases : default_page_bases());
    head_ = page_head(body_.size());
    write_answer();
  }

  void write_plain(std::string whole) {
    head_ = std::move(whole);
    body_.clear();
    write_answer();
  }

  void write_answer() {
    arm(Phase::Writing, shared_->options.write_timeout);
    std::array<net::const_buffer, 2> parts{net::buffer(head_), net::buffer(body_)};
    net::async_write(socket_, parts, [self = shared_from_this()](const error_code& ec, std::size_t) {
      self->disarm();
      if (self->dropped_) return;
      // The answer is not needed while the connection lingers.
      std::string().swap(self->head_);
      std::string().swap(self->body_);
      self->end_answer(ec);
    });
  }

  // After the last byte of an answer (or a failed write).
  void end_answer(const error_code& ec) {
    if (ec || peer_done_) {
      // Nothing left to read from a client that has ended its stream.
      close_socket(slot_, socket_);
      return;
    }
    linger_close(shared_from_this(), slot_, socket_, shared_->options);
  }

  void forward() {
    if (!forwarding_allowed(path_)) return write_plain(not_found_response());
    const auto up = parse_upstream(shared_->options.upstream_base);
    if (!up) return write_plain(bad_gateway_response(kUnavailableBody));
    host_header_ = up->host + ":" + up->port;
    arm(Phase::Resolving, shared_->options.upstream_timeout);
    resolver_.async_resolve(up->host, up->port,
                            [self = shared_from_this()](const error_code& ec, tcp::resolver::results_type results) {
                              self->disarm();
                              if (ec) return self->write_plain(bad_gateway_response(kUnavailableBody));
                              self->connect(results);
                            });
  }

  void connect(const tcp::resolver::results_type& results) {
    upstream_.expires_after(shared_->options.upstream_timeout);
    upstream_.async_connect(results, [self = shared_from_this()](const error_code& ec, const tcp::endpoint&) {
      if (ec) return self->write_plain(bad_gateway_response(kUnavailableBody));
      self->send_request();
    });
  }

  void send_request() {
    request_.method(http::verb::get);
    request_.target(upstream_target(path_));
    request_.version(11);
    request_.set(http::field::host, host_header_);
    request_.set(http::field::accept, "*/*");
    request_.set(http::field::connection, "close");
    http::async_write(upstream_, request_, [self = shared_from_this()](const error_code& ec, std::size_t) {
      if (ec) return self->write_plain(bad_gateway_response(kUnavailableBody));
      self->read_head();
    });
  }

  void read_head() {
    // The size limit applies to the body: a head announcing a larger one is
    // a reply whose body cannot be taken, not a failed request.
    parser_.body_limit(boost::none);
    http::async_read_header(upstream_, buffer_, parser_, [self = shared_from_this()](const error_code& ec, std::size_t) {
      if (ec) return self->write_plain(bad_gateway_response(kUnavailableBody));
      self->start_body();
    });
  }

  // The body passes through one part of kForwardPart bytes at a time, so
  // what a forwarding holds does not grow with what the daemon sends. A body
  // that fits in the first part is answered whole, with its length, as the
  // bridge answers everything else; a larger one is relayed as it comes,
  // with the daemon's length when it gave one, else chunked.
  void start_body() {
    const std::uint64_t limit = shared_->options.max_upstream_body;
    if (auto length = parser_.content_length(); length && *length > limit) {
      return write_plain(bad_gateway_response(kBadGatewayBody));
    }
    parser_.body_limit(limit);
    // The whole body, read and relayed, within both times together.
    upstream_.expires_after(shared_->options.upstream_timeout + shared_->options.write_timeout);
    part_.resize(kForwardPart);
    if (parser_.is_done()) return answer_whole(0);
    read_part([self = shared_from_this()](const error_code& ec, std::size_t filled) {
      if (ec) return self->write_plain(bad_gateway_response(kBadGatewayBody));
      if (self->parser_.is_done()) return self->answer_whole(filled);
      self->start_relay(filled);
    });
  }

  // Reads the body into the part until it is full or the body has ended;
  // `done` gets how many bytes it holds.
  template <class Done>
  void read_part(Done done) {
    auto& body = parser_.get().body();
    body.data = part_.data();
    body.size = part_.size();
    http::async_read(upstream_, buffer_, parser_, [self = shared_from_this(), done](error_code ec, std::size_t) {
      // A full part is not an error.
      if (ec == http::error::need_buffer) ec = {};
      done(ec, self->part_.size() - self->parser_.get().body().size);
    });
  }

  void close_upstream() {
    error_code ignored;
    upstream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    upstream_.close();
  }

  std::optional<std::string_view> upstream_type() {
    auto& reply = parser_.get();
    if (auto it = reply.find(http::field::content_type); it != reply.end()) {
      return std::string_view(it->value().data(), it->value().size());
    }
    return std::nullopt;
  }

  void answer_whole(std::size_t filled) {
    head_ = relay_head(parser_.get().result_int(), relay_content_type(upstream_type()), filled);
    close_upstream();
    body_.assign(part_.data(), filled);
    std::vector<char>().swap(part_);
    write_answer();
  }

  void start_relay(std::size_t filled) {
    const auto type = relay_content_type(upstream_type());
    const unsigned status = parser_.get().result_int();
    if (auto length = parser_.content_length()) {
      head_ = relay_head(status, type, static_cast<std::size_t>(*length));
    } else {
      chunked_ = true;
      head_ = relay_chunked_head(status, type);
    }
    relay_part(filled, false);
  }

  // Writes what the part holds (after the head, the first time), then reads
  // the next part; after the last, the answer ends as any other.
  void relay_part(std::size_t filled, bool last) {
    std::vector<net::const_buffer> out;
    if (!head_.empty()) out.push_back(net::buffer(head_));
    if (chunked_ && filled > 0) {
      chunk_line_ = chunk_head(filled);
      out.push_back(net::buffer(chunk_line_));
    }
    out.push_back(net::buffer(part_.data(), filled));
    if (chunked_ && filled > 0) out.push_back(net::buffer(kLineEnd));
    if (chunked_ && last) out.push_back(net::buffer(kLastChunk));
    arm(Phase::Writing, shared_->options.write_timeout);
    net::async_write(socket_, out, [self = shared_from_this(), last](const error_code& ec, std::size_t) {
      self->disarm();
      std::string().swap(self->head_);
      if (self->dropped_ || ec) {
        // The client is gone or did not take the part in time: the daemon's
        // body is left where it is.
        self->close_upstream();
        if (!self->dropped_) close_socket(self->slot_, self->socket_);
        return;
      }
      if (last) {
        self->close_upstream();
        std::vector<char>().swap(self->part_);
        return self->end_answer(ec);
      }
      self->read_part([self](const error_code& e, std::size_t next) {
        if (e) {
          // The daemon failed, was too slow, or its body passed the limit
          // once the answer had begun: the client must not take what it got
          // for the whole, so the connection ends with a reset.
          self->close_upstream();
          note(*self->shared_, self->slot_->address(), "forwarding to " + self->peer_ + " cut off: " + e.message());
          abort_close(self->slot_, self->socket_);
          return;
        }
        self->relay_part(next, self->parser_.is_done());
      });
    });
  }

  Slot slot_;
  tcp::socket socket_;
  std::shared_ptr<const Shared> shared_;
  std::string path_;
  std::string peer_;
  bool peer_done_ = false;
  bool dropped_ = false;
  net::steady_timer deadline_;
  Phase phase_ = Phase::Reading;
  std::uint64_t armed_ = 0;
  std::array<char, kDrainBuffer> first_read_{};
  std::string head_;
  std::string body_;
  // Forwarding.
  tcp::resolver resolver_;
  beast::tcp_stream upstream_;
  std::string host_header_;
  http::request<http::empty_body> request_;
  beast::flat_buffer buffer_;
  http::response_parser<http::buffer_body> parser_;
  std::vector<char> part_;
  bool chunked_ = false;
  std::string chunk_line_;
};

// ----- The phone session -----

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::string peer, std::shared_ptr<const Shared> shared, Slot slot,
          std::shared_ptr<Eviction> eviction)
      : slot_(std::move(slot)),
        eviction_(std::move(eviction)),
        ws_(std::move(socket)),
        peer_(std::move(peer)),
        shared_(std::move(shared)),
        core_(shared_->pairing),
        pairing_timer_(ws_.get_executor()),
        write_timer_(ws_.get_executor()),
        message_timer_(ws_.get_executor()),
        stall_timer_(ws_.get_executor()),
        revoke_timer_(ws_.get_executor()) {}

  ~Session() { release(); }

  void run() {
    // Another connection taking this one's place ends it at once.
    if (!eviction_->set([weak = weak_from_this()] {
          if (auto self = weak.lock()) self->evicted();
        })) {
      close_now();
      return;
    }
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = shared_->options.handshake_timeout;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    // The size limit is kept here, not by the WebSocket layer: its own
    // failure path closes the socket with the rest of the message unread,
    // which resets the connection and loses the close frame on the way.
    ws_.read_message_max(0);
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().set_option(net::socket_base::send_buffer_size(kSessionSendBuffer), ignored);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "veltrane-runtime"); }));
    // Called on the session's strand, inside a read, for each control frame.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::close) {
        on_close_frame();
      } else if (kind == websocket::frame_type::ping) {
        watch_for_stall();
      }
    });
    ws_.async_accept([self = shared_from_this()](const error_code& ec) {
      if (self->ended_) return;  // given way to another connection
      if (ec) {
        note(*self->shared_, self->slot_->address(), "handshake from " + self->peer_ + ": " + ec.message());
        self->close_now();
        return;
      }
      self->await_pairing();
      self->read();
    });
  }

 private:
  // A phone that has not paired within the time is let go.
  void await_pairing() {
    pairing_timer_.expires_after(shared_->options.pairing_timeout);
    pairing_timer_.async_wait([weak = weak_from_this()](const error_code& ec) {
      auto self = weak.lock();
      if (ec || !self || self->ended_ || self->core_.device_id()) return;
      note(*self->shared_, self->slot_->address(), "no pairing from " + self->peer_ + " in time; closing");
      self->end();
    });
  }

  void read() {
    if (ended_ || reading_ || revoking_) return;
    reading_ = true;
    read_part();
  }

  // One message, read in parts so that its size is known before it is all
  // in memory.
  void read_part() {
    ws_.async_read_some(rx_, kReadPart,
                        [self = shared_from_this()](const error_code& ec, std::size_t) { self->on_part(ec); });
  }

  void on_part(const error_code& ec) {
    if (!ec && !ended_) {
      if (rx_.size() > shared_->options.max_phone_message) {
        reading_ = false;
        too_big();
        return;
      }
      if (!ws_.is_message_done()) {
        arm_message_deadline();
        read_part();
        return;
      }
    }
    on_read(ec);
  }

  // A message whose first part has come must be whole within the time: a
  // phone cannot keep a message (up to the size limit) half-sent in the
  // bridge's memory.
  void arm_message_deadline() {
    if (message_armed_) return;
    message_armed_ = true;
    message_timer_.expires_after(shared_->options.message_timeout);
    message_timer_.async_wait([weak = weak_from_this(), seq = messages_](const error_code& ec) {
      auto self = weak.lock();
      if (ec || !self || self->ended_ || self->messages_ != seq) return;
      note(*self->shared_, self->slot_->address(),
           "a message from " + self->peer_ + " was not complete in time; closing");
      self->end();
    });
  }

  void message_done() {
    ++messages_;
    if (message_armed_) {
      message_armed_ = false;
      message_timer_.cancel();
    }
  }

  // A message over the limit: the session ends with the close code 1009
  // ("message too big"); the rest of the message is read and dropped during
  // the closing handshake, so the close frame reaches the phone.
  void too_big() {
    note(*shared_, slot_->address(),
         "recv: a message larger than the limit of " + std::to_string(shared_->options.max_phone_message) + " bytes");
    rx_.clear();
    rx_.shrink_to_fit();
    ended_ = true;
    cancel_timers();
    release();
    ws_.async_close(websocket::close_reason(websocket::close_code::too_big),
                    [self = shared_from_this()](const error_code&) {
                      close_socket(self->slot_, beast::get_lowest_layer(self->ws_).socket());
                    });
  }

  // A close frame from the phone. The WebSocket layer echoes any code it
  // takes for valid, the ones from 5000 up included, which no peer may send:
  // such a close fails the connection with 1002 (protocol error) instead. The
  // frame is written here, before the layer's echo, and the write side is
  // then shut so that the echo goes nowhere. With a message of ours half on
  // the wire the frame cannot go in between: the connection is reset.
  void on_close_frame() {
    if (ended_) return;
    const std::uint16_t code = ws_.reason().code;
    if (code < 5000) return;
    bad_close_ = true;
    note(*shared_, slot_->address(),
         "recv: close code " + std::to_string(code) + " from " + peer_ + " is not one a peer may send");
    if (writing_) {
      drop();
      return;
    }
    static constexpr unsigned char kProtocolError[] = {0x88, 0x02, 0x03, 0xEA};
    auto& socket = beast::get_lowest_layer(ws_).socket();
    const ssize_t sent =
        ::send(socket.native_handle(), kProtocolError, sizeof kProtocolError, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent != static_cast<ssize_t>(sizeof kProtocolError)) {
      drop();
      return;
    }
    error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
  }

  void on_read(const error_code& ec) {
    reading_ = false;
    if (ended_) return;
    if (ec) {
      if (!bad_close_ && ec != websocket::error::closed && ec != net::error::eof &&
          ec != net::error::operation_aborted) {
        note(*shared_, slot_->address(), "recv: " + ec.message());
      }
      end();
      return;
    }
    message_done();
    if (revoking_) {
      // Nothing more of a revoked phone is relayed, or read.
      rx_.clear();
      return;
    }
    if (!ws_.got_text()) {
      rx_.clear();
      read();
      return;
    }
    // The frame is read where it lies: a flat buffer holds it in one piece.
    const auto frame = rx_.cdata();
    FrameResult result = core_.on_text(std::string_view(static_cast<const char*>(frame.data()), frame.size()));
    rx_.clear();
    // A large message's room is not kept for the session's later ones.
    if (rx_.capacity() > 2 * kReadPart) rx_.shrink_to_fit();
    if (result.paired_now) {
      register_device();
      // A paired phone leaves the places of strangers for those of paired
      // sessions (which may end older ones).
      slot_->paired();
    }
    if (result.event && !relay(result)) {
      start_revocation();
      pump();
      return;
    }
    for (auto& reply : result.replies) own_.push_back(std::move(reply));
    if (result.end) {
      end_after_own_ = true;
    } else {
      read_after_own_ = true;
    }
    pump();
  }

  // Offers the command to the desk page on behalf of this session. One that
  // the page's queue turns away (too much of this session's, or of all
  // sessions', still waiting there) is dropped, and the phone is told in
  // place of the ack (relay.hpp).
  // Offers the phone's command to the desk page, only while the device is
  // not revoked: once a revocation has answered, nothing of this phone
  // reaches the desk (false then). A command the page has no room for is
  // dropped, and the phone is told in place of the ack.
  bool relay(FrameResult& result) {
    bool taken = true;
    const bool open = queue_->relay([&] {
      try {
        taken = shared_->app.offer(source_, kMobileCmdEvent, *result.event);
      } catch (const std::exception&) {
        // A failure to emit is ignored; the ack still goes out.
      }
    });
    if (!open) return false;
    if (taken) return true;
    if (!busy_noted_) {
      busy_noted_ = true;
      note(*shared_, slot_->address(), "the desk page is behind on " + peer_ + "'s commands; dropping them until it catches up");
    }
    result.replies.clear();
    result.replies.push_back(desk_busy_text(*result.event));
    return true;
  }

  // The desk's pushes wake the session on its strand; pushes that come while
  // a wake-up is still on its way ride along with it (the pump takes them
  // all in turn).
  void register_device() {
    queue_ = device_registry().pair(*core_.device_id());
    queue_->set_notify([weak = weak_from_this(), exec = ws_.get_executor(), due = wake_due_] {
      if (due->exchange(true, std::memory_order_acq_rel)) return;
      net::post(exec, [weak, due] {
        // A read-modify-write: a push that found the wake-up on its way is
        // seen by the pump below.
        due->exchange(false, std::memory_order_acq_rel);
        if (auto self = weak.lock()) self->pump();
      });
    });
  }

  // The device was revoked: the session stops reading and relaying, drops
  // the replies it still owed, writes "revoked" (the registry has replaced
  // the backlog with it) once the write under way is done, and ends. If that
  // takes longer than the time for it, the connection is reset.
  void start_revocation() {
    if (revoking_ || ended_) return;
    revoking_ = true;
    own_.clear();
    end_after_own_ = false;
    read_after_own_ = false;
    revoke_timer_.expires_after(shared_->options.revoke_timeout);
    revoke_timer_.async_wait([weak = weak_from_this()](const error_code& ec) {
      auto self = weak.lock();
      if (ec || !self || self->ended_) return;
      note(*self->shared_, self->slot_->address(),
           "revoked phone at " + self->peer_ + " did not take its last message in time; dropped");
      self->drop();
    });
  }

  // Writes the next thing due, one at a time: the session's own replies
  // first, then texts queued by the desk.
  void pump() {
    if (ended_) return;
    if (queue_ && !revoking_ && queue_->revoked()) start_revocation();
    if (writing_) return;
    if (!own_.empty()) {
      out_ = std::move(own_.front());
      own_.pop_front();
      write(true);
      return;
    }
    if (end_after_own_) {
      end();
      return;
    }
    if (read_after_own_) {
      read_after_own_ = false;
      read();
    }
    if (!queue_) return;
    if (auto text = queue_->pop()) {
      out_ = std::move(*text);
      write(false);
      return;
    }
    if (queue_->ended()) end();
  }

  void write(bool own) {
    writing_ = true;
    // A phone that does not take its messages in time is dropped, and its
    // queue with it: each write must end within the time from its start.
    write_started_ = std::chrono::steady_clock::now();
    if (!write_deadline_armed_) arm_write_deadline(write_started_ + shared_->options.write_timeout);
    ws_.text(true);
    ws_.async_write(net::buffer(out_), [self = shared_from_this(), own](const error_code& ec, std::size_t) {
      self->writing_ = false;
      std::string().swap(self->out_);
      if (self->ended_) return;
      // A failed reply is ignored (the next read normally fails too); a
      // failed queued text ends the session.
      if (ec && !own) {
        self->end();
        return;
      }
      self->pump();
    });
  }

  // The write deadline is one timer that is not set and cancelled around
  // every write (each of which would cost the runtime a timer-queue change
  // and a wake-up of a worker thread for the cancelled wait): it stays set
  // across writes and, when it expires, looks at the write under way. A write
  // that has run for the whole time drops the session; a later one sets the
  // timer again for its own end of time; with no write under way the timer
  // rests until the next write.
  void arm_write_deadline(std::chrono::steady_clock::time_point at) {
    write_deadline_armed_ = true;
    write_timer_.expires_at(at);
    write_timer_.async_wait([weak = weak_from_this()](const error_code& ec) {
      auto self = weak.lock();
      if (!self) return;
      self->write_deadline_armed_ = false;
      if (ec || self->ended_ || !self->writing_) return;
      const auto due = self->write_started_ + self->shared_->options.write_timeout;
      if (std::chrono::steady_clock::now() < due) {
        self->arm_write_deadline(due);
        return;
      }
      note(*self->shared_, self->slot_->address(), "writing to " + self->peer_ + " timed out; session dropped");
      self->drop();
    });
  }

  // The WebSocket layer answers each ping with a pong of its own, a write
  // that the write deadline above does not see. So after a ping the session
  // watches the connection itself: while bytes wait for the phone, it must
  // take some of them within the write deadline, else it is dropped. A phone
  // that pings and never reads is thus dropped like any phone that does not
  // read; one that reads is never disturbed.
  void watch_for_stall() {
    if (stall_armed_ || ended_) return;
    const auto progress = tcp_progress(beast::get_lowest_layer(ws_).socket().native_handle());
    if (!progress) return;
    stall_armed_ = true;
    stall_acked_ = progress->acked;
    stall_timer_.expires_after(shared_->options.write_timeout);
    stall_timer_.async_wait([weak = weak_from_this()](const error_code& ec) {
      auto self = weak.lock();
      if (!self) return;
      self->stall_armed_ = false;
      if (ec || self->ended_) return;
      const auto now = tcp_progress(beast::get_lowest_layer(self->ws_).socket().native_handle());
      if (!now || now->waiting == 0) return;  // all taken: rest until the next ping
      if (now->acked == self->stall_acked_) {
        note(*self->shared_, self->slot_->address(), "writing to " + self->peer_ + " timed out; session dropped");
        self->drop();
        return;
      }
      self->watch_for_stall();  // some taken, more waiting: watch on
    });
  }

  void cancel_timers() {
    pairing_timer_.cancel();
    write_timer_.cancel();
    message_timer_.cancel();
    stall_timer_.cancel();
    revoke_timer_.cancel();
  }

  // Leaves the registry (only its own entry) and drops the queue.
  void release() {
    if (queue_) {
      if (core_.device_id()) device_registry().forget(*core_.device_id(), queue_.get());
      queue_->close_receiver();
      queue_.reset();
    }
  }

  void end() {
    if (ended_) return;
    ended_ = true;
    cancel_timers();
    release();
    auto& socket = beast::get_lowest_layer(ws_).socket();
    error_code ignored;
    // An outstanding read ends with "aborted".
    socket.cancel(ignored);
    linger_close(shared_from_this(), slot_, socket, shared_->options);
  }

  void close_now() {
    ended_ = true;
    cancel_timers();
    release();
    close_socket(slot_, beast::get_lowest_layer(ws_).socket());
  }

  // Ends the session at once, with a reset: what was queued for the phone or
  // is still being written is dropped.
  void drop() {
    ended_ = true;
    cancel_timers();
    release();
    abort_close(slot_, beast::get_lowest_layer(ws_).socket());
  }

  // Another connection took this one's place (see admission.hpp).
  void evicted() {
    if (ended_) return;
    note_eviction(*shared_, core_.device_id().has_value());
    drop();
  }

  Slot slot_;
  std::shared_ptr<Eviction> eviction_;
  websocket::stream<beast::tcp_stream> ws_;
  std::string peer_;
  std::shared_ptr<const Shared> shared_;
  SessionCore core_;
  // This session's share of the desk page's queue.
  const std::string source_ = next_relay_source();
  bool busy_noted_ = false;
  net::steady_timer pairing_timer_;
  net::steady_timer write_timer_;
  net::steady_timer message_timer_;
  net::steady_timer stall_timer_;
  net::steady_timer revoke_timer_;
  bool write_deadline_armed_ = false;
  std::chrono::steady_clock::time_point write_started_{};
  bool message_armed_ = false;
  std::uint64_t messages_ = 0;  // messages read whole so far
  bool stall_armed_ = false;
  std::uint64_t stall_acked_ = 0;
  // A wake-up of the session for the desk's pushes is on its way.
  std::shared_ptr<std::atomic<bool>> wake_due_ = std::make_shared<std::atomic<bool>>(false);
  beast::flat_buffer rx_;
  std::deque<std::string> own_;
  std::string out_;
  std::shared_ptr<OutboundQueue> queue_;
  bool reading_ = false;
  bool writing_ = false;
  bool ended_ = false;
  bool end_after_own_ = false;
  bool read_after_own_ = false;
  bool revoking_ = false;
  bool bad_close_ = false;
};

// ----- One connection: peek, then route -----

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::shared_ptr<const Shared> shared, Slot slot, std::shared_ptr<Eviction> eviction)
      : slot_(std::move(slot)),
        eviction_(std::move(eviction)),
        socket_(std::move(socket)),
        shared_(std::move(shared)),
        peer_(peer_text(socket_)),
        address_(slot_->address()),
        first_bytes_(socket_.get_executor()) {}

  void run() {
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

 private:
  // Another connection took this one's place before it said anything.
  void evicted() {
    if (peeked_) return;
    peeked_ = true;
    first_bytes_.cancel();
    note_eviction(*shared_, false);
    abort_close(slot_, socket_);  // the peek ends "aborted"
  }

  void on_peek(const error_code& ec, std::size_t n) {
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

  Slot slot_;
  std::shared_ptr<Eviction> eviction_;
  tcp::socket socket_;
  std::shared_ptr<const Shared> shared_;
  std::string peer_;
  std::string address_;
  net::steady_timer first_bytes_;
  bool peeked_ = false;
  std::array<char, kPeekBytes> peek_{};
};

unsigned worker_count(unsigned asked) {
  if (asked != 0) return asked;
  return std::clamp(std::thread::hardware_concurrency() / 2, 2u, 4u);
}

}  // namespace

struct MobileBridge::Impl {
  Impl(brisel::AppHandle app, std::shared_ptr<RwLocked<PairingState>> pairing, BridgeOptions options)
      : shared(make_shared_state(std::move(app), std::move(pairing), std::move(options))),
        ioc(static_cast<int>(worker_count(shared->options.threads))),
        acceptor(ioc),
        accept_pause(ioc) {}

  void accept() {
    acceptor.async_accept(net::make_strand(ioc), [this](const error_code& ec, tcp::socket socket) {
      if (stopping.load()) return;
      if (ec) {
        note(*shared, "the listener", "accept: " + ec.message());
        // A short pause, so a full descriptor table does not spin a core.
        accept_pause.expires_after(std::chrono::milliseconds(20));
        accept_pause.async_wait([this](const error_code&) {
          if (!stopping.load()) accept();
        });
        return;
      }
      try {
        admit(std::move(socket));
      } catch (const std::exception& e) {
        log_error(kLog, std::string("connection: ") + e.what());
      }
      accept();
    });
  }

  static std::shared_ptr<const Shared> make_shared_state(brisel::AppHandle app,
                                                        std::shared_ptr<RwLocked<PairingState>> pairing,
                                                        BridgeOptions options) {
    auto admission = Admission::create({.ceiling = options.max_connections,
                                        .per_address = options.max_unpaired_per_address,
                                        .known_reserve = options.known_reserve,
                                        .paired = options.max_paired,
                                        .paired_per_address = options.max_paired_per_address});
    return std::make_shared<Shared>(Shared{std::move(app), std::move(pairing), std::move(options), std::move(admission)});
  }

  // A new connection gets a place, or is closed at once.
  void admit(tcp::socket socket) {
    std::string address = "unknown";
    error_code ec;
    const auto ep = socket.remote_endpoint(ec);
    if (!ec) address = ep.address().to_string();
    Refusal why = Refusal::None;
    auto eviction = std::make_shared<Eviction>();
    auto strand = socket.get_executor();
    Slot slot = shared->admission->admit(address, &why, [eviction, strand] {
      net::post(strand, [eviction] { eviction->run(); });
    });
    if (slot) {
      std::make_shared<Connection>(std::move(socket), shared, std::move(slot), std::move(eviction))->run();
      return;
    }
    const auto& o = shared->options;
    if (why == Refusal::AddressFull) {
      note(*shared, address,
           "too many connections from " + address + " that have not paired (limit " +
               std::to_string(o.max_unpaired_per_address) + "); closing new ones");
    } else {
      note(*shared, "the bridge",
           "connection limit of " + std::to_string(o.max_connections) + " reached; closing new connections until one ends");
    }
    abort_close(nullptr, socket);
  }

  void worker() {
    for (;;) {
      try {
        ioc.run();
        return;
      } catch (const std::exception& e) {
        // One connection's fault never stops the bridge.
        log_error(kLog, std::string("worker: ") + e.what());
      } catch (...) {
        log_error(kLog, "worker: unknown exception");
      }
    }
  }

  std::shared_ptr<const Shared> shared;
  net::io_context ioc;
  tcp::acceptor acceptor;
  net::steady_timer accept_pause;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  std::vector<std::thread> threads;
  std::atomic<bool> stopping{false};
  std::mutex stop_mutex;
  std::string bound;
};

MobileBridge::MobileBridge(brisel::AppHandle app, std::shared_ptr<RwLocked<PairingState>> pairing,
                           BridgeOptions options)
    : impl_(std::make_unique<Impl>(std::move(app), std::move(pairing), std::move(options))) {}

MobileBridge::~MobileBridge() { stop(); }

std::string MobileBridge::listening_address() const {
  if (!impl_->bound.empty()) return impl_->bound;
  return impl_->shared->options.address + ":" + std::to_string(impl_->shared->options.port);
}

Result<std::uint16_t> MobileBridge::bind() {
  const auto& options = impl_->shared->options;
  error_code ec;
  const auto address = net::ip::make_address(options.address, ec);
  if (ec) return Err{ec.message()};
  const tcp::endpoint endpoint(address, options.port);
  auto& acceptor = impl_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(128, ec);
  if (ec) {
    error_code ignored;
    acceptor.close(ignored);
    return Err{ec.message()};
  }
  const auto local = acceptor.local_endpoint(ec);
  const std::uint16_t port = ec ? options.port : local.port();
  impl_->bound = options.address + ":" + std::to_string(port);
  return port;
}

Result<std::uint16_t> MobileBridge::start() {
  auto port = bind();
  if (port) launch();
  return port;
}

void MobileBridge::launch() {
  const auto& options = impl_->shared->options;
  impl_->work.emplace(net::make_work_guard(impl_->ioc));
  impl_->accept();
  const unsigned n = worker_count(options.threads);
  for (unsigned i = 0; i < n; ++i) impl_->threads.emplace_back([impl = impl_.get()] { impl->worker(); });
}

void MobileBridge::wait() {
  for (auto& t : impl_->threads) {
    if (t.joinable()) t.join();
  }
}

void MobileBridge::stop() {
  std::lock_guard lock(impl_->stop_mutex);
  if (impl_->stopping.exchange(true)) return;
  net::post(impl_->ioc, [impl = impl_.get()] {
    error_code ignored;
    impl->acceptor.close(ignored);
    impl->accept_pause.cancel();
  });
  impl_->work.reset();
  impl_->ioc.stop();
  for (auto& t : impl_->threads) {
    if (t.joinable()) t.join();
  }
}

void serve(brisel::AppHandle app, std::shared_ptr<RwLocked<PairingState>> pairing, BridgeOptions options) {
  MobileBridge bridge(std::move(app), std::move(pairing), std::move(options));
  auto port = bridge.bind();
  const std::string address = bridge.listening_address();
  if (!port) {
    log_error(kLog, "bind " + address + " failed: " + port.error());
    return;
  }
  log_line(kLog, "Veltrane mobile bridge live on http://" + address + " and ws://" + address);
  bridge.launch();
  bridge.wait();
}

void start_bridge_thread(brisel::AppHandle app, std::shared_ptr<RwLocked<PairingState>> pairing) {
  try {
    std::thread([app = std::move(app), pairing = std::move(pairing)]() mutable {
      try {
        serve(std::move(app), std::move(pairing));
      } catch (const std::exception& e) {
        log_error(kLog, std::string("the bridge's runtime failed: ") + e.what());
      } catch (...) {
        log_error(kLog, "the bridge's runtime failed");
      }
    }).detach();
  } catch (const std::exception& e) {
    log_error(kLog, std::string("cannot start the bridge thread: ") + e.what());
  }
}

}  // namespace veltrane::runtime::mobile
