// The bridge's places for connections that have not paired, and the pace of
// its log, on a clock of the test's own.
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
  std::shared_ptr<Admission> make(std::size_t ceiling, std::size_t per_address) {
    return Admission::create({ceiling, per_address}, [this] { return now_; });
  }
  // `n` admissions from `address`; the refusals are counted by reason.
  std::vector<Ticket> admit(Admission& a, const std::string& address, int n, std::vector<Refusal>* refusals = nullptr) {
    std::vector<Ticket> out;
    for (int i = 0; i < n; ++i) {
      Refusal why = Refusal::None;
      if (auto t = a.admit(address, &why)) {
        out.push_back(std::move(t));
      } else if (refusals) {
        refusals->push_back(why);
      }
    }
    return out;
  }
  std::chrono::steady_clock::time_point now_{};
};

TEST_F(AdmissionTest, OneAddressCannotTakeTheRoomOfOthers) {
  auto a = make(8, 3);
  std::vector<Refusal> refused;
  auto hog = admit(*a, "10.0.0.2", 10, &refused);
  EXPECT_EQ(hog.size(), 3u);
  EXPECT_EQ(refused, std::vector<Refusal>(7, Refusal::AddressFull));
  // Other addresses fill the rest of the ceiling, and no more.
  auto b = admit(*a, "10.0.0.3", 3);
  auto c = admit(*a, "10.0.0.4", 3, &refused);
  EXPECT_EQ(b.size() + c.size(), 5u);
  EXPECT_EQ(refused.back(), Refusal::BridgeFull);
  EXPECT_EQ(a->unpaired(), 8u);
  // A place given back on close (once, however often asked) can be taken
  // again while the ticket still exists.
  hog.back()->release();
  hog.back()->release();
  EXPECT_EQ(a->unpaired(), 7u);
  auto late = a->admit("10.0.0.9");
  EXPECT_NE(late, nullptr);
  hog.pop_back();
  EXPECT_EQ(a->unpaired(), 8u);
}

TEST_F(AdmissionTest, PairedPhonesLeaveTheLimitsAndTheirAddressGetsIn) {
  auto a = make(2, 2);
  auto phone = admit(*a, "10.0.0.1", 1);
  ASSERT_EQ(phone.size(), 1u);
  phone[0]->paired();
  phone[0]->paired();  // once only
  EXPECT_EQ(a->unpaired(), 0u);
  EXPECT_EQ(a->paired(), 1u);
  // Strangers fill the ceiling ...
  auto strangers = admit(*a, "10.0.0.2", 2);
  EXPECT_EQ(strangers.size(), 2u);
  Refusal why = Refusal::None;
  EXPECT_EQ(a->admit("10.0.0.3", &why), nullptr);
  EXPECT_EQ(why, Refusal::BridgeFull);
  // ... and the paired phone's address still gets in, within its own limit.
  auto more = admit(*a, "10.0.0.1", 5);
  EXPECT_EQ(more.size(), 2u);
  more.clear();
  // After its session ends the address is known for ten minutes.
  phone.clear();
  EXPECT_EQ(a->paired(), 0u);
  now_ += 9min;
  EXPECT_NE(a->admit("10.0.0.1"), nullptr);
  now_ += 2min;
  EXPECT_EQ(a->admit("10.0.0.1", &why), nullptr);
  EXPECT_EQ(why, Refusal::BridgeFull);
}

TEST_F(AdmissionTest, OneLogLinePerSubjectAndMinute) {
  auto a = make(8, 8);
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

TEST_F(AdmissionTest, TheTableOfAddressesStaysBounded) {
  auto a = make(Admission::kMaxAddresses * 2, 1);
  // Addresses that come and go are forgotten once nothing about them is
  // still needed.
  for (int i = 0; i < 100; ++i) a->admit("10.1.0." + std::to_string(i));
  EXPECT_EQ(a->addresses(), 0u);
  // Addresses that were logged about are kept for the minute, but never
  // more than the bound.
  for (std::size_t i = 0; i < Admission::kMaxAddresses + 100; ++i) {
    a->log_turn("10.2." + std::to_string(i / 256) + "." + std::to_string(i % 256));
  }
  EXPECT_LE(a->addresses(), Admission::kMaxAddresses);
  // Addresses with connections are never forgotten.
  auto held = a->admit("10.3.0.1");
  for (std::size_t i = 0; i < Admission::kMaxAddresses; ++i) a->log_turn("10.4." + std::to_string(i));
  EXPECT_EQ(a->admit("10.3.0.1"), nullptr);  // its one place is still taken
  EXPECT_LE(a->addresses(), Admission::kMaxAddresses);
  held.reset();
  EXPECT_NE(a->admit("10.3.0.1"), nullptr);
}

}  // namespace
