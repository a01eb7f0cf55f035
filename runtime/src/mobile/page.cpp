#include "mobile/page.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include <veltrane/common/unique_fd.hpp>

namespace veltrane::runtime::mobile::page_assets {
extern const char* const kBuiltInPage;
}  // namespace veltrane::runtime::mobile::page_assets

namespace veltrane::runtime::mobile {

namespace {

constexpr const char* kCandidates[] = {"engine-host/mobile.html", "../engine-host/mobile.html",
                                       "../../engine-host/mobile.html"};
// A page file larger than this is not a page.
constexpr off_t kMaxPageFile = 64 * 1024 * 1024;

// The candidate's bytes when it may be served.
std::optional<std::string> read_candidate(const std::filesystem::path& path) {
  // Non-blocking, so a FIFO in the candidate's place cannot hold the open.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // Someone else's file, or one that others may change, could put their page
  // in front of the phone.
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return std::nullopt;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return std::nullopt;
  if (st.st_size > kMaxPageFile) return std::nullopt;
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    if (bytes.size() > static_cast<std::size_t>(kMaxPageFile)) return std::nullopt;
  }
  return bytes;
}

}  // namespace

std::string_view built_in_page() { return page_assets::kBuiltInPage; }

std::vector<std::filesystem::path> default_page_bases() {
  std::vector<std::filesystem::path> bases;
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (!ec) bases.push_back(cwd);
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path()) {
    bases.push_back(exe.parent_path());
    if (exe.parent_path().has_parent_path()) bases.push_back(exe.parent_path().parent_path());
  }
  return bases;
}

std::string load_mobile_html(const std::vector<std::filesystem::path>& bases) {
  for (const auto& base : bases) {
    for (const char* candidate : kCandidates) {
      if (auto bytes = read_candidate(base / candidate)) return std::move(*bytes);
    }
  }
  return std::string(built_in_page());
}

}  // namespace veltrane::runtime::mobile
