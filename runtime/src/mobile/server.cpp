/*
 * Runs the phone bridge's listener on one Boost.Asio io_context served by a small pool of worker
 * threads. Impl builds the shared state (admission limits and new-id pacing) from the options. Its
 * accept handler re-arms itself after every connection and hands each socket to admit, which
 * either starts a Connection holding an admission Slot or closes the socket at once. bind must
 * succeed before launch, which takes a work guard, posts the first accept and starts the workers;
 * stop, also called by the destructor, releases the guard, stops the context and joins the
 * threads.
 */
#include "mobile/server.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio.hpp>

#include <veltrane/common/log.hpp>

#include "mobile/admission.hpp"
#include "mobile/bridge_shared.hpp"
#include "mobile/connection.hpp"

namespace veltrane::runtime::mobile {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

using detail::abort_close;
using detail::Connection;
using detail::Eviction;
using detail::kLog;
using detail::note;
using detail::Shared;
using detail::Slot;

namespace {

// A nonzero request is used as given; otherwise half the hardware threads, clamped to 2..4: 16
// threads gives 8, then 4; an unknown count (0) gives 0, then 2.
unsigned worker_count(unsigned asked) {
  if (asked != 0) return asked;
  return std::clamp(std::thread::hardware_concurrency() / 2, 2u, 4u);
}

}  // namespace

struct MobileBridge::Impl {
  // shared is declared first among the members, so it is built before ioc reads options.threads
  // for its concurrency hint.
  Impl(brisel::AppHandle app, std::shared_ptr<RwLocked<PairingState>> pairing, BridgeOptions options)
      : shared(make_shared_state(std::move(app), std::move(pairing), std::move(options))),
        ioc(static_cast<int>(worker_count(shared->options.threads))),
        acceptor(ioc),
        accept_pause(ioc) {}

  void accept() {
    // Each accepted socket gets its own strand, so its handlers never run at the same time, even
    // with several workers.
    acceptor.async_accept(net::make_strand(ioc), [this](const error_code& ec, tcp::socket socket) {
      // Once stop has begun, no accept is re-armed, whether it failed because the acceptor was
      // closed or completed late.
      if (stopping.load()) return;
      if (ec) {
        note(*shared, "the listener", "accept: " + ec.message());
        // A short pause, so a full descriptor table does not spin a core.
        accept_pause.expires_after(std::chrono::milliseconds(20));
        // The timer's own error, such as a cancel from stop, is ignored; only the stopping flag
        // decides whether to accept again.
        accept_pause.async_wait([this](const error_code&) {
          if (!stopping.load()) accept();
        });
        return;
      }
      try {
        // A throw from admit is logged and the loop still goes on to the next accept.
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
    auto pace = std::make_shared<PairingPace>(
        PairingPace::Limits{.per_address = options.new_ids_per_address, .window = options.new_ids_window});
    return std::make_shared<Shared>(
        Shared{std::move(app), std::move(pairing), std::move(options), std::move(admission), std::move(pace)});
  }

  // A new connection gets a place, or is closed at once.
  void admit(tcp::socket socket) {
    // When the peer's endpoint cannot be read, the connection is admitted under the single address
    // "unknown".
    std::string address = "unknown";
    error_code ec;
    const auto ep = socket.remote_endpoint(ec);
    if (!ec) address = ep.address().to_string();
    Refusal why = Refusal::None;
    auto eviction = std::make_shared<Eviction>();
    auto strand = socket.get_executor();
    // The eviction callback posts to this socket's strand, so whatever the connection later sets
    // on the Eviction runs there, whichever thread admission calls it from.
    Slot slot = shared->admission->admit(address, &why, [eviction, strand] {
      net::post(strand, [eviction] { eviction->run(); });
    });
    if (slot) {
      std::make_shared<Connection>(std::move(socket), shared, std::move(slot), std::move(eviction))->run();
      return;
    }
    const auto& o = shared->options;
    // Every refusal other than AddressFull is reported as the shared pool being full.
    if (why == Refusal::AddressFull) {
      note(*shared, address,
           "too many connections from " + address + " that have not paired (limit " +
               std::to_string(o.max_unpaired_per_address) + "); closing new ones");
    } else {
      note(*shared, "the bridge",
           "connection limit of " + std::to_string(o.max_connections) + " reached; closing new connections until one ends");
    }
    // There is no slot to give back, hence the null.
    abort_close(nullptr, socket);
  }

  void worker() {
    for (;;) {
      // run returns only when the context is stopped or out of work; a handler's exception is
      // logged and run is entered again, so the thread keeps serving.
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
  // Keeps run from returning while no operation is pending; stop resets it.
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  std::vector<std::thread> threads;
  std::atomic<bool> stopping{false};
  // Makes a second stop wait until the first has joined the threads.
  std::mutex stop_mutex;
  // Empty until bind succeeds; listening_address then reports it.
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
  // Each step runs only if the previous ones succeeded; on any failure the acceptor is closed
  // before the error text is returned.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(128, ec);
  if (ec) {
    error_code ignored;
    acceptor.close(ignored);
    return Err{ec.message()};
  }
  const auto local = acceptor.local_endpoint(ec);
  // With port 0 asked, the system's chosen port is read back; if that query fails, the asked port
  // is reported.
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
  // The threads hold a raw Impl pointer, which stays valid because the destructor's stop joins
  // them before impl_ is destroyed.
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
  // Stopping the context makes every run return normally, so each worker's loop ends and the joins
  // below complete.
  impl_->ioc.stop();
  for (auto& t : impl_->threads) {
    if (t.joinable()) t.join();
  }
}

void serve(brisel::AppHandle app, std::shared_ptr<RwLocked<PairingState>> pairing, BridgeOptions options) {
  MobileBridge bridge(std::move(app), std::move(pairing), std::move(options));
  // bind and launch are called separately so that the live line is logged only after the bind
  // succeeds and before serving starts.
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
    // The thread is detached; serve's exceptions are logged inside it, while a failure to create
    // the thread is caught below.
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
