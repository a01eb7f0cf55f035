// A phone session against a peer that breaks the rules, on an ephemeral
// loopback port: close codes that no peer may send, a message left
// half-sent, and a phone that only pings and never reads; and the process's
// limit of open files, which the program raises at start.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <string>
#include <thread>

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
