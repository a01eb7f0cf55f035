// The bridge's places for connections, who gives way to whom, what it
// remembers of known phones, and the pace of its log, on a clock of the
// test's own.
#include "mobile/admission.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace veltrane::runtime::mobile;
using namespace std::chrono_literals;
using Ticket = std::shared_ptr<AdmissionTicket>;

class AdmissionTest : public ::testing::Test {
 protected:
  std::shared_ptr<Admission> make(AdmissionLimits limits) {
    return Admission::create(limits, [this] { return now_; });
  }
  // One admission from `address`, named `name` in `ended_` when it gives way.
  Ticket admit(Admission& a, const std::string& address, const std::string& name, Refusal* why = nullptr) {
    return a.admit(address, why, [this, name] { ended_.push_back(name); });
  }
  std::chrono::steady_clock::time_point now_{};
  std::vector<std::string> ended_;
};

TEST_F(AdmissionTest, OneAddressHoldsNoMoreThanItsShare) {
  auto a = make({.ceiling = 8, .per_address = 3, .known_reserve = 0});
  std::vector<Ticket> hog;
  std::vector<Refusal> refused;
  for (int i = 0; i < 10; ++i) {
    Refusal why = Refusal::None;
    if (auto t = admit(*a, "10.0.0.2", "hog", &why)) {
      hog.push_back(t);
    } else {
      refused.push_back(why);
    }
  }
  EXPECT_EQ(hog.size(), 3u);
  EXPECT_EQ(refused, std::vector<Refusal>(7, Refusal::AddressFull));
  // A place given back on close (once, however often asked) can be taken
  // again while the ticket still exists.
  hog.back()->release();
  hog.back()->release();
  EXPECT_EQ(a->unpaired(), 2u);
  EXPECT_NE(admit(*a, "10.0.0.2", "again"), nullptr);
  EXPECT_TRUE(ended_.empty());
}

TEST_F(AdmissionTest, ANewcomerTakesThePlaceOfTheAddressHoldingTheMost) {
  auto a = make({.ceiling = 6, .per_address = 4, .known_reserve = 0});
  auto a1 = admit(*a, "10.0.0.1", "a1");
  auto a2 = admit(*a, "10.0.0.1", "a2");
  auto a3 = admit(*a, "10.0.0.1", "a3");
  auto a4 = admit(*a, "10.0.0.1", "a4");
  auto b1 = admit(*a, "10.0.0.2", "b1");
  auto b2 = admit(*a, "10.0.0.2", "b2");
  a1->spoke();  // a phone's upgrade request, say
  ASSERT_EQ(a->unpaired(), 6u);
  // Each newcomer ends the oldest silent connection of the address holding
  // the most; on a tie, the oldest silent one of either.
  std::vector<Ticket> newcomers;
  for (int i = 1; i <= 4; ++i) {
    Refusal why = Refusal::AddressFull;
    newcomers.push_back(admit(*a, "10.0.1." + std::to_string(i), "n" + std::to_string(i), &why));
    EXPECT_NE(newcomers.back(), nullptr);
    EXPECT_EQ(why, Refusal::None);
  }
  EXPECT_EQ(ended_, (std::vector<std::string>{"a2", "a3", "a4", "b1"}));
  EXPECT_EQ(a->unpaired(), 6u);
  EXPECT_EQ(a->evictions(), 4u);
  // A connection that gave way gives nothing back when it closes.
  a2->release();
  a2.reset();
  EXPECT_EQ(a->unpaired(), 6u);
  // Everyone now holds one: a connection that spoke (a1) outlasts the silent
  // ones, whoever is older.
  for (int i = 5; i <= 9; ++i) newcomers.push_back(admit(*a, "10.0.1." + std::to_string(i), "n" + std::to_string(i)));
  EXPECT_EQ(ended_, (std::vector<std::string>{"a2", "a3", "a4", "b1", "b2", "n1", "n2", "n3", "n4"}));
  EXPECT_EQ(a->unpaired(), 6u);
}

TEST_F(AdmissionTest, AnAddressHoldingMoreThanAnyOtherIsRefusedAtTheCeiling) {
  auto a = make({.ceiling = 4, .per_address = 4, .known_reserve = 0});
  std::vector<Ticket> held;
  for (int i = 0; i < 3; ++i) held.push_back(admit(*a, "10.0.0.1", "a"));
  held.push_back(admit(*a, "10.0.0.2", "b1"));
  Refusal why = Refusal::None;
  EXPECT_EQ(admit(*a, "10.0.0.1", "a", &why), nullptr);
  EXPECT_EQ(why, Refusal::BridgeFull);
  // An address holding as many as the one holding the most may take its place.
  auto b2 = admit(*a, "10.0.0.2", "b2", &why);
  EXPECT_NE(b2, nullptr);
  EXPECT_EQ(ended_, std::vector<std::string>{"a"});
  auto b3 = admit(*a, "10.0.0.2", "b3", &why);
  EXPECT_NE(b3, nullptr);
  EXPECT_EQ(ended_, (std::vector<std::string>{"a", "a"}));
  // Now a holds one, b three: b may not take more.
  EXPECT_EQ(admit(*a, "10.0.0.2", "b4", &why), nullptr);
  EXPECT_EQ(why, Refusal::BridgeFull);
}

TEST_F(AdmissionTest, KnownPhonesHaveAReserveThatStrangersCannotTake) {
  auto a = make({.ceiling = 2, .per_address = 2, .known_reserve = 2, .paired = 4, .paired_per_address = 2});
  auto phone = admit(*a, "10.0.0.1", "phone");
  phone->paired();
  phone->paired();  // once only
  EXPECT_EQ(a->unpaired(), 0u);
  EXPECT_EQ(a->paired(), 1u);
  EXPECT_TRUE(a->known("10.0.0.1"));
  EXPECT_FALSE(a->known("10.0.0.2"));
  auto s1 = admit(*a, "10.0.0.2", "s1");
  auto s2 = admit(*a, "10.0.0.3", "s2");
  // The known phone's address gets in beyond the ceiling, within its own
  // limit, and pushes nobody out.
  auto k1 = admit(*a, "10.0.0.1", "k1");
  auto k2 = admit(*a, "10.0.0.1", "k2");
  Refusal why = Refusal::None;
  EXPECT_EQ(admit(*a, "10.0.0.1", "k3", &why), nullptr);
  EXPECT_EQ(why, Refusal::AddressFull);
  EXPECT_EQ(a->unpaired(), 4u);
  EXPECT_TRUE(ended_.empty());
  // Strangers push out strangers, never the reserve.
  std::vector<Ticket> strangers;
  for (int i = 0; i < 6; ++i) strangers.push_back(admit(*a, "10.0.2." + std::to_string(i), "s"));
  EXPECT_EQ(ended_, (std::vector<std::string>{"s1", "s2", "s", "s", "s", "s"}));
  k1.reset();
  k2.reset();
  // After its session ends the address is known for ten minutes.
  phone.reset();
  EXPECT_EQ(a->paired(), 0u);
  now_ += 9min;
  EXPECT_TRUE(a->known("10.0.0.1"));
  const auto before = a->evictions();
  EXPECT_NE(admit(*a, "10.0.0.1", "k4"), nullptr);
  EXPECT_EQ(a->evictions(), before);  // in the reserve
  now_ += 2min;
  EXPECT_FALSE(a->known("10.0.0.1"));
  EXPECT_NE(admit(*a, "10.0.0.1", "k5"), nullptr);
  EXPECT_EQ(a->evictions(), before + 1);  // in the pool, in a stranger's place
}

TEST_F(AdmissionTest, PairedSessionsHaveLimitsOfTheirOwn) {
  auto a = make({.ceiling = 100, .per_address = 100, .known_reserve = 0, .paired = 4, .paired_per_address = 2});
  auto pair = [&](const std::string& address, const std::string& name) {
    auto t = admit(*a, address, name);
    t->paired();
    return t;
  };
  auto a1 = pair("10.0.0.1", "a1");
  auto a2 = pair("10.0.0.1", "a2");
  auto a3 = pair("10.0.0.1", "a3");  // one more than an address may hold: its oldest goes
  EXPECT_EQ(ended_, std::vector<std::string>{"a1"});
  EXPECT_EQ(a->paired(), 2u);
  auto b1 = pair("10.0.0.2", "b1");
  auto b2 = pair("10.0.0.2", "b2");
  EXPECT_EQ(a->paired(), 4u);
  // The bridge is full: the oldest session of an address holding the most.
  auto c1 = pair("10.0.0.3", "c1");
  EXPECT_EQ(ended_, (std::vector<std::string>{"a1", "a2"}));
  EXPECT_EQ(a->paired(), 4u);
  auto d1 = pair("10.0.0.4", "d1");
  EXPECT_EQ(ended_, (std::vector<std::string>{"a1", "a2", "b1"}));
  // Pairing leaves the places of unpaired connections.
  EXPECT_EQ(a->unpaired(), 0u);
  // An evicted session's address stays known.
  EXPECT_TRUE(a->known("10.0.0.1"));
}

TEST_F(AdmissionTest, KnownPhonesAreNotForgottenWhateverStrangersDo) {
  auto a = make({});
  {
    auto phone = admit(*a, "10.9.9.9", "phone");
    phone->paired();
  }
  // 10,000 strangers come and go, each written about in the log.
  for (int i = 0; i < 10000; ++i) {
    const std::string address = "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250);
    auto t = admit(*a, address, "s");
    a->log_turn(address);
  }
  EXPECT_TRUE(a->known("10.9.9.9"));
  EXPECT_EQ(a->addresses(), 0u);
  EXPECT_LE(a->log_subjects(), Admission::kMaxLogSubjects + 1);
  // Only pairings can push a known phone out, the longest ago first.
  now_ += 1s;
  for (std::size_t i = 0; i + 1 < Admission::kMaxKnown; ++i) {
    auto t = admit(*a, "10.2." + std::to_string(i / 250) + "." + std::to_string(i % 250), "p");
    t->paired();
  }
  EXPECT_TRUE(a->known("10.9.9.9"));
  now_ += 1s;
  auto t = admit(*a, "10.3.0.1", "p");
  t->paired();
  EXPECT_FALSE(a->known("10.9.9.9"));
  EXPECT_LE(a->known_addresses(), Admission::kMaxKnown);
}

TEST_F(AdmissionTest, OneLogLinePerSubjectAndMinute) {
  auto a = make({});
  EXPECT_EQ(a->log_turn("10.0.0.2"), std::optional<std::size_t>(0));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a->log_turn("10.0.0.2"), std::nullopt);
  EXPECT_EQ(a->log_turn("10.0.0.3"), std::optional<std::size_t>(0));  // another subject
  now_ += 59s;
  EXPECT_EQ(a->log_turn("10.0.0.2"), std::nullopt);
  now_ += 1s;
  EXPECT_EQ(a->log_turn("10.0.0.2"), std::optional<std::size_t>(6));  // the held-back count
  now_ += 1min;
  EXPECT_EQ(a->log_turn("10.0.0.2"), std::optional<std::size_t>(0));
}

TEST_F(AdmissionTest, BeyondTheTableOfSubjectsNewOnesShareOnePace) {
  auto a = make({});
  for (std::size_t i = 0; i < Admission::kMaxLogSubjects; ++i) {
    EXPECT_EQ(a->log_turn("10.2." + std::to_string(i / 256) + "." + std::to_string(i % 256)),
              std::optional<std::size_t>(0));
  }
  // The table is full within the minute: one line for all new subjects.
  EXPECT_EQ(a->log_turn("10.3.0.1"), std::optional<std::size_t>(0));
  for (int i = 2; i < 100; ++i) EXPECT_EQ(a->log_turn("10.3.0." + std::to_string(i)), std::nullopt);
  EXPECT_LE(a->log_subjects(), Admission::kMaxLogSubjects + 1);
  // A minute later the old subjects make room again.
  now_ += 1min;
  EXPECT_EQ(a->log_turn("10.3.0.7"), std::optional<std::size_t>(0));
  EXPECT_EQ(a->log_turn("10.3.0.8"), std::optional<std::size_t>(0));
}

}  // namespace
