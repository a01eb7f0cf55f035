#include "veltrane/installer/fetch/file_sizes.hpp"

#include <algorithm>

namespace veltrane::installer::fetch {

FileSizes::FileSizes(std::optional<std::uint64_t> listed, std::optional<std::uint64_t> probed, bool checked)
    : listed_(listed), probed_(probed), checked_(checked) {}

void FileSizes::named(std::uint64_t length) {
  last_named_ = length;
  if (std::find(named_.begin(), named_.end(), length) != named_.end()) return;
  if (named_.size() < kMaxNamed) named_.push_back(length);
}

bool FileSizes::server_named(std::uint64_t length) const {
  return (probed_ && *probed_ == length) || std::find(named_.begin(), named_.end(), length) != named_.end();
}

std::optional<std::uint64_t> FileSizes::known() const {
  if (listed_ && server_named(*listed_)) return listed_;
  if (probed_) return probed_;
  if (listed_) return listed_;
  return last_named_;
}

std::optional<std::uint64_t> FileSizes::bound() const {
  if (!checked_) return known();
  std::optional<std::uint64_t> most;
  auto take = [&most](std::optional<std::uint64_t> size) {
    if (size && (!most || *size > *most)) most = size;
  };
  take(listed_);
  take(probed_);
  for (const std::uint64_t n : named_) take(n);
  return most;
}

bool FileSizes::may_be(std::uint64_t length) const {
  if (!checked_) {
    const auto size = known();
    return !size || *size == length;
  }
  if (!listed_ && !probed_ && named_.empty()) return true;
  return (listed_ && *listed_ == length) || server_named(length);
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

}  // namespace veltrane::installer::fetch
