/*
 * Fills a caller's buffer with n bytes from the kernel's getrandom and throws std::runtime_error
 * when the source fails.
 */
#include "veltrane/common/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>
#include <string>

#include "veltrane/common/sys_error.hpp"

namespace veltrane {

void random_bytes(void* buf, std::size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  std::size_t got = 0;
  // A call may return fewer bytes than asked, so the loop resumes at p + got; EINTR retries, while
  // a zero return or any other error throws.
  while (got < n) {
    const ssize_t r = ::getrandom(p + got, n - got, 0);
    if (r > 0) {
      got += static_cast<std::size_t>(r);
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else {
      throw std::runtime_error("random source unavailable: " + last_sys_error());
    }
  }
}

}  // namespace veltrane
