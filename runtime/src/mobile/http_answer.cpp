#include "mobile/http_answer.hpp"

#include <utility>

#include "mobile/connection.hpp"
#include "mobile/page.hpp"

namespace veltrane::runtime::mobile::detail {

namespace {

// A forwarded body passes through in parts of at most this many bytes.
constexpr std::size_t kForwardPart = 64 * 1024;
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kLastChunk = "0\r\n\r\n";

}  // namespace

HttpAnswer::HttpAnswer(tcp::socket socket, std::shared_ptr<const Shared> shared, std::string path, Slot slot,
                       std::string peer, bool peer_done)
    : slot_(std::move(slot)),
      socket_(std::move(socket)),
      shared_(std::move(shared)),
      path_(std::move(path)),
      peer_(std::move(peer)),
      peer_done_(peer_done),
      deadline_(socket_.get_executor()),
      resolver_(socket_.get_executor()),
      upstream_(socket_.get_executor()) {}

void HttpAnswer::page() {
  read_request([self = shared_from_this()] { self->write_page(); });
}

void HttpAnswer::exposure() {
  read_request([self = shared_from_this()] { self->forward(); });
}

void HttpAnswer::evict() {
  dropped_ = true;
  disarm();
  // Nothing more is fetched for a client that is gone.
  resolver_.cancel();
  close_upstream();
  abort_close(slot_, socket_);
}

// The one read of the request before the answer; its outcome does not
// matter. A client that has already ended its stream sends nothing more:
// it is answered at once (a read now would wait for news that never
// comes).
template <class Next>
void HttpAnswer::read_request(Next next) {
  if (peer_done_) return next();
  arm(Phase::Reading, shared_->options.first_bytes_timeout);
  socket_.async_read_some(net::buffer(first_read_), [self = shared_from_this(), next](const error_code& ec, std::size_t) {
    if (self->dropped_) return;  // given way to another connection
    self->disarm();
    if (ec == net::error::eof) self->peer_done_ = true;
    next();
  });
}

// One deadline at a time, for the step under way.
void HttpAnswer::arm(Phase phase, std::chrono::milliseconds limit) {
  phase_ = phase;
  const std::uint64_t turn = ++armed_;
  deadline_.expires_after(limit);
  deadline_.async_wait([weak = weak_from_this(), turn](const error_code& ec) {
    auto self = weak.lock();
    if (ec || !self || self->armed_ != turn) return;
    self->on_deadline();
  });
}

void HttpAnswer::disarm() {
  ++armed_;
  deadline_.cancel();
}

void HttpAnswer::on_deadline() {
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

void HttpAnswer::write_page() {
  const auto& bases = shared_->options.page_bases;
  body_ = load_mobile_html(bases ? *bases : default_page_bases());
  head_ = page_head(body_.size());
  write_answer();
}

void HttpAnswer::write_plain(std::string whole) {
  head_ = std::move(whole);
  body_.clear();
  write_answer();
}

void HttpAnswer::write_answer() {
  if (dropped_) return;  // the client is gone (a failed fetch after an eviction)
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
void HttpAnswer::end_answer(const error_code& ec) {
  if (ec || peer_done_) {
    // Nothing left to read from a client that has ended its stream.
    close_socket(slot_, socket_);
    return;
  }
  linger_close(shared_from_this(), slot_, socket_, shared_->options);
}

void HttpAnswer::forward() {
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

void HttpAnswer::connect(const tcp::resolver::results_type& results) {
  upstream_.expires_after(shared_->options.upstream_timeout);
  upstream_.async_connect(results, [self = shared_from_this()](const error_code& ec, const tcp::endpoint&) {
    if (ec) return self->write_plain(bad_gateway_response(kUnavailableBody));
    self->send_request();
  });
}

void HttpAnswer::send_request() {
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

void HttpAnswer::read_head() {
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
void HttpAnswer::start_body() {
  const std::uint64_t limit = shared_->options.max_upstream_body;
  if (auto length = parser_.content_length(); length && *length > limit) {
    return write_plain(bad_gateway_response(kBadGatewayBody));
  }
  // The parser keeps the limit of a body with a length or in chunks. One
  // that runs to the end of the connection is counted here (read_part): the
  // parser counts such a body by the bytes it is offered, not those it
  // takes, so each part that fills would count what follows it twice and
  // cut off a body under the limit.
  if (parser_.chunked()) {
    parser_.body_limit(limit);
  } else {
    parser_.body_limit(boost::none);
  }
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
void HttpAnswer::read_part(Done done) {
  auto& body = parser_.get().body();
  body.data = part_.data();
  body.size = part_.size();
  http::async_read(upstream_, buffer_, parser_, [self = shared_from_this(), done](error_code ec, std::size_t) {
    // A full part is not an error.
    if (ec == http::error::need_buffer) ec = {};
    const std::size_t filled = self->part_.size() - self->parser_.get().body().size;
    self->body_read_ += filled;
    if (!ec && self->body_read_ > self->shared_->options.max_upstream_body) ec = http::error::body_limit;
    done(ec, filled);
  });
}

void HttpAnswer::close_upstream() {
  error_code ignored;
  upstream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
  upstream_.close();
}

std::optional<std::string_view> HttpAnswer::upstream_type() {
  auto& reply = parser_.get();
  if (auto it = reply.find(http::field::content_type); it != reply.end()) {
    return std::string_view(it->value().data(), it->value().size());
  }
  return std::nullopt;
}

void HttpAnswer::answer_whole(std::size_t filled) {
  head_ = relay_head(parser_.get().result_int(), relay_content_type(upstream_type()), filled);
  close_upstream();
  body_.assign(part_.data(), filled);
  std::vector<char>().swap(part_);
  write_answer();
}

void HttpAnswer::start_relay(std::size_t filled) {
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
void HttpAnswer::relay_part(std::size_t filled, bool last) {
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
      if (self->dropped_) return;  // given way to another connection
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

}  // namespace veltrane::runtime::mobile::detail
