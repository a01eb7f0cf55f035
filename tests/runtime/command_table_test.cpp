// The command dispatcher: which names it takes, how each kind answers, the
// argument errors of every command, the bodies it holds, and the answer of
// the bodies this build does not hold yet.
#include "commands/command_table.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <brisel/headless.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "loopback_http_server.hpp"
#include "runtime_state.hpp"
#include "veltrane/common/json.hpp"

using brisel::json;
using veltrane::runtime::invoke_handler;
using veltrane::runtime::PendingRequest;
using veltrane::runtime::RuntimeState;
using veltrane::runtime::testing::LoopbackHttpServer;
using veltrane::runtime::testing::Reply;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A default Outcome (ok false, null payload) is what wait returns when no answer came.
struct Outcome {
  bool ok = false;
  json payload;
};

// Records the one answer of a call; waits for it without sleeping.
class Recorder {
 public:
  brisel::Responder responder() {
    // The lambda holds the shared state by shared_ptr, so a responder kept by a pool task can
    // still record into it after the Recorder that made it is gone.
    return brisel::Responder([s = shared_](bool ok, json payload) {
      std::lock_guard lock(s->mutex);
      // Each delivery overwrites the outcome and bumps the count, so a second answer shows up as
      // answers() == 2 rather than being lost.
      s->outcome = Outcome{ok, std::move(payload)};
      ++s->answers;
      s->cv.notify_all();
    });
  }
  // Reads without waiting. Right after invoke_handler returns, this tells whether the answer came
  // before the return.
  std::optional<Outcome> now() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->outcome;
  }
  Outcome wait() const {
    std::unique_lock lock(shared_->mutex);
    // The predicate form catches a notify that happened before the wait began and ignores spurious
    // wakeups. After 20 s it records a failure and returns a default Outcome, so a missing answer
    // fails the test instead of hanging it.
    if (!shared_->cv.wait_for(lock, 20s, [&] { return shared_->outcome.has_value(); })) {
      ADD_FAILURE() << "no answer";
      return {};
    }
    return *shared_->outcome;
  }
  int answers() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->answers;
  }

 private:
  // All three data members are read and written only under mutex, by the responder thread and the
  // test thread.
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<Outcome> outcome;
    int answers = 0;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

struct Sent {
  bool taken = false;
  // Tells the kinds apart. Inline and sync commands have answered by the time invoke_handler
  // returns; an async command answered from a queued task has not.
  bool answered_at_return = false;
  Recorder recorder;
};

// Builds a call as the framework does (a channel for every marker member)
// and hands it to the dispatcher.
Sent send(brisel::AppHandle app, const std::string& name, const std::string& args_text) {
  Sent sent;
  brisel::Invoke call;
  call.name = name;
  call.args = json::parse(args_text);
  call.responder = sent.recorder.responder();
  // Only top-level members are scanned, so a marker nested deeper gets no channel. Each channel
  // takes the marker's id, is keyed by the argument's name, and has a sink that accepts every
  // message and does nothing with it.
  for (const auto& [key, value] : call.args.items()) {
    if (value.is_object() && value.contains(brisel::kChannelMarker)) {
      call.channels.emplace_back(key, std::make_shared<brisel::Channel>(
                                          value[brisel::kChannelMarker].get<std::uint64_t>(),
                                          [](std::uint64_t, const json&) { return true; }));
    }
  }
  sent.taken = invoke_handler(call, app);
  // Sampled immediately after the call returns; under DeferredRuntime no spawned task has run yet,
  // so this is false for every async command.
  sent.answered_at_return = sent.recorder.now().has_value();
  return sent;
}

// A runtime whose pool runs nothing until the test says so.
class DeferredRuntime : public brisel::Runtime {
 public:
  brisel::StateStore& store() { return states_; }
  void emit(const std::string&, const json&) override {}
  // Runs the work at once on the calling thread, so anything posted to the main thread is done
  // before the dispatcher returns.
  void post_main(brisel::Task fn) override { fn(); }
  // Only queues the task; tasks() lets the test run each one by hand, in any order, or never.
  void spawn(brisel::Task fn) override { tasks_.push_back(std::move(fn)); }
  void exit() override {}
  const brisel::StateStore& states() const override { return states_; }
  std::vector<brisel::Task>& tasks() { return tasks_; }

 private:
  brisel::StateStore states_;
  std::vector<brisel::Task> tasks_;
};

class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh state per test, managed in the store so the bodies can find it. Without it the
    // bodies answer "the shell state is not registered", as DispatcherWithoutState shows.
    state_ = RuntimeState::create();
    runtime_->store().manage(state_);
    app_ = runtime_->handle();
  }
  // Expects the name to be taken, then blocks until the answer (up to 20 s). Every command in
  // these tests must therefore answer, even on bad arguments.
  Outcome call(const std::string& name, const std::string& args = "{}") {
    Sent sent = send(app_, name, args);
    EXPECT_TRUE(sent.taken) << name;
    return sent.recorder.wait();
  }

  std::shared_ptr<brisel::HeadlessRuntime> runtime_ = std::make_shared<brisel::HeadlessRuntime>();
  std::shared_ptr<RuntimeState> state_;
  brisel::AppHandle app_;
};

// The kind table treats Inline and Sync alike: both must have answered at return and spawned
// nothing. Only Async is checked for exactly one queued task.
enum class Kind { Inline, Sync, Async };

// ----- Names -----

TEST_F(Dispatcher, UnknownNamesAreLeftToTheShell) {
  // Each name misses an exact table name by case, surrounding space, a missing or extra tail, or a
  // different naming form. All must be declined.
  const char* names[] = {
      "rt_local_runtime_cancel_download",  // not in the table
      "RT_APP_VERSION",                    // case differs
      "rt_App_version",
      "rt_app_version ",  // trailing space
      " rt_app_version",
      "rt_app_versio",  // prefix
      "rt_app_version_x",
      "",
      "rt_lane_lo",                          // 10 bytes
      "rt_local_runtime_download_bundles",   // 33 bytes
      "plugin:app|version",
  };
  for (const char* name : names) {
    SCOPED_TRACE(name);
    Sent sent = send(app_, name, "{}");
    EXPECT_FALSE(sent.taken);
    // A declined name gets no answer from the dispatcher; returning false leaves the call to the
    // shell.
    EXPECT_FALSE(sent.answered_at_return);
  }
  // The explicit length 15 keeps a trailing zero byte after the 14 characters. A lookup that
  // stopped at the first zero byte would wrongly match rt_app_version.
  Sent nul = send(app_, std::string("rt_app_version\0", 15), "{}");
  EXPECT_FALSE(nul.taken);
}

// ----- Kinds: every name of the table is taken; inline and sync answer
// before the dispatcher returns, async answer from a pool task. -----

const struct {
  const char* name;
  Kind kind;
} kAllCommands[] = {
    {"rt_app_version", Kind::Inline},
    {"rt_host_snapshot", Kind::Inline},
    {"rt_lan_endpoint", Kind::Inline},
    {"rt_hardware_profile", Kind::Inline},
    {"rt_mcp_status", Kind::Inline},
    {"rt_download_cancel", Kind::Inline},
    {"rt_proxy_take_pending", Kind::Inline},
    {"rt_pairing_set_enabled", Kind::Inline},
    {"rt_secret_encrypt", Kind::Sync},
    {"rt_secret_decrypt", Kind::Sync},
    {"rt_destructive_scan", Kind::Sync},
    {"rt_proxy_resolve", Kind::Sync},
    {"rt_proxy_chunk", Kind::Sync},
    {"rt_proxy_status", Kind::Sync},
    {"rt_proxy_auth_token", Kind::Sync},
    {"rt_proxy_release_port", Kind::Sync},
    {"rt_pairing_state", Kind::Sync},
    {"rt_pairing_rotate", Kind::Sync},
    {"rt_revoke_device", Kind::Sync},
    {"rt_mobile_push", Kind::Sync},
    {"rt_local_runtime_chat_cancel", Kind::Sync},
    {"rt_mobile_push_part", Kind::Async},
    {"rt_download_to_file", Kind::Async},
    {"rt_mcp_connect", Kind::Async},
    {"rt_mcp_list_tools", Kind::Async},
    {"rt_mcp_call_tool", Kind::Async},
    {"rt_mcp_disconnect", Kind::Async},
    {"rt_local_runtime_status", Kind::Async},
    {"rt_local_runtime_start", Kind::Async},
    {"rt_local_runtime_stop", Kind::Async},
    {"rt_local_runtime_models_dir", Kind::Async},
    {"rt_local_runtime_set_models_dir", Kind::Async},
    {"rt_local_runtime_list_models", Kind::Async},
    {"rt_local_runtime_delete_model", Kind::Async},
    {"rt_local_runtime_download_model", Kind::Async},
    {"rt_local_runtime_download_bundle", Kind::Async},
    {"rt_local_runtime_verify_bundle", Kind::Async},
    {"rt_local_runtime_chat", Kind::Async},
    {"rt_local_runtime_chat_stream", Kind::Async},
    {"rt_daemon_status", Kind::Async},
    {"rt_lane_upsert", Kind::Async},
    {"rt_lane_remove", Kind::Async},
    {"rt_lane_rename", Kind::Async},
    {"rt_lane_color", Kind::Async},
    {"rt_lane_colors", Kind::Async},
    {"rt_lane_action", Kind::Async},
    {"rt_lane_set_model", Kind::Async},
    {"rt_lane_log", Kind::Async},
    {"rt_fleets_list", Kind::Async},
    {"rt_fleet_save", Kind::Async},
    {"rt_fleet_delete", Kind::Async},
    {"rt_fleet_activate", Kind::Async},
    {"rt_app_policy_get", Kind::Async},
    {"rt_app_policy_set", Kind::Async},
    {"rt_setpoints_get", Kind::Async},
    {"rt_setpoints_set", Kind::Async},
    {"rt_admin_feedback", Kind::Async},
    {"rt_admin_keys_list", Kind::Async},
    {"rt_admin_keys_set", Kind::Async},
    {"rt_admin_keys_probe", Kind::Async},
    {"rt_metrics_get", Kind::Async},
    {"rt_receipts_list", Kind::Async},
};

TEST(DispatcherKinds, EveryCommandIsTakenAndAnsweredAsItsKindSays) {
  // Pins the table at 62 rows, so a command left out of the table fails here.
  ASSERT_EQ(std::size(kAllCommands), 62u);
  auto runtime = std::make_shared<DeferredRuntime>();
  runtime->store().manage(RuntimeState::create());
  // The handle holds only a weak_ptr, so it does not keep the runtime alive; the ended-application
  // test relies on this.
  brisel::AppHandle app{std::weak_ptr<brisel::Runtime>(runtime)};
  for (const auto& command : kAllCommands) {
    SCOPED_TRACE(command.name);
    // Cleared before each call so the size check below counts only this call's task.
    runtime->tasks().clear();
    // Every command gets "{}" even where keys are required. Only the presence and timing of an
    // answer are checked, so an argument error counts as an answer.
    Sent sent = send(app, command.name, "{}");
    ASSERT_TRUE(sent.taken);
    if (command.kind == Kind::Async) {
      EXPECT_FALSE(sent.answered_at_return);
      ASSERT_EQ(runtime->tasks().size(), 1u);
      runtime->tasks().front()();
      EXPECT_TRUE(sent.recorder.now().has_value());
    } else {
      EXPECT_TRUE(sent.answered_at_return);
      EXPECT_TRUE(runtime->tasks().empty());
    }
    EXPECT_EQ(sent.recorder.answers(), 1);
  }
}

// Answers arrive in the order the tasks finish, not in the order of the calls.
TEST(DispatcherKinds, AsyncAnswersArriveInTheOrderTheyFinish) {
  auto runtime = std::make_shared<DeferredRuntime>();
  runtime->store().manage(RuntimeState::create());
  brisel::AppHandle app{std::weak_ptr<brisel::Runtime>(runtime)};
  Sent first = send(app, "rt_lane_remove", R"({"id":"a"})");
  Sent second = send(app, "rt_fleets_list", "{}");
  ASSERT_EQ(runtime->tasks().size(), 2u);
  // Running the second task first shows its answer arrives while the first call is still
  // unanswered.
  runtime->tasks()[1]();
  EXPECT_TRUE(second.recorder.now().has_value());
  EXPECT_FALSE(first.recorder.now().has_value());
  runtime->tasks()[0]();
  EXPECT_TRUE(first.recorder.now().has_value());
}

// A task the pool drops (the application has ended) still settles its call.
TEST(DispatcherKinds, AsyncCallOfAnEndedApplicationIsRejected) {
  Recorder recorder;
  {
    auto runtime = std::make_shared<DeferredRuntime>();
    brisel::AppHandle app{std::weak_ptr<brisel::Runtime>(runtime)};
    // The runtime is gone before the call, so the handle's weak_ptr is expired. The name is still
    // taken, and the call is settled with ok false at once. The Recorder lives outside the block
    // so the outcome is still readable after the runtime and handle are gone.
    runtime.reset();
    brisel::Invoke call;
    call.name = "rt_metrics_get";
    call.responder = recorder.responder();
    EXPECT_TRUE(invoke_handler(call, app));
  }
  const auto outcome = recorder.now();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->ok);
}

TEST_F(Dispatcher, TwoAsyncCommandsRunTogetherThroughThePool) {
  // Both calls are sent before either is waited on, so the two run in the pool at the same time.
  Sent a = send(app_, "rt_local_runtime_status", "{}");
  Sent b = send(app_, "rt_lane_log", R"({"id":"x","tail":"ten"})");
  ASSERT_TRUE(a.taken && b.taken);
  const Outcome oa = a.recorder.wait();
  const Outcome ob = b.recorder.wait();
  // No daemon listens on the test's socket: the status resolves as unavailable.
  EXPECT_TRUE(oa.ok);
  // value() defaults to true, so this fails if the key is missing, not only if it is true.
  EXPECT_EQ(oa.payload.value("available", true), false);
  // "ten" is a string where an unsigned integer is expected. The error answer arrives even while
  // the other command is still running.
  EXPECT_EQ(ob.payload,
            "invalid args `tail` for command `rt_lane_log`: invalid type: string \"ten\", expected u64");
}

// ----- Every body is held now: the last ones to arrive read their
// arguments first and answer for real, never "not_built". -----

TEST_F(Dispatcher, PairingAndPhoneBodiesReadTheirArgumentsThenAnswer) {
  const struct {
    const char* name;
    const char* valid_args;
    const char* first_required_key;  // nullptr: nothing is required
    bool ok;
  } rows[] = {
      {"rt_pairing_rotate", "{}", nullptr, true},
      {"rt_revoke_device", R"({"deviceId":"ph1"})", "deviceId", true},
      {"rt_mobile_push", R"({"deviceId":"ph1","msg":null})", "deviceId", false},  // "not_paired"
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Outcome valid = call(row.name, row.valid_args);
    EXPECT_EQ(valid.ok, row.ok) << valid.payload;
    if (!valid.ok) {
      EXPECT_EQ(valid.payload, "not_paired");
    }
    if (row.first_required_key) {
      const Outcome missing = call(row.name, "{}");
      EXPECT_FALSE(missing.ok);
      // Error format: "invalid args `K` for command `C`: " then a detail. For a missing key the
      // detail is "command C missing required key K". The key named is the first one read, not the
      // first one missing alphabetically.
      EXPECT_EQ(missing.payload, std::string("invalid args `") + row.first_required_key + "` for command `" +
                                     row.name + "`: command " + row.name + " missing required key " +
                                     row.first_required_key);
    }
  }
}

TEST_F(Dispatcher, ArgumentErrorsOfSingleCommands) {
  const struct {
    const char* name;
    const char* args;
    const char* error;
  } rows[] = {
      {"rt_local_runtime_chat", R"({"port":70000,"model":"m","messages":[]})",
       "invalid args `port` for command `rt_local_runtime_chat`: invalid value: integer `70000`, expected u16"},
      // port is read first: its error wins over the missing model
      {"rt_local_runtime_chat", R"({"port":-1})",
       "invalid args `port` for command `rt_local_runtime_chat`: invalid value: integer `-1`, expected u16"},
      {"rt_local_runtime_chat", R"({"model":"m","messages":[],"maxTokens":-5})",
       "invalid args `maxTokens` for command `rt_local_runtime_chat`: invalid value: integer `-5`, expected u64"},
      {"rt_local_runtime_chat", R"({"model":"m","messages":[],"numCtx":4096.5})",
       "invalid args `numCtx` for command `rt_local_runtime_chat`: invalid type: floating point `4096.5`, expected "
       "u64"},
      {"rt_local_runtime_chat", R"({"model":"m"})",
       "invalid args `messages` for command `rt_local_runtime_chat`: command rt_local_runtime_chat missing required "
       "key messages"},
      {"rt_local_runtime_chat", R"({"model":"m","messages":[],"useMmap":"yes"})",
       "invalid args `useMmap` for command `rt_local_runtime_chat`: invalid type: string \"yes\", expected a "
       "boolean"},
      {"rt_local_runtime_chat_stream", R"({"streamId":"s","onDelta":"cb","model":"m","messages":[]})",
       "invalid args `onDelta` for command `rt_local_runtime_chat_stream`: invalid type: string \"cb\", expected a "
       "channel"},
      {"rt_local_runtime_chat_stream", R"({"streamId":"s","onDelta":{"__brisel_channel__":1},"messages":[]})",
       "invalid args `model` for command `rt_local_runtime_chat_stream`: command rt_local_runtime_chat_stream "
       "missing required key model"},
      {"rt_lane_colors", R"({"colors":{"a":1}})",
       "invalid args `colors` for command `rt_lane_colors`: invalid type: integer `1`, expected a string or null"},
      {"rt_lane_colors", R"({"colors":["a"]})",
       "invalid args `colors` for command `rt_lane_colors`: invalid type: sequence, expected a map"},
      {"rt_mcp_connect", R"({"serverId":"s","transport":"http","args":"-v"})",
       "invalid args `args` for command `rt_mcp_connect`: invalid type: string \"-v\", expected a sequence"},
      {"rt_download_to_file", R"({"id":"d","url":"u","token":"t","dest":"x","headers":{"a":2}})",
       "invalid args `headers` for command `rt_download_to_file`: invalid type: integer `2`, expected a string"},
      {"rt_receipts_list", R"({"limit":4294967296})",
       "invalid args `limit` for command `rt_receipts_list`: invalid value: integer `4294967296`, expected u32"},
      {"rt_local_runtime_delete_model", R"({"modelId":"m","filenames":[1]})",
       "invalid args `filenames` for command `rt_local_runtime_delete_model`: invalid type: integer `1`, expected a "
       "string"},
      {"rt_destructive_scan", R"({"text":null})",
       "invalid args `text` for command `rt_destructive_scan`: invalid type: null, expected a string"},
      {"rt_mobile_push", R"({"deviceId":"ph1"})",
       "invalid args `msg` for command `rt_mobile_push`: command rt_mobile_push missing required key msg"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args);
    // Each row must fail with exactly its message, and each answers before wait's timeout.
    const Outcome outcome = call(row.name, row.args);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.payload, row.error);
  }
}

// ----- Bodies held here -----

// The device services through the table: each reads its arguments, then
// answers for real.
TEST_F(Dispatcher, DeviceServiceBodiesReadTheirArguments) {
  const struct {
    const char* name;
    const char* first_required_key;
  } rows[] = {
      {"rt_download_cancel", "id"},         {"rt_secret_encrypt", "plaintext"},
      {"rt_secret_decrypt", "token"},       {"rt_proxy_resolve", "requestId"},
      {"rt_proxy_chunk", "requestId"},      {"rt_proxy_release_port", "confirmed"},
      {"rt_download_to_file", "id"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Outcome missing = call(row.name, "{}");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.payload, std::string("invalid args `") + row.first_required_key + "` for command `" + row.name +
                                   "`: command " + row.name + " missing required key " + row.first_required_key);
  }
  // With no pending request in the fresh state, resolve and chunk still answer, with a null
  // payload.
  EXPECT_EQ(call("rt_proxy_resolve", R"({"requestId":"r","payload":null})").payload, nullptr);
  EXPECT_EQ(call("rt_proxy_chunk", R"({"requestId":"r","chunk":{"d":1}})").payload, nullptr);
  // A missing chunk is an argument error even though requestId is present.
  EXPECT_EQ(call("rt_proxy_chunk", R"({"requestId":"r"})").payload,
            "invalid args `chunk` for command `rt_proxy_chunk`: command rt_proxy_chunk missing required key chunk");
  // Cancelling an id with no running download answers false rather than failing.
  EXPECT_EQ(call("rt_download_cancel", R"({"id":"none"})").payload, false);
  EXPECT_TRUE(call("rt_proxy_auth_token").payload.is_string());

  const Outcome sealed = call("rt_secret_encrypt", R"({"plaintext":"sk-1"})");
  ASSERT_TRUE(sealed.ok) << sealed.payload;
  // The encrypt answer is passed back as the token, so this checks the round trip: the same
  // plaintext comes out.
  const Outcome opened = call("rt_secret_decrypt", json{{"token", sealed.payload}}.dump());
  EXPECT_TRUE(opened.ok);
  EXPECT_EQ(opened.payload, "sk-1");
  // A token that does not open is answered with the error code as its payload.
  EXPECT_EQ(call("rt_secret_decrypt", R"({"token":"vtke:v1:AAAA"})").payload, "vtke_decode_failed");

  const Outcome refused = call(
      "rt_download_to_file", R"({"id":"d","url":"https://127.0.0.1:8088/f","token":"t","dest":"/tmp/f","headers":null})");
  EXPECT_EQ(refused.payload, "download_refused: only the local daemon can be downloaded from");

  const Outcome profile = call("rt_hardware_profile");
  ASSERT_TRUE(profile.ok);
  std::vector<std::string> keys;
  // items() walks the object in stored order, so this pins the field order, not just the set of
  // keys.
  for (const auto& [key, value] : profile.payload.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"total_ram_mb", "available_ram_mb", "total_vram_mb", "available_vram_mb",
                                            "gpu_utilization_percent", "gpu_label", "gpu_backend", "physical_cores",
                                            "source"}));
  EXPECT_GE(profile.payload["physical_cores"].get<unsigned>(), 1u);

}

TEST_F(Dispatcher, AppVersion) {
  const Outcome o = call("rt_app_version");
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.payload, "1.5.1");
}

// Before any sample every field is zero or empty. dump_json writes floats with ".0" and keeps the
// record's key order.
TEST_F(Dispatcher, HostSnapshotBeforeTheFirstSampleIsAllZero) {
  const Outcome o = call("rt_host_snapshot");
  ASSERT_TRUE(o.ok);
  // The answer keeps the record's key order on its way to the page.
  EXPECT_EQ(veltrane::dump_json(o.payload),
            R"({"cpu_percent":0.0,"memory_percent":0.0,"memory_total_mb":0,"memory_used_mb":0,"thermal":"",)"
            R"("battery_percent":0.0,"battery_charging":false,"battery_present":false,"network_rtt_ms":0.0,)"
            R"("gpu_estimated_percent":0.0,"os":"","host_name":"","uptime_secs":0,"last_updated_ms":0})");
}

TEST_F(Dispatcher, HostSnapshotShowsTheWidenedFloat) {
  state_->host_snapshot->write([](veltrane::runtime::HostSnapshot& s) {
    s.cpu_percent = 0.1f;
    s.network_rtt_ms = std::numeric_limits<float>::quiet_NaN();
    s.os = "linux";
  });
  const Outcome o = call("rt_host_snapshot");
  ASSERT_TRUE(o.ok);
  const std::string text = veltrane::dump_json(o.payload);
  // 0.1f widened to double is 0.10000000149011612, its exact value, showing the float is widened
  // rather than rounded back to 0.1. The NaN is written as null.
  EXPECT_NE(text.find(R"("cpu_percent":0.10000000149011612)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("network_rtt_ms":null)"), std::string::npos) << text;
  EXPECT_EQ(o.payload["os"], "linux");
}

TEST_F(Dispatcher, LanEndpoint) {
  const Outcome o = call("rt_lan_endpoint");
  ASSERT_TRUE(o.ok);
  ASSERT_TRUE(o.payload.is_string());
  // Requires a dotted four-part address with one to three digits per part, and port 8088. Each
  // part's value is not checked against 255.
  EXPECT_TRUE(std::regex_match(o.payload.get<std::string>(),
                               std::regex(R"(http://\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}:8088)")))
      << o.payload;
}

TEST_F(Dispatcher, TakePendingEmptiesTheList) {
  // Taking from an empty list answers an empty array each time and changes nothing.
  EXPECT_EQ(call("rt_proxy_take_pending").payload, json::array());
  EXPECT_EQ(call("rt_proxy_take_pending").payload, json::array());

  state_->pending->write([](std::vector<PendingRequest>& list) {
    PendingRequest r;
    r.id = "q1";
    r.method = "GET";
    r.path = "/v1/models";
    list.push_back(r);
  });
  const Outcome taken = call("rt_proxy_take_pending");
  ASSERT_TRUE(taken.ok);
  // Fields left unset come out as body null, stream false and headers {}. The next take is empty,
  // so a request is handed out once.
  EXPECT_EQ(taken.payload, json::parse(R"([{"id":"q1","method":"GET","path":"/v1/models","body":null,
      "stream":false,"headers":{}}])"));
  EXPECT_EQ(call("rt_proxy_take_pending").payload, json::array());
}

TEST_F(Dispatcher, PairingSetEnabled) {
  // The code is read before any switching so the end can show it never changed.
  const std::string code = state_->pairing->copy().code;

  const Outcome missing = call("rt_pairing_set_enabled", "{}");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.payload,
            "invalid args `enabled` for command `rt_pairing_set_enabled`: command rt_pairing_set_enabled missing "
            "required key enabled");
  // A missing or wrongly typed argument changes nothing; a fresh state starts enabled.
  EXPECT_TRUE(state_->pairing->copy().enabled);

  const Outcome wrong = call("rt_pairing_set_enabled", R"({"enabled":"false"})");
  EXPECT_FALSE(wrong.ok);
  EXPECT_EQ(wrong.payload,
            "invalid args `enabled` for command `rt_pairing_set_enabled`: invalid type: string \"false\", expected "
            "a boolean");
  EXPECT_TRUE(state_->pairing->copy().enabled);

  for (int i = 0; i < 2; ++i) {  // the second time: already off, same answer
    const Outcome off = call("rt_pairing_set_enabled", R"({"enabled":false})");
    ASSERT_TRUE(off.ok);
    EXPECT_EQ(off.payload["enabled"], false);
    EXPECT_EQ(off.payload["code"], code);
    EXPECT_EQ(off.payload["paired_devices"], json::array());
    EXPECT_FALSE(state_->pairing->copy().enabled);
  }
  const Outcome on = call("rt_pairing_set_enabled", R"({"enabled":true})");
  EXPECT_EQ(on.payload["enabled"], true);
  EXPECT_EQ(state_->pairing->copy().code, code);  // switching never changes the code
}

// The record, then the phones connected now (none here: no session).
TEST_F(Dispatcher, PairingStateIsACopyOfTheRecord) {
  // The duplicate id is kept as written, so the answer copies the record without removing repeats;
  // connected_devices comes after the record's own fields.
  state_->pairing->write([](veltrane::runtime::PairingState& p) { p.paired_devices = {"ph1", "ph1"}; });
  const Outcome o = call("rt_pairing_state");
  ASSERT_TRUE(o.ok);
  const auto p = state_->pairing->copy();
  EXPECT_EQ(veltrane::dump_json(o.payload), R"({"code":")" + p.code + R"(","lan_endpoint":")" + p.lan_endpoint +
                                                R"(","paired_devices":["ph1","ph1"],"enabled":true,)"
                                                R"("connected_devices":[]})");
}

TEST_F(Dispatcher, DestructiveScan) {
  const Outcome o = call("rt_destructive_scan", R"({"text":"then RM -RF /"})");
  ASSERT_TRUE(o.ok);
  // The match ignores case: "RM -RF" in the text is reported as "rm -rf".
  EXPECT_EQ(o.payload, json::parse(R"({"destructive":true,"matches":["rm -rf"]})"));
}

// ----- Files that are not what they should be -----

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // Reads the whole file as bytes; a missing file gives an empty string.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A folder of the test's own, removed at the end; sets environment
// variables for the test and puts the old values back.
class Scratch {
 public:
  explicit Scratch(const std::string& name) {
    const char* base = std::getenv("VELTRANE_TEST_TMP");
    // The process id in the name keeps parallel test processes apart. VELTRANE_TEST_TMP, when set,
    // replaces /tmp as the base. Leftovers from an earlier run are removed first.
    dir_ = fs::path(base ? base : "/tmp") / (name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~Scratch() {
    // Restored in reverse, so if one variable was set twice, the value saved first, the original,
    // is put back last.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else ::unsetenv(it->first.c_str());
    }
    std::error_code ec;
    // The error_code form keeps the destructor from throwing if removal fails.
    fs::remove_all(dir_, ec);
  }
  void setenv(const std::string& name, const fs::path& value) {
    const char* old = std::getenv(name.c_str());
    // The old value, or its absence, is saved before overwriting, so unset variables are unset
    // again at the end.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A FIFO where the key file or the daemon's token file belongs (nobody ever
// writes to it) is refused at once: the command answers instead of freezing
// the thread that dispatches every command.
TEST_F(Dispatcher, AFifoAtTheKeyOrTokenFileIsAnsweredAtOnce) {
  Scratch scratch("fifo-files");
  // The two variables move the key file and the token file into the scratch folder at the two
  // paths built next.
  scratch.setenv("XDG_CONFIG_HOME", scratch.dir() / "config");
  scratch.setenv("VELTRANE_STATE_DIR", scratch.dir() / "state");
  const fs::path key = scratch.dir() / "config" / "com.veltrane.orvalis" / "secret.key";
  const fs::path token = scratch.dir() / "state" / "proxy-token";
  for (const fs::path& fifo : {key, token}) {
    fs::create_directories(fifo.parent_path());
    // Opening a FIFO for reading blocks until a writer opens it, and nothing writes here, so a
    // body that opened it plainly would hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << fifo;
  }
  constexpr const char* kNotRegular = "vtke_keyfile_io: secret.key is not a regular file";
  const struct {
    const char* name;
    std::string args;
    fs::path fifo;
    bool ok;
    json payload;
  } rows[] = {
      {"rt_secret_encrypt", R"({"plaintext":"sk-1"})", key, false, kNotRegular},
      // 28 bytes: long enough that the key is needed.
      {"rt_secret_decrypt", R"({"token":")" + std::string(38, 'A') + R"(=="})", key, false, kNotRegular},
      // The token file's reading never fails: no token.
      {"rt_proxy_auth_token", "{}", token, true, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Runs on its own thread so a hang shows up as a timeout instead of freezing the test.
    auto answered = std::async(std::launch::async, [&] { return call(row.name, row.args); });
    if (answered.wait_for(5s) != std::future_status::ready) {
      ADD_FAILURE() << row.name << " is stuck opening the FIFO";
      // Let the stuck open go on (it then reads an empty file).
      while (answered.wait_for(50ms) != std::future_status::ready) {
        // A non-blocking write open succeeds only once the stuck reader is waiting. Closing it at
        // once lets the read see end of file, and the loop retries until the call finishes.
        const int fd = ::open(row.fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
      }
    }
    const Outcome o = answered.get();
    EXPECT_EQ(o.ok, row.ok);
    EXPECT_EQ(o.payload, row.payload);
  }
}

// Whatever lies at the partial file's name before a download (a link to
// another file, a dangling link, a hard link to another file, a stale
// partial file) is never written through nor reused: the download makes a
// file of its own and moves it into place, and the other file keeps its
// content. A folder at that name is a clear failure.
TEST_F(Dispatcher, DownloadNeverWritesThroughWhatLiesAtThePartialName) {
  LoopbackHttpServer server;
  // The body "fresh body" is 10 bytes, the count checked on success.
  server.reply("/night", Reply{200, {}, "fresh body"});
  Scratch scratch("part-name");
  enum class Plant { Link, DanglingLink, HardLink, StaleFile, Folder };
  const struct {
    const char* name;
    Plant plant;
    const char* error;  // null: the download succeeds
  } rows[] = {
      {"link to another file", Plant::Link, nullptr},
      {"dangling link", Plant::DanglingLink, nullptr},
      {"hard link to another file", Plant::HardLink, nullptr},
      {"stale partial file", Plant::StaleFile, nullptr},
      {"folder", Plant::Folder, "download_open: Is a directory (os error 21)"},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets its own folder so one plant cannot disturb the next.
    const fs::path dir = scratch.dir() / std::to_string(n++);
    fs::create_directories(dir);
    const fs::path victim = dir / "victim.txt";
    const fs::path elsewhere = dir / "made-through-a-link";
    const fs::path dest = dir / "night.zip";
    const fs::path part = dir / "night.zip.part";
    { std::ofstream(victim, std::ios::binary) << "precious"; }
    switch (row.plant) {
      case Plant::Link: fs::create_symlink(victim, part); break;
      case Plant::DanglingLink: fs::create_symlink(elsewhere, part); break;
      case Plant::HardLink: fs::create_hard_link(victim, part); break;
      // The stale file is longer than the body, so reusing it without truncating would leave
      // trailing bytes. The exact dest content below rules that out.
      case Plant::StaleFile: { std::ofstream(part, std::ios::binary) << "stale and longer than the body"; } break;
      case Plant::Folder: fs::create_directory(part); break;
    }
    const Outcome o = call("rt_download_to_file",
                           json{{"id", "p"}, {"url", server.url("/night")}, {"token", "t"}, {"dest", dest.string()}}
                               .dump());
    EXPECT_EQ(read_text(victim), "precious");
    // Writing through the dangling link would create this file.
    EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere)));
    if (row.error) {
      EXPECT_FALSE(o.ok);
      EXPECT_EQ(o.payload, row.error);
      EXPECT_FALSE(fs::exists(fs::symlink_status(dest)));
      // On failure nothing reaches dest and the folder is left where it was.
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(part)));
      continue;
    }
    ASSERT_TRUE(o.ok) << o.payload;
    EXPECT_EQ(o.payload["bytes"], 10);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dest)));
    EXPECT_EQ(read_text(dest), "fresh body");
    // The partial name is gone after success because the finished file was moved to dest.
    EXPECT_FALSE(fs::exists(fs::symlink_status(part)));
  }
}

// Without the shell state the bodies that need it still answer, with an error.
TEST(DispatcherWithoutState, BodiesThatNeedTheStateAnswerAnError) {
  // Nothing is managed in this runtime's store.
  auto runtime = std::make_shared<brisel::HeadlessRuntime>();
  const struct {
    const char* name;
    const char* args;
  } rows[] = {
      {"rt_host_snapshot", "{}"},
      {"rt_proxy_take_pending", "{}"},
      {"rt_pairing_set_enabled", R"({"enabled":true})"},
      {"rt_pairing_state", "{}"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Sent sent = send(runtime->handle(), row.name, row.args);
    // These four answer before the dispatcher returns even without state, with an "internal_error:
    // " message naming the command.
    ASSERT_TRUE(sent.answered_at_return);
    EXPECT_EQ(sent.recorder.now()->payload,
              std::string("internal_error: ") + row.name + " failed: the shell state is not registered");
  }
}

// An answer path that throws does not escape the dispatcher.
TEST(DispatcherBoundary, ThrowingAnswerStaysInside) {
  auto runtime = std::make_shared<brisel::HeadlessRuntime>();
  brisel::Invoke call;
  call.name = "rt_app_version";
  int deliveries = 0;
  // The responder counts, then throws on every delivery.
  call.responder = brisel::Responder([&](bool, json) {
    ++deliveries;
    throw std::runtime_error("page gone");
  });
  brisel::AppHandle app = runtime->handle();
  // The call is still taken and nothing escapes. One delivery shows the answer is not retried
  // after the throw.
  EXPECT_NO_THROW(EXPECT_TRUE(invoke_handler(call, app)));
  EXPECT_EQ(deliveries, 1);
}

}  // namespace
