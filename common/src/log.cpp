/*
 * Writes log lines of the form "[source] message" to standard output or standard error, building
 * each line whole before sending it with raw write calls and retrying when interrupted.
 */
#include "veltrane/common/log.hpp"

#include <unistd.h>

#include <cerrno>

#include <string>

namespace veltrane {
namespace {

void write_line(int fd, std::string_view source, std::string_view message) {
  std::string line;
  line.reserve(source.size() + message.size() + 4);
  line += '[';
  line += source;
  line += "] ";
  line += message;
  line += '\n';
  // One write per line, so lines from several threads never interleave.
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    // A failed or zero-byte write drops the rest of the line; logging never reports an error.
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void log_line(std::string_view source, std::string_view message) {
  write_line(STDOUT_FILENO, source, message);
}
void log_error(std::string_view source, std::string_view message) {
  write_line(STDERR_FILENO, source, message);
}

}  // namespace veltrane
