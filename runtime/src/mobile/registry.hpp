#pragma once
// The device-sender registry: one process-wide map from device id to the
// sending end of that device's session queue. The newest pairing of a device
// replaces its older entry, which ends the older session once its queue is
// drained.
//
// The outbound queue of a session is first in, first out, and holds at most
// `kMaxQueuedBytes`. Its one sending end lives in the registry; its receiving
// end belongs to the session. Once the sender is gone the receiver still
// yields what is queued, then reports the end. Once the receiver is gone,
// queued texts are dropped and nothing more can be queued. A push that would
// pass the limit (a phone that takes its messages more slowly than the desk
// sends them) fails: what was queued is dropped, nothing more can be queued,
// and the session, woken, drops its phone (`overflowed`).
//
// What all sessions' queues hold together, the texts being written to their
// phones included, has a ceiling (`kMaxHeldInAll`): a push that would take
// the sum past it first drops, of the sessions that hold something, the one
// whose phone has taken least of late (`taken_of_late`: the bytes its
// connection acknowledged, each counted half as much for every
// `kTakenHalfLife` since it was seen), then the next, until the text fits;
// of phones that took nothing, the one that has waited longest since it
// last took something. So a phone that reads goes last, however much it
// holds: one that took its answer of megabytes and then paused for a few
// seconds (its screen off) outlasts any number of phones that take nothing
// or a trickle. A new session starts with nothing taken, so many ids of one
// peer each start last in line, and a trickle adds what it brings, not a
// fresh start. When the one to go is the pushing session itself, its push
// fails and it is dropped as above.
//
// A text may come with a stand-in: a short text that the session writes in
// its place when the text cannot reach the phone in time (session_writer.hpp).
// The stand-in's bytes count as held with its text until the text is
// written. Each text keeps the time it was queued, from which its time to
// reach the phone counts.
//
// Revoking a device reaches every live session of it (an older one that a
// newer pairing replaced included): what was queued for it is dropped,
// {"type":"revoked"} is queued in its place and the queue ends; and from the
// moment `revoke` returns, none of those sessions relays anything more to the
// desk (`OutboundQueue::relay`).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace veltrane::runtime::mobile {

// What one session's outbound queue may hold: the bytes of its texts and of
// their places in the queue. Above the largest message the desk sends (a
// file of up to 16 MB, encoded: under 24 MiB).
inline constexpr std::size_t kMaxQueuedBytes = 32 * 1024 * 1024;
// What all sessions' queues may hold together, counted as above with the
// text each session is writing, however many of the 64 paired sessions hold
// it.
inline constexpr std::size_t kMaxHeldInAll = 128 * 1024 * 1024;
// What a phone took counts half as much, in the order sessions give way to
// the ceiling, for every this long since: a phone that took its answer of
// 20 MB and paused for 30 s (when the write deadline drops a phone that
// takes nothing) still counts 2.5 MB, more than a phone that has taken
// 100 kB every second for ever (1.4 MB).
inline constexpr std::chrono::seconds kTakenHalfLife{10};

// The sum of what the queues of one registry hold, and the order in which
// they last saw their phones take something. Shared by the registry and its
// queues; a queue changes it under its own lock.
struct HeldInAll {
  std::atomic<std::size_t> bytes{0};
  std::atomic<std::uint64_t> ticks{0};
};

class OutboundQueue {
 public:
  explicit OutboundQueue(std::shared_ptr<HeldInAll> in_all = std::make_shared<HeldInAll>())
      : in_all_(std::move(in_all)) {}
  ~OutboundQueue();
  OutboundQueue(const OutboundQueue&) = delete;
  OutboundQueue& operator=(const OutboundQueue&) = delete;

  // ----- Sending end (the registry) -----
  // Queues a text (with its stand-in, if any) at `now`; false when the
  // receiver is gone, the sender closed, or the text would take the queue
  // past `kMaxQueuedBytes` (which overflows it).
  bool push(std::string text, std::string stand_in = {},
            std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  // The sending end is dropped.
  void close_sender();

  // ----- Receiving end (the session) -----
  // Called (on the pushing thread, with no lock of ours held) after every
  // push and when the sender goes; must not block.
  void set_notify(std::function<void()> notify);
  // The next text, if any. It is held (counted) until `written`.
  std::optional<std::string> pop();
  // The stand-in of the text taken last by `pop` (empty: none), taken out.
  std::string stand_in();
  // When the text taken last by `pop` was queued.
  std::chrono::steady_clock::time_point queued_at() const {
    std::lock_guard lock(mutex_);
    return writing_queued_at_;
  }
  // The phone has taken `acked` bytes of its connection in all so far (the
  // socket's count, which only grows, see tcp_progress.hpp), as seen at
  // `now`: more than when last told means that it took something since.
  void taken(std::uint64_t acked, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  // What the phone has taken of late, as of `now` (see above).
  double taken_of_late(std::chrono::steady_clock::time_point now) const;
  // The text taken last by `pop` is written (or given up): no longer held.
  void written();
  // True when the sender is gone and nothing is left.
  bool ended() const;
  // The receiving end is dropped: queued texts are discarded.
  void close_receiver();
  bool receiver_open() const;
  // A push found no room, or the queue gave way (`give_way`): the queue was
  // emptied and takes nothing more.
  bool overflowed() const;
  // It gave way to the ceiling of what all queues hold.
  bool gave_way() const;
  // What the queue holds now, as counted against `kMaxQueuedBytes`.
  std::size_t queued_bytes() const;
  // That and the text being written, as counted against `kMaxHeldInAll`.
  std::size_t held_bytes() const;
  // Whether a push of a text of `size` (as counted) would be taken.
  bool would_take(std::size_t size) const;
  // The ceiling needs room: the queue gives way as if it had overflowed
  // (what it holds is no longer counted, the session drops its phone).
  void give_way();
  // Whether the phone is behind on what it is sent: the queue holds at
  // least `bytes` (as counted against `kMaxQueuedBytes`, with the text being
  // written), and the phone has taken no byte for `time` up to `now`, as
  // far as `taken` was told (holding nothing before, it was given something
  // that long ago). A phone that reads takes bytes all the time, so it is
  // never behind, however much it is sent and however slowly it reads; one
  // that does not read is, soon after its first large answer.
  bool behind(std::size_t bytes, std::chrono::steady_clock::duration time,
              std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now()) const;
  // When its phone last took something (or, holding nothing, was given it).
  std::chrono::steady_clock::time_point progress_at() const {
    std::lock_guard lock(mutex_);
    return progress_at_;
  }
  // What its connection had acknowledged when `taken` was last told.
  std::uint64_t acked() const {
    std::lock_guard lock(mutex_);
    return acked_;
  }
  // When the queue's phone last took something (or, holding nothing, was
  // given something), in the registry's order of such moments; none when it
  // holds nothing.
  std::optional<std::uint64_t> stuck_since() const;

  // ----- Revocation -----
  // The device is revoked: queued texts are dropped, {"type":"revoked"} is
  // queued in their place, the sender goes and `relay` refuses from now on.
  // Returns once no relay is under way.
  void revoke();
  bool revoked() const;
  // Runs `emit` (the session's relay of one message to the desk) unless the
  // device is revoked; false when it is. A revocation waits for a relay
  // under way, so nothing is relayed after `revoke` returns. `emit` must not
  // wait for the desk.
  template <class Emit>
  bool relay(Emit&& emit) {
    std::lock_guard lock(relay_mutex_);
    if (relay_closed_) return false;
    std::forward<Emit>(emit)();
    return true;
  }

 private:
  void notify();
  // Under `mutex_`: the count of what is held, in the queue and in all.
  void hold(std::size_t bytes);
  // The phone took something (or, holding nothing, was given something).
  void progressed();
  void let_go(std::size_t bytes);
  void let_go_all();

  struct Queued {
    std::string text;
    std::string stand_in;
    std::chrono::steady_clock::time_point at;
  };

  const std::shared_ptr<HeldInAll> in_all_;
  mutable std::mutex mutex_;
  std::deque<Queued> texts_;
  std::string writing_stand_in_;
  std::chrono::steady_clock::time_point writing_queued_at_{};
  std::size_t queued_bytes_ = 0;
  std::size_t writing_bytes_ = 0;
  std::uint64_t since_ = 0;
  std::chrono::steady_clock::time_point progress_at_{};
  std::uint64_t acked_ = 0;  // of the connection, as last told
  // What the phone took of late, as it stood at `taken_at_`.
  double taken_of_late_ = 0;
  std::chrono::steady_clock::time_point taken_at_{};
  bool sender_open_ = true;
  bool overflowed_ = false;
  bool gave_way_ = false;
  bool receiver_open_ = true;
  bool revoked_ = false;
  // Taken for each relay and by the revocation; never with `mutex_`.
  std::mutex relay_mutex_;
  bool relay_closed_ = false;
  // Shared, so that a push takes it out from under the lock without a copy.
  std::shared_ptr<const std::function<void()>> notify_;
};

class DeviceRegistry {
 public:
  explicit DeviceRegistry(std::size_t max_held_in_all = kMaxHeldInAll) : max_held_in_all_(max_held_in_all) {}

  // A new queue registered under `device_id`, replacing (and closing) an older
  // one of the same id.
  std::shared_ptr<OutboundQueue> pair(const std::string& device_id);
  // Queues `text` (with its stand-in, if any) for the device's live
  // session; false ("not_paired") when there is no entry, its session has
  // dropped its receiver, or its queue has no room for the text (which ends
  // that session). Makes room under the ceiling first (see above), which may
  // end this session too.
  bool push(const std::string& device_id, std::string text, std::string stand_in = {},
            std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  // Whether the device has a live session that pushes go to.
  bool reaches(const std::string& device_id) const;
  // The queue of that session, if any (what the bridge sees of the phone).
  std::shared_ptr<OutboundQueue> queue_of(const std::string& device_id) const;
  // Removes the device's entry and revokes every live session of it (see
  // `OutboundQueue::revoke`). False when there was no entry. Then, unless
  // the device has paired again meanwhile, runs `gone` under the registry's
  // lock (so that it comes before anything of a later pairing); it must not
  // wait.
  bool revoke(const std::string& device_id, const std::function<void()>& gone = {});
  // A session ends: removes its queue under `device_id`; the entry that
  // pushes go to is removed only if it is `own`, and then `gone` runs under
  // the registry's lock (a newer session of the device, if any, is still
  // there: nothing runs). `gone` must not wait.
  void forget(const std::string& device_id, const OutboundQueue* own, const std::function<void()>& gone = {});
  // Devices that pushes can reach.
  std::size_t size() const;
  // The ids of devices with a session that has not ended yet.
  std::set<std::string> live_devices() const;
  // What all the queues hold now, as counted against the ceiling.
  std::size_t held_bytes() const { return in_all_->bytes.load(); }
  // The ceiling (tests lower it).
  void set_max_held_in_all(std::size_t bytes);
  std::size_t max_held_in_all() const;

 private:
  // Under `mutex_`: drops the queues whose phones have taken least of late
  // until `size` more fits.
  void make_room(std::size_t size, std::chrono::steady_clock::time_point now);

  struct Device {
    std::shared_ptr<OutboundQueue> current;  // where pushes go
    // Sessions that a newer pairing replaced and that still drain their
    // queues; revoked with the device.
    std::vector<std::weak_ptr<OutboundQueue>> older;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Device> devices_;
  // Every queue that may still hold something (replaced and revoked
  // sessions' included), in the order they paired.
  std::vector<std::weak_ptr<OutboundQueue>> queues_;
  const std::shared_ptr<HeldInAll> in_all_ = std::make_shared<HeldInAll>();
  std::size_t max_held_in_all_;
};

// The process-wide registry, created on first use.
DeviceRegistry& device_registry();

// The text queued for a revoked device.
inline constexpr const char* kRevokedText = R"({"type":"revoked"})";

}  // namespace veltrane::runtime::mobile
