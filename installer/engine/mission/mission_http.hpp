#pragma once
// The first mission's own small HTTP requests to the local daemon: a GET of
// its health address and the POST of the submission. Unlike the installer's
// download client they follow no redirect (a redirect answer is just its
// status), send no User-Agent, bound the whole request by a time-out and read
// at most a small answer.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "veltrane/common/result.hpp"

namespace veltrane::installer::mission_http {

// The longest answer body read; a longer one is a transport error.
inline constexpr std::size_t kMaxAnswer = 1u << 20;

struct Answer {
  long status = 0;
  std::string body;
};

struct Request {
  std::string url;
  // Set: a POST of this body with Content-Type "application/json".
  // Unset: a GET.
  std::optional<std::string> json_body;
  // Sent as "Authorization: Bearer {token}" when set and not empty. The
  // caller decides whether the address may have it.
  std::optional<std::string> bearer;
  std::chrono::milliseconds timeout{6'000};
};

// A transport failure (no answer, time-out, a refused scheme, an answer
// larger than kMaxAnswer) is the error text; any status is an answer.
Result<Answer> perform(const Request& request);

}  // namespace veltrane::installer::mission_http
