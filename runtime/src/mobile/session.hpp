#pragma once
// A phone's WebSocket session on the bridge: the handshake, pairing within
// its time, each message read in parts up to the size limit and whole within
// its time, each text handed to the session core (session_core.hpp), a
// paired phone's commands relayed to the desk page (relay.hpp) and the
// desk's texts written to it in turn (registry.hpp), every write within its
// deadline, revocation, and the ways a session ends. The bridge's own.
//
// A desk's text that has a stand-in (registry.hpp) and that the phone
// cannot take within `BridgeOptions::answer_time` of its start, at the pace
// it has taken it so far (answer_pace.hpp), is given up: the message ends at
// once (its last frame only completes the character where it was cut, so
// the text stays UTF-8 and the phone drops it as text that is not JSON) and
// the stand-in is written in its place, before anything else.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "mobile/answer_pace.hpp"
#include "mobile/bridge_shared.hpp"
#include "mobile/registry.hpp"
#include "mobile/relay.hpp"
#include "mobile/session_core.hpp"

namespace veltrane::runtime::mobile::detail {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::string peer, std::shared_ptr<const Shared> shared, Slot slot,
          std::shared_ptr<Eviction> eviction);
  ~Session();

  void run();

 private:
  void await_pairing();
  void read();
  void read_part();
  void on_part(const error_code& ec);
  void arm_message_deadline();
  void message_done();
  void too_big();
  void on_close_frame();
  void on_read(const error_code& ec);
  bool behind(FrameResult& result);
  bool relay(FrameResult& result);
  void register_device();
  void start_revocation();
  void pump();
  void write(bool own);
  void write_part(bool own);
  bool give_up_due();
  void give_up();
  void arm_write_deadline(std::chrono::steady_clock::time_point at);
  void look_at_taken();
  void watch_taken();
  void watch_for_stall();
  void cancel_timers();
  void release();
  void end();
  void close_now();
  void drop();
  void evicted();

  Slot slot_;
  std::shared_ptr<Eviction> eviction_;
  websocket::stream<beast::tcp_stream> ws_;
  std::string peer_;
  std::shared_ptr<const Shared> shared_;
  SessionCore core_;
  // This session's share of the desk page's queue.
  const std::string source_ = next_relay_source();
  // Why the session ends, as the desk page is told (kMobileGoneEvent).
  const char* gone_reason_ = kGoneClosed;
  bool busy_noted_ = false;
  bool behind_noted_ = false;
  net::steady_timer pairing_timer_;
  net::steady_timer write_timer_;
  net::steady_timer message_timer_;
  net::steady_timer stall_timer_;
  net::steady_timer revoke_timer_;
  net::steady_timer taken_timer_;
  bool write_deadline_armed_ = false;
  std::chrono::steady_clock::time_point write_started_{};
  bool message_armed_ = false;
  std::uint64_t messages_ = 0;  // messages read whole so far
  bool taken_armed_ = false;
  bool stall_armed_ = false;
  std::uint64_t stall_acked_ = 0;
  // A wake-up of the session for the desk's pushes is on its way.
  std::shared_ptr<std::atomic<bool>> wake_due_ = std::make_shared<std::atomic<bool>>(false);
  beast::flat_buffer rx_;
  std::deque<std::string> own_;
  std::string out_;
  std::size_t out_sent_ = 0;  // of `out_`, written so far
  // The stand-in of the desk's text being written (empty: none), and the
  // phone's pace on that text (only on one with a stand-in).
  std::string instead_;
  std::optional<AnswerPace> pace_;
  std::shared_ptr<OutboundQueue> queue_;
  bool reading_ = false;
  bool writing_ = false;
  bool ended_ = false;
  bool end_after_own_ = false;
  bool read_after_own_ = false;
  bool revoking_ = false;
  bool bad_close_ = false;
};

}  // namespace veltrane::runtime::mobile::detail
