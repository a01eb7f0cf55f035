#include "mobile/session.hpp"

#include <algorithm>
#include <exception>
#include <string_view>
#include <utility>

#include <sys/socket.h>

#include <boost/beast/http.hpp>

#include "mobile/connection.hpp"
#include "mobile/push_parts.hpp"

namespace veltrane::runtime::mobile::detail {

namespace {

namespace http = beast::http;

// A phone's message is read in parts of at most this many bytes.
constexpr std::size_t kReadPart = 64 * 1024;
// The system's send buffer of a phone session (the system doubles it): what
// was written stays there until the phone takes it, so it is kept small
// enough that what comes next ("revoked", say) is not stuck behind
// megabytes, and large enough for a phone on the LAN at full speed.
constexpr int kSessionSendBuffer = 128 * 1024;

}  // namespace

Session::Session(tcp::socket socket, std::string peer, std::shared_ptr<const Shared> shared, Slot slot,
                 std::shared_ptr<Eviction> eviction)
    : slot_(std::move(slot)),
      eviction_(std::move(eviction)),
      ws_(std::move(socket)),
      peer_(std::move(peer)),
      shared_(std::move(shared)),
      core_(shared_->pairing, [] { return device_registry().live_devices(); }, slot_ ? slot_->address() : std::string(),
            shared_->pairing_pace),
      pairing_timer_(ws_.get_executor()),
      message_timer_(ws_.get_executor()),
      revoke_timer_(ws_.get_executor()),
      writer_(ws_, shared_->options, peer_,
              SessionWriter::Hooks{
                  [this](bool own, const error_code& ec) { on_written(own, ec); },
                  [this] {
                    gone_reason_ = kGoneTimedOut;
                    drop();
                  },
                  [this](const std::string& text) { note(*shared_, slot_->address(), text); },
              }) {}

Session::~Session() { release(); }

void Session::run() {
  writer_.attach(weak_from_this());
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
      writer_.watch_for_stall();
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

// A phone that has not paired within the time is let go.
void Session::await_pairing() {
  pairing_timer_.expires_after(shared_->options.pairing_timeout);
  pairing_timer_.async_wait([weak = weak_from_this()](const error_code& ec) {
    auto self = weak.lock();
    if (ec || !self || self->ended_ || self->core_.device_id()) return;
    note(*self->shared_, self->slot_->address(), "no pairing from " + self->peer_ + " in time; closing");
    self->end();
  });
}

void Session::read() {
  if (ended_ || reading_ || revoking_) return;
  reading_ = true;
  read_part();
}

// One message, read in parts so that its size is known before it is all
// in memory.
void Session::read_part() {
  ws_.async_read_some(rx_, kReadPart,
                      [self = shared_from_this()](const error_code& ec, std::size_t) { self->on_part(ec); });
}

void Session::on_part(const error_code& ec) {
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
void Session::arm_message_deadline() {
  if (message_armed_) return;
  message_armed_ = true;
  message_timer_.expires_after(shared_->options.message_timeout);
  message_timer_.async_wait([weak = weak_from_this(), seq = messages_](const error_code& ec) {
    auto self = weak.lock();
    if (ec || !self || self->ended_ || self->messages_ != seq) return;
    note(*self->shared_, self->slot_->address(),
         "a message from " + self->peer_ + " was not complete in time; closing");
    self->gone_reason_ = kGoneTimedOut;
    self->end();
  });
}

void Session::message_done() {
  ++messages_;
  if (message_armed_) {
    message_armed_ = false;
    message_timer_.cancel();
  }
}

// A message over the limit: the session ends with the close code 1009
// ("message too big"); the rest of the message is read and dropped during
// the closing handshake, so the close frame reaches the phone.
void Session::too_big() {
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
void Session::on_close_frame() {
  if (ended_) return;
  const std::uint16_t code = ws_.reason().code;
  if (code < 5000) return;
  bad_close_ = true;
  note(*shared_, slot_->address(),
       "recv: close code " + std::to_string(code) + " from " + peer_ + " is not one a peer may send");
  if (writer_.writing()) {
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

void Session::on_read(const error_code& ec) {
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
  if (result.event && behind(result)) result.event.reset();
  if (result.event && !relay(result)) {
    start_revocation();
    pump();
    return;
  }
  if (result.event) core_.recycle(std::move(*result.event));
  for (auto& reply : result.replies) own_.push_back(std::move(reply));
  if (result.end) {
    end_after_own_ = true;
  } else {
    read_after_own_ = true;
  }
  pump();
}

// A phone that has not taken the desk's earlier answers has its command
// refused here, in place of the ack, before the desk page makes another
// answer for it: that answer would only wait behind the others (a phone
// that never reads would have the desk make answer after answer for
// nothing). One that reads takes bytes of what it is sent all the time, so
// it is never behind, however large its answers and however slowly it reads
// them.
bool Session::behind(FrameResult& result) {
  if (!queue_ || !queue_->behind(shared_->options.behind_bytes, shared_->options.behind_time)) return false;
  if (!behind_noted_) {
    behind_noted_ = true;
    note(*shared_, slot_->address(),
         peer_ + " has not taken the desk's earlier answers; refusing its commands until it does");
  }
  result.replies.clear();
  result.replies.push_back(phone_behind_text(*result.event));
  return true;
}

// Offers the command to the desk page on behalf of this session, only while
// the device is not revoked: once a revocation has answered, nothing of this
// phone reaches the desk (false then). One that the page's queue turns away
// (too much of this session's, or of all sessions', still waiting there, or
// as many of this session's as the page holds of one phone) is dropped, and
// the phone is told in place of the ack (relay.hpp).
bool Session::relay(FrameResult& result) {
  bool taken = true;
  const bool open = queue_->relay([&] {
    try {
      taken = shared_->app.offer(source_, kMobileCmdEvent, *result.event, kMaxCommandsWaitingForPage);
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
void Session::register_device() {
  queue_ = device_registry().pair(*core_.device_id());
  writer_.set_queue(queue_);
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
void Session::start_revocation() {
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
void Session::pump() {
  if (ended_) return;
  if (queue_ && queue_->overflowed()) {
    // The phone takes its messages more slowly than the desk sends them:
    // it is dropped as one that does not take them in time.
    if (queue_->gave_way()) {
      const std::size_t ceiling = device_registry().max_held_in_all();
      note(*shared_, "held in all",
           "the phones' sessions together held more than " + std::to_string(ceiling) + " bytes; " + peer_ +
               ", which had taken nothing of its own for the longest, was dropped");
    } else {
      note(*shared_, slot_->address(),
           "more than " + std::to_string(kMaxQueuedBytes) + " bytes queued for " + peer_ + "; session dropped");
    }
    gone_reason_ = kGoneTimedOut;
    drop();
    return;
  }
  if (queue_ && !revoking_ && queue_->revoked()) start_revocation();
  if (writer_.writing()) return;
  if (!own_.empty()) {
    std::string text = std::move(own_.front());
    own_.pop_front();
    writer_.write_own(std::move(text));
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
    writer_.write_desk(std::move(*text), queue_->stand_in(), queue_->queued_at());
    return;
  }
  if (queue_->ended()) end();
}

// A message is written, or its write failed. A failed reply is ignored (the
// next read normally fails too); a failed queued text ends the session.
void Session::on_written(bool own, const error_code& ec) {
  if (ended_) return;
  if (!own && queue_) queue_->written();
  if (ec && !own) {
    end();
    return;
  }
  pump();
}

void Session::cancel_timers() {
  pairing_timer_.cancel();
  message_timer_.cancel();
  revoke_timer_.cancel();
  writer_.stop();
}

// Leaves the registry (only its own entry) and drops the queue. The desk
// page is told that the phone has gone, unless a newer session of the same
// device took this one's place (or a revocation already said so).
void Session::release() {
  if (queue_) {
    if (const auto& id = core_.device_id()) {
      device_registry().forget(*id, queue_.get(), [&] {
        // Answers being handed over in parts for the phone go with it.
        push_parts().drop_device(*id);
        try {
          shared_->app.emit(kMobileGoneEvent, ordered_json{{"device_id", *id}, {"reason", gone_reason_}});
        } catch (const std::exception&) {
          // The page cannot be told; the session ends all the same.
        }
      });
    }
    queue_->close_receiver();
    queue_.reset();
  }
}

void Session::end() {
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

void Session::close_now() {
  ended_ = true;
  cancel_timers();
  release();
  close_socket(slot_, beast::get_lowest_layer(ws_).socket());
}

// Ends the session at once, with a reset: what was queued for the phone or
// is still being written is dropped.
void Session::drop() {
  ended_ = true;
  cancel_timers();
  release();
  abort_close(slot_, beast::get_lowest_layer(ws_).socket());
}

// Another connection took this one's place (see admission.hpp).
void Session::evicted() {
  if (ended_) return;
  note_eviction(*shared_, core_.device_id().has_value());
  gone_reason_ = kGoneEvicted;
  drop();
}

}  // namespace veltrane::runtime::mobile::detail
