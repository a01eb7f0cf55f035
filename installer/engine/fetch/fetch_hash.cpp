// The SHA-256 of a downloaded file, on a thread of its own.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "veltrane/common/sys_error.hpp"
#include "veltrane/common/unique_fd.hpp"
#include "veltrane/installer/fetch/fetch.hpp"
#include "veltrane/installer/fetch/fetch_io.hpp"
#include "veltrane/installer/fetch/fetch_messages.hpp"

namespace veltrane::installer::fetch {

namespace msg = fetch_messages;

namespace {

constexpr std::size_t kHashBlock = 4u << 20;  // 4 MiB
constexpr std::size_t kMinHashBlock = 64u << 10;

struct DigestDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

std::string hex_digest(EVP_MD_CTX* ctx) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx, digest, &size);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xF];
  }
  return hex;
}

}  // namespace

Result<std::vector<std::string>> hash_file(const std::filesystem::path& path, JobProgress& progress,
                                           const std::vector<std::uint64_t>& marks) {
  auto opened = detail::open_download_file(path, detail::OpenFor::read);
  if (!opened) return Err{msg::open_failed(path, opened.error().text)};
  UniqueFd fd = std::move(*opened);
  if (progress.cancelled()) return Err{msg::cancelled()};
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  std::unique_ptr<EVP_MD_CTX, DigestDeleter> ctx(EVP_MD_CTX_new());
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> snapshot(EVP_MD_CTX_new());
  if (!ctx || !snapshot || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return Err{msg::read_file_failed("SHA-256 is not available")};
  }
  std::vector<std::string> digests;
  digests.reserve(marks.size() + 1);
  std::uint64_t hashed = 0;
  // Adds `size` bytes, taking the digest of the bytes so far at each mark
  // they reach.
  auto add = [&](const unsigned char* data, std::size_t size) -> bool {
    while (digests.size() < marks.size() && marks[digests.size()] <= hashed + size) {
      const std::size_t part = static_cast<std::size_t>(marks[digests.size()] - hashed);
      EVP_DigestUpdate(ctx.get(), data, part);
      data += part;
      size -= part;
      hashed += part;
      if (EVP_MD_CTX_copy_ex(snapshot.get(), ctx.get()) != 1) return false;
      digests.push_back(hex_digest(snapshot.get()));
    }
    EVP_DigestUpdate(ctx.get(), data, size);
    hashed += size;
    return true;
  };
  // Two blocks: the next one is read on a helper thread while this one is
  // hashed, so the copy out of the page cache costs no extra time. A small
  // file gets blocks of its own size (from 64 KiB), not 8 MiB it never
  // fills; the blocks are not cleared, as every byte hashed is read first.
  struct stat st {};
  const std::uint64_t length = ::fstat(fd.get(), &st) == 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size)
                                                                              : kHashBlock;
  const std::size_t block_size = static_cast<std::size_t>(std::clamp<std::uint64_t>(length, kMinHashBlock, kHashBlock));
  std::unique_ptr<unsigned char[]> blocks[2] = {std::make_unique_for_overwrite<unsigned char[]>(block_size),
                                                std::make_unique_for_overwrite<unsigned char[]>(block_size)};
  const int raw = fd.get();
  auto fill = [raw, block_size](std::unique_ptr<unsigned char[]>& block) -> Result<std::size_t> {
    std::size_t filled = 0;
    // A read may return less than asked: fill the block or reach the end.
    while (filled < block_size) {
      const ssize_t n = ::read(raw, block.get() + filled, block_size - filled);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Err{msg::read_file_failed(last_sys_error())};
      if (n == 0) break;
      filled += static_cast<std::size_t>(n);
    }
    return filled;
  };
  int current = 0;
  bool copied = true;
  Result<std::size_t> filled = fill(blocks[current]);
  while (filled && *filled > 0) {
    const bool last = *filled < block_size;
    std::future<Result<std::size_t>> next;
    if (!last) next = std::async(std::launch::async, fill, std::ref(blocks[1 - current]));
    copied = add(blocks[current].get(), *filled);
    progress.verified.fetch_add(*filled);
    const bool cancelled = progress.cancelled();
    Result<std::size_t> following = std::size_t{0};
    if (!last) following = next.get();  // always joined before leaving
    if (cancelled) return Err{msg::cancelled()};
    if (!copied) return Err{msg::read_file_failed("SHA-256 is not available")};
    filled = std::move(following);
    current = 1 - current;
  }
  if (!filled) return Err{filled.error()};
  // A mark at the file's end is reached by no more bytes; one past it (the
  // file is shorter than the caller thought) has no digest, and matches
  // none.
  if (!add(nullptr, 0)) return Err{msg::read_file_failed("SHA-256 is not available")};
  digests.resize(marks.size());
  digests.push_back(hex_digest(ctx.get()));
  return digests;
}

Result<std::string> hash_file(const std::filesystem::path& path, JobProgress& progress) {
  auto digests = hash_file(path, progress, {});
  if (!digests) return Err{digests.error()};
  return std::move(digests->back());
}

std::future<Result<std::vector<std::string>>> spawn_hash(std::filesystem::path path,
                                                         std::shared_ptr<JobProgress> progress,
                                                         std::vector<std::uint64_t> marks) {
  return std::async(std::launch::async,
                    [path = std::move(path), progress = std::move(progress), marks = std::move(marks)] {
                      return hash_file(path, *progress, marks);
                    });
}

}  // namespace veltrane::installer::fetch
