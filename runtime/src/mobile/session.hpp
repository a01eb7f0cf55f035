#pragma once
// A phone's WebSocket session on the bridge: the handshake, pairing within
// its time, each message read in parts up to the size limit and whole within
// its time, each text handed to the session core (session_core.hpp), a
// paired phone's commands relayed to the desk page (relay.hpp), what goes to
// the phone next (its own replies first, then the desk's texts in turn,
// registry.hpp), revocation, and the ways a session ends. The bridge's own.
//
// The writing itself, with its deadlines, what the phone takes of it and the
// stand-ins of answers that cannot reach it in time, is the session's writer
// (session_writer.hpp).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "mobile/bridge_shared.hpp"
#include "mobile/registry.hpp"
#include "mobile/relay.hpp"
#include "mobile/session_core.hpp"
#include "mobile/session_writer.hpp"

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
  void on_written(bool own, const error_code& ec);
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
  net::steady_timer message_timer_;
  net::steady_timer revoke_timer_;
  bool message_armed_ = false;
  std::uint64_t messages_ = 0;  // messages read whole so far
  // A wake-up of the session for the desk's pushes is on its way.
  std::shared_ptr<std::atomic<bool>> wake_due_ = std::make_shared<std::atomic<bool>>(false);
  beast::flat_buffer rx_;
  std::deque<std::string> own_;
  SessionWriter writer_;
  std::shared_ptr<OutboundQueue> queue_;
  bool reading_ = false;
  bool ended_ = false;
  bool end_after_own_ = false;
  bool read_after_own_ = false;
  bool revoking_ = false;
  bool bad_close_ = false;
};

}  // namespace veltrane::runtime::mobile::detail
