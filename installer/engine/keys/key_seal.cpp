// The daemon's sealed key store: `secret.key` (32 raw bytes) and
// `keys.json` (provider id -> "vtke:v1:" + Base64 of nonce, ciphertext and
// tag), the same envelope the desktop program's secret code opens.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "veltrane/common/json.hpp"
#include "veltrane/common/random.hpp"
#include "veltrane/common/sealed.hpp"
#include "veltrane/common/files.hpp"
#include "veltrane/common/sys_error.hpp"
#include "veltrane/common/unique_fd.hpp"
#include "veltrane/common/utf8.hpp"
#include "veltrane/installer/keys/key_stores.hpp"

namespace veltrane::installer::keys {

namespace fs = std::filesystem;

namespace {

// A keys.json larger than this is not one the installer wrote.
constexpr std::size_t kMaxKeysFileBytes = 4 * 1024 * 1024;

std::mutex& write_lock() {
  static std::mutex m;
  return m;
}

// Reads a whole store file without following a link at its name, at most
// `limit` bytes. Nothing when it does not exist; a longer file is
// `too_long`; any other failure is the system's text.
Result<std::optional<std::string>> read_store_file(const fs::path& path, std::size_t limit,
                                                   const std::string& too_long) {
  auto data = read_regular_file(path, limit, /*no_follow=*/true);
  if (data) return std::optional<std::string>{std::move(*data)};
  switch (data.error().kind) {
    case ReadFailure::Kind::NotRegular:
      return Err{path.string() + " is not a regular file"};
    case ReadFailure::Kind::TooLarge:
      return Err{too_long};
    case ReadFailure::Kind::System:
      break;
  }
  if (data.error().error == ENOENT) return std::optional<std::string>{};
  return Err{"read " + path.string() + ": " + sys_error_text(data.error().error)};
}

std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  random_bytes(raw.data(), raw.size());
  std::string out;
  char two[3];
  for (unsigned char c : raw) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

// Writes `data` as `target`: an exclusive temporary sibling (no link
// followed) with mode 0600, `prepare`d, synced, renamed over the target.
// A failure removes the temporary file and is "write {target}: {error}".
Result<void> write_store_file(const fs::path& target, std::string_view data,
                              const PrepareFile& prepare) {
  const std::string fail = "write " + target.string() + ": ";
  std::string suffix;
  try {
    suffix = random_hex(6);
  } catch (const std::exception&) {
    return Err{"rng failure"};
  }
  const fs::path tmp = target.parent_path() / ("." + target.filename().string() + ".tmp-" +
                                               std::to_string(::getpid()) + "-" + suffix);
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return Err{fail + last_sys_error()};
  auto failed = [&](int err) -> Result<void> {
    fd.reset();
    ::unlink(tmp.c_str());
    return Err{fail + sys_error_text(err)};
  };
  // The file-creation mask cannot widen 0600, but an inherited ACL could.
  if (::fchmod(fd.get(), 0600) != 0) return failed(errno);
  while (!data.empty()) {
    const ssize_t n = ::write(fd.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  if (prepare) prepare(fd.get());
  while (::fsync(fd.get()) != 0) {
    if (errno != EINTR) return failed(errno);
  }
  if (::close(fd.release()) != 0) return failed(errno);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return failed(errno);
  return ok();
}

}  // namespace

Result<std::size_t> seal_keys_file(const std::string& dir_text,
                                   const std::map<std::string, std::string>& keys,
                                   const PrepareFile& prepare) {
  const fs::path dir(dir_text);
  std::error_code ec;
  fs::create_directories(dir, ec);  // 0777 before the file-creation mask
  if (ec) return Err{"mkdir " + dir_text + ": " + sys_error_text(ec.value())};

  // One writer at a time: threads of this process through the mutex, other
  // processes (the installer and its helper) through a lock on the folder.
  std::lock_guard in_process(write_lock());
  UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd) {
    while (::flock(dir_fd.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  }

  // The key: an existing one is used as it is, or the store is refused; a
  // key is made only when there is none at all.
  const fs::path key_path = dir / "secret.key";
  auto key_text =
      read_store_file(key_path, sealed::kKeyBytes, key_path.string() + " is not a 32-byte key");
  if (!key_text) return Err{key_text.error()};
  sealed::Key key{};
  if (*key_text) {
    if ((*key_text)->size() != sealed::kKeyBytes)
      return Err{key_path.string() + " is not a 32-byte key"};
    std::copy((*key_text)->begin(), (*key_text)->end(), key.begin());
  }

  // The existing store: an object of strings, else it is left alone.
  const fs::path store_path = dir / "keys.json";
  auto store_text =
      read_store_file(store_path, kMaxKeysFileBytes, store_path.string() + " is too large");
  if (!store_text) return Err{store_text.error()};
  json store = json::object();
  if (*store_text) {
    const std::string& text = **store_text;
    auto parsed = utf8::is_valid(text) ? parse_json(text) : Result<json>(Err{"not UTF-8"});
    bool strings = parsed && parsed->is_object();
    if (strings) {
      for (const auto& [_, v] : parsed->items()) strings = strings && v.is_string();
    }
    if (!strings) return Err{store_path.string() + " is not a JSON object of strings"};
    store = std::move(*parsed);
  }

  if (!*key_text) {
    try {
      random_bytes(key.data(), key.size());
    } catch (const std::exception&) {
      return Err{"rng failure"};
    }
    const std::string_view raw(reinterpret_cast<const char*>(key.data()), key.size());
    if (auto w = write_store_file(key_path, raw, prepare); !w) return Err{w.error()};
  }

  for (const auto& [provider, plain] : keys) {
    auto blob = sealed::seal(key, plain);
    if (!blob) return Err{blob.error() == sealed::SealError::Rng ? "rng failure" : "encrypt failed"};
    store[provider] = std::string(kEnvelopePrefix) + *blob;
  }
  if (auto w = write_store_file(store_path, dump_json_pretty(store, 2), prepare); !w)
    return Err{w.error()};
  return keys.size();
}

}  // namespace veltrane::installer::keys
