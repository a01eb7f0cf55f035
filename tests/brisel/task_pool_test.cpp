#include "brisel/task_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "brisel/headless.hpp"
#include "brisel/invoke.hpp"

namespace brisel {
namespace {

using namespace std::chrono_literals;

// A gate that tasks wait on until the test opens it.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return open; });
  }
  void release() {
    std::lock_guard lock(m);
    open = true;
    cv.notify_all();
  }
};

TEST(TaskPool, BusyTasksNeverHoldUpANewOne) {
  TaskPool pool;
  auto gate = std::make_shared<Gate>();
  // Several bodies that run "forever" (until the gate opens).
  for (int i = 0; i < 8; ++i) pool.spawn([gate] { gate->wait(); });
  std::promise<void> ran;
  pool.spawn([&ran] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
  gate->release();
}

TEST(TaskPool, IdleWorkersAreReusedAndEnd) {
  TaskPool pool(200ms);
  auto wait_for = [](auto condition) {
    for (int i = 0; i < 500 && !condition(); ++i) std::this_thread::sleep_for(10ms);
    return condition();
  };
  for (int round = 0; round < 3; ++round) {
    std::promise<void> done;
    pool.spawn([&done] { done.set_value(); });
    done.get_future().wait();
    // Once the worker waits again, the next task goes to it.
    ASSERT_TRUE(wait_for([&] { return pool.idle_workers() == 1; }));
    EXPECT_EQ(pool.workers(), 1u);
  }
  EXPECT_TRUE(wait_for([&] { return pool.workers() == 0; }));
}

// A flood of tasks never costs more threads than the ceiling: the rest
// queue and run, in order, as workers come free; all of them run.
TEST(TaskPool, TheCeilingHoldsAndTheRestQueue) {
  EXPECT_EQ(TaskPool().max_workers(), TaskPool::kDefaultMaxWorkers);
  EXPECT_GE(TaskPool::kDefaultMaxWorkers, 100u);
  EXPECT_LT(TaskPool::kDefaultMaxWorkers, 1000u);

  TaskPool pool(200ms, 4);
  auto gate = std::make_shared<Gate>();
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::atomic<int> done{0};
  constexpr int kTasks = 1000;
  for (int i = 0; i < kTasks; ++i) {
    pool.spawn([&, gate] {
      const int now = ++running;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      gate->wait();
      --running;
      ++done;
    });
  }
  EXPECT_EQ(pool.workers(), 4u);
  EXPECT_EQ(pool.queued() + static_cast<std::size_t>(running.load()), static_cast<std::size_t>(kTasks));
  gate->release();
  for (int i = 0; i < 1000 && done.load() < kTasks; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(done.load(), kTasks);
  EXPECT_LE(most.load(), 4);
  EXPECT_LE(pool.workers(), 4u);
  // Idle workers still end.
  for (int i = 0; i < 500 && pool.workers() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool.workers(), 0u);
}

// Below the ceiling a slow body never holds up the calls behind it; at the
// ceiling the next call waits only for the first worker to come free.
TEST(TaskPool, BelowTheCeilingNothingWaits) {
  TaskPool pool(30s, 3);
  auto gate = std::make_shared<Gate>();
  pool.spawn([gate] { gate->wait(); });
  pool.spawn([gate] { gate->wait(); });
  std::promise<void> third;
  pool.spawn([&third] { third.set_value(); });
  EXPECT_EQ(third.get_future().wait_for(10s), std::future_status::ready);

  // Now two workers hold the gate and one is idle; fill it, then one more.
  pool.spawn([gate] { gate->wait(); });
  std::promise<void> fourth;
  pool.spawn([&fourth] { fourth.set_value(); });
  auto waiting = fourth.get_future();
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
  gate->release();
  EXPECT_EQ(waiting.wait_for(10s), std::future_status::ready);
}

TEST(TaskPool, AThrowingTaskLeavesThePoolWorking) {
  TaskPool pool;
  pool.spawn([] { throw std::runtime_error("body failed"); });
  std::promise<void> ran;
  pool.spawn([&ran] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
}

TEST(TaskPool, TasksMayOwnMoveOnlyValues) {
  TaskPool pool;
  std::promise<int> got;
  auto value = std::make_unique<int>(42);
  pool.spawn([v = std::move(value), &got] { got.set_value(*v); });
  EXPECT_EQ(got.get_future().get(), 42);
}

// Every call is answered exactly once, also when the answer slot is dropped.
TEST(Responder, AnswersOnceAndRejectsWhenDropped) {
  std::vector<std::pair<bool, json>> answers;
  auto record = [&answers](bool ok, json payload) { answers.emplace_back(ok, std::move(payload)); };
  {
    Responder r(record);
    r.resolve(json{{"x", 1}});
    r.reject("late");
    EXPECT_TRUE(r.answered());
  }
  { Responder dropped(record); }
  {
    Responder moved_from(record);
    Responder target = std::move(moved_from);
    target.reject("bad_thing: detail");
  }
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_TRUE(answers[0].first);
  EXPECT_EQ(answers[0].second, json({{"x", 1}}));
  EXPECT_FALSE(answers[1].first);
  EXPECT_EQ(answers[1].second, "command ended without an answer");
  EXPECT_FALSE(answers[2].first);
  EXPECT_EQ(answers[2].second, "bad_thing: detail");
}

TEST(Channel, NumbersMessagesAndStopsWhenThePageIsGone) {
  std::vector<std::pair<std::uint64_t, json>> sent;
  bool page_alive = true;
  Channel ch(4, [&](std::uint64_t seq, const json& m) {
    if (!page_alive) return false;
    sent.emplace_back(seq, m);
    return true;
  });
  EXPECT_TRUE(ch.send("a"));
  EXPECT_TRUE(ch.send("b"));
  page_alive = false;
  EXPECT_FALSE(ch.send("c"));
  EXPECT_EQ(ch.sent(), 2u);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].first, 1u);
  EXPECT_EQ(sent[1].first, 2u);
  EXPECT_EQ(ch.id(), 4u);
}

TEST(HeadlessRuntime, HandleReachesStateAndRecordsEvents) {
  auto rt = std::make_shared<HeadlessRuntime>();
  rt->store().manage(std::make_shared<int>(7));
  AppHandle app = rt->handle();
  ASSERT_TRUE(app.state<int>());
  EXPECT_EQ(*app.state<int>(), 7);
  EXPECT_EQ(app.state<double>(), nullptr);
  app.emit("e", json{{"k", 1}});
  int ran = 0;
  app.post_main([&ran] { ++ran; });
  EXPECT_EQ(rt->drain_main(), 1u);
  EXPECT_EQ(ran, 1);
  ASSERT_EQ(rt->events().size(), 1u);
  rt.reset();
  // A handle outlives its application harmlessly.
  app.emit("after", nullptr);
  EXPECT_EQ(app.state<int>(), nullptr);
}

}  // namespace
}  // namespace brisel
