#pragma once
// What the parts of the phone bridge share: the state every connection of one
// bridge holds, a connection's place and how it gives way to another, the
// paced log and the two ways a connection is closed. The bridge's own
// (server.cpp, connection.cpp, http_answer.cpp, session.cpp,
// session_writer.cpp); nothing else includes it.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <boost/asio.hpp>

#include <veltrane/common/log.hpp>

#include "mobile/admission.hpp"
#include "mobile/pairing_pace.hpp"
#include "mobile/server.hpp"

namespace veltrane::runtime::mobile::detail {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

inline constexpr const char* kLog = "mobile-ws";

// What every connection of one bridge shares.
struct Shared {
  brisel::AppHandle app;
  std::shared_ptr<RwLocked<PairingState>> pairing;
  BridgeOptions options;
  // The places of the connections that have not paired, and the log's pace.
  std::shared_ptr<Admission> admission;
  // Each address's turns for pairing ids the pairing record does not list.
  std::shared_ptr<PairingPace> pairing_pace;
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

// A log line about `subject` (a peer's address, or a name of the bridge's
// own): at most one per subject and minute; the next one written says how
// many were held back.
inline void note(const Shared& shared, const std::string& subject, const std::string& text) {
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
inline void note_eviction(const Shared& shared, bool paired) {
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
inline void close_socket(const Slot& slot, tcp::socket& socket) {
  if (slot) slot->release();
  error_code ignored;
  socket.close(ignored);
}

// Ends a connection at once: a reset instead of an orderly close, so that
// nothing it still had to send is kept by the system on its behalf.
inline void abort_close(const Slot& slot, tcp::socket& socket) {
  if (slot) slot->release();
  error_code ignored;
  socket.set_option(net::socket_base::linger(true, 0), ignored);
  socket.close(ignored);
}

}  // namespace veltrane::runtime::mobile::detail
