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
#include <vector>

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
  {
    SCOPED_TRACE("the deadline runs from the part before, not from the first");
    for (const bool late : {false, true}) {
      SCOPED_TRACE(late ? "the last part 1,001 ms after the one before" : "each part 600 ms after the one before");
      PushParts parts(limits);
      EXPECT_EQ(outcome(parts.add("p", 1, 0, "a", false, t0)), "more");
      EXPECT_EQ(outcome(parts.add("p", 1, 1, "b", false, t0 + 600ms)), "more");
      EXPECT_EQ(outcome(parts.add("p", 1, 2, "c", false, t0 + 1200ms)), "more");
      EXPECT_EQ(outcome(parts.add("p", 1, 3, "d", true, t0 + (late ? 2201ms : 1800ms))),
                late ? "refused:a part of an answer came out of order" : "whole:abcd");
    }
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

// The looks at the socket while an answer goes: every `every` from `from`
// to `to`, the phone taking `per_second`, with `waiting` bytes in the socket
// at each look; `acked` is what it had taken since the answer's start by
// `from` (what the socket held before the answer included).
struct PaceLook {
  std::chrono::milliseconds at;
  std::uint64_t acked;    // acknowledged since the answer's start
  std::uint64_t waiting;  // in the socket at the look
};
std::vector<PaceLook> steady_looks(std::chrono::milliseconds from, std::chrono::milliseconds to,
                                   std::chrono::milliseconds every, std::uint64_t acked, std::uint64_t per_second,
                                   std::uint64_t waiting) {
  std::vector<PaceLook> out;
  for (auto at = from + every; at <= to; at += every) {
    out.push_back({at, acked + per_second * static_cast<std::uint64_t>((at - from).count()) / 1000, waiting});
  }
  return out;
}
// The same with a link that takes in steps: `step` bytes every `every_step`
// (`waiting` in the socket), looked at every 100 ms.
std::vector<PaceLook> stepped_looks(std::chrono::milliseconds to, std::chrono::milliseconds every_step,
                                    std::uint64_t step, std::uint64_t waiting) {
  std::vector<PaceLook> out;
  for (auto at = std::chrono::milliseconds(100); at <= to; at += std::chrono::milliseconds(100)) {
    out.push_back({at, step * static_cast<std::uint64_t>(at / every_step), waiting});
  }
  return out;
}
// A phone that takes 100 KB in 100 ms with bytes still waiting, then has
// nothing waiting for it (the desk had not written more) for 400 ms, again
// and again.
std::vector<PaceLook> dry_spells(std::chrono::milliseconds to) {
  std::vector<PaceLook> out;
  std::uint64_t acked = 0;
  for (auto at = std::chrono::milliseconds(100); at <= to; at += std::chrono::milliseconds(100)) {
    const bool takes = (at / std::chrono::milliseconds(100)) % 5 == 0;
    if (takes) acked += 100'000;
    out.push_back({at, acked, takes ? 200 * 1024u : 0u});
  }
  return out;
}
std::vector<PaceLook> joined(std::initializer_list<std::vector<PaceLook>> parts) {
  std::vector<PaceLook> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// An answer is given up when, at the pace the phone has shown on it, the
// rest cannot reach the phone by its deadline (here 12 s after its start,
// the program's own time), judged only once 2 s of that pace show; the time
// the phone spent on what the socket held before the answer, a stall (no
// step for over a second), and a desk that did not write fast enough show
// nothing of its pace; and without a verdict it is given up when the
// deadline comes. Each bound just inside and just outside.
TEST(AnswerPace, AnAnswerIsGivenUpOnlyWhenItCannotReachItsPhoneInTime) {
  const Clock::time_point t0{};
  const auto deadline = t0 + 12s;
  constexpr std::uint64_t kKiB = 1024;
  constexpr std::uint64_t kMB = 1'000'000;
  const std::uint64_t full = 200 * kKiB;  // bytes waiting while the phone keeps the desk waiting
  const struct {
    const char* name;
    std::uint64_t size;
    std::uint64_t before;  // waiting in the socket when the answer's first byte went in
    std::vector<PaceLook> looks;
    bool too_slow;
  } rows[] = {
      // 1.33 MB at 10 kB/s: 133 s.
      {"a slow phone, 2 s of its pace", 1'333'400, 0, steady_looks(0ms, 2000ms, 100ms, 0, 10'000, 16 * kKiB), true},
      {"a slow phone, 1,999 ms of its pace", 1'333'400, 0,
       joined({steady_looks(0ms, 1900ms, 100ms, 0, 10'000, 16 * kKiB), {{1999ms, 19'990, 16 * kKiB}}}), false},
      // 1 MB/s for 2 s: 2 MB taken, 10 s left.
      {"the rest just by the deadline", 12 * kMB, 0, steady_looks(0ms, 2000ms, 100ms, 0, kMB, full), false},
      {"a byte more", 12 * kMB + 1, 0, steady_looks(0ms, 2000ms, 100ms, 0, kMB, full), true},
      // 2 MB/s: the 4 MB the socket held go first (2 s), then 4 MB of the
      // answer in 2 s; its 16 MB left take 8 s, to 12 s.
      {"what went before is not the answer's", 20 * kMB, 4 * kMB,
       steady_looks(0ms, 4000ms, 100ms, 0, 2 * kMB, full), false},
      {"what went before is not the answer's, a byte more", 20 * kMB + 1, 4 * kMB,
       steady_looks(0ms, 4000ms, 100ms, 0, 2 * kMB, full), true},
      // 1 MB/s for 2 s, then a stall of 3 s: 7 MB left at 1 MB/s, to 12 s.
      {"a stall shows no pace", 9 * kMB, 0,
       joined({steady_looks(0ms, 2000ms, 100ms, 0, kMB, full), steady_looks(2000ms, 5000ms, 100ms, 2 * kMB, 0, full)}),
       false},
      {"a stall shows no pace, a byte more", 9 * kMB + 1, 0,
       joined({steady_looks(0ms, 2000ms, 100ms, 0, kMB, full), steady_looks(2000ms, 5000ms, 100ms, 2 * kMB, 0, full)}),
       true},
      // 20 kB/s for a second, then 1 MB/s for one: at the latest second's
      // 1 MB/s the rest of 10 MB ends at 12 s; at the pace of both seconds,
      // at 21.6 s; with a slow tenth of a second in the latest, at 13 s.
      {"a slow first second, then fast", 11'020'000, 0,
       joined({steady_looks(0ms, 1000ms, 100ms, 0, 20'000, full), steady_looks(1000ms, 2000ms, 100ms, 20'000, kMB, full)}),
       false},
      {"a slow first second, then fast, a byte more", 11'020'001, 0,
       joined({steady_looks(0ms, 1000ms, 100ms, 0, 20'000, full), steady_looks(1000ms, 2000ms, 100ms, 20'000, kMB, full)}),
       true},
      // The same, the fast second first: the latest second is slow, but all
      // of it shows 510 kB/s: the rest of 5.1 MB ends at 12 s.
      {"fast, then a slow second", 6'120'000, 0,
       joined({steady_looks(0ms, 1000ms, 100ms, 0, kMB, full), steady_looks(1000ms, 2000ms, 100ms, kMB, 20'000, full)}),
       false},
      {"fast, then a slow second, a byte more", 6'120'001, 0,
       joined({steady_looks(0ms, 1000ms, 100ms, 0, kMB, full), steady_looks(1000ms, 2000ms, 100ms, kMB, 20'000, full)}),
       true},
      // 10 kB/s in steps of 10 kB a second: each step, a second after the
      // one before, shows the pace of that second; 1.1 s after it, the step
      // came after a stall, and only its last look counts.
      {"steps a second apart", 1'333'400, 0, stepped_looks(2000ms, 1000ms, 10'000, full), true},
      {"steps 1.1 s apart", 1'333'400, 0, stepped_looks(4400ms, 1100ms, 11'000, full), false},
      // At 10 kB/s, but the socket ran all but dry after each look: the desk
      // was the slow one.
      {"took all there was", 1'333'400, 0, steady_looks(0ms, 3000ms, 100ms, 0, 10'000, 4 * kKiB - 1), false},
      {"left just enough waiting", 1'333'400, 0, steady_looks(0ms, 3000ms, 100ms, 0, 10'000, 4 * kKiB), true},
      // 1 MB/s, but the desk wrote slowly: after each 100 KB, 400 ms in
      // which it had nothing waiting for the phone. Only the stretches in
      // which the phone kept the desk waiting show its pace: 2 s of them by
      // 10 s, 2 MB taken, the rest of 2 MB in 2 s.
      {"a desk that wrote slowly: its dry spells are not the phone's", 4 * kMB, 0, dry_spells(10'000ms), false},
      {"a desk that wrote slowly, a byte more", 4 * kMB + 1, 0, dry_spells(10'000ms), true},
      // Paused from the start: no pace, and the deadline decides.
      {"paused, the deadline not yet", 20 * kMB, 0, steady_looks(0ms, 11'999ms, 11'999ms, 0, 0, full), false},
      {"paused until the deadline", 20 * kMB, 0, steady_looks(0ms, 12'000ms, 12'000ms, 0, 0, full), true},
      {"all taken by the deadline", 2 * kMB, 0, steady_looks(0ms, 12'000ms, 6000ms, 0, 200'000, full), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_FALSE(row.looks.empty());
    AnswerPace pace(row.size, TcpProgress{1000, row.before}, t0, deadline);
    for (const auto& look : row.looks) {
      pace.look(TcpProgress{1000 + look.acked, look.waiting}, t0 + look.at);
    }
    EXPECT_EQ(pace.too_slow(), row.too_slow);
  }
}

// How much of an answer the socket may hold for its phone: about a second of
// what the phone took over the last second, at least 16 KiB and, from
// 256 KiB a second, the socket's own buffer alone; a part of at least 1 KiB,
// or the rest. And when to look again while there is no room.
TEST(AnswerPace, TheSocketHoldsAboutASecondOfThePhonesPace) {
  const Clock::time_point t0{};
  const auto deadline = t0 + 12s;
  constexpr std::uint64_t kKiB = 1024;
  const std::uint64_t size = 100'000'000;
  // At `per_second` for 1 s, `waiting` in the socket at the end.
  auto after_a_second = [&](std::uint64_t per_second, std::uint64_t waiting) {
    AnswerPace pace(size, TcpProgress{0, 0}, t0, deadline);
    for (const auto& look : steady_looks(0ms, 1000ms, 100ms, 0, per_second, waiting)) {
      pace.look(TcpProgress{look.acked, look.waiting}, t0 + look.at);
    }
    return pace;
  };
  const struct {
    const char* name;
    std::uint64_t per_second;
    std::uint64_t waiting;
    std::uint64_t unsent;
    std::uint64_t room;
  } rows[] = {
      {"10 kB/s: 16 KiB, less what waits", 10'000, 10 * kKiB, size, 6 * kKiB},
      {"16 KiB waiting at 10 kB/s: no room", 10'000, 16 * kKiB, size, 0},
      {"20 kB/s: a second of it", 20'000, 10'000, size, 10'000},
      {"a part of less than 1 KiB waits", 20'000, 20'000 - 1023, size, 0},
      {"a part of 1 KiB goes", 20'000, 20'000 - 1024, size, 1024},
      {"a rest under 1 KiB goes", 20'000, 20'000 - 100, 100, 100},
      {"a byte under 256 KiB a second", 256 * kKiB - 1, 256 * kKiB - 1 - 1024, size, 1024},
      {"256 KiB a second: the socket's own buffer", 256 * kKiB, 300 * kKiB, size, size},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto pace = after_a_second(row.per_second, row.waiting);
    EXPECT_EQ(pace.room(row.unsent), row.room);
  }
  {
    SCOPED_TRACE("before any look: 16 KiB");
    AnswerPace pace(size, TcpProgress{0, 0}, t0, deadline);
    EXPECT_EQ(pace.room(size), 16 * kKiB);
    EXPECT_EQ(pace.next_look(), std::chrono::duration_cast<Clock::duration>(10ms));
  }
  {
    SCOPED_TRACE("what the phone's system takes at once is no pace: 8 KiB in 10 ms is 8 KiB a second");
    AnswerPace pace(size, TcpProgress{0, 0}, t0, deadline);
    pace.look(TcpProgress{8 * kKiB, 8 * kKiB}, t0 + 10ms);
    EXPECT_EQ(pace.room(size), 8 * kKiB);
  }
  {
    SCOPED_TRACE("the socket held 20 KiB of an earlier message, taken at 20 kB/s: no room for 0.3 s");
    AnswerPace pace(size, TcpProgress{0, 20 * kKiB}, t0, deadline);
    pace.look(TcpProgress{2000, 20 * kKiB - 2000}, t0 + 100ms);
    EXPECT_EQ(pace.taken(), 0u);
    EXPECT_EQ(pace.room(size), 0u);
    EXPECT_EQ(pace.next_look(), std::chrono::duration_cast<Clock::duration>(100ms));
  }
  {
    SCOPED_TRACE("looks again when a part's room should be free, within 10 to 100 ms");
    EXPECT_EQ(after_a_second(10'000, 16 * kKiB).next_look(), std::chrono::duration_cast<Clock::duration>(100ms));
    EXPECT_EQ(after_a_second(200'000, 200'000).next_look(), std::chrono::duration_cast<Clock::duration>(10ms));
    // 32 KiB a second, 1 KiB short of a part: 31.25 ms.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::microseconds>(after_a_second(32 * kKiB, 32 * kKiB).next_look()),
              31'250us);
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
    SCOPED_TRACE("a text keeps the time it was queued");
    OutboundQueue q;
    const Clock::time_point at = Clock::time_point{} + 5s;
    ASSERT_TRUE(q.push("abc", "de", at));
    ASSERT_TRUE(q.push("fgh", "", at + 1s));
    ASSERT_TRUE(q.pop());
    EXPECT_EQ(q.queued_at(), at);
    q.written();
    ASSERT_TRUE(q.pop());
    EXPECT_EQ(q.queued_at(), at + 1s);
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
