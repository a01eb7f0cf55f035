// The relay of a phone's commands when the desk page falls behind, with a
// real client (npm `ws` under Node): the page's queue holds only so much of
// one session's commands; past that each is dropped and the phone is told,
// its session stays, and another phone is heard all the while.
#include <gtest/gtest.h>

#include <malloc.h>

#include <chrono>
#include <string>
#include <thread>

#include "bridge_fixture.hpp"
#include "node_phones.hpp"

namespace {

using veltrane::runtime::mobile::BridgeOptions;
using veltrane::runtime::mobile::testing::BridgeFixture;
using veltrane::runtime::mobile::testing::NodePhones;

std::string command(const std::string& kind, int n) {
  return R"({"type":")" + kind + R"(","request_id":"r)" + std::to_string(n) + R"("})";
}

std::string busy(const std::string& kind, int n) {
  return R"({"kind":")" + kind + R"(","reason":"desk_busy","request_id":"r)" + std::to_string(n) +
         R"(","type":"error"})";
}

// Every phone of these tests connects from 127.0.0.1: room for all of them.
BridgeOptions one_address_options() {
  BridgeOptions options = BridgeFixture::loopback_options();
  options.max_paired_per_address = options.max_paired;
  return options;
}

class RelayWs : public ::testing::Test {
 protected:
  void pair(const std::string& id, const std::string& device) {
    phones_.connect(id, bridge_.ws_url());
    phones_.send(id, R"({"type":"pair","code":")" + bridge_.code() + R"(","device_id":")" + device + R"("})");
    EXPECT_EQ(phones_.message(id), R"({"device_id":")" + device + R"(","type":"paired"})");
  }
  BridgeFixture bridge_{one_address_options()};
  NodePhones phones_;
};

TEST_F(RelayWs, APhoneAheadOfTheDeskIsToldAndAnotherIsStillHeard) {
  // The page takes nothing for now: two commands of a session may wait.
  bridge_.runtime().limit_offers(2);
  pair("flood", "flood");
  pair("honest", "honest");
  for (int i = 0; i < 4; ++i) phones_.send("flood", command("zz.ignored", i));
  EXPECT_EQ(phones_.message("flood"), R"({"kind":"zz.ignored","type":"ack"})");
  EXPECT_EQ(phones_.message("flood"), R"({"kind":"zz.ignored","type":"ack"})");
  EXPECT_EQ(phones_.message("flood"), busy("zz.ignored", 2));
  EXPECT_EQ(phones_.message("flood"), busy("zz.ignored", 3));

  // The other phone's command reaches the page.
  phones_.send("honest", command("status.read", 0));
  EXPECT_EQ(phones_.message("honest"), R"({"kind":"status.read","type":"ack"})");
  auto events = bridge_.wait_events(3);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["payload"]["request_id"], "r0");
  EXPECT_EQ(events[1]["payload"]["request_id"], "r1");
  EXPECT_EQ(events[2]["device_id"], "honest");
  EXPECT_EQ(events[2]["kind"], "status.read");

  // Once the page has taken what waited, the first phone, still paired, is
  // heard again.
  bridge_.runtime().take_offers();
  phones_.send("flood", command("zz.ignored", 4));
  EXPECT_EQ(phones_.message("flood"), R"({"kind":"zz.ignored","type":"ack"})");
  EXPECT_EQ(bridge_.wait_events(4).size(), 4u);
  EXPECT_TRUE(bridge_.call("rt_mobile_push", R"({"deviceId":"flood","msg":{"type":"jobs"}})").ok);
  EXPECT_EQ(phones_.message("flood"), R"({"type":"jobs"})");
  EXPECT_TRUE(phones_.silent("flood"));
  EXPECT_TRUE(phones_.silent("honest"));
}

// Two sessions of one device id (a phone and a stranger who took its id)
// each have a share of their own.
TEST_F(RelayWs, EachSessionHasItsOwnShare) {
  bridge_.runtime().limit_offers(1);
  pair("first", "same");
  phones_.send("first", command("a", 0));
  EXPECT_EQ(phones_.message("first"), R"({"kind":"a","type":"ack"})");
  phones_.send("first", command("a", 1));
  EXPECT_EQ(phones_.message("first"), busy("a", 1));
  pair("second", "same");
  phones_.send("second", command("b", 0));
  EXPECT_EQ(phones_.message("second"), R"({"kind":"b","type":"ack"})");
}

// Sessions that each sent one large message keep none of its room: what
// the bridge holds comes back to where it was. One the desk takes (a night
// of 256 KiB, the most of its kind), and one of 1 MiB that it refuses.
TEST_F(RelayWs, ALargeMessageLeavesNoRoomBehind) {
  const auto held = [] {
    const auto m = ::mallinfo2();
    return m.uordblks + m.hblkhd;
  };
  constexpr int kPhones = 40;
  constexpr std::size_t kMiB = 1024 * 1024;
  constexpr std::size_t kNight = 256 * 1024;
  for (int i = 0; i < kPhones; ++i) pair("p" + std::to_string(i), "p" + std::to_string(i));
  const std::size_t before = held();
  for (int i = 0; i < kPhones; ++i) {
    phones_.op("p" + std::to_string(i), "flood", {{"count", 1}, {"bytes", kNight}, {"kind", "queue.submit"}});
    phones_.op("p" + std::to_string(i), "flood", {{"count", 1}, {"bytes", kMiB - 64}, {"kind", "big"}});
  }
  for (int i = 0; i < kPhones; ++i) {
    EXPECT_EQ(phones_.message("p" + std::to_string(i)), R"({"kind":"queue.submit","type":"ack"})");
    EXPECT_EQ(phones_.message("p" + std::to_string(i)), R"({"kind":"big","reason":"too_large","type":"error"})");
  }
  ASSERT_EQ(bridge_.wait_events(static_cast<std::size_t>(kPhones)).size(), static_cast<std::size_t>(kPhones));
  // The recorded events hold a copy of each night; the sessions nothing.
  const std::size_t recorded = kPhones * kNight;
  EXPECT_LT(held(), before + recorded + 8 * kMiB) << (held() - before) / kMiB << " MiB more than before";
  EXPECT_EQ(bridge_.mobile_events().size(), static_cast<std::size_t>(kPhones));
}

}  // namespace
