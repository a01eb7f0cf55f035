/*
 * Keeps the lengths a download may have, from four sources: a listed length, a probed length, the
 * lengths that server answers name (via named), and a room limit. The listed length always wins in
 * known and bound. While checked_ is false, the newest server word is taken as it comes. Once
 * checked, every distinct candidate counts, and the server's largest stands as the bound.
 */
#include "veltrane/installer/fetch/file_sizes.hpp"

#include <algorithm>

namespace veltrane::installer::fetch {

FileSizes::FileSizes(std::optional<std::uint64_t> listed, std::optional<std::uint64_t> probed, bool checked,
                     std::optional<std::uint64_t> room)
    : listed_(listed), probed_(probed), checked_(checked), room_(room) {}

void FileSizes::named(std::uint64_t length) {
  last_named_ = length;
  // last_named_ is updated first, so a repeated length still becomes the newest. Only new lengths
  // are stored, and at most kMaxNamed of them.
  if (std::find(named_.begin(), named_.end(), length) != named_.end()) return;
  if (named_.size() < kMaxNamed) named_.push_back(length);
}

bool FileSizes::server_named(std::uint64_t length) const {
  return (probed_ && *probed_ == length) || std::find(named_.begin(), named_.end(), length) != named_.end();
}

std::optional<std::uint64_t> FileSizes::servers() const {
  // Checked, with probed 100 and named {80, 120}, the answer is 120.
  if (!checked_) return probed_ ? probed_ : last_named_;
  std::optional<std::uint64_t> most = probed_;
  for (const std::uint64_t n : named_) {
    if (!most || n > *most) most = n;
  }
  return most;
}

std::optional<std::uint64_t> FileSizes::known() const {
  if (listed_) return listed_;
  return probed_ ? probed_ : last_named_;
}

std::optional<std::uint64_t> FileSizes::bound() const {
  if (listed_) return listed_;
  return servers();
}

bool FileSizes::may_be(std::uint64_t length) const {
  if (!checked_) {
    const auto size = known();
    return !size || *size == length;
  }
  if (!listed_ && !probed_ && named_.empty()) return true;
  if (listed_ && *listed_ == length) return true;
  // With listed 1000, a server-named 900 may be the file; a server-named 1200 may not.
  return server_named(length) && (!listed_ || length < *listed_);
}

std::vector<std::uint64_t> FileSizes::below(std::uint64_t length) const {
  std::vector<std::uint64_t> out;
  if (!checked_) return out;
  auto take = [&](std::optional<std::uint64_t> size) {
    if (size && *size < length && std::find(out.begin(), out.end(), *size) == out.end()) out.push_back(*size);
  };
  take(listed_);
  take(probed_);
  for (const std::uint64_t n : named_) take(n);
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<std::uint64_t> FileSizes::disagreeing() const {
  if (!listed_) return std::nullopt;
  // What the answers name is the server's word on the bytes it sends; a
  // HEAD (another backend's, maybe) speaks only where no answer did.
  if (last_named_ && *last_named_ != *listed_) return last_named_;
  // The newest stored length that differs is taken, even when the last one named agrees with the
  // listed length.
  for (auto it = named_.rbegin(); it != named_.rend(); ++it) {
    if (*it != *listed_) return *it;
  }
  // Server answers that all agree with the listed length outweigh a disagreeing probe.
  if (!named_.empty()) return std::nullopt;
  if (probed_ && *probed_ != *listed_) return probed_;
  return std::nullopt;
}

// A listed length needs no room check.
bool FileSizes::fits(std::uint64_t length) const { return listed_ || !room_ || length <= *room_; }

}  // namespace veltrane::installer::fetch
