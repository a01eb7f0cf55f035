// Answers the desk page hands over in parts (push_parts.hpp) and the pace at
// which a phone takes a message (answer_pace.hpp), without sockets: parts in
// order and out of it, each bound just inside and just outside (and at the
// program's own values), the deadline between parts, a phone that goes; when
// a message is judged unable to reach its phone in time; and a queued
// text's stand-in, held with it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "mobile/answer_pace.hpp"
#include "mobile/push_parts.hpp"
#include "mobile/registry.hpp"

namespace {

using namespace std::chrono_literals;
using veltrane::runtime::mobile::AnswerPace;
using veltrane::runtime::mobile::kMaxQueuedBytes;
using veltrane::runtime::mobile::OutboundQueue;
using veltrane::runtime::mobile::PushParts;
using veltrane::runtime::mobile::TcpProgress;
using Clock = std::chrono::steady_clock;

// A part's outcome, as a text: "more", "whole:<text>" or "refused:<why>".
std::string outcome(const veltrane::Result<std::optional<std::string>>& r) {
  if (!r) return "refused:" + r.error();
  if (!*r) return "more";
  return "whole:" + **r;
}

TEST(PushParts, PartsComeInOrderAndTheWholeComesWithTheLast) {
  const Clock::time_point t0{};
  PushParts parts;
  EXPECT_EQ(outcome(parts.add("p", 1, 0, R"({"a":)", false, t0)), "more");
  EXPECT_EQ(outcome(parts.add("p", 1, 1, R"("xyz",)", false, t0)), "more");
  EXPECT_EQ(parts.held(), 11u);
  EXPECT_EQ(outcome(parts.add("p", 1, 2, R"("b":1})", true, t0)), R"(whole:{"a":"xyz","b":1})");
  EXPECT_EQ(parts.held(), 0u);
  EXPECT_EQ(parts.answers(), 0u);
  // One part alone is the whole.
  EXPECT_EQ(outcome(parts.add("p", 2, 0, "[1]", true, t0)), "whole:[1]");

  const struct {
    const char* name;
    std::string device;
    std::uint64_t index;
  } refused[] = {
      {"a part skipped", "p", 2},
      {"a part for another phone", "q", 1},
  };
  for (const auto& row : refused) {
    SCOPED_TRACE(row.name);
    PushParts fresh;
    ASSERT_EQ(outcome(fresh.add("p", 7, 0, "ab", false, t0)), "more");
    EXPECT_EQ(outcome(fresh.add(row.device, 7, row.index, "cd", false, t0)),
              "refused:a part of an answer came out of order");
    // The answer is dropped: its next part is refused too.
    EXPECT_EQ(fresh.held(), 0u);
    EXPECT_EQ(outcome(fresh.add("p", 7, 1, "cd", true, t0)), "refused:a part of an answer came out of order");
  }
  {
    SCOPED_TRACE("a part 0 again starts the answer anew");
    PushParts fresh;
    ASSERT_EQ(outcome(fresh.add("p", 7, 0, "ab", false, t0)), "more");
    EXPECT_EQ(outcome(fresh.add("p", 7, 0, "cd", false, t0)), "more");
    EXPECT_EQ(fresh.held(), 2u);
    EXPECT_EQ(outcome(fresh.add("p", 7, 1, "e", true, t0)), "whole:cde");
  }
  // A part of an answer that never started.
  EXPECT_EQ(outcome(parts.add("p", 9, 1, "x", true, t0)), "refused:a part of an answer came out of order");
}

TEST(PushParts, WhatTheyHoldIsBounded) {
  const Clock::time_point t0{};
  PushParts::Limits limits;
  limits.text = 100;
  limits.in_all = 150;
  limits.answers = 2;
  limits.timeout = 1000ms;
  {
    SCOPED_TRACE("one answer: just inside, then one byte more");
    PushParts parts(limits);
    EXPECT_EQ(outcome(parts.add("p", 1, 0, std::string(60, 'x'), false, t0)), "more");
    EXPECT_EQ(outcome(parts.add("p", 1, 1, std::string(40, 'x'), false, t0)), "more");
    EXPECT_EQ(outcome(parts.add("p", 1, 2, "y", true, t0)),
              "refused:an answer handed over in parts is larger than a phone's session holds (100 bytes)");
    EXPECT_EQ(parts.held(), 0u);
  }
  {
    SCOPED_TRACE("all answers: just inside, then one byte more");
    PushParts parts(limits);
    EXPECT_EQ(outcome(parts.add("p", 1, 0, std::string(100, 'x'), false, t0)), "more");
    EXPECT_EQ(outcome(parts.add("q", 2, 0, std::string(50, 'x'), false, t0)), "more");
    EXPECT_EQ(parts.held(), 150u);
    EXPECT_EQ(outcome(parts.add("q", 2, 1, "y", false, t0)),
              "refused:the answers being handed over in parts hold 150 bytes already");
    EXPECT_EQ(parts.held(), 100u);
  }
  {
    SCOPED_TRACE("how many answers: just inside, then one more");
    PushParts parts(limits);
    EXPECT_EQ(outcome(parts.add("p", 1, 0, "a", false, t0)), "more");
    EXPECT_EQ(outcome(parts.add("q", 2, 0, "b", false, t0)), "more");
    EXPECT_EQ(outcome(parts.add("r", 3, 0, "c", false, t0)),
              "refused:the desk holds 2 answers being handed over already");
    // One that ends frees its place.
    EXPECT_EQ(outcome(parts.add("p", 1, 1, "a", true, t0)), "whole:aa");
    EXPECT_EQ(outcome(parts.add("r", 3, 0, "c", false, t0)), "more");
  }
  {
    SCOPED_TRACE("the deadline between parts: just inside, then just past it");
    PushParts parts(limits);
    EXPECT_EQ(outcome(parts.add("p", 1, 0, "a", false, t0)), "more");
    EXPECT_EQ(outcome(parts.add("p", 1, 1, "b", false, t0 + 1000ms)), "more");
    EXPECT_EQ(outcome(parts.add("p", 1, 2, "c", false, t0 + 2001ms)), "refused:a part of an answer came out of order");
    // An answer left by its page is let go when any other part comes.
    EXPECT_EQ(outcome(parts.add("q", 2, 0, "a", false, t0 + 3000ms)), "more");
    EXPECT_EQ(outcome(parts.add("r", 3, 0, "b", false, t0 + 4001ms)), "more");
    EXPECT_EQ(parts.answers(), 1u);
    EXPECT_EQ(parts.held(), 1u);
  }
}

TEST(PushParts, TheProgramsOwnBounds) {
  const Clock::time_point t0{};
  const PushParts::Limits limits;
  EXPECT_EQ(limits.text, kMaxQueuedBytes);
  EXPECT_EQ(limits.in_all, std::size_t{64} * 1024 * 1024);
  EXPECT_EQ(limits.answers, 64u);
  EXPECT_EQ(limits.timeout, 10'000ms);
  PushParts parts;
  const std::string mib(1024 * 1024, 'x');
  // An answer as large as a phone's session holds, part by part.
  for (std::uint64_t i = 0; i < 32; ++i) ASSERT_EQ(outcome(parts.add("p", 1, i, mib, false, t0)), "more") << i;
  EXPECT_EQ(outcome(parts.add("p", 1, 32, "x", true, t0)),
            "refused:an answer handed over in parts is larger than a phone's session holds (32 MiB)");
  // Two such answers at once fill what all hold; a byte more does not fit.
  for (std::uint64_t i = 0; i < 32; ++i) ASSERT_EQ(outcome(parts.add("p", 2, i, mib, false, t0)), "more") << i;
  for (std::uint64_t i = 0; i < 32; ++i) ASSERT_EQ(outcome(parts.add("q", 3, i, mib, false, t0)), "more") << i;
  EXPECT_EQ(parts.held(), std::size_t{64} * 1024 * 1024);
  EXPECT_EQ(outcome(parts.add("r", 4, 0, "x", false, t0)),
            "refused:the answers being handed over in parts hold 64 MiB already");
  // The deadline between parts: 10 s.
  EXPECT_EQ(outcome(parts.add("p", 2, 32, "", true, t0 + 10'000ms)).size(), 6u + 32 * mib.size());
  EXPECT_EQ(outcome(parts.add("q", 3, 32, "", true, t0 + 10'001ms)), "refused:a part of an answer came out of order");
  EXPECT_EQ(parts.held(), 0u);
}

TEST(PushParts, APhoneThatGoesTakesItsAnswersWithIt) {
  const Clock::time_point t0{};
  PushParts parts;
  ASSERT_EQ(outcome(parts.add("gone", 1, 0, "aaaa", false, t0)), "more");
  ASSERT_EQ(outcome(parts.add("gone", 2, 0, "bb", false, t0)), "more");
  ASSERT_EQ(outcome(parts.add("stays", 3, 0, "c", false, t0)), "more");
  parts.drop_device("gone");
  EXPECT_EQ(parts.held(), 1u);
  EXPECT_EQ(parts.answers(), 1u);
  EXPECT_EQ(outcome(parts.add("gone", 1, 1, "a", true, t0)), "refused:a part of an answer came out of order");
  EXPECT_EQ(outcome(parts.add("stays", 3, 1, "c", true, t0)), "whole:cc");
}

TEST(AnswerPace, AMessageIsGivenUpOnlyWhenItsPhoneCannotTakeItInTime) {
  const Clock::time_point t0{};
  const auto limit = 5s;
  const std::uint64_t size = 20'000'000;
  // The socket at the start: 1,000 bytes acknowledged, `before` waiting.
  const struct {
    const char* name;
    std::uint64_t before;         // waiting in the socket at the start
    std::chrono::milliseconds at;  // since the start
    std::uint64_t acked;          // acknowledged since the start
    std::uint64_t waiting;        // waiting in the socket now
    bool too_slow;
  } rows[] = {
      {"nothing taken, judged too early", 0, 999ms, 0, 100'000, false},
      {"nothing taken in a second", 0, 1000ms, 0, 100'000, true},
      // At least 16 KiB waiting in the socket: the phone keeps the desk waiting.
      {"the desk is the slow one", 0, 1000ms, 0, 16 * 1024 - 1, false},
      {"just waiting enough for a judgement", 0, 1000ms, 0, 16 * 1024, true},
      // 4 MB in a second: the whole in 5 s.
      {"the whole just within the time", 0, 1000ms, 4'000'000, 100'000, false},
      {"a byte fewer: just past it", 0, 1000ms, 3'999'999, 100'000, true},
      {"fast enough at once", 0, 1000ms, 19'000'000, 100'000, false},
      {"all taken", 0, 4000ms, 20'000'000, 100'000, false},
      // What the socket held at the start goes first.
      {"the bytes of what went before", 100'000, 1000ms, 100'000, 100'000, true},
      {"of what went before, and then enough", 100'000, 1000ms, 4'100'000, 100'000, false},
      // 4.5 MB acknowledged, of which 1 MB went before: 3.5 MB of it, and
      // the whole in 5.7 s (4.4 s if what went before were its own).
      {"what went before is not the answer's", 1'000'000, 1000ms, 4'500'000, 100'000, true},
      {"slowly for long", 0, 4000ms, 16'000'000, 100'000, false},
      {"slowly for long, a byte less", 0, 4000ms, 15'999'999, 100'000, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    AnswerPace pace;
    pace.start(size, TcpProgress{1000, row.before}, t0);
    EXPECT_EQ(pace.too_slow(TcpProgress{1000 + row.acked, row.waiting}, t0 + row.at, limit), row.too_slow);
  }
}

TEST(StandIns, AStandInIsHeldWithItsTextAndTakenWithIt) {
  constexpr std::size_t kPlace = sizeof(std::string);
  {
    OutboundQueue q;
    ASSERT_TRUE(q.push("abc", "de"));
    ASSERT_TRUE(q.push("fgh"));
    EXPECT_EQ(q.queued_bytes(), 2 * kPlace + 3 + 2 + 3);
    EXPECT_EQ(q.pop(), std::optional<std::string>("abc"));
    EXPECT_EQ(q.stand_in(), "de");
    EXPECT_EQ(q.stand_in(), "");  // taken out once
    // The text being written holds its place, its stand-in's bytes with it.
    EXPECT_EQ(q.held_bytes(), 2 * kPlace + 3 + 2 + 3);
    q.written();
    EXPECT_EQ(q.pop(), std::optional<std::string>("fgh"));
    EXPECT_EQ(q.stand_in(), "");
    q.written();
    EXPECT_EQ(q.held_bytes(), 0u);
  }
  {
    SCOPED_TRACE("a text and its stand-in fill the queue just; a byte more does not fit");
    OutboundQueue fits;
    EXPECT_TRUE(fits.push(std::string(kMaxQueuedBytes - kPlace - 10, 'x'), std::string(10, 'y')));
    OutboundQueue over;
    EXPECT_FALSE(over.push(std::string(kMaxQueuedBytes - kPlace - 10, 'x'), std::string(11, 'y')));
    EXPECT_TRUE(over.overflowed());
  }
  {
    SCOPED_TRACE("a revocation drops the stand-ins with their texts");
    OutboundQueue q;
    ASSERT_TRUE(q.push("abc", "de"));
    q.revoke();
    EXPECT_EQ(q.pop(), std::optional<std::string>(R"({"type":"revoked"})"));
    EXPECT_EQ(q.stand_in(), "");
  }
}

}  // namespace
