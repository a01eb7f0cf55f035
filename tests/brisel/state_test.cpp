// Managed state registered at any time (first registration wins), the
// framework's refusal of a command whose state is missing, window steps as
// the headless runtime records them, and the resource folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include <brisel/headless.hpp>

namespace {

using brisel::json;

// Managed state is looked up by type, so Counter and int below occupy separate slots.
struct Counter {
  int value = 0;
};

// manage returns true only for the first value of a type; Counter{2} is dropped, and state keeps
// returning the very pointer first registered.
TEST(ManagedState, TheFirstRegistrationWinsAndLaterOnesAreDropped) {
  auto rt = std::make_shared<brisel::HeadlessRuntime>();
  brisel::AppHandle app = rt->handle();
  EXPECT_EQ(app.state<Counter>(), nullptr);
  auto first = std::make_shared<Counter>(Counter{1});
  EXPECT_TRUE(app.manage(first));
  EXPECT_FALSE(app.manage(std::make_shared<Counter>(Counter{2})));
  EXPECT_EQ(app.state<Counter>(), first);
  EXPECT_TRUE(app.manage(std::make_shared<int>(5)));  // another type
  EXPECT_EQ(*app.state<int>(), 5);
}

// Four readers spin until a Counter appears and check it holds 1, while four writers race to
// register one. Exactly one writer may win. A reader that sees nothing within 20000 tries just
// returns, which is why seen is never asserted.
TEST(ManagedState, RegistrationWhileCommandThreadsLookUp) {
  auto rt = std::make_shared<brisel::HeadlessRuntime>();
  brisel::AppHandle app = rt->handle();
  std::atomic<bool> go{false};
  std::atomic<int> seen{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      for (int n = 0; n < 20000; ++n) {
        if (auto c = app.state<Counter>()) {
          EXPECT_EQ(c->value, 1);
          ++seen;
          return;
        }
      }
    });
  }
  std::vector<std::thread> writers;
  std::atomic<int> won{0};
  for (int i = 0; i < 4; ++i) {
    writers.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      if (app.manage(std::make_shared<Counter>(Counter{1}))) ++won;
    });
  }
  // Releasing every thread at once makes registration and lookup overlap.
  go = true;
  for (auto& t : writers) t.join();
  for (auto& t : readers) t.join();
  EXPECT_EQ(won.load(), 1);
  EXPECT_NE(app.state<Counter>(), nullptr);
}

// With the state missing, managed_state rejects the call itself through its responder, naming both
// the field and the command, and returns nullptr; the promise receives that rejection.
TEST(ManagedState, ACommandWithoutItsStateIsRefusedNamingTheCommand) {
  auto rt = std::make_shared<brisel::HeadlessRuntime>();
  brisel::AppHandle app = rt->handle();
  std::promise<std::pair<bool, json>> answer;
  brisel::Invoke call;
  call.name = "boot";
  call.responder = brisel::Responder([&](bool ok, json payload) { answer.set_value({ok, payload}); });
  EXPECT_EQ(brisel::managed_state<Counter>(call, app, "eng"), nullptr);
  auto [ok, text] = answer.get_future().get();
  EXPECT_FALSE(ok);
  EXPECT_EQ(text, "state not managed for field `eng` on command `boot`. You must call `.manage()` before "
                  "using this command");

  app.manage(std::make_shared<Counter>(Counter{3}));
  // Declared before the call: the call's end answers it if nothing else did.
  bool answered = false;
  brisel::Invoke second;
  second.name = "boot";
  second.responder = brisel::Responder([&](bool, json) { answered = true; });
  // With the state present, managed_state returns it and leaves the responder alone; second is
  // still in scope, so its drop-time answer has not fired yet.
  auto got = brisel::managed_state<Counter>(second, app, "eng");
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->value, 3);
  EXPECT_FALSE(answered);
}

// The headless runtime logs each window call as one text step: an empty minimum size logs as
// "none", sizes as WxH, positions as x,y. current_monitor is logged on every call, even when no
// monitor is set.
TEST(WindowSteps, TheRecordingWindowKeepsEveryStepInOrder) {
  auto rt = std::make_shared<brisel::HeadlessRuntime>();
  rt->add_window("main");
  brisel::AppHandle app = rt->handle();
  auto w = app.window("main");
  EXPECT_TRUE(w.set_title("Setup"));
  EXPECT_TRUE(w.set_min_size(std::nullopt));
  EXPECT_TRUE(w.set_min_size(std::make_pair(940, 620)));
  EXPECT_TRUE(w.set_resizable(false));
  EXPECT_TRUE(w.set_size(400, 104));
  EXPECT_TRUE(w.set_always_on_top(true));
  // The result wraps an optional: success holding nullopt means no monitor has been set on the
  // runtime yet.
  auto none = w.current_monitor();
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);
  rt->set_monitor(brisel::Monitor{10, 20, 2560, 1400, 1.5});
  auto some = w.current_monitor();
  ASSERT_TRUE(some && *some);
  EXPECT_EQ(**some, (brisel::Monitor{10, 20, 2560, 1400, 1.5}));
  EXPECT_TRUE(w.set_position(-5, 7));
  EXPECT_TRUE(w.center());
  EXPECT_TRUE(w.minimize());
  EXPECT_TRUE(w.start_dragging());
  EXPECT_TRUE(w.toggle_maximize());
  EXPECT_TRUE(w.close());
  EXPECT_EQ(rt->steps_of("main"),
            (std::vector<std::string>{"set_title Setup", "set_min_size none", "set_min_size 940x620",
                                      "set_resizable false", "set_size 400x104", "set_always_on_top true",
                                      "current_monitor", "current_monitor", "set_position -5,7", "center",
                                      "minimize", "start_dragging", "toggle_maximize", "close"}));
}

// fail_step makes SetSize fail with the given text. A label that was never added gives "window not
// found" and records no steps under it.
TEST(WindowSteps, FailuresAndUnknownWindowsAnswerTheirErrors) {
  auto rt = std::make_shared<brisel::HeadlessRuntime>();
  rt->add_window("main");
  brisel::AppHandle app = rt->handle();
  rt->fail_step(brisel::WindowStepKind::SetSize, "the window manager said no");
  auto refused = app.window("main").set_size(1, 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the window manager said no");
  auto missing = app.window("other").minimize();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "window not found");
  EXPECT_TRUE(rt->steps_of("other").empty());

  // This handle is copied from a runtime destroyed at the block's end; calls through it must then
  // report that the application has ended.
  brisel::AppHandle gone;
  {
    auto short_lived = std::make_shared<brisel::HeadlessRuntime>();
    short_lived->add_window("main");
    gone = short_lived->handle();
  }
  auto ended = gone.window("main").close();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), "the application has ended");
}

// The expected folder comes from the /proc/self/exe link, so this check relies on Linux; the
// handle's resource_dir must give the same path.
TEST(ResourceFolder, IsTheFolderOfTheRunningExecutable) {
  auto dir = brisel::executable_dir();
  ASSERT_TRUE(dir) << dir.error();
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  ASSERT_FALSE(ec);
  EXPECT_EQ(*dir, self.parent_path());
  auto rt = std::make_shared<brisel::HeadlessRuntime>();
  auto through_handle = rt->handle().resource_dir();
  ASSERT_TRUE(through_handle);
  EXPECT_EQ(*through_handle, *dir);
}

}  // namespace
