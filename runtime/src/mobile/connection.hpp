#pragma once
// One connection of the phone bridge, from its accept to its route: its first
// bytes are peeked within the first-bytes deadline, then it becomes a phone
// session (session.hpp) or a plain HTTP answer (http_answer.hpp). Also the
// lingering close with which an answer or a session ends. The bridge's own.
#include <array>
#include <cstddef>
#include <memory>
#include <string>

#include "mobile/bridge_shared.hpp"
#include "mobile/routing.hpp"

namespace veltrane::runtime::mobile::detail {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::shared_ptr<const Shared> shared, Slot slot, std::shared_ptr<Eviction> eviction);

  void run();

 private:
  void evicted();
  void on_peek(const error_code& ec, std::size_t n);

  Slot slot_;
  std::shared_ptr<Eviction> eviction_;
  tcp::socket socket_;
  std::shared_ptr<const Shared> shared_;
  std::string peer_;
  std::string address_;
  net::steady_timer first_bytes_;
  bool peeked_ = false;
  std::array<char, kPeekBytes> peek_{};
};

// The orderly end of an answer or a session, its place given back at the
// close (Linger, in connection.cpp).
void linger_close(std::shared_ptr<void> keep, Slot slot, tcp::socket& socket, const BridgeOptions& options);

}  // namespace veltrane::runtime::mobile::detail
