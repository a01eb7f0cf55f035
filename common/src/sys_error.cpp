#include "veltrane/common/sys_error.hpp"

#include <cerrno>
#include <cstring>

namespace veltrane {

std::string sys_error_text(int err) {
  char buf[256];
  // GNU strerror_r returns the message, which may or may not live in buf.
  const char* msg = ::strerror_r(err, buf, sizeof buf);
  std::string out = msg ? msg : "Unknown error";
  out += " (os error ";
  out += std::to_string(err);
  out += ')';
  return out;
}

std::string last_sys_error() { return sys_error_text(errno); }

}  // namespace veltrane
