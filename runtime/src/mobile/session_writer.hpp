#pragma once
// The write side of a phone's session: what goes to the phone, one message
// at a time, and how the session watches the phone take it. The session
// (session.hpp) chooses what to write next; the writer writes it and says
// when it is done. The bridge's own; it runs on the session's strand.
//
//   in parts     a message goes in parts of at most 64 KiB, the last with
//                the message's end;
//   in time      each message must be taken whole within
//                `BridgeOptions::write_timeout` of its start, else the phone
//                is dropped (one timer, set across writes, that looks at
//                the write under way when it expires);
//   taken        while a message is written the writer looks eight times in
//                `behind_time` at what the phone's connection has
//                acknowledged, and tells the session's queue (registry.hpp:
//                a phone that takes nothing for that time is behind, and of
//                phones that take least of late the first to go when the
//                sessions together hold too much). Not when a command comes:
//                the phone's system may make room for a few bytes as it
//                sends one, and the phone would seem to read because it
//                asked;
//   after a ping the WebSocket layer answers each ping with a pong, a write
//                the deadline above does not see: after a ping, while bytes
//                wait for the phone it must take some of them within
//                `write_timeout`, else it is dropped;
//   a stand-in   a desk's text that comes with a stand-in (a big content
//                answer) is announced first ({"type":"answer.coming"}: the
//                phone page does not count the desk as gone while an answer
//                it asked for is on its way), then written at the pace the
//                phone takes it (answer_pace.hpp): it must reach the phone
//                within `BridgeOptions::answer_time` of when the desk queued
//                it, and the socket holds about a second of it for the
//                phone. One that cannot is given up: the message ends at
//                once (its last frame only completes the character where it
//                was cut, so the text stays UTF-8 and the phone drops it as
//                text that is not JSON) and the stand-in is written in its
//                place, before anything else, within the answer's write
//                deadline. One that waited in the queue past its time is not
//                begun: its stand-in goes at once.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "mobile/answer_pace.hpp"
#include "mobile/bridge_shared.hpp"
#include "mobile/registry.hpp"

namespace veltrane::runtime::mobile::detail {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

class SessionWriter {
 public:
  using Stream = websocket::stream<beast::tcp_stream>;
  using Clock = std::chrono::steady_clock;
  struct Hooks {
    // A message was written (`ec` clear), or its write failed; `own`: it was
    // one of the session's own replies, not a desk's text.
    std::function<void(bool own, const error_code& ec)> written;
    // The phone did not take what it was sent in time: drop it.
    std::function<void()> timed_out;
    // A line for the log about this phone.
    std::function<void(const std::string&)> note;
  };

  SessionWriter(Stream& ws, const BridgeOptions& options, std::string peer, Hooks hooks);
  SessionWriter(const SessionWriter&) = delete;
  SessionWriter& operator=(const SessionWriter&) = delete;

  // The session that owns the writer: the writer's handlers keep it alive.
  void attach(std::weak_ptr<void> owner) { owner_ = std::move(owner); }
  // The queue told what the phone takes.
  void set_queue(std::shared_ptr<OutboundQueue> queue) { queue_ = std::move(queue); }

  bool writing() const { return writing_; }
  // One of the session's own replies.
  void write_own(std::string text);
  // A desk's text, with its stand-in (empty: none) and when it was queued.
  void write_desk(std::string text, std::string stand_in, Clock::time_point queued_at);
  // The phone pinged.
  void watch_for_stall();
  // The session has ended: timers stop, nothing more is reported.
  void stop();

 private:
  void begin();
  void announce();
  void next_part();
  void send_part(std::size_t n);
  void give_up();
  void write_stand_in();
  void finish(const error_code& ec);
  void look();
  void arm_write_deadline(Clock::time_point at);
  void watch_taken();
  std::optional<TcpProgress> progress();

  Stream& ws_;
  const BridgeOptions& options_;
  const std::string peer_;
  const Hooks hooks_;
  std::weak_ptr<void> owner_;
  std::shared_ptr<OutboundQueue> queue_;

  // The message being written, how much of it so far, whether it is one of
  // the session's own; for a desk's text with a stand-in, the stand-in, the
  // phone's pace on the text and its deadline.
  std::string out_;
  std::size_t out_sent_ = 0;
  bool own_ = false;
  std::string stand_in_;
  std::optional<AnswerPace> pace_;
  Clock::time_point deadline_{};
  bool writing_ = false;
  bool stopped_ = false;

  net::steady_timer write_timer_;
  net::steady_timer taken_timer_;
  net::steady_timer stall_timer_;
  net::steady_timer room_timer_;
  bool write_deadline_armed_ = false;
  Clock::time_point write_started_{};
  bool taken_armed_ = false;
  bool stall_armed_ = false;
  std::uint64_t stall_acked_ = 0;
};

}  // namespace veltrane::runtime::mobile::detail
