// What one phone message costs the bridge in allocations, counted (not
// timed) with this program's own operator new: the desk's answer made into
// its text, a paired phone's command made into the desk page's event, and an
// answer queued for its phone. Each is on the path of every message, where
// the allocator was the largest cost after the socket itself.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <malloc.h>

#include "mobile/registry.hpp"
#include "mobile/session_core.hpp"
#include "runtime_state.hpp"
#include "veltrane/common/json.hpp"

namespace {

// Allocations made by this thread while `counting` is set, and the bytes
// this thread holds (what it allocated less what it freed).
thread_local bool counting = false;
thread_local long allocations = 0;
thread_local long held_bytes = 0;

}  // namespace

// Out of line, so that the compiler never pairs an inlined `free` with a
// `new` it sees.
[[gnu::noinline]] void* operator new(std::size_t size) {
  if (counting) ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    held_bytes += static_cast<long>(malloc_usable_size(p));
    return p;
  }
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
  if (p) held_bytes -= static_cast<long>(malloc_usable_size(p));
  std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using namespace veltrane::runtime;
using namespace veltrane::runtime::mobile;
using veltrane::ordered_json;

// The allocations `fn` makes on this thread.
template <class Fn>
long allocations_of(Fn&& fn) {
  allocations = 0;
  counting = true;
  fn();
  counting = false;
  return allocations;
}

constexpr const char* kCode = "RT-AB12-CD34-EF56";

std::shared_ptr<RwLocked<PairingState>> pairing() {
  PairingState p;
  p.code = kCode;
  p.enabled = true;
  return std::make_shared<RwLocked<PairingState>>(p);
}

// The desk's answer is made into its text in one allocation, the text's
// own, whatever it holds that is written as it is (plain text, integers,
// the literals, nested objects and arrays); an object of more members than
// are put in order in place takes one list more.
TEST(MessageCost, AnswerTextIsOneAllocation) {
  ordered_json wide = ordered_json::object();
  for (int i = 0; i < 16; ++i) wide["k" + std::to_string(100 - i)] = i;
  ordered_json wider = wide;
  wider["k0"] = 0;
  const struct {
    const char* name;
    ordered_json value;
    long allocations;
  } rows[] = {
      {"a status answer",
       ordered_json::parse(R"({"type":"status","seq":7,"ok":true,"body":"0123456789abcdef","none":null,"n":-3})"), 1},
      {"a list answer",
       ordered_json::parse(R"({"type":"content.result","request_id":"r-1","items":[{"name":"a.bin","bytes":15000000},)"
                           R"({"name":"b.txt","bytes":18446744073709551615}],"more":false})"),
       1},
      {"16 members: in place", wide, 1},
      {"17 members: a list of their own", wider, 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string text;
    EXPECT_EQ(allocations_of([&] { text = phone_text(row.value); }), row.allocations);
    EXPECT_EQ(text, veltrane::dump_json(veltrane::to_sorted(row.value)));
    // Made in one piece: no room held past what the text needs.
    EXPECT_EQ(text.capacity(), text.size());
  }
}

// The text of an answer holding numbers at their edges is JSON's writer's.
TEST(MessageCost, IntegersAtTheirEdgesAsJsonWritesThem) {
  const ordered_json value = {{"min", std::numeric_limits<std::int64_t>::min()},
                              {"max", std::numeric_limits<std::int64_t>::max()},
                              {"umax", std::numeric_limits<std::uint64_t>::max()},
                              {"minus one", -1},
                              {"zero", 0},
                              {"tenth", 0.1},
                              {"minus zero", -0.0},
                              {"tiny", 1e-7}};
  EXPECT_EQ(phone_text(value), veltrane::dump_json(veltrane::to_sorted(value)));
}

// A paired phone's command becomes the desk page's event at the cost of its
// own parse and its ack, nothing more: what names the phone (its address and
// device id) is made once, not for every command.
TEST(MessageCost, CommandEventCostsItsParseAndAck) {
  SessionCore core(pairing(), {}, "192.168.1.20");
  ASSERT_TRUE(core.on_text(std::string(R"({"type":"pair","code":")") + kCode + R"(","device_id":"phone-1"})").paired_now);
  const std::string command = R"({"type":"bench","seq":7,"body":"0123456789abcdef"})";
  // The ack of this kind is kept from the first command of it.
  FrameResult first = core.on_text(command);
  ASSERT_TRUE(first.event.has_value());
  core.recycle(std::move(*first.event));
  const long parse = allocations_of([&] { (void)veltrane::parse_ordered_json(command); });
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    FrameResult result;
    // At most the list of replies and the ack's copy in it.
    EXPECT_LE(allocations_of([&] { result = core.on_text(command); }), parse + 2);
    ASSERT_TRUE(result.event.has_value());
    EXPECT_EQ(veltrane::dump_json(*result.event),
              R"({"address":"192.168.1.20","device_id":"phone-1","kind":"bench","payload":{"type":"bench","seq":7,)"
              R"("body":"0123456789abcdef"}})");
    ASSERT_EQ(result.replies.size(), 1u);
    EXPECT_EQ(result.replies[0], R"({"kind":"bench","type":"ack"})");
    core.recycle(std::move(*result.event));
  }
  // Another kind: the event says it, and the ack is written anew.
  FrameResult other = core.on_text(R"({"type":"status.read"})");
  ASSERT_TRUE(other.event.has_value());
  EXPECT_EQ(veltrane::dump_json(*other.event),
            R"({"address":"192.168.1.20","device_id":"phone-1","kind":"status.read","payload":{"type":"status.read"}})");
  EXPECT_EQ(other.replies.at(0), R"({"kind":"status.read","type":"ack"})");
}

// A recycled event lets go of its command at once: a large command is not
// held until the phone's next one.
TEST(MessageCost, RecycledEventHoldsNoCommand) {
  SessionCore core(pairing(), {}, "");
  ASSERT_TRUE(core.on_text(std::string(R"({"type":"pair","code":")") + kCode + R"(","device_id":"p"})").paired_now);
  const std::string big = R"({"type":"queue.submit","night":")" + std::string(200 * 1024, 'n') + R"("})";
  FrameResult result = core.on_text(big);
  ASSERT_TRUE(result.event.has_value());
  const long before = held_bytes;
  core.recycle(std::move(*result.event));
  result = FrameResult{};
  EXPECT_LT(held_bytes, before - 200 * 1024);
  FrameResult next = core.on_text(R"({"type":"heartbeat"})");
  ASSERT_TRUE(next.event.has_value());
  // No address: none named.
  EXPECT_EQ(veltrane::dump_json(*next.event), R"({"device_id":"p","kind":"heartbeat","payload":{"type":"heartbeat"}})");
}

// Queuing an answer for its phone allocates only the queue's own room,
// one block for many answers, not a list on every push.
TEST(MessageCost, QueuedAnswerAllocatesOnlyTheQueuesRoom) {
  DeviceRegistry registry;
  auto queue = registry.pair("phone-1");
  constexpr int kAnswers = 64;
  std::vector<std::string> texts;
  for (int i = 0; i < kAnswers; ++i) texts.push_back(R"({"type":"status","seq":)" + std::to_string(i) + "}");
  long pushed = 0;
  for (int i = 0; i < kAnswers; ++i) {
    pushed += allocations_of([&] { ASSERT_TRUE(registry.push("phone-1", std::move(texts[i]))); });
    auto text = queue->pop();
    ASSERT_TRUE(text.has_value());
    queue->written();
  }
  // Each of the queue's two lists takes a block of 16 texts at a time.
  EXPECT_LE(pushed, 2 * (kAnswers / 16 + 1));
}

}  // namespace
