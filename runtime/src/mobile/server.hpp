#pragma once
// The phone bridge (`mobile_ws`): one TCP port on every IPv4 interface that
// carries the phone page, the daemon's "/exposure/" files and the phones'
// WebSocket sessions, on a multi-thread runtime of its own (Boost.Asio).
//
// Production: `start_bridge_thread` from the shell's set-up, which runs
// `serve` on 0.0.0.0:8089 with the daemon at http://127.0.0.1:8088. Tests
// build a `MobileBridge` with their own options (an ephemeral loopback port,
// a loopback upstream stub, their own page folders) and stop it.
//
// Every peer is a stranger until it pairs: the limits and deadlines below
// keep one peer from using up what the others need, and the log says at most
// one line a minute about any one address (admission.hpp).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <brisel/app.hpp>

#include "mobile/pairing_pace.hpp"
#include "runtime_state.hpp"
#include "veltrane/common/result.hpp"

namespace veltrane::runtime::mobile {

inline constexpr std::uint16_t kBridgePort = 8089;

struct BridgeOptions {
  std::string address = "0.0.0.0";
  std::uint16_t port = kBridgePort;  // 0: a port of the system's choosing
  // The daemon's HTTP endpoint that "/exposure/" paths are forwarded to.
  std::string upstream_base = "http://127.0.0.1:8088";
  // Folders where the page file is looked up; none: the working directory,
  // the executable's folder and its parent (see page.hpp).
  std::optional<std::vector<std::filesystem::path>> page_bases;
  // The largest message a phone may send; a longer one ends its session with
  // the WebSocket close code 1009 (message too big).
  std::size_t max_phone_message = 1024 * 1024;
  // Every step of a connection has a deadline. The first bytes must arrive
  // within `first_bytes_timeout` (and the one read of an HTTP request within
  // the same time after them); a phone must pair within `pairing_timeout` of
  // its handshake, which must be done within `handshake_timeout`; a message
  // whose first part has come must be whole within `message_timeout`; every
  // answer (the page, a refusal, a forwarded body, each WebSocket message)
  // must be taken by the client within `write_timeout`, else the connection
  // is dropped at once and what it held is freed. A phone with bytes waiting
  // for it (its pongs included) that takes none of them for
  // `write_timeout` is dropped too.
  std::chrono::milliseconds first_bytes_timeout{30'000};
  std::chrono::milliseconds pairing_timeout{60'000};
  std::chrono::milliseconds handshake_timeout{30'000};
  std::chrono::milliseconds write_timeout{30'000};
  std::chrono::milliseconds message_timeout{30'000};
  // A revoked phone gets "revoked" and its connection ends once the message
  // being written to it (if any) is done; after this time it is reset
  // whatever is left. Nothing of it reaches the desk after the revocation.
  std::chrono::milliseconds revoke_timeout{5'000};
  // A paired phone that is behind on its answers (its session holds at least
  // `behind_bytes` for it, the message being written included, and it has
  // taken no byte of what it was sent for `behind_time`) has its commands
  // refused by the bridge, "phone_behind", without their reaching the desk
  // page: an answer would only wait behind the others. A phone that reads
  // takes bytes all the time, however slowly, so it is not behind.
  std::size_t behind_bytes = 1024 * 1024;
  std::chrono::milliseconds behind_time{1'000};
  // A desk's answer that has a stand-in (a content answer's: that it cannot
  // reach the phone) must reach the phone within this time of when the desk
  // queued it, at the pace the phone takes it (session_writer.hpp), else it
  // is given up for its stand-in. The phone page waits 20 s for an answer
  // from when it asks; this leaves the desk's own work before it and the
  // stand-in's way after it (about a second of the phone's pace) within
  // that wait.
  std::chrono::milliseconds answer_time{12'000};
  // Connections that have not paired: at most `max_connections` in the
  // shared pool and `max_unpaired_per_address` from one address. When the
  // pool is full, a new connection takes the place of the oldest silent
  // (else oldest) connection of the address holding the most, when that
  // address holds at least as many as the newcomer's; else it is closed as
  // soon as it is accepted. Addresses with a paired phone (now or within the
  // last ten minutes) have `known_reserve` places of their own beyond the
  // pool. So strangers on any number of addresses can neither keep a new
  // phone out nor take the program's file descriptors.
  std::size_t max_connections = 256;
  std::size_t max_unpaired_per_address = 32;
  std::size_t known_reserve = 64;
  // Paired sessions: at most `max_paired_per_address` from one address and
  // `max_paired` in all; a pairing beyond them closes the oldest paired
  // session of its address, or of the address holding the most. (One live
  // session per device id: a newer pairing of a device ends the older.)
  std::size_t max_paired = 64;
  std::size_t max_paired_per_address = 8;
  // Device ids that the pairing record does not list: one address may pair
  // at most `new_ids_per_address` of them in any `new_ids_window`; past
  // that its pairing is refused with "too_many_new_phones". A phone whose id
  // is listed pairs again whenever it reconnects (pairing_pace.hpp).
  std::size_t new_ids_per_address = PairingPace::Limits{}.per_address;
  std::chrono::milliseconds new_ids_window = PairingPace::Limits{}.window;
  // After an HTTP answer the write side is shut and what the client still
  // sends is read and discarded, up to these bounds, before the close: a
  // close with unread bytes would reset the connection and could destroy the
  // answer on the client's side.
  std::size_t drain_bytes = 4 * 1024 * 1024;
  std::chrono::milliseconds drain_time{3'000};
  // Forwarding: each phase (connect and head, then body) within this time;
  // a body larger than the limit is "bad gateway".
  std::chrono::milliseconds upstream_timeout{30'000};
  std::size_t max_upstream_body = 64 * 1024 * 1024;
  // Worker threads of the runtime; 0: two to four, by the machine.
  unsigned threads = 0;
};

class MobileBridge {
 public:
  MobileBridge(brisel::AppHandle app, std::shared_ptr<RwLocked<PairingState>> pairing, BridgeOptions options = {});
  ~MobileBridge();
  MobileBridge(const MobileBridge&) = delete;
  MobileBridge& operator=(const MobileBridge&) = delete;

  // Binds (address reuse on, backlog 128) and starts accepting on the
  // runtime's threads. Answers the bound port, or the system's error text.
  Result<std::uint16_t> start();
  // `start` in two steps: the bind alone, then the accepting.
  Result<std::uint16_t> bind();
  void launch();
  // "address:port" as bound (or as asked, before `start`).
  std::string listening_address() const;
  // Waits until `stop` (for ever, in the program).
  void wait();
  // Stops the runtime and ends every connection. Idempotent.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Binds, writes the live line and serves for ever; returns only when the
// bind fails, after writing the bind line to standard error.
void serve(brisel::AppHandle app, std::shared_ptr<RwLocked<PairingState>> pairing, BridgeOptions options = {});

// Starts the detached phone bridge thread running `serve` with the
// production options. A failure to start it is logged; the program runs on.
void start_bridge_thread(brisel::AppHandle app, std::shared_ptr<RwLocked<PairingState>> pairing);

}  // namespace veltrane::runtime::mobile
