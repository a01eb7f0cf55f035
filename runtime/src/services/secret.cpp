#include "services/secret.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "app_context.hpp"
#include "veltrane/common/files.hpp"
#include "veltrane/common/random.hpp"
#include "veltrane/common/sys_error.hpp"
#include "veltrane/common/unique_fd.hpp"
#include "veltrane/common/utf8.hpp"

namespace veltrane::runtime::secret {

namespace fs = std::filesystem;

namespace {

constexpr const char* kKeyFile = "secret.key";

Err io_error(int err) { return Err{"vtke_keyfile_io: " + sys_error_text(err)}; }

// Reads an existing key file: exactly 32 bytes, else corrupt. The file is
// our own, so a link at its name is not followed; it is opened without
// blocking and must be a regular file (a FIFO there never stalls the
// command), and nothing past the limit is read.
Result<sealed::Key> read_key(const fs::path& path) {
  auto data = read_regular_file(path, sealed::kKeyBytes, /*no_follow=*/true);
  if (!data) {
    switch (data.error().kind) {
      case ReadFailure::Kind::NotRegular:
        return Err{"vtke_keyfile_io: " + std::string(kKeyFile) + " is not a regular file"};
      case ReadFailure::Kind::TooLarge:
        return Err{"vtke_keyfile_corrupt"};
      case ReadFailure::Kind::System:
        break;
    }
    return io_error(data.error().error);
  }
  if (data->size() != sealed::kKeyBytes) return Err{"vtke_keyfile_corrupt"};
  sealed::Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>((*data)[i]);
  return key;
}

Result<void> write_all(int fd, const unsigned char* data, std::size_t len) {
  while (len > 0) {
    const ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error(errno);
    }
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return ok();
}

// Puts `tmp` in place as `target` without ever replacing a file there:
// link(2), or a rename that refuses to replace where the file system has no
// hard links. EEXIST means another process was first.
int place_new(const fs::path& tmp, const fs::path& target) {
  if (::link(tmp.c_str(), target.c_str()) == 0) return 0;
  int err = errno;
  if (err == EPERM || err == EOPNOTSUPP || err == EMLINK) {
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
    err = errno;
  }
  return err;
}

// Creates a new key: written complete, 0600, to a temporary sibling, synced,
// then put in place. When another process put its key in place first, that
// key is read and used.
Result<sealed::Key> create_key(const fs::path& dir, const fs::path& target) {
  sealed::Key key{};
  try {
    random_bytes(key.data(), key.size());
  } catch (const std::exception&) {
    return Err{"vtke_rng"};
  }
  std::string suffix(8, '0');
  try {
    unsigned char r[4];
    random_bytes(r, sizeof r);
    std::snprintf(suffix.data(), suffix.size() + 1, "%02x%02x%02x%02x", r[0], r[1], r[2], r[3]);
  } catch (const std::exception&) {
    return Err{"vtke_rng"};
  }
  const fs::path tmp = dir / ("." + std::string(kKeyFile) + ".tmp-" + std::to_string(::getpid()) + "-" + suffix);
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return io_error(errno);
  auto wrote = write_all(fd.get(), key.data(), key.size());
  if (wrote && ::fsync(fd.get()) != 0) wrote = io_error(errno);
  if (wrote && ::close(fd.release()) != 0) wrote = io_error(errno);
  if (!wrote) {
    ::unlink(tmp.c_str());
    return Err{wrote.error()};
  }
  const int err = place_new(tmp, target);
  ::unlink(tmp.c_str());
  if (err == EEXIST) return read_key(target);
  if (err != 0) return io_error(err);
  return key;
}

}  // namespace

Result<std::string> key_dir() {
  std::string base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME")) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME")) {
    base = (fs::path(home) / ".config").string();
  } else {
    return Err{"vtke_no_home"};
  }
  return (fs::path(base) / kAppIdentifier).string();
}

Result<sealed::Key> aead_key() {
  auto dir_text = key_dir();
  if (!dir_text) return Err{dir_text.error()};
  const fs::path dir(*dir_text);
  std::error_code ec;
  fs::create_directories(dir, ec);  // 0777 before the file-creation mask
  if (ec) return Err{"vtke_keyfile_io: " + sys_error_text(ec.value())};
  ::chmod(dir.c_str(), 0700);  // a failure here is of no consequence
  const fs::path target = dir / kKeyFile;
  auto existing = read_key(target);
  if (existing || existing.error() != "vtke_keyfile_io: " + sys_error_text(ENOENT)) return existing;
  return create_key(dir, target);
}

Result<std::string> encrypt(std::string_view plaintext) {
  auto key = aead_key();
  if (!key) return Err{key.error()};
  auto blob = sealed::seal(*key, plaintext);
  if (!blob) return Err{blob.error() == sealed::SealError::Rng ? "vtke_rng" : "vtke_encrypt_failed"};
  return std::move(*blob);
}

Result<std::string> decrypt(std::string_view token) {
  auto blob = sealed::decode(token);
  if (!blob) return Err{blob.error() == sealed::OpenError::Short ? "vtke_blob_short" : "vtke_decode_failed"};
  auto key = aead_key();
  if (!key) return Err{key.error()};
  auto plain = sealed::open_decoded(*key, *blob);
  if (!plain) return Err{"vtke_decrypt_failed"};
  if (!utf8::is_valid(*plain)) return Err{"vtke_utf8"};
  return std::move(*plain);
}

}  // namespace veltrane::runtime::secret
