#include "download_names.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <veltrane/common/sys_error.hpp>

#include "bridge_protocol.hpp"

namespace brisel::downloads {

namespace {

constexpr std::size_t kMaxNameBytes = 200;
constexpr int kMaxTries = 10000;

// Cuts `text` to at most `limit` bytes without splitting a UTF-8 sequence.
std::string_view cut_utf8(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

bool is_own_download(std::string_view uri, const protocol::OwnOrigin& origin) {
  constexpr std::string_view blob = "blob:";
  if (uri.substr(0, blob.size()) == blob) uri.remove_prefix(blob.size());
  return protocol::is_own_origin(uri, origin);
}

bool is_own_download(std::string_view uri, std::string_view scheme) {
  if (scheme.empty()) return false;
  return is_own_download(uri, protocol::scheme_origin(scheme));
}

std::string safe_file_name(std::string_view suggested) {
  auto slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  // Control characters (C0, DEL, and C1 as UTF-8: C2 80 to C2 9F) are left
  // out; a terminal that lists the folder would act on them.
  std::string name;
  for (std::size_t i = 0; i < suggested.size(); ++i) {
    const auto u = static_cast<unsigned char>(suggested[i]);
    if (u < 0x20 || u == 0x7f) continue;
    if (u == 0xc2 && i + 1 < suggested.size()) {
      const auto next = static_cast<unsigned char>(suggested[i + 1]);
      if (next >= 0x80 && next <= 0x9f) {
        ++i;
        continue;
      }
    }
    name += suggested[i];
  }
  auto first = name.find_first_not_of(". ");
  name = first == std::string::npos ? std::string() : name.substr(first);
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  if (name.empty()) return "download";
  if (name.size() > kMaxNameBytes) {
    // Keep a short extension; cut the stem.
    auto dot = name.rfind('.');
    std::string ext = dot != std::string::npos && name.size() - dot <= 16 ? name.substr(dot) : std::string();
    name = std::string(cut_utf8(name, kMaxNameBytes - ext.size())) + ext;
  }
  return name;
}

veltrane::Result<std::filesystem::path> reserve_fresh_file(const std::filesystem::path& dir, std::string_view name) {
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return veltrane::Err{"cannot open the folder " + dir.string() + ": " + veltrane::sys_error_text(errno)};
  std::string stem(name);
  std::string ext;
  auto dot = stem.rfind('.');
  if (dot != std::string::npos && dot > 0) {
    ext = stem.substr(dot);
    stem.resize(dot);
  }
  for (int i = 0; i < kMaxTries; ++i) {
    const std::string candidate = i == 0 ? std::string(name) : stem + " (" + std::to_string(i) + ")" + ext;
    // Exclusive creation: an existing file (or a link) under this name is
    // left alone and the next name is tried.
    const int fd = ::openat(dir_fd, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      ::close(dir_fd);
      return dir / candidate;
    }
    if (errno != EEXIST) {
      const int err = errno;
      ::close(dir_fd);
      return veltrane::Err{"cannot create " + (dir / candidate).string() + ": " + veltrane::sys_error_text(err)};
    }
  }
  ::close(dir_fd);
  return veltrane::Err{"no free file name for " + std::string(name) + " in " + dir.string()};
}

}  // namespace brisel::downloads
