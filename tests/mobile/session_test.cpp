// The phone session's frame handling apart from the socket, the device-sender
// registry, the commands that reach it through the command table, and the
// rule that the pairing lock and the registry lock are never held together.
#include "mobile/session_core.hpp"

#include <gtest/gtest.h>

#include <brisel/headless.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/command_table.hpp"
#include "mobile/lock_order.hpp"
#include "mobile/pairing_pace.hpp"
#include "mobile/registry.hpp"
#include "runtime_state.hpp"

namespace {

using namespace veltrane::runtime;
using namespace veltrane::runtime::mobile;
using veltrane::ordered_json;

std::shared_ptr<RwLocked<PairingState>> pairing_with(const std::string& code, bool enabled = true) {
  PairingState p;
  p.code = code;
  p.lan_endpoint = "http://127.0.0.1:8088";
  p.enabled = enabled;
  return std::make_shared<RwLocked<PairingState>>(p);
}

constexpr const char* kCode = "RT-AB12-CD34-EF56";

TEST(SessionCore, UnpairedFirstTexts) {
  const struct {
    const char* text;
    bool enabled;
    const char* reply;
  } rows[] = {
      {R"({"type":"status.read"})", true, R"({"reason":"not_paired","type":"error"})"},
      {"hello", true, R"({"reason":"not_paired","type":"error"})"},
      {R"({"type":5,"code":"RT-AB12-CD34-EF56"})", true, R"({"reason":"not_paired","type":"error"})"},
      {R"(["pair"])", true, R"({"reason":"not_paired","type":"error"})"},
      {R"({"type":"pair","code":"RT-AB12-CD34-EF56","device_id":"p"})", false,
       R"({"reason":"pairing_off","type":"error"})"},
      {R"({"type":"pair","code":"rt-ab12-cd34-ef56","device_id":"p"})", true,
       R"({"reason":"bad_pair_code","type":"error"})"},
      {R"({"type":"pair","code":" RT-AB12-CD34-EF56","device_id":"p"})", true,
       R"({"reason":"bad_pair_code","type":"error"})"},
      {R"({"type":"pair","device_id":"p"})", true, R"({"reason":"bad_pair_code","type":"error"})"},
      {R"({"type":"pair","code":17,"device_id":"p"})", true, R"({"reason":"bad_pair_code","type":"error"})"},
      {R"({"type":"pair","code":"","device_id":"p"})", true, R"({"reason":"bad_pair_code","type":"error"})"},
      // A prefix of the code, the code with more after it, and the code cut
      // short by a NUL byte.
      {R"({"type":"pair","code":"RT-AB12-CD34-EF5","device_id":"p"})", true,
       R"({"reason":"bad_pair_code","type":"error"})"},
      {R"({"type":"pair","code":"RT","device_id":"p"})", true, R"({"reason":"bad_pair_code","type":"error"})"},
      {R"({"type":"pair","code":"RT-AB12-CD34-EF56X","device_id":"p"})", true,
       R"({"reason":"bad_pair_code","type":"error"})"},
      {R"({"type":"pair","code":"RT-AB12-CD34-EF56 ","device_id":"p"})", true,
       R"({"reason":"bad_pair_code","type":"error"})"},
      {R"({"type":"pair","code":"RT-AB12-CD34-EF56RT-AB12-CD34-EF56","device_id":"p"})", true,
       R"({"reason":"bad_pair_code","type":"error"})"},
      {R"({"type":"pair","code":"RT-AB12-CD34-EF56\u0000","device_id":"p"})", true,
       R"({"reason":"bad_pair_code","type":"error"})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto pairing = pairing_with(kCode, row.enabled);
    SessionCore core(pairing);
    const FrameResult r = core.on_text(row.text);
    EXPECT_FALSE(r.event.has_value());
    ASSERT_EQ(r.replies.size(), 1u);
    EXPECT_EQ(r.replies[0], row.reply);
    EXPECT_TRUE(r.end);
    EXPECT_FALSE(r.paired_now);
    EXPECT_FALSE(core.paired());
    EXPECT_TRUE(pairing->copy().paired_devices.empty());
  }
}

TEST(SessionCore, PairingAndDeviceIds) {
  const struct {
    const char* text;
    const char* id;
  } rows[] = {
      {R"({"type":"pair","code":"RT-AB12-CD34-EF56","device_id":"phone-1"})", "phone-1"},
      {R"({"type":"pair","code":"RT-AB12-CD34-EF56"})", "device"},
      {R"({"type":"pair","code":"RT-AB12-CD34-EF56","device_id":""})", ""},
      {R"({"type":"pair","code":"RT-AB12-CD34-EF56","device_id":7})", "device"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto pairing = pairing_with(kCode);
    SessionCore core(pairing);
    const FrameResult r = core.on_text(row.text);
    EXPECT_TRUE(r.paired_now);
    EXPECT_FALSE(r.end);
    ASSERT_EQ(r.replies.size(), 1u);
    EXPECT_EQ(r.replies[0], std::string(R"({"device_id":")") + row.id + R"(","type":"paired"})");
    EXPECT_EQ(pairing->copy().paired_devices, std::vector<std::string>{row.id});
    EXPECT_EQ(core.device_id(), std::optional<std::string>(row.id));
  }
}

// `paired_devices` keeps the newest pairings only: a device that pairs again
// and again, or many throwaway ids, do not push a phone whose session is
// still live off the list the desk revokes from.
TEST(SessionCore, ALivePhoneStaysListedWhateverPairsAfterIt) {
  const std::string pair_as = R"({"type":"pair","code":"RT-AB12-CD34-EF56","device_id":")";
  const struct {
    const char* what;
    bool throwaway;  // a new id each time, else one device again and again
  } rows[] = {{"one device pairing again", false}, {"throwaway ids", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto pairing = pairing_with(kCode);
    auto live_devices = [] { return device_registry().live_devices(); };
    {
      SessionCore live(pairing, live_devices);
      ASSERT_TRUE(live.on_text(pair_as + R"(live"})").paired_now);
    }
    auto live_queue = device_registry().pair("live");
    for (std::size_t i = 0; i < kMaxListedPairings + 8; ++i) {
      SessionCore other(pairing, live_devices);
      const std::string id = row.throwaway ? "throwaway-" + std::to_string(i) : "again";
      ASSERT_TRUE(other.on_text(pair_as + id + R"("})").paired_now);
    }
    const auto listed = pairing->copy().paired_devices;
    EXPECT_EQ(listed.size(), kMaxListedPairings);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "live"), 1);
    EXPECT_EQ(listed.back(), row.throwaway ? "throwaway-71" : "again");
    device_registry().forget("live", live_queue.get());
  }
}

// Each pairing is recorded with the address it came from: an address that
// mints ids past the record's bound (here without the pace, as from many
// windows of it) replaces only its own pairings, never an older phone's of
// another address that is no longer connected.
TEST(SessionCore, AMintingAddressReplacesOnlyItsOwnPairings) {
  const std::string pair_as = R"({"type":"pair","code":"RT-AB12-CD34-EF56","device_id":")";
  auto pairing = pairing_with(kCode);
  for (const char* id : {"honest-1", "honest-2"}) {
    SessionCore core(pairing, {}, "10.0.0.2");
    ASSERT_TRUE(core.on_text(pair_as + id + R"("})").paired_now);
  }
  for (std::size_t i = 0; i < kMaxListedPairings + 20; ++i) {
    SessionCore core(pairing, {}, "10.0.0.9");
    ASSERT_TRUE(core.on_text(pair_as + "minted-" + std::to_string(i) + R"("})").paired_now);
  }
  const auto listed = pairing->copy().paired_devices;
  EXPECT_EQ(listed.size(), kMaxListedPairings);
  EXPECT_EQ(listed[0], "honest-1");
  EXPECT_EQ(listed[1], "honest-2");
  EXPECT_EQ(listed.back(), "minted-" + std::to_string(kMaxListedPairings + 19));
}

// New ids are paced per address (pairing_pace.hpp): past its turns an
// address's pairing of an id the record does not list is refused, ends its
// session and is not recorded; an id the record lists pairs again whatever
// the pace (a phone that reconnects); another address has its own turns.
TEST(SessionCore, NewIdsArePacedByAddressAndListedOnesReconnect) {
  const std::string pair_as = R"({"type":"pair","code":"RT-AB12-CD34-EF56","device_id":")";
  const std::string refused = R"({"reason":"too_many_new_phones","type":"error"})";
  auto pairing = pairing_with(kCode);
  auto pace = std::make_shared<PairingPace>();
  auto pair = [&](const std::string& address, const std::string& id) {
    SessionCore core(pairing, {}, address, pace);
    return core.on_text(pair_as + id + R"("})");
  };
  const struct {
    const char* address;
    const char* id;
    bool pairs;
  } rows[] = {
      {"10.0.0.9", "m0", true},  {"10.0.0.9", "m1", true},  {"10.0.0.9", "m2", true},
      {"10.0.0.9", "m3", true},  {"10.0.0.9", "m4", true},  {"10.0.0.9", "m5", true},
      {"10.0.0.9", "m6", true},  {"10.0.0.9", "m7", true},  // the eighth: just inside
      {"10.0.0.9", "m8", false},                            // the ninth: just outside
      {"10.0.0.9", "m0", true},                             // listed: a reconnect
      {"10.0.0.9", "m7", true},  {"10.0.0.9", "m8", false},  // not listed: still refused
      {"10.0.0.90", "m8", true},                            // another address, that begins like it
      {"", "e0", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.address) + " " + row.id);
    const std::size_t listed_before = pairing->copy().paired_devices.size();
    const FrameResult r = pair(row.address, row.id);
    EXPECT_EQ(r.paired_now, row.pairs);
    EXPECT_EQ(r.end, !row.pairs);
    ASSERT_EQ(r.replies.size(), 1u);
    EXPECT_EQ(r.replies[0], row.pairs ? std::string(R"({"device_id":")") + row.id + R"(","type":"paired"})" : refused);
    EXPECT_EQ(pairing->copy().paired_devices.size(), listed_before + (row.pairs ? 1 : 0));
  }
  // A refused session relays nothing: it has not paired.
  SessionCore refused_core(pairing, {}, "10.0.0.9", pace);
  ASSERT_FALSE(refused_core.on_text(pair_as + R"(m9"})").paired_now);
  EXPECT_FALSE(refused_core.paired());
  EXPECT_EQ(refused_core.device_id(), std::nullopt);
}

TEST(SessionCore, RelayAfterPairing) {
  auto pairing = pairing_with(kCode);
  SessionCore core(pairing);
  core.on_text(R"({"type":"pair","code":"RT-AB12-CD34-EF56","device_id":"ph"})");
  // rotating or switching off does not touch a paired session
  pairing->write([](PairingState& p) {
    p.code = "RT-ZZZZ-ZZZZ-ZZZZ";
    p.enabled = false;
  });
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const struct {
    std::string text;
    std::string kind;
    std::string payload;  // of the event, compact
  } rows[] = {
      {R"({"type":"jobs.read","z":1,"a":{"y":2,"b":3}})", "jobs.read", R"({"type":"jobs.read","z":1,"a":{"y":2,"b":3}})"},
      {"hello", "", "null"},
      {deep, "", "null"},  // deeper than the limit: not JSON
      {R"({"type":"pair","code":"x"})", "pair", R"({"type":"pair","code":"x"})"},
      {R"({"type":null})", "", R"({"type":null})"},
      {"[1,2]", "", "[1,2]"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text.substr(0, 40));
    const FrameResult r = core.on_text(row.text);
    ASSERT_TRUE(r.event.has_value());
    EXPECT_EQ((*r.event)["device_id"], "ph");
    EXPECT_EQ((*r.event)["kind"], row.kind);
    EXPECT_EQ(veltrane::dump_json((*r.event)["payload"]), row.payload);
    ASSERT_EQ(r.replies.size(), 1u);
    EXPECT_EQ(r.replies[0], R"({"kind":")" + row.kind + R"(","type":"ack"})");
    EXPECT_FALSE(r.end);
    EXPECT_FALSE(r.paired_now);
  }
  EXPECT_EQ(pairing->copy().paired_devices.size(), 1u);
}

// Each command names the phone's address first (the keys stay in ascending
// byte order), so the desk page can share the desk by address; a core told
// no address names none.
TEST(SessionCore, TheEventNamesThePhonesAddress) {
  const struct {
    const char* address;
    const char* event;
  } rows[] = {
      {"192.0.2.7", R"({"address":"192.0.2.7","device_id":"ph","kind":"jobs.read","payload":{"type":"jobs.read"}})"},
      {"", R"({"device_id":"ph","kind":"jobs.read","payload":{"type":"jobs.read"}})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.address);
    SessionCore core(pairing_with(kCode), {}, row.address);
    core.on_text(R"({"type":"pair","code":"RT-AB12-CD34-EF56","device_id":"ph"})");
    const FrameResult r = core.on_text(R"({"type":"jobs.read"})");
    ASSERT_TRUE(r.event.has_value());
    EXPECT_EQ(veltrane::dump_json(*r.event), row.event);
  }
}

// A command far larger than any the desk page takes of its kind is refused
// in place of the ack and never reaches the page: a file asked for by its
// name (of up to 65,536 characters) may have 512 KiB, a night's body (a
// prompt of at most 10,000 characters, its options) and a lane colour map
// 256 KiB, every other command 64 KiB. Each bound at the limit and one past,
// for kinds that only begin or end like the larger ones, and for texts that
// are not JSON objects.
TEST(SessionCore, ACommandOverTheBoundOfItsKindIsRefused) {
  auto pairing = pairing_with(kCode);
  SessionCore core(pairing);
  ASSERT_TRUE(core.on_text(R"({"type":"pair","code":"RT-AB12-CD34-EF56","device_id":"ph"})").paired_now);
  // A command of `kind` of exactly `bytes` bytes.
  const auto command = [](const std::string& kind, std::size_t bytes, const std::string& extra = "") {
    const std::string head = R"({"type":")" + kind + R"(",)" + extra + R"("pad":")";
    return head + std::string(bytes - head.size() - 2, 'x') + R"("})";
  };
  const auto text_of = [](std::size_t bytes) { return std::string(bytes, 'h'); };
  // The largest file request the phone page sends: a name of 65,536
  // characters and a job id and an attempt number of 256, each character
  // one the phone escapes to six bytes, and a request id of its counter.
  const auto largest_file_request = [] {
    std::string escaped;
    for (int i = 0; i < 65536; ++i) escaped += "\\u0001";
    const std::string id = escaped.substr(0, 256 * 6);
    return R"({"type":"content.file","id":")" + id + R"(","seq":")" + id + R"(","name":")" + escaped +
           R"(","request_id":"content-9007199254740991"})";
  };
  constexpr std::size_t k64 = 64 * 1024;
  constexpr std::size_t k256 = 256 * 1024;
  const struct {
    const char* what;
    std::string text;
    std::string kind;
    bool taken;
    std::string refusal;  // in place of the ack, when not taken
  } rows[] = {
      {"a read at 64 KiB", command("status.read", k64), "status.read", true, ""},
      {"a read one byte past", command("status.read", k64 + 1), "status.read", false,
       R"({"kind":"status.read","reason":"too_large","type":"error"})"},
      {"a mode at 64 KiB", command("mode.write", k64), "mode.write", true, ""},
      {"a mode of 1 MiB", command("mode.write", 1024 * 1024), "mode.write", false,
       R"({"kind":"mode.write","reason":"too_large","type":"error"})"},
      {"a content request one past, its id echoed", command("content.attempt", k64 + 1, R"("request_id":"content-9",)"),
       "content.attempt", false,
       R"({"kind":"content.attempt","reason":"too_large","request_id":"content-9","type":"error"})"},
      {"a file asked for at 512 KiB", command("content.file", 512 * 1024), "content.file", true, ""},
      {"the largest file request of the phone page", largest_file_request(), "content.file", true, ""},
      {"a file asked for one byte past", command("content.file", 512 * 1024 + 1, R"("request_id":"content-8",)"),
       "content.file", false, R"({"kind":"content.file","reason":"too_large","request_id":"content-8","type":"error"})"},
      {"a kind that begins like a file's", command("content.files", k64 + 1), "content.files", false,
       R"({"kind":"content.files","reason":"too_large","type":"error"})"},
      {"a night at 256 KiB", command("queue.submit", k256), "queue.submit", true, ""},
      {"a night one byte past", command("queue.submit", k256 + 1, R"("request_id":"queue-1",)"), "queue.submit",
       false, R"({"kind":"queue.submit","reason":"too_large","request_id":"queue-1","type":"error"})"},
      {"a preview at 256 KiB", command("queue.preview", k256), "queue.preview", true, ""},
      {"a preview one byte past", command("queue.preview", k256 + 1), "queue.preview", false,
       R"({"kind":"queue.preview","reason":"too_large","type":"error"})"},
      {"lane colours at 256 KiB", command("lane.colors", k256), "lane.colors", true, ""},
      {"lane colours one byte past", command("lane.colors", k256 + 1), "lane.colors", false,
       R"({"kind":"lane.colors","reason":"too_large","type":"error"})"},
      {"a kind that begins like a night's", command("queue.submitx", k64 + 1), "queue.submitx", false,
       R"({"kind":"queue.submitx","reason":"too_large","type":"error"})"},
      {"a night's kind in capitals", command("Queue.submit", k64 + 1), "Queue.submit", false,
       R"({"kind":"Queue.submit","reason":"too_large","type":"error"})"},
      {"a kind that ends like a night's", command("x.queue.submit", k64 + 1), "x.queue.submit", false,
       R"({"kind":"x.queue.submit","reason":"too_large","type":"error"})"},
      {"an unknown kind at 64 KiB", command("zz.ignored", k64), "zz.ignored", true, ""},
      {"an unknown kind one past", command("zz.ignored", k64 + 1), "zz.ignored", false,
       R"({"kind":"zz.ignored","reason":"too_large","type":"error"})"},
      {"a text that is not JSON at 64 KiB", text_of(k64), "", true, ""},
      {"a text that is not JSON one past", text_of(k64 + 1), "", false,
       R"({"kind":"","reason":"too_large","type":"error"})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const FrameResult r = core.on_text(row.text);
    ASSERT_EQ(r.replies.size(), 1u);
    EXPECT_FALSE(r.end);
    if (row.taken) {
      ASSERT_TRUE(r.event.has_value());
      EXPECT_EQ((*r.event)["kind"], row.kind);
      EXPECT_EQ(r.replies[0], R"({"kind":")" + row.kind + R"(","type":"ack"})");
    } else {
      EXPECT_FALSE(r.event.has_value());
      EXPECT_EQ(r.replies[0], row.refusal);
    }
  }
  // The session goes on: a small command after the refusals is relayed.
  const FrameResult after = core.on_text(R"({"type":"status.read"})");
  EXPECT_TRUE(after.event.has_value());
}

TEST(PhoneText, KeysSortedAtEveryDepthCompact) {
  auto value = ordered_json::parse(R"({"type":"jobs","b":1,"a":2,"n":[{"z":1,"y":{"d":1,"c":2}}]})");
  EXPECT_EQ(phone_text(value), R"({"a":2,"b":1,"n":[{"y":{"c":2,"d":1},"z":1}],"type":"jobs"})");
}

// A pushed message is written as JSON's own writer writes its sorted copy,
// whatever it holds: text that needs escapes (at the edges of what is
// written as it is), text that is not UTF-8, keys in byte order, numbers,
// and long text with and without escapes.
TEST(PhoneText, WritesWhatTheSortedCopyWouldWhateverTheText) {
  const std::string plain(300 * 1024, 'Q');
  const struct {
    const char* name;
    ordered_json value;
    std::string expected;
  } rows[] = {
      // Each edge of what is written as it is, alone in plain text.
      {"unit separator", ordered_json{{"s", "a\x1f" "b"}}, R"({"s":"a\u001fb"})"},
      {"space, tilde, delete, slash", ordered_json{{"s", "a ~\x7f/b"}}, "{\"s\":\"a ~\x7f/b\"}"},
      {"a quote", ordered_json{{"s", "a\"b"}}, R"({"s":"a\"b"})"},
      {"a backslash", ordered_json{{"s", "a\\b"}}, R"({"s":"a\\b"})"},
      {"a byte past ASCII", ordered_json{{"s", "a\x80" "b"}}, "{\"s\":\"a\xef\xbf\xbd" "b\"}"},
      {"line feed and tab", ordered_json{{"s", "a\nb\tc"}}, R"({"s":"a\nb\tc"})"},
      {"UTF-8 as it is", ordered_json{{"s", "caf\xc3\xa9 \xe2\x9c\x93"}}, "{\"s\":\"caf\xc3\xa9 \xe2\x9c\x93\"}"},
      {"not UTF-8: replaced", ordered_json{{"s", "a\xff" "b"}}, "{\"s\":\"a\xef\xbf\xbd" "b\"}"},
      {"keys in byte order", ordered_json{{"\xc3\xa9", 1}, {"z", 2}, {"Z", 3}, {"a\"", 4}, {"", 5}},
       "{\"\":5,\"Z\":3,\"a\\\"\":4,\"z\":2,\"\xc3\xa9\":1}"},
      {"numbers and the rest", ordered_json{{"n", ordered_json::array({0, -7, 1.5, 1e300, 18446744073709551615ULL, true, false,
                                                                        nullptr, ordered_json::object(),
                                                                        ordered_json::array()})}},
       R"({"n":[0,-7,1.5,1e+300,18446744073709551615,true,false,null,{},[]]})"},
      {"long plain text", ordered_json{{"b", plain}, {"a", 1}}, R"({"a":1,"b":")" + plain + R"("})"},
      {"long text, a quote at its end", ordered_json{{"b", plain + "\""}}, R"({"b":")" + plain + R"(\""})"},
      {"long text, not UTF-8 at its end", ordered_json{{"b", plain + "\xc3"}}, "{\"b\":\"" + plain + "\xef\xbf\xbd\"}"},
      {"a text alone", ordered_json("x\"y"), R"("x\"y")"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(phone_text(row.value), row.expected) << row.name;
    EXPECT_EQ(phone_text(row.value), veltrane::dump_json(veltrane::to_sorted(row.value))) << row.name;
  }
}

TEST(Registry, NewestPairingWinsAndOwnEntryOnly) {
  DeviceRegistry reg;
  auto first = reg.pair("ph");
  EXPECT_TRUE(reg.push("ph", "one"));
  auto second = reg.pair("ph");
  // the older queue still yields what it holds, then ends
  EXPECT_EQ(first->pop(), std::optional<std::string>("one"));
  EXPECT_TRUE(first->ended());
  EXPECT_TRUE(reg.push("ph", "two"));
  EXPECT_EQ(second->pop(), std::optional<std::string>("two"));
  // the older session ending leaves the newer entry alone
  reg.forget("ph", first.get());
  EXPECT_TRUE(reg.push("ph", "three"));
  reg.forget("ph", second.get());
  EXPECT_FALSE(reg.push("ph", "four"));
  EXPECT_FALSE(reg.push("never", "x"));
}

TEST(Registry, ReceiverGoneIsNotPairedAndRevokeDropsTheBacklog) {
  DeviceRegistry reg;
  auto q = reg.pair("ph");
  q->close_receiver();
  EXPECT_FALSE(reg.push("ph", "x"));
  auto older = reg.pair("ph");
  EXPECT_TRUE(reg.push("ph", "old"));
  auto r = reg.pair("ph");  // replaces `older`, which still drains its queue
  EXPECT_TRUE(reg.push("ph", "a"));
  EXPECT_TRUE(reg.push("ph", "b"));
  int relayed = 0;
  EXPECT_TRUE(older->relay([&] { ++relayed; }));
  EXPECT_TRUE(r->relay([&] { ++relayed; }));
  EXPECT_TRUE(reg.revoke("ph"));
  // What was queued is dropped: "revoked" comes alone, then the end, to the
  // newest session and to the older one alike; neither relays any more.
  for (auto* queue : {r.get(), older.get()}) {
    EXPECT_EQ(queue->pop(), std::optional<std::string>(R"({"type":"revoked"})"));
    EXPECT_EQ(queue->pop(), std::nullopt);
    EXPECT_TRUE(queue->ended());
    EXPECT_TRUE(queue->revoked());
    EXPECT_FALSE(queue->relay([&] { ++relayed; }));
  }
  EXPECT_EQ(relayed, 2);
  EXPECT_FALSE(reg.revoke("ph"));
  EXPECT_FALSE(reg.push("ph", "b"));
  EXPECT_EQ(reg.size(), 0u);
}

// A session's queue holds at most kMaxQueuedBytes (each text counted with
// its place): a push that fits exactly is taken, one byte more overflows the
// queue, which drops what it held and takes nothing more.
// A phone is behind when its queue holds at least the bound (the text being
// written included) and it has taken no byte for the time; each byte more
// that its connection acknowledged starts the time again (the same count
// told again does not), and a queue that held nothing starts it with the
// push.
TEST(Registry, APhoneIsBehindOnlyWhenItHoldsTheBoundUntakenForTheTime) {
  using Clock = std::chrono::steady_clock;
  constexpr std::size_t kPlace = sizeof(std::string);
  constexpr std::size_t kBound = 1000;
  constexpr auto kTime = std::chrono::milliseconds(500);
  const struct {
    const char* what;
    std::size_t held;
    bool written;  // popped: being written
    std::chrono::milliseconds after;  // from the last time the phone took something
    bool behind;
  } rows[] = {
      {"a byte under the bound", kBound - 1, false, kTime, false},
      {"at the bound, a moment under the time", kBound, false, kTime - std::chrono::milliseconds(1), false},
      {"at the bound, for the time", kBound, false, kTime, true},
      {"being written, a byte under", kBound - 1, true, kTime, false},
      {"being written, at the bound", kBound, true, kTime, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    DeviceRegistry reg;
    auto q = reg.pair("phone");
    EXPECT_FALSE(q->behind(1, kTime, Clock::now() + 10 * kTime)) << "holding nothing";
    const auto before = Clock::now();
    ASSERT_TRUE(reg.push("phone", std::string(row.held - kPlace, 'x')));
    const auto after = Clock::now();
    if (row.written) {
      ASSERT_TRUE(q->pop());
    }
    // The push happened between `before` and `after`: seen by the time
    // after it, it is behind; a moment under the time after it, never.
    if (row.behind) {
      EXPECT_TRUE(q->behind(kBound, kTime, after + row.after));
    } else if (row.held < kBound) {
      EXPECT_FALSE(q->behind(kBound, kTime, after + 10 * kTime));
    } else {
      EXPECT_FALSE(q->behind(kBound, kTime, before + row.after));
    }
  }

  // The time is pinned to the moment: at it, behind; a moment before, not.
  {
    DeviceRegistry reg;
    auto q = reg.pair("phone");
    ASSERT_TRUE(reg.push("phone", std::string(kBound, 'x')));
    const auto at = q->progress_at() + kTime;
    EXPECT_TRUE(q->behind(kBound, kTime, at));
    EXPECT_FALSE(q->behind(kBound, kTime, at - std::chrono::nanoseconds(1)));
  }

  // Each byte taken starts the time again; a count told again is nothing
  // taken.
  DeviceRegistry reg;
  auto q = reg.pair("phone");
  ASSERT_TRUE(reg.push("phone", std::string(2 * kBound, 'x')));
  ASSERT_TRUE(q->pop());
  const auto pushed = q->progress_at();
  EXPECT_TRUE(q->behind(kBound, kTime, pushed + kTime));
  while (Clock::now() <= pushed) {
  }
  q->taken(5000);
  EXPECT_FALSE(q->behind(kBound, kTime, pushed + kTime));
  const auto took = q->progress_at();
  EXPECT_TRUE(q->behind(kBound, kTime, took + kTime));
  while (Clock::now() <= took) {
  }
  q->taken(5000);
  EXPECT_EQ(q->progress_at(), took) << "the same count again";
  q->taken(4999);
  EXPECT_EQ(q->progress_at(), took) << "a smaller count";
  q->taken(5001);
  EXPECT_GT(q->progress_at(), took) << "one byte more";
  EXPECT_FALSE(q->behind(kBound, kTime, took + kTime));
  // Written whole with nothing after it: not behind.
  q->written();
  EXPECT_FALSE(q->behind(1, kTime, Clock::now() + 10 * kTime));
}

TEST(Registry, AQueuePastItsLimitOverflowsAndIsEmptied) {
  constexpr std::size_t kPlace = sizeof(std::string);
  const std::string small(100, 's');
  const struct {
    const char* what;
    std::size_t last;  // the size of the text that comes last
    bool taken;
  } rows[] = {
      {"exactly full", kMaxQueuedBytes - (kPlace + small.size()) - kPlace, true},
      {"one byte over", kMaxQueuedBytes - (kPlace + small.size()) - kPlace + 1, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    DeviceRegistry reg;
    auto q = reg.pair("ph");
    int woken = 0;
    q->set_notify([&] { ++woken; });
    ASSERT_TRUE(reg.push("ph", small));
    EXPECT_EQ(reg.push("ph", std::string(row.last, 'b')), row.taken);
    EXPECT_EQ(woken, 2);  // the session is woken either way
    EXPECT_EQ(q->overflowed(), !row.taken);
    EXPECT_EQ(q->queued_bytes(), row.taken ? kMaxQueuedBytes : 0u);
    if (row.taken) {
      // what is taken by the session makes room again
      EXPECT_EQ(q->pop(), std::optional<std::string>(small));
      EXPECT_TRUE(reg.push("ph", small));
    } else {
      // nothing is left, and nothing more is queued
      EXPECT_EQ(q->pop(), std::nullopt);
      EXPECT_FALSE(reg.push("ph", "x"));
      EXPECT_TRUE(q->ended());
    }
  }
  // The largest message the desk sends fits in an empty queue.
  DeviceRegistry reg;
  auto q = reg.pair("ph");
  EXPECT_TRUE(reg.push("ph", std::string(24 * 1024 * 1024, 'm')));
  EXPECT_FALSE(q->overflowed());
}

// What all queues hold together, the texts being written included, has a
// ceiling: a push that fits exactly takes it; one byte more drops the
// session whose phone has taken nothing for the longest (not the one holding
// the most), and what that one held no longer counts. When the pushing
// session is that one, its own push fails.
TEST(Registry, WhatAllQueuesHoldTogetherHasACeiling) {
  constexpr std::size_t kPlace = sizeof(std::string);
  constexpr std::size_t kCeiling = 1024 * 1024;
  const std::size_t stuck = 100 * 1024 + kPlace;   // "stuck": its phone takes nothing
  const std::size_t reader = 500 * 1024 + kPlace;  // "reader": its phone takes part after part
  const struct {
    const char* what;
    std::size_t last;  // the size of the text pushed last, as counted
  } rows[] = {
      {"exactly full", kCeiling - stuck - reader},
      {"one byte over", kCeiling - stuck - reader + 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const bool over = row.last + stuck + reader > kCeiling;
    DeviceRegistry reg(kCeiling);
    auto s = reg.pair("stuck");
    auto r = reg.pair("reader");
    auto h = reg.pair("honest");
    ASSERT_TRUE(reg.push("stuck", std::string(stuck - kPlace, 's')));
    ASSERT_TRUE(s->pop());  // being written: still held
    ASSERT_TRUE(reg.push("reader", std::string(reader - kPlace, 'r')));
    ASSERT_TRUE(r->pop());
    r->taken(1);
    EXPECT_EQ(reg.held_bytes(), stuck + reader);
    EXPECT_TRUE(reg.push("honest", std::string(row.last - kPlace, 'h')));
    EXPECT_EQ(s->overflowed(), over);
    EXPECT_EQ(s->gave_way(), over);
    EXPECT_FALSE(r->overflowed());
    EXPECT_EQ(reg.held_bytes(), over ? reader + row.last : kCeiling);
    EXPECT_LE(reg.held_bytes(), kCeiling);
    // What a session has written, or what it held when it went, is no
    // longer counted.
    r->written();
    EXPECT_EQ(reg.held_bytes(), over ? row.last : stuck + row.last);
    h->close_receiver();
    EXPECT_EQ(reg.held_bytes(), over ? 0u : stuck);
  }

  // The stuck session asks for more than fits: it is the one to go, and its
  // push fails; the reader keeps what it holds.
  {
    DeviceRegistry reg(kCeiling);
    auto s = reg.pair("stuck");
    auto r = reg.pair("reader");
    ASSERT_TRUE(reg.push("stuck", std::string(stuck - kPlace, 's')));
    ASSERT_TRUE(s->pop());
    ASSERT_TRUE(reg.push("reader", std::string(reader - kPlace, 'r')));
    ASSERT_TRUE(r->pop());
    r->taken(1);
    EXPECT_FALSE(reg.push("stuck", std::string(kCeiling - stuck - reader + 1 - kPlace, 's')));
    EXPECT_TRUE(s->gave_way());
    EXPECT_FALSE(r->overflowed());
    EXPECT_EQ(reg.held_bytes(), reader);
    // Freed room is taken without anyone going.
    EXPECT_TRUE(reg.push("reader", std::string(kCeiling - reader - kPlace, 'r')));
    EXPECT_FALSE(r->overflowed());
    EXPECT_EQ(reg.held_bytes(), kCeiling);
  }

  // Sessions go in the order of what their phones have taken of late: a
  // phone that took nothing goes before one that took a byte, however much
  // later it was given its text (when that is the pushing session, its own
  // push fails).
  {
    DeviceRegistry reg(kCeiling);
    auto a = reg.pair("a");
    auto b = reg.pair("b");
    auto c = reg.pair("c");
    for (const char* id : {"a", "b"}) ASSERT_TRUE(reg.push(id, std::string(stuck - kPlace, 'x')));
    ASSERT_TRUE(a->pop());
    ASSERT_TRUE(b->pop());
    a->taken(1);  // a took a byte; b nothing
    EXPECT_TRUE(reg.push("c", std::string(kCeiling - 2 * stuck + 1 - kPlace, 'c')));
    EXPECT_TRUE(b->gave_way());
    EXPECT_FALSE(a->overflowed());
    // c, given its text after a took its byte, has taken nothing of it.
    EXPECT_FALSE(reg.push("c", std::string(stuck - kPlace, 'c')));
    EXPECT_TRUE(c->gave_way());
    EXPECT_FALSE(a->overflowed());
    EXPECT_LE(reg.held_bytes(), kCeiling);
  }

  // A session that overflowed and was then revoked holds only its last
  // word; that too gives way.
  {
    DeviceRegistry reg(kCeiling);
    auto q = reg.pair("q");
    auto o = reg.pair("o");
    EXPECT_FALSE(reg.push("q", std::string(kMaxQueuedBytes, 'q')));
    ASSERT_TRUE(reg.revoke("q"));
    EXPECT_EQ(reg.held_bytes(), kPlace + std::string(kRevokedText).size());
    EXPECT_TRUE(reg.push("o", std::string(kCeiling - kPlace, 'o')));
    EXPECT_EQ(reg.held_bytes(), kCeiling);
  }

  // A text that its own queue refuses (past what one session may queue)
  // takes no room from the others, though the sum would pass the ceiling.
  {
    DeviceRegistry reg;
    auto s = reg.pair("stuck");
    auto q = reg.pair("q");
    ASSERT_TRUE(reg.push("stuck", std::string(kCeiling, 's')));
    ASSERT_TRUE(s->pop());
    ASSERT_TRUE(reg.push("q", std::string(kMaxQueuedBytes - kPlace - 1000, 'q')));
    reg.set_max_held_in_all(reg.held_bytes() + 500);
    EXPECT_FALSE(reg.push("q", std::string(2000, 'q')));
    EXPECT_TRUE(q->overflowed());
    EXPECT_FALSE(q->gave_way());
    EXPECT_FALSE(s->overflowed());
    EXPECT_EQ(reg.held_bytes(), kCeiling + kPlace);
  }

  // A text larger than the ceiling alone is refused, and its session goes.
  {
    DeviceRegistry reg(kCeiling);
    auto q = reg.pair("q");
    EXPECT_TRUE(reg.push("q", std::string(kCeiling - kPlace, 'q')));
    ASSERT_TRUE(q->pop());
    q->written();
    EXPECT_FALSE(reg.push("q", std::string(kCeiling - kPlace + 1, 'q')));
    EXPECT_TRUE(q->overflowed());
    EXPECT_EQ(reg.held_bytes(), 0u);
  }

  // At the bridge's own ceiling, 128 MiB: four phones that take nothing,
  // each holding a full queue but for 64 bytes, and a fifth's text that
  // fills it exactly: nobody goes; a byte more, and the phone that has taken
  // nothing for the longest (the first) goes.
  for (const bool over : {false, true}) {
    SCOPED_TRACE(over ? "the bridge's ceiling, a byte over" : "the bridge's ceiling, exactly full");
    constexpr std::size_t kOwnCeiling = 128 * 1024 * 1024;
    constexpr std::size_t kEach = 32 * 1024 * 1024 - 64;  // as counted
    DeviceRegistry reg;
    std::vector<std::shared_ptr<OutboundQueue>> silent;
    for (int i = 0; i < 4; ++i) {
      const std::string id = "silent-" + std::to_string(i);
      silent.push_back(reg.pair(id));
      ASSERT_TRUE(reg.push(id, std::string(kEach - kPlace, 's')));
    }
    auto last = reg.pair("last");
    const std::size_t size = kOwnCeiling - 4 * kEach + (over ? 1 : 0);
    EXPECT_TRUE(reg.push("last", std::string(size - kPlace, 'l')));
    EXPECT_EQ(silent[0]->gave_way(), over);
    for (int i = 1; i < 4; ++i) EXPECT_FALSE(silent[i]->gave_way()) << i;
    EXPECT_EQ(reg.held_bytes(), over ? 3 * kEach + size : kOwnCeiling);
  }
}

// When the ceiling needs room, phones that read go last: of the sessions
// that hold something, the one whose phone has taken least of late goes
// first, each byte it took counting half as much for every 10 s since. So a
// phone that took its whole answer and then paused (its screen off) for 3 s
// or 8 s while it holds the next one outlasts eight ids of one peer that
// take nothing, or a trickle of 4 KB/s, however much later they were given
// their texts; and the half-life holds on both sides of a byte.
TEST(Registry, PhonesThatReadGoLastWhenTheCeilingNeedsRoom) {
  using Clock = std::chrono::steady_clock;
  using namespace std::chrono_literals;
  constexpr std::size_t kPlace = sizeof(std::string);
  constexpr std::size_t kMiB = 1024 * 1024;
  const Clock::time_point t0 = Clock::now();
  {
    // "honest" took 2,000,000 bytes 10 s before the push that needs room,
    // which now count 1,000,000; "other" took its bytes just then.
    // With `last`, it took its last byte only then: all it took counts.
    const struct {
      const char* name;
      std::uint64_t other;
      bool last;
      bool honest_goes;
    } rows[] = {
        {"the other took a byte less than half as much", 999'999, false, false},
        {"the other took a byte more than half as much", 1'000'001, false, true},
        {"its own last byte just then", 999'999, true, false},
    };
    for (const auto& row : rows) {
      SCOPED_TRACE(row.name);
      DeviceRegistry reg(2 * kMiB);
      auto h = reg.pair("honest");
      auto o = reg.pair("other");
      reg.pair("pusher");
      ASSERT_TRUE(reg.push("honest", std::string(kMiB - kPlace, 'h'), {}, t0));
      ASSERT_TRUE(h->pop());
      h->taken(2'000'000, t0);
      if (row.last) h->taken(2'000'001, t0 + 10s);
      ASSERT_TRUE(reg.push("other", std::string(kMiB - kPlace, 'o'), {}, t0 + 10s));
      ASSERT_TRUE(o->pop());
      o->taken(row.other, t0 + 10s);
      EXPECT_DOUBLE_EQ(h->taken_of_late(t0 + 10s), row.last ? 1'000'001.0 : 1'000'000.0);
      EXPECT_TRUE(reg.push("pusher", "x", {}, t0 + 10s));
      EXPECT_EQ(h->gave_way(), row.honest_goes);
      EXPECT_EQ(o->gave_way(), !row.honest_goes);
      EXPECT_LE(reg.held_bytes(), 2 * kMiB);
    }
  }
  enum class Crowd { never_reads, trickles };
  for (const auto crowd : {Crowd::never_reads, Crowd::trickles}) {
    for (const auto pause : {3s, 8s}) {
      SCOPED_TRACE(std::string(crowd == Crowd::never_reads ? "a crowd that never reads" : "a crowd that trickles") +
                   ", paused for " + std::to_string(pause.count()) + " s");
      constexpr std::size_t kCeiling = 8 * kMiB;
      DeviceRegistry reg(kCeiling);
      auto honest = reg.pair("honest");
      // Its whole answer of 3 MiB, taken in half a second.
      ASSERT_TRUE(reg.push("honest", std::string(3 * kMiB - kPlace, 'a'), {}, t0));
      ASSERT_TRUE(honest->pop());
      honest->taken(3 * kMiB, t0 + 500ms);
      honest->written();
      // It asks again and pauses: its system takes a window of 64 KiB of
      // the next answer, then nothing.
      ASSERT_TRUE(reg.push("honest", std::string(3 * kMiB - kPlace, 'b'), {}, t0 + 1s));
      ASSERT_TRUE(honest->pop());
      honest->taken(3 * kMiB + 64 * 1024, t0 + 1100ms);
      // From a second later, eight ids of one peer are each sent an answer
      // of 1 MiB every second until the pause ends; a trickle takes 4 KB a
      // second of it.
      std::vector<std::shared_ptr<OutboundQueue>> many;
      for (int i = 0; i < 8; ++i) many.push_back(reg.pair("crowd-" + std::to_string(i)));
      std::vector<std::uint64_t> acked(8, 0);
      for (auto at = t0 + 2s; at <= t0 + 1s + pause; at += 1s) {
        for (int i = 0; i < 8; ++i) {
          if (crowd == Crowd::trickles && many[i]->receiver_open() && !many[i]->overflowed()) {
            acked[i] += 4000;
            many[i]->taken(acked[i], at);
          }
          reg.push("crowd-" + std::to_string(i), std::string(kMiB - kPlace, 'c'), {}, at);
          EXPECT_LE(reg.held_bytes(), kCeiling);
          ASSERT_FALSE(honest->overflowed()) << "the honest phone went at " << (at - t0) / 1ms << " ms";
        }
      }
      int gone = 0;
      for (const auto& q : many) gone += q->gave_way();
      EXPECT_GT(gone, 0);
      // It reads again: its answer is there whole.
      honest->taken(6 * kMiB, t0 + 1s + pause);
      honest->written();
      EXPECT_FALSE(honest->overflowed());
    }
  }
}

// A relay under way when the revocation comes is finished before `revoke`
// returns; none starts after.
TEST(Registry, NothingIsRelayedOnceARevocationReturns) {
  DeviceRegistry reg;
  auto q = reg.pair("ph");
  std::atomic<int> relayed{0};
  std::atomic<bool> inside{false};
  std::atomic<bool> stop{false};
  std::thread relayer([&] {
    while (!stop) {
      q->relay([&] {
        inside = true;
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        ++relayed;
        inside = false;
      });
    }
  });
  while (relayed < 20) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(reg.revoke("ph"));
  EXPECT_FALSE(inside.load());
  const int at_revoke = relayed;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(relayed.load(), at_revoke);
  stop = true;
  relayer.join();
}

// ----- Through the command table -----

class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = RuntimeState::create();
    runtime_->store().manage(state_);
  }
  std::pair<bool, brisel::json> call(const std::string& name, const std::string& args) {
    auto out = std::make_shared<std::pair<bool, brisel::json>>();
    brisel::Invoke invoke;
    invoke.name = name;
    invoke.args = brisel::json::parse(args);
    invoke.responder = brisel::Responder([out](bool ok, brisel::json p) { *out = {ok, std::move(p)}; });
    auto app = runtime_->handle();
    EXPECT_TRUE(invoke_handler(invoke, app));
    return *out;
  }
  std::shared_ptr<brisel::HeadlessRuntime> runtime_ = std::make_shared<brisel::HeadlessRuntime>();
  std::shared_ptr<RuntimeState> state_;
};

TEST_F(Commands, RotateKeepsDevicesAndSwitch) {
  state_->pairing->write([](PairingState& p) {
    p.paired_devices = {"a", "b"};
    p.enabled = false;
  });
  const auto before = state_->pairing->copy();
  auto [ok, first] = call("rt_pairing_rotate", "{}");
  ASSERT_TRUE(ok) << first;
  auto [ok2, second] = call("rt_pairing_rotate", "{}");
  ASSERT_TRUE(ok2);
  EXPECT_NE(first["code"], second["code"]);
  EXPECT_NE(first["code"], before.code);
  // The record as the rotation left it, then the phones connected now.
  auto record = second;
  record.erase("connected_devices");
  EXPECT_EQ(veltrane::dump_json(record), veltrane::dump_json(to_json(state_->pairing->copy())));
  EXPECT_EQ(second["paired_devices"], brisel::json::parse(R"(["a","b"])"));
  EXPECT_EQ(second["enabled"], false);
  // key order of the record
  std::vector<std::string> keys;
  for (auto& [k, v] : second.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"code", "lan_endpoint", "paired_devices", "enabled", "connected_devices"}));
}

TEST_F(Commands, RevokeRemovesEveryEntryAndEndsTheSession) {
  state_->pairing->write([](PairingState& p) { p.paired_devices = {"ph", "x", "ph", "y", "ph"}; });
  auto queue = device_registry().pair("ph");
  auto [ok, answer] = call("rt_revoke_device", R"({"deviceId":"ph"})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(answer["paired_devices"], brisel::json::parse(R"(["x","y"])"));
  EXPECT_EQ(queue->pop(), std::optional<std::string>(R"({"type":"revoked"})"));
  EXPECT_TRUE(queue->ended());
  auto [ok2, push] = call("rt_mobile_push", R"({"deviceId":"ph","msg":{}})");
  EXPECT_FALSE(ok2);
  EXPECT_EQ(push, "not_paired");
  // an unknown id changes nothing
  auto [ok3, unchanged] = call("rt_revoke_device", R"({"deviceId":"nobody"})");
  ASSERT_TRUE(ok3);
  EXPECT_EQ(unchanged["paired_devices"], brisel::json::parse(R"(["x","y"])"));
  // byte for byte
  auto [ok4, same] = call("rt_revoke_device", R"({"deviceId":"X"})");
  EXPECT_EQ(same["paired_devices"], brisel::json::parse(R"(["x","y"])"));
}

// Each answer of the pairing commands names the phones connected now
// (`connected_devices`: the devices with a session open, each once, in byte
// order), after the record's own keys, so the desk can list every connected
// phone first whatever the record holds: a revoked phone is no longer among
// them in the revocation's own answer.
TEST_F(Commands, TheAnswersNameThePhonesConnectedNow) {
  state_->pairing->write([](PairingState& p) { p.paired_devices = {"gone-1", "conn-b", "gone-2"}; });
  auto b = device_registry().pair("conn-b");
  auto a = device_registry().pair("conn-a");  // connected, and no longer in the record
  auto connected = [](const brisel::json& answer) {
    std::vector<std::string> out;
    for (const auto& id : answer.at("connected_devices")) {
      const auto text = id.get<std::string>();
      if (text.starts_with("conn-")) out.push_back(text);
    }
    return out;
  };
  const std::vector<std::string> both = {"conn-a", "conn-b"};
  for (const char* name : {"rt_pairing_state", "rt_pairing_rotate"}) {
    SCOPED_TRACE(name);
    auto [ok, answer] = call(name, "{}");
    ASSERT_TRUE(ok) << answer;
    std::vector<std::string> keys;
    for (auto& [k, v] : answer.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"code", "lan_endpoint", "paired_devices", "enabled", "connected_devices"}));
    EXPECT_EQ(connected(answer), both);
    EXPECT_EQ(answer["paired_devices"], brisel::json::parse(R"(["gone-1","conn-b","gone-2"])"));
  }
  auto [ok, off] = call("rt_pairing_set_enabled", R"({"enabled":false})");
  ASSERT_TRUE(ok) << off;
  EXPECT_EQ(connected(off), both);
  auto [ok2, revoked] = call("rt_revoke_device", R"({"deviceId":"conn-b"})");
  ASSERT_TRUE(ok2) << revoked;
  EXPECT_EQ(connected(revoked), std::vector<std::string>{"conn-a"});
  // A phone whose session ended is no longer connected.
  a->close_receiver();
  auto [ok3, later] = call("rt_pairing_state", "{}");
  ASSERT_TRUE(ok3);
  EXPECT_EQ(connected(later), std::vector<std::string>{});
  device_registry().forget("conn-a", a.get());
  call("rt_pairing_set_enabled", R"({"enabled":true})");
}

TEST_F(Commands, PushSortsAndQueuesInCallOrder) {
  auto queue = device_registry().pair("desk-test");
  auto [ok, answer] = call("rt_mobile_push", R"({"deviceId":"desk-test","msg":{"type":"jobs","b":1,"a":2}})");
  ASSERT_TRUE(ok) << answer;
  EXPECT_TRUE(answer.is_null());
  call("rt_mobile_push", R"({"deviceId":"desk-test","msg":"second"})");
  call("rt_mobile_push", R"({"deviceId":"desk-test","msg":[{"z":{"y":1,"x":2}}]})");
  EXPECT_EQ(queue->pop(), std::optional<std::string>(R"({"a":2,"b":1,"type":"jobs"})"));
  EXPECT_EQ(queue->pop(), std::optional<std::string>(R"("second")"));
  EXPECT_EQ(queue->pop(), std::optional<std::string>(R"([{"z":{"x":2,"y":1}}])"));
  auto [bad, text] = call("rt_mobile_push", R"({"deviceId":"never-paired","msg":null})");
  EXPECT_FALSE(bad);
  EXPECT_EQ(text, "not_paired");
  queue->close_receiver();
  auto [gone, text2] = call("rt_mobile_push", R"({"deviceId":"desk-test","msg":1})");
  EXPECT_FALSE(gone);
  EXPECT_EQ(text2, "not_paired");
}

// The arguments are checked before anything is queued: a push without its
// message or its device id is refused with the key it lacks; a null message
// is a message.
TEST_F(Commands, PushWithoutItsArgumentsIsRefused) {
  auto queue = device_registry().pair("args-test");
  const struct {
    const char* args;
    bool ok;
    const char* answer_holds;
  } rows[] = {
      {R"({"deviceId":"args-test"})", false, "missing required key msg"},
      {R"({"msg":{"type":"jobs"}})", false, "missing required key deviceId"},
      {R"({"deviceId":7,"msg":1})", false, "deviceId"},
      {R"({"deviceId":"args-test","msg":null})", true, ""},
  };
  for (const auto& row : rows) {
    auto [ok, answer] = call("rt_mobile_push", row.args);
    EXPECT_EQ(ok, row.ok) << row.args;
    if (!row.ok) {
      EXPECT_NE(answer.get<std::string>().find(row.answer_holds), std::string::npos) << row.args << ": " << answer;
    }
  }
  EXPECT_EQ(queue->pop(), std::optional<std::string>("null"));
  queue->close_receiver();
}

// A device id has a bound, checked when it pairs; the state answer carries
// the newest pairings only, so what the desk reads every few seconds does not
// grow with how often phones paired.
TEST_F(Commands, DeviceIdsAndTheStateAnswerAreBounded) {
  constexpr std::size_t kIdBound = 128;    // bytes of a device id
  constexpr std::size_t kListBound = 64;   // pairings the state answer lists
  constexpr std::size_t kAnswerBound = 64 * 1024;
  const std::string code = state_->pairing->copy().code;
  auto pair_with = [&](const std::string& id) {
    veltrane::json message = veltrane::json::object();
    message["type"] = "pair";
    message["code"] = code;
    message["device_id"] = id;
    SessionCore core(state_->pairing);
    return core.on_text(veltrane::dump_json(message));
  };
  // 200 over-long ids, from one byte over the bound to nearly a whole message.
  for (int i = 0; i < 200; ++i) {
    const std::size_t length = i == 0 ? kIdBound + 1 : i % 2 == 1 ? 1000 * 1000 : 4096 + static_cast<std::size_t>(i);
    SCOPED_TRACE(length);
    const FrameResult r = pair_with(std::string(length, 'd'));
    ASSERT_EQ(r.replies.size(), 1u);
    EXPECT_EQ(r.replies[0].substr(0, 80), R"({"reason":"device_id_too_long","type":"error"})");
    EXPECT_TRUE(r.end);
    EXPECT_FALSE(r.paired_now);
    if (HasFailure()) break;
  }
  EXPECT_TRUE(state_->pairing->copy().paired_devices.empty());
  // Bytes are counted, not characters: 64 two-byte characters are at the
  // bound; one more byte is over it.
  const struct {
    std::string id;
    bool pairs;
  } near[] = {
      {std::string(kIdBound, 'd'), true},
      {[] {
         std::string s;
         for (int i = 0; i < 64; ++i) s += "\xc3\xa9";
         return s;
       }(),
       true},
      {[] {
         std::string s = "x";
         for (int i = 0; i < 64; ++i) s += "\xc3\xa9";
         return s;
       }(),
       false},
  };
  for (const auto& row : near) {
    SCOPED_TRACE(row.id.size());
    EXPECT_EQ(pair_with(row.id).paired_now, row.pairs);
  }
  // 10,000 short pairings: the answer lists the newest ones, in order.
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(pair_with("phone-" + std::to_string(i)).paired_now);
  auto [ok, answer] = call("rt_pairing_state", "{}");
  ASSERT_TRUE(ok);
  EXPECT_LT(veltrane::dump_json(answer).size(), kAnswerBound);
  ASSERT_EQ(answer["paired_devices"].size(), kListBound);
  EXPECT_EQ(answer["paired_devices"].front(), "phone-" + std::to_string(10000 - kListBound));
  EXPECT_EQ(answer["paired_devices"].back(), "phone-9999");
  // The largest answer there can be: every listed id a different one at the
  // bound, each byte written as a six-character escape.
  auto long_id = [&](std::size_t i) {
    std::string id(kIdBound - 2, '\x01');
    id += static_cast<char>('A' + i / 26);
    id += static_cast<char>('A' + i % 26);
    return id;
  };
  for (std::size_t i = 0; i < kListBound; ++i) ASSERT_TRUE(pair_with(long_id(i)).paired_now);
  auto [ok2, largest] = call("rt_pairing_state", "{}");
  ASSERT_TRUE(ok2);
  ASSERT_EQ(largest["paired_devices"].size(), kListBound);
  EXPECT_EQ(largest["paired_devices"].front(), long_id(0));
  EXPECT_LT(veltrane::dump_json(largest).size(), kAnswerBound);
  // Revoking removes the device's entry.
  veltrane::json args = veltrane::json::object();
  args["deviceId"] = long_id(0);
  auto [ok3, revoked] = call("rt_revoke_device", veltrane::dump_json(args));
  ASSERT_TRUE(ok3);
  EXPECT_EQ(revoked["paired_devices"].size(), kListBound - 1);
}

TEST_F(Commands, ArgumentErrors) {
  auto [ok, text] = call("rt_revoke_device", "{}");
  EXPECT_FALSE(ok);
  EXPECT_EQ(text, "invalid args `deviceId` for command `rt_revoke_device`: command rt_revoke_device missing required "
                  "key deviceId");
  auto [ok2, text2] = call("rt_mobile_push", R"({"msg":1})");
  EXPECT_FALSE(ok2);
  EXPECT_EQ(text2, "invalid args `deviceId` for command `rt_mobile_push`: command rt_mobile_push missing required "
                   "key deviceId");
}

// ----- The two locks -----

TEST(LockOrder, TheCheckSeesANestedTaking) {
  const auto before = lock_order_faults();
  {
    LockHeld pairing(LockId::Pairing);
    LockHeld registry(LockId::Registry);
  }
  EXPECT_EQ(lock_order_faults(), before + 1);
  {
    LockHeld registry(LockId::Registry);
    LockHeld inner(LockId::Registry);  // the same lock again is not a fault here
  }
  EXPECT_EQ(lock_order_faults(), before + 1);
}

// Many threads pair, push, revoke, rotate and switch pairing at once, each
// path as the program runs it; no thread ever holds both locks.
TEST_F(Commands, StressNeverHoldsBothLocks) {
  const auto before = lock_order_faults();
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      int i = 0;
      while (!stop.load()) {
        const std::string id = "dev-" + std::to_string((t + i) % 4);
        SessionCore core(state_->pairing);
        const std::string code = state_->pairing->read([](const PairingState& p) { return p.code; });
        auto r = core.on_text(R"({"type":"pair","code":")" + code + R"(","device_id":")" + id + R"("})");
        std::shared_ptr<OutboundQueue> q;
        if (r.paired_now) q = device_registry().pair(id);
        call("rt_mobile_push", R"({"deviceId":")" + id + R"(","msg":{"n":1}})");
        if (i % 3 == 0) call("rt_revoke_device", R"({"deviceId":")" + id + R"("})");
        if (i % 7 == 0) call("rt_pairing_rotate", "{}");
        if (i % 11 == 0) call("rt_pairing_set_enabled", i % 22 == 0 ? R"({"enabled":true})" : R"({"enabled":true})");
        if (q) {
          while (q->pop()) {
          }
          device_registry().forget(id, q.get());
          q->close_receiver();
        }
        ++i;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(lock_order_faults(), before);
}

}  // namespace
