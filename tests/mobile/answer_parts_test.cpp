// The desk's answers on their way to a phone, over real loopback sockets: an
// answer handed over in parts (`rt_mobile_push_part`) reaches its phone as
// one message, keys sorted, and a phone that goes takes its parts with it;
// an answer with a stand-in that its phone cannot take in time (a phone on
// a slow link) gives way to the stand-in, and a phone that takes it in time,
// or an answer without one, gets it whole: phones that read at paces the
// test sets (`LinkReader`), each answer judged by the pace of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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
using veltrane::runtime::mobile::testing::LinkReader;
using veltrane::runtime::mobile::testing::RawPhone;
using veltrane::runtime::mobile::testing::wait_for;

// The arguments of one part, as the desk page sends them.
std::string part_args(const std::string& device, int push, int index, const std::string& part, bool last,
                      const std::string& stand_in = {}) {
  brisel::json args = {{"deviceId", device}, {"push", push}, {"index", index}, {"part", part}, {"last", last}};
  if (!stand_in.empty()) args["standIn"] = brisel::json::parse(stand_in);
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

// What the phone is told just before an answer that has a stand-in: an
// answer it asked for is under way (the page does not count the desk as gone
// while it comes).
const std::string kAnswerComing = R"({"type":"answer.coming"})";
// The phone page's wait for an answer it asked for.
constexpr auto kPageWait = 20s;

// An answer of two-byte characters (a head of 7 bytes, so that a cut at a
// part of 64 KiB falls inside one), with or without a stand-in, read at a
// set pace through a receive window of 16 KiB, then a status.
struct TwoByteAnswer {
  const char* name;
  std::size_t chars;  // two-byte characters of the answer
  std::size_t rate;   // bytes a second the phone reads
  const std::string* stand_in;
  bool given_up;
};
void expect_two_byte_answer(const TwoByteAnswer& row, const std::string& device) {
  SCOPED_TRACE(row.name);
  const std::string after = R"({"type":"status"})";
  BridgeFixture bridge;
  RawPhone phone(bridge.port(), "127.0.0.1", 16 * 1024);
  ASSERT_TRUE(phone.pair(bridge.code(), device));
  std::string text = R"({"ab":")";
  for (std::size_t i = 0; i < row.chars; ++i) text += "é";
  text += R"("})";
  const auto pushed = bridge.call_async(
      "rt_mobile_push_part", part_args(device, 1, 0, text, true, row.stand_in ? *row.stand_in : std::string()));
  ASSERT_TRUE(pushed.ok) << pushed.payload;
  ASSERT_TRUE(bridge.call("rt_mobile_push", R"({"deviceId":")" + device + R"(","msg":)" + after + "}").ok);
  // The notice of an answer under way comes first, when there is a stand-in.
  const std::size_t told = row.stand_in ? 1 : 0;
  const auto got = phone.read_messages_paced(told + (row.given_up ? 3 : 2), row.rate, 40s);
  if (row.stand_in) {
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], kAnswerComing);
  }
  if (row.given_up) {
    ASSERT_EQ(got.size(), told + 3);
    // The answer ends early, where a character ends; the phone drops what
    // is not JSON, and the stand-in and what came after follow.
    EXPECT_LT(got[told].size(), text.size());
    EXPECT_EQ(got[told], text.substr(0, got[told].size()));
    EXPECT_TRUE(ends_on_a_character(text, got[told]));
    EXPECT_FALSE(veltrane::parse_ordered_json(got[told]).has_value());
    EXPECT_EQ(got[told + 1], *row.stand_in);
    EXPECT_EQ(got[told + 2], after);
  } else {
    ASSERT_EQ(got.size(), told + 2);
    EXPECT_EQ(got[told], text);
    EXPECT_EQ(got[told + 1], after);
  }
  // Nothing is held for the phone once all is written.
  EXPECT_TRUE(wait_for([&] { return device_registry().held_bytes() == 0; }, 10s));
}

const std::string kShortStandIn = R"({"error":"too slow","request_id":"r","type":"content.result"})";

// The answer's time is the program's own (12 s). A stand-in of several parts
// goes whole too: it is not judged.
TEST(AnswersInTime, AnAnswerItsPhoneCannotTakeInTimeGivesWayToItsStandIn) {
  ASSERT_EQ(BridgeFixture::loopback_options().answer_time, 12s);
  const std::string long_stand_in = R"({"error":")" + std::string(200'000, 's') + R"(","type":"content.result"})";
  const TwoByteAnswer rows[] = {
      // 0.4 MB at 2 MB/s: a fifth of a second.
      {"fast enough", 200'000, 2'000'000, &kShortStandIn, false},
      // 0.6 MB at 40 kB/s: 15 s.
      {"too slow", 300'000, 40'000, &kShortStandIn, true},
      {"too slow, a long stand-in", 300'000, 40'000, &long_stand_in, true},
  };
  int n = 0;
  for (const auto& row : rows) expect_two_byte_answer(row, "slow-" + std::to_string(++n));
}

TEST(AnswersInTime, AnAnswerWithoutAStandInGoesWholeHoweverSlowly) {
  expect_two_byte_answer({"too slow, but no stand-in", 300'000, 40'000, nullptr, false}, "unjudged");
}

// An answer's JSON text of `bytes` bytes, told apart by `tag`, and its
// stand-in.
std::string paced_answer(char tag, std::size_t bytes) {
  std::string text = R"({"ab":")";
  text += tag;
  text.append(bytes - text.size() - 2, 'x');
  text += R"("})";
  return text;
}
std::string paced_stand_in(char tag) {
  return R"({"error":"too slow )" + std::string(1, tag) + R"(","type":"content.result"})";
}

// A phone's receive buffer in these tests: small, so that the bridge's side
// sees the pace at which the phone reads (20 ms of its fastest, 4 to 64 KiB);
// and the segments of a LAN, which such a window passes as the phone reads.
int phone_window(const std::vector<LinkReader::Phase>& link) {
  std::size_t fastest = 0;
  for (const auto& phase : link) fastest = std::max(fastest, phase.rate);
  return static_cast<int>(std::clamp<std::size_t>(fastest / 50, 4 * 1024, 64 * 1024));
}
constexpr int kLanSegment = 1448;

// Answers pushed back to back to a phone on a link whose pace the row sets,
// each with a stand-in, then a status.
struct PacedAnswers {
  const char* name;
  int answers;        // pushed back to back
  std::size_t bytes;  // of each answer's JSON text
  std::vector<LinkReader::Phase> link;
};

// Each arrives whole, after the notice that it is under way, within the
// page's wait.
void expect_whole(const PacedAnswers& row, const std::string& device) {
  SCOPED_TRACE(row.name);
  BridgeFixture bridge;
  RawPhone phone(bridge.port(), "127.0.0.1", phone_window(row.link), kLanSegment);
  ASSERT_TRUE(phone.pair(bridge.code(), device));
  LinkReader reader(phone, LinkReader::kStopped);
  std::vector<std::string> texts;
  reader.follow(row.link);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < row.answers; ++i) {
    const char tag = static_cast<char>('a' + i);
    texts.push_back(paced_answer(tag, row.bytes));
    const auto pushed =
        bridge.call_async("rt_mobile_push_part", part_args(device, i + 1, 0, texts.back(), true, paced_stand_in(tag)));
    ASSERT_TRUE(pushed.ok) << pushed.payload;
  }
  const std::string after = R"({"type":"status"})";
  ASSERT_TRUE(bridge.call("rt_mobile_push", R"({"deviceId":")" + device + R"(","msg":)" + after + "}").ok);
  const std::size_t expected = 2 * texts.size() + 1;
  EXPECT_TRUE(reader.wait_messages(expected, 40s)) << reader.messages().size() << " messages";
  reader.finish();
  const auto got = reader.messages();
  ASSERT_EQ(got.size(), expected);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE("answer " + std::to_string(i + 1));
    EXPECT_EQ(got[2 * i].text, kAnswerComing);
    EXPECT_EQ(got[2 * i + 1].text.size(), texts[i].size());
    EXPECT_TRUE(got[2 * i + 1].text == texts[i]) << got[2 * i + 1].text.substr(0, 64);
    EXPECT_LT(got[2 * i + 1].at - start, kPageWait);
    std::printf("[pace] %s: answer %zu whole after %.1f s\n", row.name, i + 1,
                std::chrono::duration<double>(got[2 * i + 1].at - start).count());
  }
  EXPECT_EQ(got.back().text, after);
  EXPECT_TRUE(bridge.events_named("rt://mobile-gone").empty());
}

// Its stand-in (after the answer cut where a character ends, which the page
// drops as not JSON) arrives within the page's wait from when the bridge
// took the answer, and within half of it from when the answer began (its
// notice): not behind the socket's backlog of the answer it replaces.
void expect_told(const PacedAnswers& row, const std::string& device) {
  SCOPED_TRACE(row.name);
  BridgeFixture bridge;
  RawPhone phone(bridge.port(), "127.0.0.1", phone_window(row.link), kLanSegment);
  ASSERT_TRUE(phone.pair(bridge.code(), device));
  LinkReader reader(phone, LinkReader::kStopped);
  reader.follow(row.link);
  const std::string text = paced_answer('a', row.bytes);
  const auto pushed = bridge.call_async("rt_mobile_push_part", part_args(device, 1, 0, text, true, paced_stand_in('a')));
  ASSERT_TRUE(pushed.ok) << pushed.payload;
  // Handed over: the bridge's own times count from here (reading the text
  // whole is the desk's work, and on a busy machine takes its time).
  const auto start = std::chrono::steady_clock::now();
  const std::string after = R"({"type":"status"})";
  ASSERT_TRUE(bridge.call("rt_mobile_push", R"({"deviceId":")" + device + R"(","msg":)" + after + "}").ok);
  EXPECT_TRUE(reader.wait_messages(4, 40s)) << reader.messages().size() << " messages";
  reader.finish();
  const auto got = reader.messages();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].text, kAnswerComing);
  EXPECT_LT(got[1].text.size(), text.size());
  EXPECT_TRUE(text.starts_with(got[1].text));
  EXPECT_FALSE(veltrane::parse_ordered_json(got[1].text).has_value());
  EXPECT_EQ(got[2].text, paced_stand_in('a'));
  EXPECT_LT(got[2].at - start, kPageWait) << "the stand-in came after "
                                          << std::chrono::duration<double>(got[2].at - start).count() << " s";
  EXPECT_LT(got[2].at - got[0].at, kPageWait / 2)
      << "the stand-in came " << std::chrono::duration<double>(got[2].at - got[0].at).count() << " s after the notice";
  EXPECT_EQ(got[3].text, after);
  EXPECT_TRUE(bridge.events_named("rt://mobile-gone").empty());
  std::printf("[pace] %s: the stand-in after %.1f s, %.1f s after the notice\n", row.name,
              std::chrono::duration<double>(got[2].at - start).count(),
              std::chrono::duration<double>(got[2].at - got[0].at).count());
}

// The bridge's own times (12 s for an answer) in all of these: an answer
// that can reach its phone within the page's wait arrives whole, judged by
// the pace at which the phone takes this answer, not by the time it spent
// taking an earlier one still in the socket.
TEST(AnswersInTime, TwoAnswersBackToBackEachArriveWhole) {
  const PacedAnswers rows[] = {
      // The first whole after 2 s, the second after 4 s.
      {"two of 300 KB at 150 kB/s", 2, 300'000, {{0ms, 150'000}}},
      {"two of 600 KB at 300 kB/s", 2, 600'000, {{0ms, 300'000}}},
      {"two of 300 KB at 1 MB/s", 2, 300'000, {{0ms, 1'000'000}}},
  };
  int n = 0;
  for (const auto& row : rows) expect_whole(row, "twice-" + std::to_string(++n));
}

// A file of 4 MB is 5.3 MB of JSON: 5.3 s at 1 MB/s (8 Mbit/s, weak Wi-Fi).
TEST(AnswersInTime, FourMegabytesAtOneMegabyteASecondArriveWhole) {
  expect_whole({"4 MB at 1 MB/s", 1, 5'333'400, {{0ms, 1'000'000}}}, "weak-wifi");
}

// 1 MB, 1.33 MB of JSON: 6.7 s at 200 kB/s; 1.78 MB of JSON, 8.9 s.
TEST(AnswersInTime, AMegabyteAtTwoHundredKilobytesASecondArrivesWhole) {
  expect_whole({"1 MB at 200 kB/s", 1, 1'333'400, {{0ms, 200'000}}}, "slow-link");
}
TEST(AnswersInTime, AnAnswerOfNineSecondsAtItsPaceArrivesWhole) {
  expect_whole({"1.78 MB at 200 kB/s, 8.9 s", 1, 1'780'000, {{0ms, 200'000}}}, "nine-seconds");
}

// Neither a slow first second, nor a stall of 2 s, nor a pause from the
// start (the screen off) decides alone.
TEST(AnswersInTime, ASlowStartAStallOrAPauseDoesNotDecideAlone) {
  const PacedAnswers rows[] = {
      {"20 kB/s for its first second, then 1 MB/s", 1, 3'000'000, {{1000ms, 20'000}, {0ms, 1'000'000}}},
      {"1 MB/s, a stall of 2 s after its first second, then 1 MB/s", 1, 3'000'000,
       {{1000ms, 1'000'000}, {2000ms, LinkReader::kStopped}, {0ms, 1'000'000}}},
      {"paused for 3 s from its start (screen off), then at full speed", 1, 3'000'000,
       {{3000ms, LinkReader::kStopped}, {0ms, LinkReader::kFull}}},
  };
  int n = 0;
  for (const auto& row : rows) expect_whole(row, "uneven-" + std::to_string(++n));
}

// An answer that waited in the queue behind the phone's earlier messages
// past its time is not begun: its stand-in goes at once, without the notice
// or any of the answer. Here behind an answer without a stand-in that takes
// 16 s at 100 kB/s (the second is taken from the queue once the first is
// all in the socket, about 2.5 s before its end).
TEST(AnswersInTime, AnAnswerThatWaitedPastItsTimeGivesWayToItsStandInAtOnce) {
  BridgeFixture bridge;
  const std::vector<LinkReader::Phase> link = {{0ms, 100'000}};
  RawPhone phone(bridge.port(), "127.0.0.1", phone_window(link), kLanSegment);
  ASSERT_TRUE(phone.pair(bridge.code(), "behind"));
  LinkReader reader(phone, LinkReader::kStopped);
  reader.follow(link);
  const std::string first = paced_answer('a', 1'600'000);
  ASSERT_TRUE(bridge.call_async("rt_mobile_push_part", part_args("behind", 1, 0, first, true)).ok);
  const std::string second = paced_answer('b', 300'000);
  ASSERT_TRUE(bridge.call_async("rt_mobile_push_part", part_args("behind", 2, 0, second, true, paced_stand_in('b'))).ok);
  const std::string after = R"({"type":"status"})";
  ASSERT_TRUE(bridge.call("rt_mobile_push", R"({"deviceId":"behind","msg":)" + after + "}").ok);
  EXPECT_TRUE(reader.wait_messages(3, 40s)) << reader.messages().size() << " messages";
  reader.finish();
  const auto got = reader.messages();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(got[0].text == first) << got[0].text.size() << " bytes";
  EXPECT_EQ(got[1].text, paced_stand_in('b'));
  EXPECT_EQ(got[2].text, after);
}

// What cannot reach its phone in time is told so within the page's wait,
// whatever the link. A file of 15 MB is 20 MB of JSON: 100 s at 200 kB/s;
// 1 MB, 1.33 MB of JSON: 67 s at 20 kB/s, 133 s at 10 kB/s; 3 MB of JSON at
// 200 kB/s: 15 s.
TEST(AnswersInTime, WhatCannotReachItsPhoneInTimeIsToldSoWithinThePagesWait) {
  const PacedAnswers rows[] = {
      {"15 MB at 200 kB/s", 1, 20'000'000, {{0ms, 200'000}}},
      {"3 MB at 200 kB/s, 15 s", 1, 3'000'000, {{0ms, 200'000}}},
  };
  int n = 0;
  for (const auto& row : rows) expect_told(row, "told-" + std::to_string(++n));
}
TEST(AnswersInTime, WhatCannotReachAPhoneOnAVerySlowLinkIsToldSoWithinThePagesWait) {
  const PacedAnswers rows[] = {
      {"1 MB at 20 kB/s", 1, 1'333'400, {{0ms, 20'000}}},
      {"1 MB at 10 kB/s", 1, 1'333'400, {{0ms, 10'000}}},
  };
  int n = 0;
  for (const auto& row : rows) expect_told(row, "crawl-" + std::to_string(++n));
}

}  // namespace
