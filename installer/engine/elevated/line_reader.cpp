/*
 * Splits the bytes read from a pipe into lines: each read appends up to 8192 bytes to pending_,
 * whole lines are taken from its front, and ended_ records the end of input so text left without a
 * line feed still comes out as a line before End is reported.
 */
#include "line_reader.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>

#include "veltrane/common/sys_error.hpp"

namespace veltrane::installer::elevated {

LineReader::Status LineReader::next(std::string& line, std::string& error) {
  for (;;) {
    const auto lf = pending_.find('\n');
    if (lf != std::string::npos) {
      // A line of exactly max_line_ bytes passes; with a limit of 65536, a line feed at index
      // 65536 is accepted and one at 65537 is not.
      if (lf > max_line_) return Status::TooLong;
      line.assign(pending_, 0, lf);
      pending_.erase(0, lf + 1);
      return Status::Line;
    }
    // This fails before any line feed arrives, so pending_ never grows much past max_line_ plus
    // one buffer.
    if (pending_.size() > max_line_) return Status::TooLong;
    if (ended_) {
      if (pending_.empty()) return Status::End;
      line = std::move(pending_);
      pending_.clear();
      return Status::Line;
    }
    std::array<char, 8192> buffer{};
    const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      error = last_sys_error();
      return Status::Failed;
    }
    if (got == 0) {
      ended_ = true;
      continue;
    }
    pending_.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

}  // namespace veltrane::installer::elevated
