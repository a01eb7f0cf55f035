// The SHA-256 of a downloaded file, on a thread of its own.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "veltrane/common/sys_error.hpp"
#include "veltrane/common/unique_fd.hpp"
#include "veltrane/installer/fetch.hpp"
#include "fetch_messages.hpp"

namespace veltrane::installer::fetch {

namespace msg = fetch_messages;

namespace {

// Bytes per digest update; also how often progress is advanced and cancellation checked.
constexpr std::size_t kHashBlock = 4u << 20;  // 4 MiB

struct DigestDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

Result<std::string> hash_file(const std::filesystem::path& path, JobProgress& progress) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Err{msg::open_failed(path, last_sys_error())};
  // Checked before any reading, so a job already cancelled does not start.
  if (progress.cancelled()) return Err{msg::cancelled()};
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  std::unique_ptr<EVP_MD_CTX, DigestDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return Err{msg::read_file_failed("SHA-256 is not available")};
  }
  std::vector<unsigned char> block(kHashBlock);
  for (;;) {
    std::size_t filled = 0;
    // Fill the block (a read may return less than asked).
    while (filled < block.size()) {
      const ssize_t n = ::read(fd.get(), block.data() + filled, block.size() - filled);
      // A read interrupted by a signal is retried, not treated as failure.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Err{msg::read_file_failed(last_sys_error())};
      if (n == 0) break;
      filled += static_cast<std::size_t>(n);
    }
    // End of file at a block boundary: nothing left to digest.
    if (filled == 0) break;
    EVP_DigestUpdate(ctx.get(), block.data(), filled);
    progress.verified.fetch_add(filled);
    if (progress.cancelled()) return Err{msg::cancelled()};
    // A short block means end of file, so no extra empty read is needed. A 10 MiB file reads as 4,
    // 4 and 2 MiB, stopping after the 2.
    if (filled < block.size()) break;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &size);
  // Each byte becomes two characters, high nibble first: 0xA7 gives "a7".
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xF];
  }
  return hex;
}

std::future<Result<std::string>> spawn_hash(std::filesystem::path path,
                                            std::shared_ptr<JobProgress> progress) {
  // The shared_ptr moved into the lambda keeps progress alive while the thread runs, even if the
  // caller drops its copy.
  return std::async(std::launch::async, [path = std::move(path), progress = std::move(progress)] {
    return hash_file(path, *progress);
  });
}

}  // namespace veltrane::installer::fetch
