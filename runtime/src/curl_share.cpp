/*
 * Keeps one process-wide libcurl share whose connection and DNS caches are guarded by mutexes it
 * owns, one per lock-data kind.
 */
#include "curl_share.hpp"

#include <cstddef>
#include <mutex>

namespace veltrane::runtime {

namespace {

class Share {
 public:
  Share() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Share::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  CURLSH* get() const { return share_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    // libcurl passes the kind of data being locked, and the modulo keeps the index inside `locks_`
    // for any value it passes.
    static_cast<Share*>(self)->locks_[static_cast<std::size_t>(data) % kLocks].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Share*>(self)->locks_[static_cast<std::size_t>(data) % kLocks].unlock();
  }
  static constexpr std::size_t kLocks = CURL_LOCK_DATA_LAST;
  CURLSH* share_ = nullptr;
  std::mutex locks_[kLocks];
};

}  // namespace

CURLSH* curl_share() {
  // Thread-safe static initialization makes only the first caller run `curl_global_init`. The
  // Share is never deleted.
  static Share* share = new Share();  // lives for the rest of the process
  return share->get();
}

}  // namespace veltrane::runtime
