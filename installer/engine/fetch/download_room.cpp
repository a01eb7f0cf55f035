/*
 * Reports how many bytes an unprivileged writer may still put in the filesystem holding a folder:
 * statvfs's available blocks times their unit, or empty when statvfs fails. A value stored by
 * set_free_space_for_tests, under one mutex, replaces the query for every caller until it is reset
 * to empty.
 */
#include "veltrane/installer/fetch/download_room.hpp"

#include <sys/statvfs.h>

#include <cerrno>
#include <limits>
#include <mutex>

namespace veltrane::installer::fetch {

namespace {

std::mutex& room_mutex() {
  static std::mutex m;
  return m;
}

std::optional<std::uint64_t>& room_for_tests() {
  static std::optional<std::uint64_t> bytes;
  return bytes;
}

}  // namespace

std::optional<std::uint64_t> free_space(const std::filesystem::path& folder) {
  {
    std::lock_guard lock(room_mutex());
    if (room_for_tests()) return room_for_tests();
  }
  struct statvfs st {};
  int rc = 0;
  do {
    rc = ::statvfs(folder.c_str(), &st);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::nullopt;
  const std::uint64_t block = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
  const std::uint64_t blocks = st.f_bavail;
  // Saturates instead of wrapping when blocks times block would exceed 64 bits.
  if (block != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / block) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return blocks * block;
}

void set_free_space_for_tests(std::optional<std::uint64_t> bytes) {
  std::lock_guard lock(room_mutex());
  room_for_tests() = bytes;
}

}  // namespace veltrane::installer::fetch
