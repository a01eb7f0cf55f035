#pragma once
// The installer's one HTTP client (libcurl), shared by the feed requests, the
// HEAD probes and the downloads. Every request carries the user agent
// "VeltraneInstaller/1.0.1"; connecting times out after 12 s; a body that
// delivers nothing for 45 s fails; there is no whole-request limit unless a
// call gives one; redirects are followed for http and https only;
// SSL_CERT_FILE and SSL_CERT_DIR are honoured.
#include <chrono>
#include <memory>
#include <string>

#include "veltrane/common/result.hpp"

namespace veltrane::installer::http {

struct Response {
  long status = 0;
  std::string body;
};

class Client {
 public:
  // Building the client is not expected to fail; a failure is fatal at
  // start-up and reported by the caller.
  static Result<std::shared_ptr<Client>> create();
  virtual ~Client() = default;

  // One GET of a whole (small) body within `timeout` (connecting, head and
  // body). The error text is the transfer library's message.
  virtual Result<Response> get(const std::string& url, std::chrono::milliseconds timeout) const = 0;
};

}  // namespace veltrane::installer::http
