// The shell state: initial values, creation, and the JSON text of each record
// with its key order and the two float forms of the host snapshot.
#include "runtime_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "veltrane/common/json.hpp"

using veltrane::dump_json;
using veltrane::ordered_json;
using veltrane::runtime::HostSnapshot;
using veltrane::runtime::PairingState;
using veltrane::runtime::PendingRequest;
using veltrane::runtime::ProxyStatus;
using veltrane::runtime::RuntimeState;
using veltrane::runtime::to_event_json;
using veltrane::runtime::to_json;
using veltrane::runtime::to_snapshot_json;

namespace {

// Zero is exact in both float and double, so the event form and the snapshot form agree here;
// floats print as 0.0 and integers as 0.
TEST(HostSnapshotJson, InitialSnapshotHasAllFourteenKeysZeroFalseAndEmpty) {
  const std::string zero =
      R"({"cpu_percent":0.0,"memory_percent":0.0,"memory_total_mb":0,"memory_used_mb":0,"thermal":"",)"
      R"("battery_percent":0.0,"battery_charging":false,"battery_present":false,"network_rtt_ms":0.0,)"
      R"("gpu_estimated_percent":0.0,"os":"","host_name":"","uptime_secs":0,"last_updated_ms":0})";
  EXPECT_EQ(dump_json(to_snapshot_json(HostSnapshot{})), zero);
  EXPECT_EQ(dump_json(to_event_json(HostSnapshot{})), zero);
  // size() counts top-level keys, and 14 shows that no field is left out even when it is empty or
  // false.
  EXPECT_EQ(to_snapshot_json(HostSnapshot{}).size(), 14u);
}

// The expected text follows the record's field order rather than alphabetical order, so key
// insertion order must be kept.
TEST(HostSnapshotJson, FullSnapshotKeepsKeyOrder) {
  HostSnapshot s;
  s.cpu_percent = 12.5f;
  s.memory_percent = 50.0f;
  s.memory_total_mb = 122880;
  s.memory_used_mb = 61440;
  s.thermal = "warm";
  s.battery_percent = 100.0f;
  s.battery_charging = true;
  s.battery_present = false;
  // A whole-valued float still prints as 9999.0, which keeps it a JSON number with a fractional
  // form.
  s.network_rtt_ms = 9999.0f;
  s.gpu_estimated_percent = 7.5f;
  s.os = "linux";
  s.host_name = "spark";
  s.uptime_secs = 3600;
  // This value is above 2^32, so the expected text checks that all its digits survive into the
  // JSON.
  s.last_updated_ms = 1765000000123;
  EXPECT_EQ(dump_json(to_event_json(s)),
            R"({"cpu_percent":12.5,"memory_percent":50.0,"memory_total_mb":122880,"memory_used_mb":61440,)"
            R"("thermal":"warm","battery_percent":100.0,"battery_charging":true,"battery_present":false,)"
            R"("network_rtt_ms":9999.0,"gpu_estimated_percent":7.5,"os":"linux","host_name":"spark",)"
            R"("uptime_secs":3600,"last_updated_ms":1765000000123})");
}

// The event writes a float's own shortest decimal; the snapshot answer writes
// the shortest decimal of the float widened to a double.
TEST(HostSnapshotJson, FloatFormsDifferBetweenEventAndSnapshot) {
  // Worked row: 0.1f is exactly 0.100000001490116119384765625. The shortest decimal that reads
  // back as that float is 0.1, while as a double it needs 0.10000000149011612. NaN and both
  // infinities have no JSON literal, so both forms write null. -0.0 keeps its sign.
  const struct {
    float value;
    const char* event;
    const char* snapshot;
  } rows[] = {
      {0.1f, "0.1", "0.10000000149011612"},
      {1.0f / 3.0f, "0.33333334", "0.3333333432674408"},
      {99.9f, "99.9", "99.9000015258789"},
      {0.6f * 33.3f, "19.98", "19.979999542236328"},
      {1e-7f, "1e-07", "1.0000000116860974e-07"},
      {-0.0f, "-0.0", "-0.0"},
      {std::numeric_limits<float>::quiet_NaN(), "null", "null"},
      {std::numeric_limits<float>::infinity(), "null", "null"},
      {-std::numeric_limits<float>::infinity(), "null", "null"},
  };
  // Each row sets cpu_percent and gpu_estimated_percent. The event form is checked at both keys
  // and the snapshot form only at cpu_percent.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.event);
    HostSnapshot s;
    s.cpu_percent = row.value;
    s.gpu_estimated_percent = row.value;
    const std::string event = dump_json(to_event_json(s));
    const std::string snapshot = dump_json(to_snapshot_json(s));
    // The leading brace anchors the match at the first key, and the trailing comma stops a short
    // form such as 0.1 from matching as a prefix of a longer number.
    EXPECT_NE(event.find(std::string(R"({"cpu_percent":)") + row.event + ","), std::string::npos) << event;
    EXPECT_NE(event.find(std::string(R"("gpu_estimated_percent":)") + row.event + ","), std::string::npos)
        << event;
    EXPECT_NE(snapshot.find(std::string(R"({"cpu_percent":)") + row.snapshot + ","), std::string::npos)
        << snapshot;
  }
}

// An unset bind error writes null rather than "", and these keys are camelCase, unlike the
// snake_case keys of the host snapshot.
TEST(ProxyStatusJson, InitialStatusHasTenKeys) {
  EXPECT_EQ(dump_json(to_json(ProxyStatus{})),
            R"({"status":"","message":"","baseUrl":"","chatUrl":"","healthUrl":"","bound":false,"port":0,)"
            R"("listeners":[],"bindError":null,"checkedAtMs":0})");
}

TEST(ProxyStatusJson, FilledStatusKeepsKeyOrder) {
  ProxyStatus s;
  s.status = "down";
  s.message = "Port busy";
  s.base_url = "http://127.0.0.1:8088/v1";
  s.chat_url = "http://127.0.0.1:8088/v1/chat/completions";
  s.health_url = "http://127.0.0.1:8088/health";
  s.bound = true;
  s.port = 8088;
  s.listeners = {"python3 (pid 42)", "nginx"};
  s.bind_error = "Address in use";
  s.checked_at_ms = 17;
  // The custom j delimiter is needed because the text contains `)"` after the pid, which would end
  // a plain R"( literal.
  EXPECT_EQ(dump_json(to_json(s)),
            R"({"status":"down","message":"Port busy","baseUrl":"http://127.0.0.1:8088/v1",)"
            R"("chatUrl":"http://127.0.0.1:8088/v1/chat/completions","healthUrl":"http://127.0.0.1:8088/health",)"
            R"j("bound":true,"port":8088,"listeners":["python3 (pid 42)","nginx"],"bindError":"Address in use",)j"
            R"("checkedAtMs":17})");
}

// The body keeps its own key order ("z" before "a"). The headers come out sorted by name even
// though "x-b" was inserted first.
TEST(PendingRequestJson, KeysInRecordOrderAndBodyUnchanged) {
  PendingRequest r;
  r.id = "r1";
  r.method = "POST";
  r.path = "/v1/chat/completions";
  r.body = ordered_json::parse(R"({"z":1,"a":[true,null]})");
  r.stream = true;
  r.headers = {{"x-b", "2"}, {"content-type", "application/json"}};
  EXPECT_EQ(dump_json(to_json(r)),
            R"({"id":"r1","method":"POST","path":"/v1/chat/completions","body":{"z":1,"a":[true,null]},)"
            R"("stream":true,"headers":{"content-type":"application/json","x-b":"2"}})");
}

// paired_devices is written as stored, duplicates and order included.
TEST(PairingStateJson, KeysInRecordOrder) {
  PairingState p;
  p.code = "RT-0000-AB12-ZZZZ";
  p.lan_endpoint = "http://192.0.2.5:8088";
  p.paired_devices = {"phone-b", "phone-a", "phone-b"};
  p.enabled = false;
  EXPECT_EQ(dump_json(to_json(p)),
            R"({"code":"RT-0000-AB12-ZZZZ","lan_endpoint":"http://192.0.2.5:8088",)"
            R"("paired_devices":["phone-b","phone-a","phone-b"],"enabled":false})");
  // A default PairingState is enabled, with empty strings and an empty list.
  EXPECT_EQ(dump_json(to_json(PairingState{})), R"({"code":"","lan_endpoint":"","paired_devices":[],"enabled":true})");
}

// Each pairing is listed, repeats included, up to kMaxListedPairings; past
// that a repeat goes first, then a device without a live session, then the
// oldest.
TEST(RecordPairing, ALiveDeviceIsTheLastToGo) {
  using veltrane::runtime::kMaxListedPairings;
  using veltrane::runtime::record_pairing;
  // ids("t", 3) gives t0, t1, t2.
  auto ids = [](const std::string& stem, std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(stem + std::to_string(i));
    return out;
  };
  // Puts one id in front of the list, making it the oldest entry.
  auto with_first = [](std::string first, std::vector<std::string> rest) {
    rest.insert(rest.begin(), std::move(first));
    return rest;
  };
  // Traced rows: in "full of one device pairing again", "again" is already listed, so one copy of
  // it goes even though it is live and "live" is older. In "full of throwaway ids", t0 goes and
  // not "live", which is older but connected. Only when every listed id is live does the oldest,
  // "live", go.
  const struct {
    const char* what;
    std::vector<std::string> before;
    std::string pairing;
    std::set<std::string> live;
    std::string dropped;  // "" when nothing goes
  } rows[] = {
      {"room left: a repeat is listed again", {"a", "b", "a"}, "a", {}, ""},
      {"one short of full", ids("t", kMaxListedPairings - 1), "new", {}, ""},
      {"full, nothing live: the oldest", ids("t", kMaxListedPairings), "new", {}, "t0"},
      {"full of one device pairing again", with_first("live", std::vector<std::string>(kMaxListedPairings - 1, "again")),
       "again", {"live", "again"}, "again"},
      {"an earlier pairing of the device pairing now", with_first("live", with_first("t", ids("u", kMaxListedPairings - 2))),
       "t", {"live"}, "t"},
      {"full of throwaway ids", with_first("live", ids("t", kMaxListedPairings - 1)), "new", {"live"}, "t0"},
      {"all live: the oldest", with_first("live", ids("t", kMaxListedPairings - 1)), "new",
       [&] {
         // Builds a set of every listed id, so no entry is free of a live session.
         auto all = ids("t", kMaxListedPairings - 1);
         all.push_back("live");
         return std::set<std::string>(all.begin(), all.end());
       }(),
       "live"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    PairingState p;
    p.paired_devices = row.before;
    record_pairing(p, row.pairing, row.live);
    std::vector<std::string> expected = row.before;
    // find returns the earliest copy, so the expected list drops the oldest repeat and then
    // appends the new pairing at the end.
    if (!row.dropped.empty()) expected.erase(std::find(expected.begin(), expected.end(), row.dropped));
    expected.push_back(row.pairing);
    EXPECT_EQ(p.paired_devices, expected);
  }
}

// Each pairing is listed with the address it came from. When one must go
// and no repeat can, the oldest of the devices not connected goes from the
// address that holds the most of them: an address that mints ids replaces
// its own, never the pairings of other addresses, however old; a connected
// phone goes only when every listed one is connected.
TEST(RecordPairing, AMintingAddressReplacesOnlyItsOwn) {
  using veltrane::runtime::kMaxListedPairings;
  using veltrane::runtime::record_pairing;
  // Pairs an id with the address it was paired from. Addresses can only reach PairingState through
  // record_pairing.
  struct Entry {
    std::string id;
    std::string address;
  };
  // `n` entries "<stem><i>" from `address`.
  auto from = [](const std::string& stem, std::size_t n, const std::string& address) {
    std::vector<Entry> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back({stem + std::to_string(i), address});
    return out;
  };
  auto join = [](std::initializer_list<std::vector<Entry>> parts) {
    std::vector<Entry> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
  };
  // With four "z" entries added, each row is meant to total kMaxListedPairings. The size ASSERT
  // below catches any row whose counts do not add up.
  const std::size_t rest = kMaxListedPairings - 4;
  // Traced rows: in the first row the h ids are older, but the incoming address holds
  // kMaxListedPairings - 4 of the list, so its own m0 goes. In the tie row, h and m each hold
  // rest/2 and h0 is the older of the two. In the connected row, h has rest/2 + 2 entries but five
  // are live, leaving rest/2 - 3 not connected against m's rest/2 - 2, so m0 goes.
  const struct {
    const char* what;
    std::vector<Entry> before;
    std::set<std::string> live;
    Entry pairing;
    std::string dropped;
  } rows[] = {
      {"older phones of two addresses, then a minting address: its own oldest goes",
       join({from("h", 3, "10.0.0.2"), from("k", 1, "10.0.0.3"), from("m", kMaxListedPairings - 4, "10.0.0.9")}), {},
       {"mnew", "10.0.0.9"}, "m0"},
      {"the minting address holds one more than another: its own goes",
       join({from("h", rest / 2 - 1, "10.0.0.2"), from("m", rest / 2 + 1, "10.0.0.9"), from("z", 4, "10.0.0.4")}),
       {}, {"new", "10.0.0.7"}, "m0"},
      {"two addresses hold as many: the older pairing of the two goes",
       join({from("h", rest / 2, "10.0.0.2"), from("m", rest / 2, "10.0.0.9"), from("z", 4, "10.0.0.4")}), {},
       {"new", "10.0.0.9"}, "h0"},
      {"another address holds one more than the pairing's: that one's oldest goes",
       join({from("m", rest / 2 - 1, "10.0.0.9"), from("h", rest / 2 + 1, "10.0.0.2"), from("z", 4, "10.0.0.4")}),
       {}, {"new", "10.0.0.9"}, "h0"},
      {"connected phones are not counted: the address with most not connected loses",
       join({from("h", rest / 2 + 2, "10.0.0.2"), from("m", rest / 2 - 2, "10.0.0.9"), from("z", 4, "10.0.0.4")}),
       {"h0", "h1", "h2", "h3", "h4"}, {"new", "10.0.0.7"}, "m0"},
      {"every listed one connected: the oldest", from("c", kMaxListedPairings, "10.0.0.2"),
       [&] {
         std::set<std::string> all;
         for (std::size_t i = 0; i < kMaxListedPairings; ++i) all.insert("c" + std::to_string(i));
         return all;
       }(),
       {"new", "10.0.0.9"}, "c0"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(row.before.size(), kMaxListedPairings);
    PairingState p;
    // The list is filled without any live set; with exactly kMaxListedPairings entries nothing is
    // dropped yet, and the next ASSERT confirms it.
    for (const auto& e : row.before) record_pairing(p, e.id, {}, e.address);
    ASSERT_EQ(p.paired_devices.size(), kMaxListedPairings);
    // Only this pairing overflows the list, so exactly one entry is expected to go.
    record_pairing(p, row.pairing.id, row.live, row.pairing.address);
    std::vector<std::string> expected;
    for (const auto& e : row.before) {
      if (e.id != row.dropped) expected.push_back(e.id);
    }
    expected.push_back(row.pairing.id);
    EXPECT_EQ(p.paired_devices, expected);
  }
}

// Revoking a device forgets its pairings with their addresses: what is left
// is counted by the addresses it came from.
TEST(RecordPairing, ARevokedDevicesPairingsAreForgottenWithTheirAddresses) {
  using veltrane::runtime::forget_pairings;
  using veltrane::runtime::kMaxListedPairings;
  using veltrane::runtime::record_pairing;
  PairingState p;
  // 10.0.0.2 holds "x" four times among its pairings, 10.0.0.9 the rest.
  for (std::size_t i = 0; i < kMaxListedPairings / 2; ++i) {
    // With i % 10 == 0 the first half holds "x" four times, i = 0 among them, so h1 is that
    // address's oldest remaining id.
    record_pairing(p, i % 10 == 0 ? std::string("x") : "h" + std::to_string(i), {}, "10.0.0.2");
  }
  for (std::size_t i = 0; i < kMaxListedPairings / 2; ++i) record_pairing(p, "m" + std::to_string(i), {}, "10.0.0.9");
  ASSERT_EQ(p.paired_devices.size(), kMaxListedPairings);
  // forget_pairings removes every copy of "x", which frees four slots, as the size check shows.
  forget_pairings(p, "x");
  EXPECT_EQ(std::count(p.paired_devices.begin(), p.paired_devices.end(), "x"), 0);
  EXPECT_EQ(p.paired_devices.size(), kMaxListedPairings - 4);
  // Now 10.0.0.9 holds the most: its oldest goes, once the list is full.
  for (int i = 0; i < 4; ++i) record_pairing(p, "k" + std::to_string(i), {}, "10.0.0.3");
  // k0..k3 refill the list and k4 overflows it. The first address then holds half minus four and
  // its minting neighbour holds half, so m0 goes while h1 stays.
  record_pairing(p, "k4", {}, "10.0.0.3");
  EXPECT_EQ(std::count(p.paired_devices.begin(), p.paired_devices.end(), "m0"), 0);
  EXPECT_EQ(std::count(p.paired_devices.begin(), p.paired_devices.end(), "h1"), 1);
}

// create must allocate all five shared members; each read goes through copy().
TEST(RuntimeStateCreate, StartsFromInitialValuesWithAFreshCode) {
  auto state = RuntimeState::create();
  ASSERT_TRUE(state->host_snapshot && state->pending && state->proxy_status && state->pairing &&
              state->local_runtime_manager);
  EXPECT_EQ(dump_json(to_snapshot_json(state->host_snapshot->copy())),
            dump_json(to_snapshot_json(HostSnapshot{})));
  EXPECT_TRUE(state->pending->copy().empty());
  EXPECT_EQ(dump_json(to_json(state->proxy_status->copy())), dump_json(to_json(ProxyStatus{})));

  const PairingState pairing = state->pairing->copy();
  // The code is three groups of four digits or capital letters after "RT-", and the LAN endpoint
  // is a dotted IPv4 address on port 8088.
  EXPECT_TRUE(std::regex_match(pairing.code, std::regex("RT-[0-9A-Z]{4}-[0-9A-Z]{4}-[0-9A-Z]{4}"))) << pairing.code;
  EXPECT_TRUE(std::regex_match(pairing.lan_endpoint, std::regex(R"(http://\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}:8088)")))
      << pairing.lan_endpoint;
  EXPECT_TRUE(pairing.paired_devices.empty());
  EXPECT_TRUE(pairing.enabled);

  // Every start mints a new code; nothing of an earlier state carries over.
  auto second = RuntimeState::create();
  // A second create gets its own code, so the code comes from each new state and is not shared by
  // them.
  EXPECT_NE(second->pairing->copy().code, pairing.code);
}

// The writer fills all 8 elements with i under one write lock. A reader that saw a half-done
// assign would find elements that differ from front().
TEST(RwLocked, ReadersSeeWholeWrites) {
  veltrane::runtime::RwLocked<std::vector<int>> value;
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      value.write([&](std::vector<int>& v) { v.assign(8, i); });
    }
  });
  for (int i = 0; i < 2000; ++i) {
    value.read([](const std::vector<int>& v) {
      // ASSERT_EQ inside the lambda leaves only the lambda, yet it still marks the test failed.
      for (int x : v) ASSERT_EQ(x, v.front());
    });
  }
  writer.join();
  // After join the last write (i = 1999) must be the value held.
  EXPECT_EQ(value.copy(), std::vector<int>(8, 1999));
}

}  // namespace
