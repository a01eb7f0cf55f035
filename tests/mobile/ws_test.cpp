// The phone session protocol with a real client (npm `ws` under Node) on an
// ephemeral loopback port: pairing, the error frames, relaying to the desk
// page, pushes, revocation, replacement by a newer pairing and the limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge_fixture.hpp"
#include "mobile/lock_order.hpp"
#include "node_phones.hpp"

namespace {

using namespace veltrane::runtime::mobile;
using veltrane::runtime::mobile::testing::BridgeFixture;
using veltrane::runtime::mobile::testing::NodePhones;

// Builds the pair frame by plain concatenation, so code and id are not escaped. That is enough
// here because the ids in these tests hold no quotes or backslashes; for example, code "AB12" and
// id "p" give {"type":"pair","code":"AB12","device_id":"p"}.
std::string pair_text(const std::string& code, const std::string& id) {
  return R"({"type":"pair","code":")" + code + R"(","device_id":")" + id + R"("})";
}

// gtest builds a new fixture for each test, so every test starts with a fresh bridge and fresh
// Node phones. Because bridge_ is declared before phones_, the phones are destroyed first and the
// bridge last.
class Ws : public ::testing::Test {
 protected:
  // Opens phone `id` and pairs it under `device`.
  void pair(const std::string& id, const std::string& device) {
    phones_.connect(id, bridge_.ws_url());
    phones_.send(id, pair_text(bridge_.code(), device));
    // The expected reply lists its keys in alphabetical order (device_id before type). The bridge
    // writes every reply in this file that way, so the strings are compared exactly.
    EXPECT_EQ(phones_.message(id), R"({"device_id":")" + device + R"(","type":"paired"})");
  }
  BridgeFixture bridge_;
  NodePhones phones_;
};

TEST_F(Ws, PairRelayAndAck) {
  pair("a", "phone-1");
  // One successful pair leaves exactly one device id in the pairing state.
  EXPECT_EQ(bridge_.state().pairing->copy().paired_devices, std::vector<std::string>{"phone-1"});
  phones_.send("a", R"({"type":"jobs.read","b":{"d":1,"c":2}})");
  // An ack echoes the frame's "type" field as kind; the nested object in the frame has no effect
  // on the ack.
  EXPECT_EQ(phones_.message("a"), R"({"kind":"jobs.read","type":"ack"})");
  phones_.send("a", "hello");
  // Text that is not JSON is still acknowledged, but with an empty kind.
  EXPECT_EQ(phones_.message("a"), R"({"kind":"","type":"ack"})");
  const auto events = bridge_.wait_events(2);
  // ASSERT rather than EXPECT, so that a short event list stops the test before events[1] is
  // indexed.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["device_id"], "phone-1");
  EXPECT_EQ(events[0]["kind"], "jobs.read");
  // The page receives the whole parsed frame, type field included. It is compared as JSON, so key
  // order does not matter here.
  EXPECT_EQ(events[0]["payload"], brisel::json::parse(R"({"type":"jobs.read","b":{"d":1,"c":2}})"));
  EXPECT_EQ(events[1]["kind"], "");
  // For the non-JSON "hello" frame the page gets a null payload, not the raw text.
  EXPECT_TRUE(events[1]["payload"].is_null());
  // binary frames and pings are ignored
  phones_.op("a", "sendBinary", {{"text", "{\"type\":\"x\"}"}});
  phones_.op("a", "ping");
  // silent shows that neither the binary frame nor the ping drew a reply. The event count staying
  // at 2 shows that neither reached the page.
  EXPECT_TRUE(phones_.silent("a"));
  EXPECT_EQ(bridge_.mobile_events().size(), 2u);
}

TEST_F(Ws, RefusedFirstMessagesEndTheConnection) {
  const std::string code = bridge_.code();
  std::string lower = code;
  // The first row expects bad_pair_code for the lowercased code. So the code must contain a
  // letter, and codes are compared with case.
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Each row is a first text frame and the single error it must draw. A pair frame with a wrong,
  // missing or non-string code gives bad_pair_code; anything else, even text that is not JSON,
  // gives not_paired.
  const struct {
    std::string first;
    const char* reply;
  } rows[] = {
      {pair_text(lower, "p"), R"({"reason":"bad_pair_code","type":"error"})"},
      {R"({"type":"pair","device_id":"p"})", R"({"reason":"bad_pair_code","type":"error"})"},
      {R"({"type":"pair","code":5})", R"({"reason":"bad_pair_code","type":"error"})"},
      {R"({"type":"status.read"})", R"({"reason":"not_paired","type":"error"})"},
      {"not json", R"({"reason":"not_paired","type":"error"})"},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.first);
    // Each row uses a new phone id (r0, r1, …) because every refused connection is dropped.
    const std::string id = "r" + std::to_string(n++);
    phones_.connect(id, bridge_.ws_url());
    phones_.op(id, "ping");  // a ping before the first text does not count
    phones_.send(id, row.first);
    EXPECT_EQ(phones_.message(id), row.reply);
    EXPECT_EQ(phones_.closed(id), 1006);  // dropped without a close frame
  }
  // After five refusals nothing is paired and no event has reached the page.
  EXPECT_TRUE(bridge_.state().pairing->copy().paired_devices.empty());
  EXPECT_TRUE(bridge_.mobile_events().empty());
}

TEST_F(Ws, PairingOffThenOnKeepsTheCode) {
  const std::string code = bridge_.code();
  ASSERT_TRUE(bridge_.call("rt_pairing_set_enabled", R"({"enabled":false})").ok);
  phones_.connect("a", bridge_.ws_url());
  phones_.send("a", pair_text(code, "p"));
  // While pairing is off, even the correct code is refused, with pairing_off rather than
  // bad_pair_code.
  EXPECT_EQ(phones_.message("a"), R"({"reason":"pairing_off","type":"error"})");
  EXPECT_EQ(phones_.closed("a"), 1006);
  ASSERT_TRUE(bridge_.call("rt_pairing_set_enabled", R"({"enabled":true})").ok);
  // Turning pairing back on keeps the earlier code, so pair("b") below succeeds with it.
  EXPECT_EQ(bridge_.code(), code);
  pair("b", "p");
}

TEST_F(Ws, PushesReachTheRightDeviceInCallOrderSorted) {
  pair("a", "dev-a");
  pair("b", "dev-b");
  EXPECT_TRUE(bridge_.call("rt_mobile_push", R"({"deviceId":"dev-a","msg":{"type":"jobs","b":1,"a":2}})").ok);
  // All twenty pushes are made before any is read. Reading them back in order shows that they
  // queue and arrive in call order.
  for (int i = 0; i < 20; ++i) {
    EXPECT_TRUE(bridge_.call("rt_mobile_push", R"({"deviceId":"dev-a","msg":{"n":)" + std::to_string(i) + "}}").ok);
  }
  // The keys arrive sorted (a, b, type), not in the order they were pushed.
  EXPECT_EQ(phones_.message("a"), R"({"a":2,"b":1,"type":"jobs"})");
  for (int i = 0; i < 20; ++i) EXPECT_EQ(phones_.message("a"), R"({"n":)" + std::to_string(i) + "}");
  EXPECT_TRUE(phones_.silent("b"));
  // A device id that was never paired is refused with ok false and the payload not_paired.
  const auto refused = bridge_.call("rt_mobile_push", R"({"deviceId":"nobody","msg":{}})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.payload, "not_paired");
  // a phone that disconnected
  phones_.op("b", "close");
  EXPECT_NE(phones_.closed("b"), -1);
  // The bridge notices the closed socket on its own time. So a push is retried every 10 ms, up to
  // 100 times, until one fails; the assertions after the loop do the real check.
  for (int i = 0; i < 100; ++i) {
    if (!bridge_.call("rt_mobile_push", R"({"deviceId":"dev-b","msg":1})").ok) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto gone = bridge_.call("rt_mobile_push", R"({"deviceId":"dev-b","msg":1})");
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.payload, "not_paired");
}

TEST_F(Ws, ALargePushArrivesWhole) {
  pair("a", "dev");
  const std::string big(3 * 1024 * 1024, 'Q');  // far over the phone's own limit
  EXPECT_TRUE(bridge_.call("rt_mobile_push", R"({"deviceId":"dev","msg":{"data":")" + big + R"("}})").ok);
  // The push is compared against the exact 3,145,728-character string, so it must arrive as one
  // complete message.
  EXPECT_EQ(phones_.message("a"), R"({"data":")" + big + R"("})");
}

TEST_F(Ws, RevokedDeviceGetsRevokedAndIsClosed) {
  pair("a", "dev");
  pair("b", "other");
  const auto answer = bridge_.call("rt_revoke_device", R"({"deviceId":"dev"})");
  ASSERT_TRUE(answer.ok);
  // The revoke answer carries the list of devices still paired.
  EXPECT_EQ(answer.payload["paired_devices"], brisel::json::parse(R"(["other"])"));
  // The phone is told it was revoked before it is dropped: it reads this frame and then sees 1006.
  EXPECT_EQ(phones_.message("a"), R"({"type":"revoked"})");
  EXPECT_EQ(phones_.closed("a"), 1006);
  const auto push = bridge_.call("rt_mobile_push", R"({"deviceId":"dev","msg":{}})");
  EXPECT_FALSE(push.ok);
  EXPECT_EQ(push.payload, "not_paired");
  // Revoking one device leaves other sessions working; the empty object pushed to "other" arrives
  // as "{}".
  EXPECT_TRUE(bridge_.call("rt_mobile_push", R"({"deviceId":"other","msg":{}})").ok);
  EXPECT_EQ(phones_.message("b"), "{}");
}

TEST_F(Ws, ASecondPairingOfTheSameDeviceReplacesTheFirst) {
  pair("old", "dev");
  pair("new", "dev");
  // Pairing the same device id from a new connection drops the old connection.
  EXPECT_EQ(phones_.closed("old"), 1006);
  EXPECT_TRUE(bridge_.call("rt_mobile_push", R"({"deviceId":"dev","msg":"hi"})").ok);
  EXPECT_EQ(phones_.message("new"), R"("hi")");
  // The pairing state lists dev once per pairing, though only the newer session is still open.
  EXPECT_EQ(bridge_.state().pairing->copy().paired_devices, (std::vector<std::string>{"dev", "dev"}));
}

TEST_F(Ws, RotationKeepsPairedPhonesAndNeedsTheNewCode) {
  const std::string old_code = bridge_.code();
  pair("a", "dev");
  const auto rotated = bridge_.call("rt_pairing_rotate", "{}");
  ASSERT_TRUE(rotated.ok);
  // The rotate answer carries the new code, which must differ from the old one.
  EXPECT_NE(rotated.payload["code"], old_code);
  phones_.send("a", R"({"type":"status.read"})");
  // A phone paired before rotation stays paired and is still acknowledged.
  EXPECT_EQ(phones_.message("a"), R"({"kind":"status.read","type":"ack"})");
  phones_.connect("late", bridge_.ws_url());
  phones_.send("late", pair_text(old_code, "late"));
  // The old code no longer pairs. bridge_.code() now returns the new code, so pair("fresh")
  // succeeds.
  EXPECT_EQ(phones_.message("late"), R"({"reason":"bad_pair_code","type":"error"})");
  pair("fresh", "fresh");
}

TEST_F(Ws, OverLongAndOverDeepFrames) {
  pair("a", "dev");
  // deeper than the JSON limit: taken as text that is not JSON
  phones_.op("a", "sendDeep", {{"depth", 5000}});
  EXPECT_EQ(phones_.message("a"), R"({"kind":"","type":"ack"})");
  const auto events = bridge_.wait_events(1);
  ASSERT_EQ(events.size(), 1u);
  // As with non-JSON text, the page gets a null payload for the over-deep frame.
  EXPECT_TRUE(events[0]["payload"].is_null());
  // over the size limit: the session ends with "message too big"
  phones_.op("a", "sendBig", {{"bytes", 1024 * 1024 + 1}});
  // 1,048,577 bytes, one more than 1 MiB, is enough to draw close code 1009.
  EXPECT_EQ(phones_.closed("a"), 1009);
  // an unpaired one too
  phones_.connect("b", bridge_.ws_url());
  phones_.op("b", "sendBig", {{"bytes", 2 * 1024 * 1024}});
  // The size limit also applies before pairing: an unpaired phone sending 2 MiB is closed the same
  // way.
  EXPECT_EQ(phones_.closed("b"), 1009);
  // Only the deep frame produced an event; neither oversized frame reached the page.
  EXPECT_EQ(bridge_.mobile_events().size(), 1u);
}

// Many phones pair, send and are pushed to, revoked and re-paired while the
// code rotates; the pairing lock and the registry lock are never held
// together on any thread.
TEST_F(Ws, StressNeverHoldsBothLocks) {
  // lock_order_faults is a running count. The test therefore compares a snapshot against the count
  // after the run, instead of expecting zero.
  const auto before = lock_order_faults();
  // Twelve phones share six device ids (i % 6), so in each round every device is paired twice and
  // the second pairing replaces the first.
  constexpr int kPhones = 12;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < kPhones; ++i) {
      const std::string id = "p" + std::to_string(round) + "-" + std::to_string(i);
      // All phones are opened first and then each open is awaited, so all twelve connections are
      // live at once.
      phones_.open(id, bridge_.ws_url());
    }
    for (int i = 0; i < kPhones; ++i) {
      const std::string id = "p" + std::to_string(round) + "-" + std::to_string(i);
      ASSERT_EQ(phones_.next(id)->ev, "open");
      // Pair replies are never read, so it does not matter here whether a pairing is refused.
      phones_.send(id, pair_text(bridge_.code(), "dev" + std::to_string(i % 6)));
    }
    for (int i = 0; i < kPhones; ++i) {
      // Answers are ignored. Revokes at i = 0, 4, 8 (dev0, dev4, dev2) and rotations at i = 0, 5,
      // 10 are mixed in with the pushes.
      bridge_.call("rt_mobile_push", R"({"deviceId":"dev)" + std::to_string(i % 6) + R"(","msg":{"i":1}})");
      if (i % 4 == 0) bridge_.call("rt_revoke_device", R"({"deviceId":"dev)" + std::to_string(i % 6) + R"("})");
      if (i % 5 == 0) bridge_.call("rt_pairing_rotate", "{}");
    }
    for (int i = 0; i < kPhones; ++i) {
      const std::string id = "p" + std::to_string(round) + "-" + std::to_string(i);
      // Heartbeats go to every phone, including phones that were revoked or replaced and whose
      // sockets may already be closed.
      phones_.send(id, R"({"type":"heartbeat"})");
    }
  }
  // The pause lets the bridge handle the frames still in flight before the fault count is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(lock_order_faults(), before);
}

}  // namespace
