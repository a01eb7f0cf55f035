#include "brisel/task_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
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

// Polls a condition for up to 10 s.
template <typename Condition>
bool wait_for(Condition condition) {
  for (int i = 0; i < 1000 && !condition(); ++i) std::this_thread::sleep_for(10ms);
  return condition();
}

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
  // A worker may have taken its task and not yet begun it: wait until all
  // four hold one; the rest wait in the queue.
  ASSERT_TRUE(wait_for([&] { return running.load() == 4; }));
  EXPECT_EQ(pool.queued(), static_cast<std::size_t>(kTasks - 4));
  gate->release();
  EXPECT_TRUE(wait_for([&] { return done.load() == kTasks; })) << done.load();
  EXPECT_LE(most.load(), 4);
  EXPECT_LE(pool.workers(), 4u);
  // Idle workers still end.
  EXPECT_TRUE(wait_for([&] { return pool.workers() == 0; }));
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

// What a task owns is let go outside the pool's lock: an answer slot left
// unanswered by a failing body answers when the task is dropped, and that
// answer may itself reach the pool (here it starts another task), as an
// answer's delivery may. The pool must not lock itself out doing so.
TEST(TaskPool, ATasksLeftoversAreLetGoOutsideThePoolsLock) {
  // Leaked on failure: a worker stuck on the pool's own lock would hold the
  // destructor up too.
  auto* pool = new TaskPool(30s, 4);
  auto after = std::make_shared<std::promise<void>>();
  auto answered = after->get_future();
  {
    Responder unanswered([pool, after](bool, json) { pool->spawn([after] { after->set_value(); }); });
    pool->spawn([r = std::move(unanswered)]() mutable { throw std::runtime_error("the body failed first"); });
  }
  const bool ran = answered.wait_for(10s) == std::future_status::ready;
  EXPECT_TRUE(ran) << "the task spawned by a dropped answer slot never ran";
  if (ran) delete pool;
}

// When no worker can be started and none is alive to take the queue later,
// a queued task would wait forever and its call would never be answered:
// it is dropped at once instead, so its answer slot rejects the call. With a
// worker alive the task waits for it, as before.
TEST(TaskPool, ATaskNoWorkerWillTakeIsDroppedSoItsCallIsAnswered) {
  std::atomic<bool> allow{false};
  TaskPool pool(30s, 4, [&allow](std::function<void()> body) {
    if (!allow) return false;
    std::thread(std::move(body)).detach();
    return true;
  });
  auto answer = std::make_shared<std::promise<std::pair<bool, json>>>();
  auto got = answer->get_future();
  auto ran = std::make_shared<std::atomic<bool>>(false);
  {
    Responder r([answer](bool ok, json v) { answer->set_value({ok, std::move(v)}); });
    pool.spawn([r = std::move(r), ran]() mutable {
      *ran = true;
      r.resolve("ran");
    });
  }
  ASSERT_EQ(got.wait_for(10s), std::future_status::ready) << "the call was never answered";
  const auto [ok, value] = got.get();
  EXPECT_FALSE(ok);
  EXPECT_EQ(value, "command ended without an answer");
  EXPECT_FALSE(*ran);
  EXPECT_EQ(pool.queued(), 0u);
  EXPECT_EQ(pool.workers(), 0u);

  // A worker alive (held at a gate) while the next start fails: the task
  // queues and runs once that worker is free.
  allow = true;
  auto gate = std::make_shared<Gate>();
  pool.spawn([gate] { gate->wait(); });
  allow = false;
  std::promise<void> second;
  pool.spawn([&second] { second.set_value(); });
  auto later = second.get_future();
  EXPECT_EQ(later.wait_for(200ms), std::future_status::timeout);
  EXPECT_EQ(pool.queued(), 1u);
  gate->release();
  EXPECT_EQ(later.wait_for(10s), std::future_status::ready);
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
