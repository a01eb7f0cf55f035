// A phone session against a peer that breaks the rules, on an ephemeral
// loopback port: close codes that no peer may send, a message left
// half-sent, a phone that only pings and never reads, and one that asks for
// more while it has not taken the desk's earlier answers; and the process's
// limit of open files, which the program raises at start.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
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
using veltrane::runtime::mobile::testing::close_payload;
using veltrane::runtime::mobile::testing::RawPhone;
using veltrane::runtime::mobile::testing::wait_for;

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
// it, of which it has taken nothing for the time) has its next command
// refused by the bridge in place of the ack, and the desk page never hears
// of it; a phone holding a byte less, or one that reads, is served, however
// large the answer it is taking.
TEST(SessionLimits, APhoneBehindOnItsAnswersHasItsCommandsRefusedBeforeTheDesk) {
  constexpr std::size_t kPlace = sizeof(std::string);
  constexpr std::size_t kBound = 1024 * 1024;
  const std::string ack = R"({"kind":"content.file","type":"ack"})";
  const std::string refusal = R"({"kind":"content.file","reason":"phone_behind","request_id":"r2","type":"error"})";
  const struct {
    const char* what;
    bool reads;
    std::size_t held;  // the first answer, as its session holds it
    bool refused;
  } rows[] = {
      {"not reading, a byte under the bound", false, kBound - 1, false},
      {"not reading, at the bound", false, kBound, true},
      {"reading, a large answer half taken", true, 4 * kBound, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto options = BridgeFixture::loopback_options();
    options.behind_bytes = kBound;
    options.behind_time = 1s;
    BridgeFixture bridge(options);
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
      // Time for the phone to be behind: it takes nothing meanwhile.
      std::this_thread::sleep_for(options.behind_time + 300ms);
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
