/*
 * Reads whole files and replaces files atomically with raw POSIX calls, returning failures as
 * errors carrying the system's text. A write fills, syncs and closes a uniquely named temporary
 * file beside the target, then renames it into place; reads loop over 64 KiB chunks until end of
 * file.
 */
#include "veltrane/common/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <random>

#include "veltrane/common/sys_error.hpp"
#include "veltrane/common/unique_fd.hpp"

namespace veltrane {
namespace fs = std::filesystem;
namespace {

// Ten characters from a 36-symbol alphabet; each thread seeds its own generator once from
// std::random_device.
std::string random_suffix() {
  static constexpr std::string_view kAlphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string out;
  for (int i = 0; i < 10; ++i) out += kAlphabet[rng() % kAlphabet.size()];
  return out;
}

// Loops because one write may take only part of data; EINTR is retried, and any other failure
// returns the system error.
Result<void> write_fully(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{last_sys_error()};
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

Result<void> write_file_atomic(const fs::path& target, std::string_view data, mode_t mode) {
  // The temporary file sits in the target's own directory, so the rename stays on one filesystem
  // and swaps the file in one step.
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const std::string base = target.filename().string();

  // The temporary file is created exclusively and without following a link,
  // with the final mode from the start: a key file is never readable by
  // others, not even for the moment before a chmod.
  fs::path tmp;
  UniqueFd fd;
  // Only a name collision (EEXIST) tries another suffix, at most 16 times; any other open error
  // returns at once.
  for (int attempt = 0; attempt < 16 && !fd; ++attempt) {
    tmp = dir / ("." + base + ".tmp-" + random_suffix());
    fd.reset(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd && errno != EEXIST) return Err{"create " + tmp.string() + ": " + last_sys_error()};
  }
  if (!fd) return Err{"create " + tmp.string() + ": " + sys_error_text(EEXIST)};

  // Takes errno's text before unlink can change it, then removes the temporary file.
  auto fail = [&](const std::string& what) -> Result<void> {
    const std::string text = what + ": " + last_sys_error();
    ::unlink(tmp.c_str());
    return Err{text};
  };

  // The umask may have narrowed the mode; set exactly what was asked.
  if (::fchmod(fd.get(), mode) != 0) return fail("chmod " + tmp.string());
  if (auto w = write_fully(fd.get(), data); !w) {
    ::unlink(tmp.c_str());
    return Err{"write " + tmp.string() + ": " + w.error()};
  }
  if (::fsync(fd.get()) != 0) return fail("sync " + tmp.string());
  // release keeps UniqueFd from closing the descriptor a second time, so a close error is still
  // seen and reported.
  if (::close(fd.release()) != 0) return fail("close " + tmp.string());
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail("rename " + target.string());
  return {};
}

Result<std::string> read_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Err{last_sys_error()};
  std::string out;
  std::array<char, 65536> buf{};
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{last_sys_error()};
    }
    if (n == 0) break;
    out.append(buf.data(), static_cast<std::size_t>(n));
  }
  return out;
}

Result<std::string, ReadFailure> read_regular_file(const fs::path& path, std::size_t limit,
                                                   bool no_follow, struct stat* opened) {
  const auto system = [] { return tl::unexpected(ReadFailure{ReadFailure::Kind::System, errno}); };
  // With no_follow, a symlink as the last component fails to open; O_NONBLOCK keeps a FIFO from
  // blocking the open, and fstat on the opened descriptor both decides regularity and fills
  // opened.
  UniqueFd fd(::open(path.c_str(),
                     O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (no_follow ? O_NOFOLLOW : 0)));
  if (!fd) return system();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return system();
  if (!S_ISREG(st.st_mode)) return tl::unexpected(ReadFailure{ReadFailure::Kind::NotRegular, 0});
  if (opened != nullptr) *opened = st;
  std::string out;
  std::array<char, 65536> buf{};
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return system();
    }
    if (n == 0) return out;
    out.append(buf.data(), static_cast<std::size_t>(n));
    // Stops as soon as the text passes limit: with limit 100, a 100-byte file is returned and a
    // 101-byte one is TooLarge.
    if (out.size() > limit) return tl::unexpected(ReadFailure{ReadFailure::Kind::TooLarge, 0});
  }
}

}  // namespace veltrane
