#pragma once
// Lines from a pipe, read through a fixed buffer with a length limit.
#include <cstddef>
#include <string>

namespace veltrane::installer::elevated {

class LineReader {
 public:
  enum class Status {
    Line,     // `line` holds the next line, without its line feed
    End,      // end of input, nothing left
    TooLong,  // a line passed the limit; the reader is no longer usable
    Failed,   // a read failed; `error` holds the system's text
  };

  LineReader(int fd, std::size_t max_line) : fd_(fd), max_line_(max_line) {}

  // Blocks until a whole line, the end of input or a failure. The text after
  // the last line feed is a line of its own when the input ends.
  Status next(std::string& line, std::string& error);

 private:
  int fd_;
  std::size_t max_line_;
  std::string pending_;
  bool ended_ = false;
};

}  // namespace veltrane::installer::elevated
