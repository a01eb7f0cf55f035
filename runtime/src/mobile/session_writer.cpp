#include "mobile/session_writer.hpp"

#include <algorithm>
#include <utility>

#include "mobile/session_core.hpp"
#include "mobile/tcp_progress.hpp"

namespace veltrane::runtime::mobile::detail {

namespace {

// A message to the phone is written in parts of at most this many bytes.
constexpr std::size_t kWritePart = 64 * 1024;
// While it writes, the writer looks this many times in `behind_time` at how
// far the phone has taken what it was sent.
constexpr int kTakenLooks = 8;

}  // namespace

SessionWriter::SessionWriter(Stream& ws, const BridgeOptions& options, std::string peer, Hooks hooks)
    : ws_(ws),
      options_(options),
      peer_(std::move(peer)),
      hooks_(std::move(hooks)),
      write_timer_(ws.get_executor()),
      taken_timer_(ws.get_executor()),
      stall_timer_(ws.get_executor()),
      room_timer_(ws.get_executor()) {}

void SessionWriter::write_own(std::string text) {
  own_ = true;
  out_ = std::move(text);
  begin();
  send_part(std::min(kWritePart, out_.size()));
}

void SessionWriter::write_desk(std::string text, std::string stand_in, Clock::time_point queued_at) {
  own_ = false;
  out_ = std::move(text);
  stand_in_ = std::move(stand_in);
  if (stand_in_.empty() || out_.empty()) {
    stand_in_.clear();
    begin();
    send_part(std::min(kWritePart, out_.size()));
    return;
  }
  deadline_ = queued_at + options_.answer_time;
  if (Clock::now() >= deadline_) {
    // It waited behind the phone's earlier messages past its time.
    hooks_.note(peer_ + " could not be sent a message of " + std::to_string(out_.size()) + " bytes within " +
                std::to_string(options_.answer_time.count()) + " ms of its queueing; its stand-in went instead");
    begin();
    return write_stand_in();
  }
  begin();
  announce();
}

// A phone that does not take its messages in time is dropped, and its queue
// with it: each write must end within the time from its start.
void SessionWriter::begin() {
  writing_ = true;
  write_started_ = Clock::now();
  if (!write_deadline_armed_) arm_write_deadline(write_started_ + options_.write_timeout);
  watch_taken();
  ws_.text(true);
  out_sent_ = 0;
}

// The phone is told that an answer it asked for is under way; then the
// answer goes at its pace.
void SessionWriter::announce() {
  ws_.async_write_some(true, net::buffer(std::string_view(kAnswerComingText)),
                       [this, keep = owner_.lock()](const error_code& ec, std::size_t) {
                         if (ec || stopped_) return finish(ec);
                         if (const auto at = progress()) {
                           pace_.emplace(out_.size(), *at, Clock::now(), deadline_);
                           next_part();
                         } else {
                           // A socket that cannot tell: the answer goes whole.
                           stand_in_.clear();
                           send_part(std::min(kWritePart, out_.size()));
                         }
                       });
}

// The next part of an answer that goes at its phone's pace, once the socket
// has room for it; or its stand-in, once it cannot reach the phone in time.
void SessionWriter::next_part() {
  if (stopped_) return;
  look();
  if (pace_->too_slow()) return give_up();
  const std::uint64_t room = pace_->room(out_.size() - out_sent_);
  if (room > 0) return send_part(static_cast<std::size_t>(std::min<std::uint64_t>(kWritePart, room)));
  room_timer_.expires_after(pace_->next_look());
  room_timer_.async_wait([this, owner = owner_](const error_code& ec) {
    const auto keep = owner.lock();
    if (ec || !keep || stopped_) return;
    next_part();
  });
}

// One part of the message, the last with the message's end.
void SessionWriter::send_part(std::size_t n) {
  const bool last = out_sent_ + n == out_.size();
  ws_.async_write_some(last, net::buffer(out_.data() + out_sent_, n),
                       [this, n, last, keep = owner_.lock()](const error_code& ec, std::size_t) {
                         if (ec || last || stopped_) return finish(ec);
                         out_sent_ += n;
                         if (pace_) return next_part();
                         send_part(std::min(kWritePart, out_.size() - out_sent_));
                       });
}

// Ends the message being written where it stands (its last frame completes
// the character cut there, if any) and writes its stand-in in its place, as
// the rest of the same queued text: within the same write deadline.
void SessionWriter::give_up() {
  hooks_.note(peer_ + " could not take a message of " + std::to_string(out_.size()) + " bytes within " +
              std::to_string(options_.answer_time.count()) + " ms of its queueing; it was given up for its stand-in");
  pace_.reset();
  if (out_sent_ == 0) return write_stand_in();
  std::size_t end = out_sent_;
  while (end < out_.size() && (static_cast<unsigned char>(out_[end]) & 0xC0) == 0x80) ++end;
  ws_.async_write_some(true, net::buffer(out_.data() + out_sent_, end - out_sent_),
                       [this, keep = owner_.lock()](const error_code& ec, std::size_t) {
                         if (ec || stopped_) return finish(ec);
                         write_stand_in();
                       });
}

void SessionWriter::write_stand_in() {
  out_ = std::exchange(stand_in_, {});
  out_sent_ = 0;
  send_part(std::min(kWritePart, out_.size()));
}

void SessionWriter::finish(const error_code& ec) {
  writing_ = false;
  pace_.reset();
  std::string().swap(out_);
  std::string().swap(stand_in_);
  if (stopped_) return;
  hooks_.written(own_, ec);
}

std::optional<TcpProgress> SessionWriter::progress() {
  return tcp_progress(beast::get_lowest_layer(ws_).socket().native_handle());
}

// How far the phone has taken what it was sent: the bytes its connection has
// acknowledged (tcp_progress.hpp). That, not the parts written, is what the
// phone took: the system's buffers take the first parts of a message whether
// or not the phone reads, and a phone that reads slowly takes a part in
// longer than `behind_time`, byte after byte.
void SessionWriter::look() {
  const auto at = progress();
  if (!at) return;
  const auto now = Clock::now();
  if (queue_) queue_->taken(at->acked, now);
  if (pace_) pace_->look(*at, now);
}

// The write deadline is one timer that is not set and cancelled around
// every write (each of which would cost the runtime a timer-queue change
// and a wake-up of a worker thread for the cancelled wait): it stays set
// across writes and, when it expires, looks at the write under way. A write
// that has run for the whole time drops the session; a later one sets the
// timer again for its own end of time; with no write under way the timer
// rests until the next write.
void SessionWriter::arm_write_deadline(Clock::time_point at) {
  write_deadline_armed_ = true;
  write_timer_.expires_at(at);
  write_timer_.async_wait([this, owner = owner_](const error_code& ec) {
    const auto keep = owner.lock();
    if (!keep) return;
    write_deadline_armed_ = false;
    if (ec || stopped_ || !writing_) return;
    const auto due = write_started_ + options_.write_timeout;
    if (Clock::now() < due) {
      arm_write_deadline(due);
      return;
    }
    hooks_.note("writing to " + peer_ + " timed out; session dropped");
    hooks_.timed_out();
  });
}

// `kTakenLooks` looks in `behind_time` while a write is under way, and only
// then: so a phone is seen to take bytes, or to have stopped, within an
// eighth of that time. One timer, set while a write is under way and resting
// between writes.
void SessionWriter::watch_taken() {
  if (taken_armed_ || stopped_) return;
  taken_armed_ = true;
  const auto every = std::max<Clock::duration>(options_.behind_time / kTakenLooks, std::chrono::milliseconds(10));
  taken_timer_.expires_after(every);
  taken_timer_.async_wait([this, owner = owner_](const error_code& ec) {
    const auto keep = owner.lock();
    if (!keep) return;
    taken_armed_ = false;
    if (ec || stopped_) return;
    look();
    if (writing_) watch_taken();
  });
}

// A phone that pings and never reads is thus dropped like any phone that
// does not read; one that reads is never disturbed.
void SessionWriter::watch_for_stall() {
  if (stall_armed_ || stopped_) return;
  const auto at = progress();
  if (!at) return;
  stall_armed_ = true;
  stall_acked_ = at->acked;
  stall_timer_.expires_after(options_.write_timeout);
  stall_timer_.async_wait([this, owner = owner_](const error_code& ec) {
    const auto keep = owner.lock();
    if (!keep) return;
    stall_armed_ = false;
    if (ec || stopped_) return;
    const auto now = progress();
    if (!now || now->waiting == 0) return;  // all taken: rest until the next ping
    if (now->acked == stall_acked_) {
      hooks_.note("writing to " + peer_ + " timed out; session dropped");
      hooks_.timed_out();
      return;
    }
    watch_for_stall();  // some taken, more waiting: watch on
  });
}

void SessionWriter::stop() {
  stopped_ = true;
  write_timer_.cancel();
  taken_timer_.cancel();
  stall_timer_.cancel();
  room_timer_.cancel();
  queue_.reset();
}

}  // namespace veltrane::runtime::mobile::detail
