#pragma once
// The phones of the desk flood benchmark, each over a WebSocket to the
// desk's phone bridge on 127.0.0.1:8089: a phone that reads everything on a
// strand of its own, a phone that never reads after pairing, and a link
// that carries a phone's messages at a set rate.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace veltrane::bench::desk_flood {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline constexpr std::size_t kMiB = 1024 * 1024;
// How long any one answer may take before the round counts as failed.
inline constexpr auto kLimit = 60s;
// The phone page's wait for a desk's answer.
inline constexpr auto kPageWait = 20s;

struct Message {
  std::string text;
  Clock::time_point at;
};

// A phone on its own strand: messages it receives wait in its inbox; sends
// are written one after another.
class Phone : public std::enable_shared_from_this<Phone> {
 public:
  explicit Phone(net::io_context& ioc) : ws_(net::make_strand(ioc)) {}

  // From the loopback address `local` (every 127.x address is loopback).
  void connect(std::uint16_t port, const char* local = "127.0.0.1");
  void send(std::string text);
  std::optional<Message> next(std::chrono::milliseconds limit = kLimit);
  // Drops what arrives until the phone has been quiet for `quiet`.
  void drain(std::chrono::milliseconds quiet) {
    while (next(quiet)) {
    }
  }
  void close();
  // Whether the connection has ended (the desk closed or dropped it).
  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  void read();
  void write();

  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buf_;
  std::deque<std::string> out_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Message> inbox_;
  bool closed_ = false;
};

bool has(const std::string& text, const char* part);

// The time from `sent` (milliseconds) to the first message of the phone
// that holds `part`, or none.
std::optional<double> answer_with(Phone& phone, const char* part, Clock::time_point sent);
// The honest phone's status round trip, from `sent` (milliseconds), or none.
std::optional<double> status_answer(Phone& phone, Clock::time_point sent);

// A phone paired as `id` from the address `local`.
std::shared_ptr<Phone> paired_phone(net::io_context& ioc, const std::string& code, const std::string& id,
                                    const char* local);

// A phone that pairs, then only sends: it reads nothing more and offers the
// bridge a receive window of 4 KiB.
class SilentPhone {
 public:
  SilentPhone(net::io_context& ioc, const std::string& code, const std::string& id, const std::string& local);
  // False once the bridge has let the phone go.
  bool send(const std::string& text);
  bool gone() const { return gone_; }
  void close();

 private:
  websocket::stream<tcp::socket> ws_;
  bool gone_ = false;
};

// A link of `rate` bytes a second from the desk to one phone: the phone
// connects to `port()`, and the link connects to the bridge from the
// loopback address `local` and passes on what the desk sends no faster
// than that (with a small receive window of its own, so that the desk's
// side sees a slow phone), and what the phone sends at once. It serves one
// connection and ends with it.
class SlowLink {
 public:
  SlowLink(std::size_t rate, const std::string& local);
  ~SlowLink();
  SlowLink(const SlowLink&) = delete;
  SlowLink& operator=(const SlowLink&) = delete;
  std::uint16_t port() const { return port_; }
  // The bytes passed on to the phone so far.
  std::size_t carried() const { return carried_.load(); }

 private:
  void run();
  void up(int phone, int desk);
  void down(int desk, int phone);

  std::size_t rate_;
  std::string local_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> carried_{0};
  std::thread thread_;
};

}  // namespace veltrane::bench::desk_flood
