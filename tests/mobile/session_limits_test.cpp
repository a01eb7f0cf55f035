// A phone session against a peer that breaks the rules, on an ephemeral
// loopback port: close codes that no peer may send, a message left
// half-sent, a phone that only pings and never reads, one that asks for
// more while it has not taken the desk's earlier answers, and one that
// reads them slowly; and the process's limit of open files, which the
// program raises at start.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bridge_fixture.hpp"
#include "mobile/open_files.hpp"
#include "mobile/registry.hpp"
#include "raw_phone.hpp"

namespace {

using namespace std::chrono_literals;
using namespace veltrane::runtime::mobile;
using veltrane::runtime::mobile::testing::BridgeFixture;
using veltrane::runtime::mobile::testing::client_frame;
using veltrane::runtime::mobile::testing::whole_frame_at;
using veltrane::runtime::mobile::testing::close_payload;
using veltrane::runtime::mobile::testing::RawPhone;
using veltrane::runtime::mobile::testing::wait_for;

// Waits until `phone`'s system takes nothing more of what it was sent and
// the bridge has seen all that it took (the bridge looks at that while it
// writes, and on a busy machine may look late); then when the bridge saw the
// phone take its last byte, from which it counts the time a phone may take
// nothing. Nothing when that does not come within 10 s.
std::optional<std::chrono::steady_clock::time_point> bridge_saw_last_byte(RawPhone& phone, const std::string& device) {
  const auto queue = device_registry().queue_of(device);
  if (!queue) return std::nullopt;
  std::size_t last = SIZE_MAX;
  auto since = std::chrono::steady_clock::now();
  const bool seen = wait_for(
      [&] {
        const std::size_t got = phone.received();
        const auto now = std::chrono::steady_clock::now();
        if (got != last) {
          last = got;
          since = now;
        }
        return now - since >= 100ms && queue->acked() == got;
      },
      10s);
  if (!seen) return std::nullopt;
  return queue->progress_at();
}

// Sleeps until `quiet` after the bridge saw the phone take its last byte
// (bridge_saw_last_byte), and answers whether it came to that. On a busy
// machine the bridge's writer may be held back and fill the phone's window
// only later: the bridge then sees bytes taken after the time it gave, and
// the time counts again from the later one.
bool sleep_past_last_byte(RawPhone& phone, const std::string& device, std::chrono::milliseconds quiet) {
  const auto queue = device_registry().queue_of(device);
  if (!queue) return false;
  for (int looks = 0; looks < 20; ++looks) {
    const auto seen = bridge_saw_last_byte(phone, device);
    if (!seen) return false;
    std::this_thread::sleep_until(*seen + quiet);
    if (queue->progress_at() == *seen) return true;
  }
  return false;
}

TEST(SessionLimits, CloseCodesThatNoPeerMaySendFailWithProtocolError) {
  BridgeFixture bridge;
  const struct {
    int sent;
    bool paired;
    int answered;
  } rows[] = {
      {5000, false, 1002},   // the first code past the private range
      {65535, false, 1002},  // the largest
      {5000, true, 1002},    // a paired phone alike
      {4999, false, 4999},   // the last private code is echoed
      {3000, true, 3000},    // the first registered one
      {1000, false, 1000},
      {999, false, 1002},    // below the range
      {1005, false, 1002},   // "no status" may not be sent
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.sent) + (row.paired ? " paired" : " unpaired"));
    RawPhone phone(bridge.port());
    if (row.paired) {
      ASSERT_TRUE(phone.pair(bridge.code(), "closer-" + std::to_string(++n)));
    } else {
      ASSERT_TRUE(phone.handshake());
    }
    ASSERT_TRUE(phone.send_raw(client_frame(8, close_payload(row.sent))));
    const auto frame = phone.read_frame();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->opcode, 8);
    EXPECT_EQ(frame->close_code(), row.answered);
    // The connection ends after the close.
    EXPECT_TRUE(phone.ended_within(10s));
  }
}

TEST(SessionLimits, AHalfSentMessageIsClosedAtItsDeadline) {
  auto options = BridgeFixture::loopback_options();
  options.message_timeout = 1s;
  BridgeFixture bridge(options);
  const std::string text = R"({"type":"jobs.read","pad":")" + std::string(3000, 'x') + R"("})";
  // The head of a frame and part of its payload; a first fragment and no
  // more; both before and after pairing.
  const std::string whole = client_frame(1, text);
  const struct {
    const char* name;
    std::string bytes;
    bool paired;
  } rows[] = {
      {"part of a frame, paired", whole.substr(0, 1000), true},
      {"a first fragment, paired", client_frame(1, text, false), true},
      {"part of a frame, unpaired", whole.substr(0, 1000), false},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RawPhone phone(bridge.port());
    if (row.paired) {
      ASSERT_TRUE(phone.pair(bridge.code(), "half-" + std::to_string(++n)));
    } else {
      ASSERT_TRUE(phone.handshake());
    }
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(phone.send_raw(row.bytes));
    EXPECT_TRUE(phone.ended_within(15s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, options.message_timeout - 100ms);
  }
}

TEST(SessionLimits, MessagesThatArriveWholeWithinTheirDeadlineAreRelayed) {
  auto options = BridgeFixture::loopback_options();
  options.message_timeout = 3s;
  BridgeFixture bridge(options);
  RawPhone phone(bridge.port());
  ASSERT_TRUE(phone.pair(bridge.code(), "steady"));
  // Two messages, each sent in two halves 1.6 s apart: each is whole within
  // its own deadline, though the second ends after the first one's.
  for (int i = 0; i < 2; ++i) {
    const std::string frame = client_frame(1, R"({"type":"jobs.read","pad":")" + std::string(3000, 'y') + R"("})");
    ASSERT_TRUE(phone.send_raw(frame.substr(0, 1500)));
    std::this_thread::sleep_for(1600ms);
    ASSERT_TRUE(phone.send_raw(frame.substr(1500)));
    const auto ack = phone.read_frame();
    ASSERT_TRUE(ack.has_value()) << "message " << i;
    EXPECT_EQ(ack->payload, R"({"kind":"jobs.read","type":"ack"})");
  }
  EXPECT_EQ(bridge.wait_events(2).size(), 2u);
}

TEST(SessionLimits, APhoneThatOnlyPingsAndNeverReadsIsDropped) {
  auto options = BridgeFixture::loopback_options();
  options.write_timeout = 1s;
  BridgeFixture bridge(options);
  const std::size_t before = device_registry().size();
  RawPhone phone(bridge.port(), "127.0.0.1", 4096);
  ASSERT_TRUE(phone.pair(bridge.code(), "pinger"));
  ASSERT_EQ(device_registry().size(), before + 1);
  // Pings with the largest payload, as fast as they go, and never a read:
  // the pongs fill the phone's window, then wait.
  const std::string ping = client_frame(9, std::string(125, 'p'));
  std::string pending;
  const bool dropped = wait_for(
      [&] {
        for (int i = 0; i < 64; ++i) {
          if (pending.empty()) pending = ping;
          const std::size_t sent = phone.send_some(pending);
          if (sent == 0) break;
          pending.erase(0, sent);
        }
        return device_registry().size() == before;
      },
      20s);
  EXPECT_TRUE(dropped) << "the session of a phone that does not read is still open";
}

// A phone behind on its answers (its session holds at least the bound for
// it, and it has taken nothing for the time) has its next command refused by
// the bridge in place of the ack, and the desk page never hears of it; a
// phone holding a byte less, one that asks under the time, or one that
// reads, is served, however large the answer it is taking. At the bridge's
// own bounds, 1 MiB and 1 s: a phone that does not read asks once its
// system has taken what its window lets in, 1.4 s after the bridge saw its
// last byte (under the 2 s that would be a bound doubled), or 0.2 s after.
TEST(SessionLimits, APhoneBehindOnItsAnswersHasItsCommandsRefusedBeforeTheDesk) {
  constexpr std::size_t kPlace = sizeof(std::string);
  constexpr std::size_t kBound = 1024 * 1024;
  const std::string ack = R"({"kind":"content.file","type":"ack"})";
  const std::string refusal = R"({"kind":"content.file","reason":"phone_behind","request_id":"r2","type":"error"})";
  const struct {
    const char* what;
    bool reads;
    std::size_t held;  // the first answer, as its session holds it
    std::chrono::milliseconds after;  // when a phone that does not read asks again
    bool refused;
  } rows[] = {
      {"not reading, a byte under the bound", false, kBound - 1, 1400ms, false},
      {"not reading, at the bound", false, kBound, 1400ms, true},
      {"not reading, at the bound, under the time", false, kBound, 200ms, false},
      {"reading, a large answer half taken", true, 4 * kBound, 0ms, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    BridgeFixture bridge;
    RawPhone phone(bridge.port(), "127.0.0.1", row.reads ? 0 : 4096);
    ASSERT_TRUE(phone.pair(bridge.code(), "phone"));
    ASSERT_TRUE(phone.send_text(R"({"type":"content.file","request_id":"r1"})"));
    const auto first = phone.read_frame();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->payload, ack);
    ASSERT_EQ(bridge.wait_events(1).size(), 1u);

    // Whole messages, from the phone's reader (once it reads).
    std::mutex mutex;
    std::vector<std::string> got;
    std::atomic<std::size_t> received{0};
    std::atomic<bool> stop{false};
    auto read_all = [&] {
      std::string text;
      while (!stop && !phone.ended()) {
        auto frame = phone.read_frame(100ms);
        if (!frame || frame->opcode >= 8) continue;
        received += frame->payload.size();
        text += frame->payload;
        if (!frame->fin) continue;
        std::lock_guard lock(mutex);
        got.push_back(std::move(text));
        text.clear();
      }
    };
    std::thread reader;
    if (row.reads) reader = std::thread(read_all);

    // The answer, as rt_mobile_push queues it: the JSON string in quotes.
    const std::string answer(row.held - kPlace - 2, 'a');
    ASSERT_TRUE(bridge.call("rt_mobile_push", R"({"deviceId":"phone","msg":")" + answer + R"("})").ok);
    if (row.reads) {
      ASSERT_TRUE(wait_for([&] { return received >= kBound; }, 10s));
    } else {
      // The phone reads nothing: its system takes what its window lets in,
      // a part at once and the rest a moment later, then nothing. The time
      // counts from when the bridge saw its last byte.
      ASSERT_TRUE(wait_for([&] { return phone.pending() > 0; }, 10s));
      ASSERT_TRUE(sleep_past_last_byte(phone, "phone", row.after)) << "the bridge did not see what the phone took";
    }
    ASSERT_TRUE(phone.send_text(R"({"type":"content.file","request_id":"r2"})"));
    if (!row.reads) reader = std::thread(read_all);
    // The reply to the second command comes after the first answer.
    const bool replied = wait_for([&] {
      std::lock_guard lock(mutex);
      return got.size() >= 2;
    }, 10s);
    stop = true;
    reader.join();
    ASSERT_TRUE(replied);
    EXPECT_EQ(got[0].size(), answer.size() + 2);
    EXPECT_EQ(got[1], row.refused ? refusal : ack);
    // The event of a command comes before its reply.
    EXPECT_EQ(bridge.mobile_events().size(), row.refused ? 1u : 2u);
  }
}

// A phone that reads what it is sent through a receive window of 4 KiB, at
// a pace of `rate` bytes a second (counted from when it was set, so that it
// catches up after a stall of its own), until it is told to stop or to read
// at full speed. What it read is kept, to be cut into messages at the end.
class PacedReader {
 public:
  static constexpr std::size_t kFull = SIZE_MAX;
  explicit PacedReader(RawPhone& phone) : phone_(phone), thread_([this] { run(); }) {}
  ~PacedReader() { finish(); }
  PacedReader(const PacedReader&) = delete;
  PacedReader& operator=(const PacedReader&) = delete;

  void read_at(std::size_t rate) {
    std::lock_guard lock(mutex_);
    rate_ = rate;
    since_ = std::chrono::steady_clock::now();
    taken_since_ = taken_;
    limit_ = SIZE_MAX;
  }
  std::size_t taken() const {
    std::lock_guard lock(mutex_);
    return taken_;
  }
  // Reads `n` bytes at full speed, then nothing.
  bool take(std::size_t n) {
    std::size_t until = 0;
    {
      std::lock_guard lock(mutex_);
      rate_ = kFull;
      until = limit_ = taken_ + n;
    }
    const bool took = wait_for([&] { return taken() >= until; }, std::chrono::seconds(10));
    read_at(0);
    return took;
  }
  // The whole text messages read so far (control frames left out).
  std::vector<std::string> texts() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    std::string text;
    std::size_t pos = 0;
    while (const auto frame = whole_frame_at(bytes_, pos)) {
      if ((frame->first & 0x0F) < 8) {
        text.append(bytes_, frame->payload, frame->length);
        if (frame->first & 0x80) out.push_back(std::exchange(text, {}));
      }
      pos = frame->end;
    }
    return out;
  }
  void finish() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  // Each read is made under the lock, so that once `read_at` returns, the
  // reader reads at the new pace (a phone told to stop reads nothing more).
  void run() {
    while (!done_ && !phone_.ended()) {
      {
        std::lock_guard lock(mutex_);
        std::size_t allowed = std::min<std::size_t>(64 * 1024, limit_ - std::min(limit_, taken_));
        if (rate_ != kFull) {
          const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - since_).count();
          const auto due = static_cast<std::size_t>(seconds * static_cast<double>(rate_));
          allowed = due > taken_ - taken_since_ ? due - (taken_ - taken_since_) : 0;
        }
        if (allowed > 0) {
          const std::string got = phone_.read_some(std::min<std::size_t>(allowed, 16 * 1024), 5ms);
          bytes_ += got;
          taken_ += got.size();
          if (!got.empty()) continue;
        }
      }
      std::this_thread::sleep_for(1ms);
    }
  }

  RawPhone& phone_;
  mutable std::mutex mutex_;
  std::size_t rate_ = 0;
  std::chrono::steady_clock::time_point since_ = std::chrono::steady_clock::now();
  std::size_t taken_ = 0;
  std::size_t taken_since_ = 0;
  std::size_t limit_ = SIZE_MAX;  // read no further than this
  std::string bytes_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// A phone that takes bytes of what it is sent is not behind, however slowly
// it reads. The bridge reads a phone's next command while an answer is
// being written to it, and looks then whether it is behind: here each
// command comes after the phone has read its answer for longer than the
// time, slowly enough that a part of the answer takes it longer than that.
// Such a phone is served, both when it takes its answer within the write
// deadline and when it reads just too slowly for that (it is dropped then,
// by the deadline, not refused). One that stops reading is behind once it
// has taken nothing for the time, and one that reads again after such a
// pause is served again (the bridge sees what a phone takes within an
// eighth of the time); for these two the time counts from when the bridge
// saw the phone's last byte (on a busy machine it may see it late). Two
// rows run at the bridge's own bounds (1 MiB, 1 s, a write deadline of
// 30 s): answers of 1,075 KiB read at 35 KiB/s, a command after 1.5, 2.1
// and 2.7 s of three of them (a part takes that phone 1.8 s, and the
// commands fall at three points of it); and a phone that stops reading for
// 1.7 s, then takes 32 KiB and asks 0.25 s after the bridge saw it. Only
// the row about the write deadline shortens it.
TEST(SessionLimits, APhoneThatTakesBytesWithinTheTimeIsNeverBehind) {
  using std::chrono::milliseconds;
  constexpr std::size_t kKiB = 1024;
  // After its command the phone reads the rest of the answer at full speed,
  // or at its own pace; the command is acknowledged, refused, or the phone
  // dropped at the write deadline before its answer is written.
  enum class Then { full_speed, own_pace };
  enum class End { acked, refused, dropped };
  const BridgeOptions defaults;
  const struct {
    const char* what;
    std::size_t behind_bytes;
    milliseconds behind_time;
    milliseconds write_timeout;
    std::size_t message;  // bytes of each answer's text
    std::size_t rate;     // the phone reads this many bytes a second
    // One answer for each: the phone's command comes this long after it was
    // pushed (with `from_seen`, after the bridge saw the phone's last byte).
    std::vector<milliseconds> commands;
    bool from_seen;
    // The phone stops reading this long after the push; and takes 32 KiB
    // at full speed this long after it.
    std::optional<milliseconds> stops;
    std::optional<milliseconds> resumes;
    Then then;
    End end;
  } rows[] = {
      {"answers of 1,075 KiB at 35 KiB/s, the bridge's own bounds", defaults.behind_bytes, defaults.behind_time,
       defaults.write_timeout, 1075 * kKiB, 35 * kKiB, {1500ms, 2100ms, 2700ms}, false, std::nullopt, std::nullopt,
       Then::full_speed, End::acked},
      {"reads again after a pause longer than the time, the bridge's own bounds", defaults.behind_bytes,
       defaults.behind_time, defaults.write_timeout, 1075 * kKiB, 35 * kKiB, {250ms}, true, 300ms, 2000ms,
       Then::full_speed, End::acked},
      {"taking its answer within the write deadline", 256 * kKiB, 250ms, 5000ms, 1024 * kKiB, 220 * kKiB, {1000ms},
       false, std::nullopt, std::nullopt, Then::own_pace, End::acked},
      {"just too slowly for the write deadline", 256 * kKiB, 250ms, 5000ms, 1024 * kKiB, 150 * kKiB, {1000ms},
       false, std::nullopt, std::nullopt, Then::own_pace, End::dropped},
      // Twice the time after the last byte the bridge saw.
      {"stops reading", 256 * kKiB, 250ms, defaults.write_timeout, 1024 * kKiB, 220 * kKiB, {500ms}, true, 1000ms,
       std::nullopt, Then::full_speed, End::refused},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto options = BridgeFixture::loopback_options();
    options.behind_bytes = row.behind_bytes;
    options.behind_time = row.behind_time;
    options.write_timeout = row.write_timeout;
    BridgeFixture bridge(options);
    RawPhone phone(bridge.port(), "127.0.0.1", 4096);
    ASSERT_TRUE(phone.pair(bridge.code(), "reader"));
    PacedReader reader(phone);
    auto gone = [&] { return !bridge.events_named("rt://mobile-gone").empty(); };
    // The answer, as rt_mobile_push queues it: the JSON string in quotes.
    const std::string answer(row.message - 2, 'a');
    const std::string push = R"({"deviceId":"reader","msg":")" + answer + R"("})";
    std::size_t n = 0;
    for (const auto at : row.commands) {
      ++n;
      ASSERT_TRUE(bridge.call("rt_mobile_push", push).ok);
      const auto pushed = std::chrono::steady_clock::now();
      reader.read_at(row.rate);
      if (row.stops) {
        std::this_thread::sleep_until(pushed + *row.stops);
        reader.read_at(0);
      }
      if (row.resumes) {
        std::this_thread::sleep_until(pushed + *row.resumes);
        ASSERT_TRUE(reader.take(32 * kKiB));
      }
      if (row.from_seen) {
        ASSERT_TRUE(sleep_past_last_byte(phone, "reader", at)) << "the bridge did not see what the phone took";
      } else {
        std::this_thread::sleep_until(pushed + at);
      }
      ASSERT_FALSE(gone());
      ASSERT_LT(reader.texts().size(), 2 * n - 1) << "the answer was taken whole before the command";
      ASSERT_TRUE(phone.send_text(R"({"type":"content.file","request_id":"c)" + std::to_string(n) + R"("})"));
      if (row.end == End::dropped) {
        EXPECT_TRUE(wait_for(gone, row.write_timeout + 10s));
        const auto events = bridge.events_named("rt://mobile-gone");
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0]["reason"], "timed_out");
        EXPECT_LT(reader.taken(), row.message) << "the answer was taken whole";
      } else {
        if (row.then == Then::full_speed) reader.read_at(PacedReader::kFull);
        EXPECT_TRUE(wait_for([&] { return reader.texts().size() >= 2 * n; }, row.write_timeout + 10s))
            << reader.texts().size() << " messages of " << 2 * n << " after " << reader.taken() << " bytes";
        EXPECT_FALSE(gone());
      }
      reader.read_at(0);
    }
    reader.finish();
    // Each command that was not refused reached the desk page.
    const std::size_t relayed = row.end == End::refused ? 0 : row.commands.size();
    EXPECT_TRUE(wait_for([&] { return bridge.mobile_events().size() >= relayed; }, 10s));
    EXPECT_EQ(bridge.mobile_events().size(), relayed);
    if (row.end == End::dropped) continue;
    const auto texts = reader.texts();
    ASSERT_EQ(texts.size(), 2 * row.commands.size());
    for (std::size_t i = 0; i < row.commands.size(); ++i) {
      SCOPED_TRACE("command " + std::to_string(i + 1));
      EXPECT_EQ(texts[2 * i].size(), row.message);
      const std::string id = "c" + std::to_string(i + 1);
      EXPECT_EQ(texts[2 * i + 1], row.end == End::refused
                                      ? R"({"kind":"content.file","reason":"phone_behind","request_id":")" + id +
                                            R"(","type":"error"})"
                                      : std::string(R"({"kind":"content.file","type":"ack"})"));
    }
  }
}

TEST(OpenFiles, TheSoftLimitIsRaisedToTheHardOne) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max == RLIM_INFINITY || before.rlim_max <= 64) GTEST_SKIP() << "no finite hard limit to raise to";
  rlimit low = before;
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  const auto raised = raise_open_file_limit();
  rlimit after{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  EXPECT_EQ(after.rlim_max, before.rlim_max);
  EXPECT_EQ(raised, std::optional<std::uint64_t>(after.rlim_cur));
  // Already at the hard limit: nothing changes.
  EXPECT_EQ(raise_open_file_limit(), raised);
}

}  // namespace
