#pragma once
// A plain HTTP answer of the phone bridge: the phone page, or a path under
// "/exposure/" forwarded to the daemon, its body passed through in parts.
// One read of the request, then the answer, each step within its deadline;
// the connection then closes, lingering while the client may still send
// (connection.hpp). The bridge's own.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "mobile/bridge_shared.hpp"
#include "mobile/routing.hpp"

namespace veltrane::runtime::mobile::detail {

namespace beast = boost::beast;
namespace http = beast::http;

class HttpAnswer : public std::enable_shared_from_this<HttpAnswer> {
 public:
  // `peer_done`: the peek saw the end of the client's stream.
  HttpAnswer(tcp::socket socket, std::shared_ptr<const Shared> shared, std::string path, Slot slot, std::string peer,
             bool peer_done);

  void page();
  void exposure();

  // Another connection took this one's place (admission.hpp): the client is
  // dropped at once, as at the write deadline.
  void evict();

 private:
  enum class Phase { Reading, Resolving, Writing };

  template <class Next>
  void read_request(Next next);
  void arm(Phase phase, std::chrono::milliseconds limit);
  void disarm();
  void on_deadline();
  void write_page();
  void write_plain(std::string whole);
  void write_answer();
  void end_answer(const error_code& ec);
  void forward();
  void connect(const tcp::resolver::results_type& results);
  void send_request();
  void read_head();
  void start_body();
  template <class Done>
  void read_part(Done done);
  void close_upstream();
  std::optional<std::string_view> upstream_type();
  void answer_whole(std::size_t filled);
  void start_relay(std::size_t filled);
  void relay_part(std::size_t filled, bool last);

  Slot slot_;
  tcp::socket socket_;
  std::shared_ptr<const Shared> shared_;
  std::string path_;
  std::string peer_;
  bool peer_done_ = false;
  bool dropped_ = false;
  net::steady_timer deadline_;
  Phase phase_ = Phase::Reading;
  std::uint64_t armed_ = 0;
  std::array<char, kDrainBuffer> first_read_{};
  std::string head_;
  std::string body_;
  // Forwarding.
  tcp::resolver resolver_;
  beast::tcp_stream upstream_;
  std::string host_header_;
  http::request<http::empty_body> request_;
  beast::flat_buffer buffer_;
  http::response_parser<http::buffer_body> parser_;
  std::vector<char> part_;
  std::uint64_t body_read_ = 0;  // bytes of the daemon's body so far
  bool chunked_ = false;
  std::string chunk_line_;
};

}  // namespace veltrane::runtime::mobile::detail
