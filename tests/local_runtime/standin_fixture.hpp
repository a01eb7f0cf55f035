#pragma once
// Commands through the desktop program's real command table against the
// stand-in daemon, in-process. VELTRANE_CONTROL_SOCKET points at the
// stand-in's socket in a fresh directory, so the program finds it the way it
// finds the real daemon.
//
// Each table row names one command call, the one request the stand-in must
// have received for it ("METHOD target body", or "" for nothing sent at
// all), and the answer as compact JSON (a rejection is a JSON string).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "standin/daemon.hpp"
#include "standin/raw_client.hpp"
#include "table_call.hpp"

namespace veltrane::testing {

struct CommandRow {
  std::string name;
  std::string args;
  std::string sent;  // "METHOD target[ body]" of the one request, or "" for none
  bool ok;           // resolved (true) or rejected
  std::string answer;
};

// "METHOD target" and, when there is a body, " body".
inline std::string summary(const standin::Request& r) {
  std::string out = r.method + " " + r.target;
  if (!r.body.empty()) out += " " + r.body;
  return out;
}

class StandinCommands : public ::testing::Test {
 protected:
  void SetUp() override { start(false); }
  void TearDown() override { daemon_.reset(); }

  void start(bool demo_state) {
    standin::DaemonOptions options;
    options.control_socket = standin::fresh_socket_dir() / "runtime.sock";
    options.demo_state = demo_state;
    auto daemon = standin::StandinDaemon::start(std::move(options));
    ASSERT_TRUE(daemon) << daemon.error();
    daemon_ = std::move(*daemon);
    ::setenv("VELTRANE_CONTROL_SOCKET", daemon_->control_socket().c_str(), 1);
  }

  // Runs one call with a fresh request log.
  CallOutcome call(const std::string& name, const std::string& args = "{}") {
    daemon_->clear_log();
    return caller_.call(name, args);
  }

  void expect_rows(const std::vector<CommandRow>& rows) {
    for (const auto& row : rows) {
      SCOPED_TRACE(row.name + " " + row.args);
      const CallOutcome out = call(row.name, row.args);
      EXPECT_TRUE(out.answered);
      EXPECT_EQ(out.ok, row.ok);
      EXPECT_EQ(out.text(), row.answer);
      const auto sent = daemon_->requests();
      if (row.sent.empty()) {
        EXPECT_TRUE(sent.empty()) << summary(sent.front());
        EXPECT_EQ(daemon_->connections(), 0u) << "a refused call connects to nothing";
      } else {
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(summary(sent[0]), row.sent);
      }
    }
  }

  std::unique_ptr<standin::StandinDaemon> daemon_;
  TableCaller caller_;
};

}  // namespace veltrane::testing
