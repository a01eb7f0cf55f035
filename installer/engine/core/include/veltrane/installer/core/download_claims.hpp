#pragma once
// Who holds a download destination. The files of one destination (the
// download path with its ".part", ".part.json" and ".ok" companions) belong
// to the one holder of that destination: a download job from before its
// first file step to its end, or the deselect clean-up while it removes
// them. Anyone else who wants the same destination (a job re-created after
// a deselect, another component with the same file) waits its turn, so an
// old job that is still winding down can never write into a newer job's
// files, and the clean-up never removes files a job is using.
//
// Threads: any thread. A holder never waits for another destination while
// it holds one, so holders cannot wait on each other in a ring.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace veltrane::installer {

class DownloadClaims {
 public:
  // Holds one destination until it goes away.
  class Hold {
   public:
    Hold(Hold&& other) noexcept : claims_(other.claims_), key_(std::move(other.key_)) {
      other.claims_ = nullptr;
    }
    Hold& operator=(Hold&&) = delete;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() {
      if (claims_ != nullptr) claims_->release(key_);
    }

   private:
    friend class DownloadClaims;
    Hold(DownloadClaims* claims, std::string key) : claims_(claims), key_(std::move(key)) {}
    DownloadClaims* claims_;
    std::string key_;
  };

  DownloadClaims() = default;
  DownloadClaims(const DownloadClaims&) = delete;
  DownloadClaims& operator=(const DownloadClaims&) = delete;

  // Waits until nobody holds `dest`, then holds it. Gives up, returning
  // nothing, once `give_up` (when given) turns true; it is tested at least
  // every 50 ms.
  std::optional<Hold> acquire(const std::filesystem::path& dest,
                              const std::function<bool()>& give_up = {}) {
    std::string key = dest.lexically_normal().string();
    std::unique_lock lock(mutex_);
    for (;;) {
      if (held_.count(key) == 0) {
        held_.insert(key);
        return Hold(this, std::move(key));
      }
      if (give_up && give_up()) return std::nullopt;
      freed_.wait_for(lock, std::chrono::milliseconds(50));
    }
  }

  // Whether someone holds `dest` now.
  bool held(const std::filesystem::path& dest) const {
    std::lock_guard lock(mutex_);
    return held_.count(dest.lexically_normal().string()) > 0;
  }

 private:
  void release(const std::string& key) {
    {
      std::lock_guard lock(mutex_);
      held_.erase(key);
    }
    freed_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::set<std::string> held_;
};

}  // namespace veltrane::installer
