// The desk's answers on their way to a phone, over real loopback sockets: an
// answer handed over in parts (`rt_mobile_push_part`) reaches its phone as
// one message, keys sorted, and a phone that goes takes its parts with it;
// an answer with a stand-in that its phone cannot take in time (a phone on
// a slow link) gives way to the stand-in, and a phone that takes it in time,
// or an answer without one, gets it whole.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "bridge_fixture.hpp"
#include "mobile/push_parts.hpp"
#include "mobile/registry.hpp"
#include "raw_phone.hpp"
#include "veltrane/common/json.hpp"

namespace {

using namespace std::chrono_literals;
using namespace veltrane::runtime::mobile;
using veltrane::runtime::mobile::testing::BridgeFixture;
using veltrane::runtime::mobile::testing::RawPhone;
using veltrane::runtime::mobile::testing::wait_for;

// The arguments of one part, as the desk page sends them.
std::string part_args(const std::string& device, int push, int index, const std::string& part, bool last,
                      const std::string& instead = {}) {
  brisel::json args = {{"deviceId", device}, {"push", push}, {"index", index}, {"part", part}, {"last", last}};
  if (!instead.empty()) args["instead"] = brisel::json::parse(instead);
  return args.dump();
}

TEST(AnswersInParts, AnAnswerReachesItsPhoneWholeWithItsKeysSorted) {
  BridgeFixture bridge;
  RawPhone phone(bridge.port());
  ASSERT_TRUE(phone.pair(bridge.code(), "parts"));
  const auto first = bridge.call_async("rt_mobile_push_part", part_args("parts", 1, 0, R"({"b":[1,)", false));
  EXPECT_TRUE(first.ok) << first.payload;
  EXPECT_EQ(push_parts().held(), 8u);
  // Nothing reaches the phone before the last part.
  EXPECT_FALSE(phone.read_frame(300ms).has_value());
  const auto last = bridge.call_async("rt_mobile_push_part", part_args("parts", 1, 1, R"(2],"a":"é"})", true));
  EXPECT_TRUE(last.ok) << last.payload;
  const auto frame = phone.read_frame();
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->payload, R"({"a":"é","b":[1,2]})");
  EXPECT_EQ(push_parts().held(), 0u);

  const struct {
    const char* name;
    std::string args;
    std::string error;
  } refused[] = {
      {"a phone that never paired", part_args("nobody", 2, 0, "{}", true), "not_paired"},
      {"a part out of order", part_args("parts", 3, 1, "{}", true), "a part of an answer came out of order"},
      {"a whole that is not JSON", part_args("parts", 4, 0, R"({"a":)", true),
       "the answer handed over in parts is not JSON"},
      {"a whole nested too deep", part_args("parts", 6, 0, std::string(200, '[') + std::string(200, ']'), true),
       veltrane::json_too_deep_error()},
      {"no part", R"({"deviceId":"parts","push":5,"index":0,"last":true})",
       "invalid args `part` for command `rt_mobile_push_part`: command rt_mobile_push_part missing required key part"},
  };
  for (const auto& row : refused) {
    SCOPED_TRACE(row.name);
    const auto outcome = bridge.call_async("rt_mobile_push_part", row.args);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.payload, row.error);
  }
}

TEST(AnswersInParts, APhoneThatGoesTakesItsPartsWithIt) {
  BridgeFixture bridge;
  RawPhone phone(bridge.port());
  ASSERT_TRUE(phone.pair(bridge.code(), "leaver"));
  ASSERT_TRUE(bridge.call_async("rt_mobile_push_part", part_args("leaver", 7, 0, std::string(1000, '['), false)).ok);
  EXPECT_EQ(push_parts().held(), 1000u);
  phone.close();
  ASSERT_EQ(bridge.wait_named("rt://mobile-gone", 1).size(), 1u);
  EXPECT_EQ(push_parts().held(), 0u);
  const auto next = bridge.call_async("rt_mobile_push_part", part_args("leaver", 7, 1, "]", true));
  EXPECT_FALSE(next.ok);
  EXPECT_EQ(next.payload, "not_paired");
  // A new answer for it is refused too, and nothing of it is kept.
  const auto fresh = bridge.call_async("rt_mobile_push_part", part_args("leaver", 8, 0, std::string(1000, '['), false));
  EXPECT_FALSE(fresh.ok);
  EXPECT_EQ(fresh.payload, "not_paired");
  EXPECT_EQ(push_parts().held(), 0u);
}

// Whether `cut`, a part of `whole` from its start, ends where a character
// ends (the phone's text stays UTF-8).
bool ends_on_a_character(const std::string& whole, const std::string& cut) {
  return cut.size() == whole.size() || (static_cast<unsigned char>(whole[cut.size()]) & 0xC0) != 0x80;
}

// The answer's time is the program's own (5 s); the phone reads at a set
// pace through a receive window of 16 KiB. Its texts: the answer, a head of
// 7 bytes and then two-byte characters, so that a cut at a part of 64 KiB
// falls inside one.
TEST(AnswersInTime, AnAnswerItsPhoneCannotTakeInTimeGivesWayToItsStandIn) {
  const BridgeOptions options = BridgeFixture::loopback_options();
  ASSERT_EQ(options.answer_time, 5s);
  const std::string short_stand_in = R"({"error":"too slow","request_id":"r","type":"content.result"})";
  // A stand-in of several parts goes whole too: it is not judged.
  const std::string long_stand_in = R"({"error":")" + std::string(200'000, 's') + R"(","type":"content.result"})";
  const std::string after = R"({"type":"status"})";
  const struct {
    const char* name;
    std::size_t chars;  // two-byte characters of the answer
    std::size_t rate;   // bytes a second the phone reads
    const std::string* stand_in;
    bool given_up;
  } rows[] = {
      // 0.4 MB at 2 MB/s: a fifth of a second.
      {"fast enough", 200'000, 2'000'000, &short_stand_in, false},
      // 1 MB at 150 kB/s: almost 7 s.
      {"too slow", 500'000, 150'000, &short_stand_in, true},
      {"too slow, a long stand-in", 500'000, 150'000, &long_stand_in, true},
      {"too slow, but no stand-in", 500'000, 150'000, nullptr, false},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    BridgeFixture bridge;
    const std::string device = "slow-" + std::to_string(++n);
    RawPhone phone(bridge.port(), "127.0.0.1", 16 * 1024);
    ASSERT_TRUE(phone.pair(bridge.code(), device));
    std::string text = R"({"ab":")";
    for (std::size_t i = 0; i < row.chars; ++i) text += "é";
    text += R"("})";
    const auto pushed = bridge.call_async(
        "rt_mobile_push_part", part_args(device, 1, 0, text, true, row.stand_in ? *row.stand_in : std::string()));
    ASSERT_TRUE(pushed.ok) << pushed.payload;
    ASSERT_TRUE(bridge.call("rt_mobile_push", R"({"deviceId":")" + device + R"(","msg":)" + after + "}").ok);
    const auto got = phone.read_messages_paced(row.given_up ? 3 : 2, row.rate, 30s);
    if (row.given_up) {
      ASSERT_EQ(got.size(), 3u);
      // The answer ends early, where a character ends; the phone drops what
      // is not JSON, and the stand-in and what came after follow.
      EXPECT_LT(got[0].size(), text.size());
      EXPECT_EQ(got[0], text.substr(0, got[0].size()));
      EXPECT_TRUE(ends_on_a_character(text, got[0]));
      EXPECT_FALSE(veltrane::parse_ordered_json(got[0]).has_value());
      EXPECT_EQ(got[1], *row.stand_in);
      EXPECT_EQ(got[2], after);
    } else {
      ASSERT_EQ(got.size(), 2u);
      EXPECT_EQ(got[0], text);
      EXPECT_EQ(got[1], after);
    }
    // Nothing is held for the phone once all is written.
    EXPECT_TRUE(wait_for([&] { return device_registry().held_bytes() == 0; }, 10s));
  }
}

}  // namespace
