#pragma once
// Drives tests/mobile/phone_client.mjs (npm `ws`): one Node process holding
// any number of phones, commanded line by line; what each phone sees is
// collected per phone id and waited for without sleeping blindly.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "veltrane/common/json.hpp"
#include "veltrane/common/spawn.hpp"

namespace veltrane::runtime::mobile::testing {

struct PhoneEvent {
  std::string ev;    // open, message, close, error
  std::string data;  // message text
  int code = 0;      // close code
  // The order in which the events of all phones arrived (from 1).
  std::uint64_t seq = 0;
};

class NodePhones {
 public:
  NodePhones() {
    process::SpawnOptions options;
    options.argv = {"node", PHONE_CLIENT_SCRIPT};
    options.stdin_mode = process::Stdin::Pipe;
    options.stderr_mode = process::Output::Inherit;
    auto child = process::spawn(options);
    if (!child) throw std::runtime_error(child.error());
    child_ = std::move(*child);
    reader_ = std::thread([this] { read_loop(); });
  }
  ~NodePhones() {
    send_line(R"({"op":"exit"})");
    child_.stdin_fd().reset();
    child_.kill_and_reap();
    if (reader_.joinable()) reader_.join();
  }

  void open(const std::string& id, const std::string& url) { command({{"op", "open"}, {"id", id}, {"url", url}}); }
  void send(const std::string& id, const std::string& text) {
    command({{"op", "send"}, {"id", id}, {"text", text}});
  }
  void op(const std::string& id, const std::string& name, json extra = json::object()) {
    extra["op"] = name;
    extra["id"] = id;
    command(extra);
  }

  // The next event of phone `id`, or nothing after the time limit (by
  // default the patience for an event that is due: a Node process started
  // on a loaded machine may take seconds to open its first socket).
  std::optional<PhoneEvent> next(const std::string& id, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, limit, [&] { return !events_[id].empty(); })) return std::nullopt;
    PhoneEvent e = events_[id].front();
    events_[id].pop_front();
    return e;
  }
  // The next event must be a message; answers its text ("" with a failure).
  std::string message(const std::string& id) {
    auto e = next(id);
    if (!e) {
      ADD_FAILURE() << id << ": no event";
      return {};
    }
    EXPECT_EQ(e->ev, "message") << id << " got " << e->ev << " " << e->data << " code " << e->code;
    return e->data;
  }
  // Opens a phone and waits until it is open.
  void connect(const std::string& id, const std::string& url) {
    open(id, url);
    auto e = next(id);
    ASSERT_TRUE(e.has_value()) << id << ": no open";
    ASSERT_EQ(e->ev, "open") << e->data;
  }
  // Opens a phone on a bridge that may not listen yet (the desktop program
  // starts its bridge on a thread of its own and says its pairing code
  // meanwhile): a refused connection is tried again until `limit`.
  void connect_once_listening(const std::string& id, const std::string& url,
                              std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      open(id, url);
      auto e = next(id);
      ASSERT_TRUE(e.has_value()) << id << ": no open";
      if (e->ev == "open") return;
      ASSERT_EQ(e->ev, "error") << e->data;
      ASSERT_NE(e->data.find("ECONNREFUSED"), std::string::npos) << e->data;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << id << ": the bridge never listened";
      // The refused socket's close follows its error.
      auto closed = next(id, std::chrono::seconds(5));
      ASSERT_TRUE(closed && closed->ev == "close") << id << ": no close after the refusal";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // Waits for the phone's close; answers its code (-1: none came).
  int closed(const std::string& id) {
    for (;;) {
      auto e = next(id);
      if (!e) return -1;
      if (e->ev == "close") return e->code;
      if (e->ev == "message") ADD_FAILURE() << id << ": unexpected message " << e->data;
    }
  }
  // True when nothing arrives for phone `id` within `quiet`.
  bool silent(const std::string& id, std::chrono::milliseconds quiet = std::chrono::milliseconds(300)) {
    return !next(id, quiet).has_value();
  }

 private:
  void command(const json& c) { send_line(dump_json(c)); }
  void send_line(const std::string& line) {
    if (child_.stdin_fd()) (void)process::write_all(child_.stdin_fd().get(), line + "\n");
  }
  void read_loop() {
    std::string pending;
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(child_.stdout_fd().get(), buf, sizeof buf);
      if (n <= 0) return;
      pending.append(buf, static_cast<std::size_t>(n));
      for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
        const std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        auto parsed = parse_json(line);
        if (!parsed) continue;
        PhoneEvent e;
        e.ev = parsed->value("ev", "");
        e.data = parsed->value("data", parsed->value("message", ""));
        e.code = parsed->value("code", 0);
        std::lock_guard lock(mutex_);
        e.seq = ++seq_;
        events_[parsed->value("id", "")].push_back(std::move(e));
        cv_.notify_all();
      }
    }
  }

  process::Child child_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::string, std::deque<PhoneEvent>> events_;
  std::uint64_t seq_ = 0;
};

}  // namespace veltrane::runtime::mobile::testing
