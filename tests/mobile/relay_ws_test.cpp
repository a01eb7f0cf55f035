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
  options.new_ids_per_address = options.max_paired;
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
  // Each names the address the phone's session came from.
  for (const auto& e : events) EXPECT_EQ(e["address"], "127.0.0.1");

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

// The page holds at most 20 commands of one phone (4 under way, 16
// waiting): a session with 20 still waiting for the page is refused by the
// bridge itself, without the page, near the bound on both sides; another
// session still gets through.
TEST_F(RelayWs, ASessionWaitsForThePageWithNoMoreThanThePageHoldsOfAPhone) {
  bridge_.runtime().limit_offers(1000);  // the page takes nothing for now
  pair("flood", "flood");
  pair("honest", "honest");
  for (int i = 0; i < 22; ++i) phones_.send("flood", command("status.read", i));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(phones_.message("flood"), R"({"kind":"status.read","type":"ack"})") << i;
  EXPECT_EQ(phones_.message("flood"), busy("status.read", 20));
  EXPECT_EQ(phones_.message("flood"), busy("status.read", 21));
  phones_.send("honest", command("status.read", 0));
  EXPECT_EQ(phones_.message("honest"), R"({"kind":"status.read","type":"ack"})");
  EXPECT_EQ(bridge_.wait_events(21).size(), 21u);
  // Once the page has taken them, the session is heard again.
  bridge_.runtime().take_offers();
  phones_.send("flood", command("status.read", 22));
  EXPECT_EQ(phones_.message("flood"), R"({"kind":"status.read","type":"ack"})");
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

// The desk page hears when a paired phone's session ends, after that
// session's commands and whatever the page holds back: closed by the phone,
// revoked, timed out or pushed out by a newer pairing beyond the limits. A
// session replaced by a newer one of the same device says nothing (that
// phone is still there); a session that never paired says nothing.
TEST(RelayWsGone, TheDeskHearsWhenAPairedPhoneGoes) {
  using namespace std::chrono_literals;
  constexpr const char* kGone = "rt://mobile-gone";
  enum class End { Close, Revoke, HalfMessage, Evicted, Replaced, Unpaired };
  const struct {
    const char* what;
    End end;
    const char* reason;  // nullptr: no event
  } rows[] = {
      {"the phone closes", End::Close, "closed"},
      {"the desk revokes it", End::Revoke, "revoked"},
      {"a message left half-sent past its time", End::HalfMessage, "timed_out"},
      {"a newer pairing beyond the limits", End::Evicted, "evicted"},
      {"replaced by a newer session of the same device", End::Replaced, nullptr},
      {"a session that never paired", End::Unpaired, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    BridgeOptions options = one_address_options();
    options.message_timeout = 300ms;
    if (row.end == End::Evicted) options.max_paired = options.max_paired_per_address = 1;
    BridgeFixture bridge(options);
    NodePhones phones;
    // The page takes one command of a session and holds it: the rest are
    // turned away, and the word that the phone went comes all the same.
    bridge.runtime().limit_offers(1);
    auto pair = [&](const std::string& id, const std::string& device) {
      phones.connect(id, bridge.ws_url());
      phones.send(id, R"({"type":"pair","code":")" + bridge.code() + R"(","device_id":")" + device + R"("})");
      EXPECT_EQ(phones.message(id), R"({"device_id":")" + device + R"(","type":"paired"})");
    };
    if (row.end == End::Unpaired) {
      phones.connect("a", bridge.ws_url());
      phones.op("a", "close");
      EXPECT_NE(phones.closed("a"), -1);
    } else {
      pair("a", "phone");
      for (int i = 0; i < 3; ++i) phones.send("a", command("status.read", i));
      EXPECT_EQ(phones.message("a"), R"({"kind":"status.read","type":"ack"})");
      EXPECT_EQ(phones.message("a"), busy("status.read", 1));
      EXPECT_EQ(phones.message("a"), busy("status.read", 2));
    }
    switch (row.end) {
      case End::Close: phones.op("a", "close"); break;
      case End::Revoke:
        EXPECT_TRUE(bridge.call("rt_revoke_device", R"({"deviceId":"phone"})").ok);
        EXPECT_EQ(phones.message("a"), R"({"type":"revoked"})");
        break;
      case End::HalfMessage: phones.op("a", "sendPart", {{"text", R"({"type":"status.read",)"}}); break;
      case End::Evicted: pair("b", "other"); break;
      case End::Replaced: pair("b", "phone"); break;
      case End::Unpaired: break;
    }
    if (row.reason) {
      const auto gone = bridge.wait_named(kGone, 1);
      ASSERT_EQ(gone.size(), 1u);
      EXPECT_EQ(gone[0], (brisel::json{{"device_id", "phone"}, {"reason", row.reason}}));
      // After the session's command, in the order the page gets them.
      const auto all = bridge.runtime().events();
      ASSERT_GE(all.size(), 2u);
      EXPECT_EQ(all.front().first, "rt://mobile-cmd");
      EXPECT_EQ(all.back().first, kGone);
    } else {
      if (row.end == End::Replaced) {
        EXPECT_NE(phones.closed("a"), -1);
      }
      EXPECT_TRUE(bridge.wait_named(kGone, 1, 500ms).empty());
    }
    // Another session's end says nothing of the first, and is heard.
    if (row.end == End::Replaced) {
      phones.op("b", "close");
      const auto gone = bridge.wait_named(kGone, 1);
      ASSERT_EQ(gone.size(), 1u);
      EXPECT_EQ(gone[0], (brisel::json{{"device_id", "phone"}, {"reason", "closed"}}));
    }
  }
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
