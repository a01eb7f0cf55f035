// How many device ids the desk does not list one address may pair: each
// address its own turns, each turn back a window after it was taken, and a
// table of addresses with a bound.
#include "mobile/pairing_pace.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace veltrane::runtime::mobile {
namespace pairing_pace_test {

using namespace std::chrono_literals;
using TimePoint = std::chrono::steady_clock::time_point;

struct FakeClock {
  TimePoint now{};
  PairingPace::Clock fn() {
    return [this] { return now; };
  }
};

// The product's own limits: eight turns an address in ten minutes, 1,024
// addresses.
TEST(PairingPace, TheProductsOwnLimits) {
  const PairingPace::Limits limits;
  EXPECT_EQ(limits.per_address, 8u);
  EXPECT_EQ(limits.window, std::chrono::milliseconds(10min));
  EXPECT_EQ(limits.addresses, 1024u);
}

// Rows: the times (from the start) at which one address asks, and what each
// ask is answered, at the product's own limits. A turn comes back exactly a
// window after it was taken, not a moment before.
TEST(PairingPace, EachTurnComesBackAWindowAfterItWasTaken) {
  const std::vector<std::chrono::milliseconds> eight_at_once(8, 0ms);
  const struct {
    const char* what;
    std::vector<std::chrono::milliseconds> at;
    std::vector<bool> taken;
  } rows[] = {
      {"eight at once: all taken", eight_at_once, std::vector<bool>(8, true)},
      {"nine at once: the ninth refused", std::vector<std::chrono::milliseconds>(9, 0ms),
       {true, true, true, true, true, true, true, true, false}},
      {"the ninth a moment before the first turn comes back", {0ms, 0ms, 0ms, 0ms, 0ms, 0ms, 0ms, 0ms, 10min - 1ms},
       {true, true, true, true, true, true, true, true, false}},
      {"the ninth as the first turn comes back", {0ms, 0ms, 0ms, 0ms, 0ms, 0ms, 0ms, 0ms, 10min},
       {true, true, true, true, true, true, true, true, true}},
      {"one back, then none until the next", {0ms, 1min, 1min, 1min, 1min, 1min, 1min, 1min, 10min, 10min, 11min},
       {true, true, true, true, true, true, true, true, true, false, true}},
      {"one every 75 s goes on for ever", {0ms, 75s, 150s, 225s, 300s, 375s, 450s, 525s, 600s, 675s, 750s, 825s},
       std::vector<bool>(12, true)},
      {"a refused ask takes no turn", {0ms, 0ms, 0ms, 0ms, 0ms, 0ms, 0ms, 0ms, 5min, 5min, 5min, 10min},
       {true, true, true, true, true, true, true, true, false, false, false, true}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    FakeClock clock;
    PairingPace pace(PairingPace::Limits{}, clock.fn());
    ASSERT_EQ(row.at.size(), row.taken.size());
    for (std::size_t i = 0; i < row.at.size(); ++i) {
      clock.now = TimePoint{} + row.at[i];
      EXPECT_EQ(pace.take("10.0.0.9"), row.taken[i]) << "ask " << i;
    }
  }
}

// An address's turns are its own: one that has used its turns takes none of
// another's, and the one without an address (a test's session) is one
// address too.
TEST(PairingPace, EachAddressHasItsOwnTurns) {
  FakeClock clock;
  PairingPace pace(PairingPace::Limits{}, clock.fn());
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(pace.take("10.0.0.9"));
  EXPECT_FALSE(pace.take("10.0.0.9"));
  // An address that begins like the full one is another address.
  for (const char* other : {"10.0.0.90", "10.0.0.", "10.0.0.99", ""}) {
    SCOPED_TRACE(other);
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(pace.take(other));
    EXPECT_FALSE(pace.take(other));
  }
  EXPECT_FALSE(pace.take("10.0.0.9"));
  EXPECT_EQ(pace.addresses(), 5u);
}

// The table holds at most `addresses` of them: a new one beyond that makes
// the one whose last turn is oldest forgotten (one whose turns have all come
// back, when there is one). An address with a turn still out is kept as long
// as the table has room.
TEST(PairingPace, TheTableOfAddressesHasABound) {
  FakeClock clock;
  PairingPace pace({.per_address = 2, .window = 10min, .addresses = 4}, clock.fn());
  const std::vector<std::string> four = {"a", "b", "c", "d"};
  for (const auto& address : four) {
    clock.now += 1s;
    ASSERT_TRUE(pace.take(address));
    ASSERT_TRUE(pace.take(address));
  }
  EXPECT_EQ(pace.addresses(), 4u);
  // Just inside: the four stay, each with no turn left.
  for (const auto& address : four) EXPECT_FALSE(pace.take(address)) << address;
  // One more address: "a", whose last turn is oldest, is forgotten.
  clock.now += 1s;
  EXPECT_TRUE(pace.take("e"));
  EXPECT_EQ(pace.addresses(), 4u);
  EXPECT_FALSE(pace.take("b"));
  // "a" again: forgotten, it has its turns back early (it makes "b", now the
  // stalest, forgotten in turn).
  EXPECT_TRUE(pace.take("a"));
  EXPECT_EQ(pace.addresses(), 4u);
  // Once every turn of "c" and "d" has come back, newcomers take their
  // places, before those of "e" and "a", which have a turn out.
  clock.now = TimePoint{} + 10min + 4s;
  EXPECT_TRUE(pace.take("f"));
  EXPECT_TRUE(pace.take("g"));
  EXPECT_EQ(pace.addresses(), 4u);
  // "e" was kept with its one turn out: it has one more, not two.
  EXPECT_TRUE(pace.take("e"));
  EXPECT_FALSE(pace.take("e"));
}

}  // namespace pairing_pace_test
}  // namespace veltrane::runtime::mobile
