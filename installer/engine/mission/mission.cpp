// The operator's first mission: the mission file, and the task that submits
// the mission to the local daemon once the core is installed.
#include "veltrane/installer/mission/mission.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "mission_http.hpp"
#include "veltrane/common/files.hpp"
#include "veltrane/common/sys_error.hpp"
#include "veltrane/common/text.hpp"
#include "veltrane/installer/machine/placeholders.hpp"

namespace veltrane::installer::engine {

namespace {

constexpr std::string_view kComp = "mission";
constexpr std::string_view kDefaultWindow = "quiet";
constexpr std::string_view kDefaultFile = "{data}/first-mission.json";
// A token file longer than this is not a token.
constexpr std::size_t kMaxTokenFile = 64 * 1024;

// Numbers the saves of the whole process; a save takes the next one while it
// holds the mission slot's lock, so that a slot's serial never goes down.
std::atomic<std::uint64_t> g_last_serial{0};

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// A part of a parsed URL; nullopt when it is not there (or cannot be read).
std::optional<std::string> url_part(CURLU* u, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(u, part, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

// The daemon's token from `path`: a regular file of at most kMaxTokenFile
// bytes, trimmed. Nothing when it cannot be read, is empty, or holds a
// control character (it would change the request's header block).
std::optional<std::string> read_token(const std::string& path) {
  auto content = read_regular_file(path, kMaxTokenFile);
  if (!content) return std::nullopt;
  std::string token(text::trim(*content));
  if (token.empty()) return std::nullopt;
  for (const unsigned char c : token) {
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  }
  return token;
}

bool is_2xx(long status) { return status >= 200 && status <= 299; }

json submission_body(const PendingMission& m) {
  json message = json::object();
  message["content"] = m.text;
  message["role"] = "user";
  json body = json::object();
  body["app"] = "installer";
  body["kind"] = "best_of_n";
  body["messages"] = json::array({message});
  body["window"] = m.window;
  return body;
}

std::uint64_t seconds_since_epoch() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

// One run of the submission loop, from a claimed mission_running flag to
// the end of the attempt. Answers the serial of the newest save this run
// has dealt with (sent, refused, found gone or let expire); a save with a
// higher serial came in after that and still waits for a sender.
std::uint64_t submit_until_done(const std::shared_ptr<Engine>& engine, const Dirs& dirs,
                                const std::string& api, const std::optional<std::string>& health,
                                const std::optional<std::string>& token_file,
                                Clock::time_point deadline, bool& warned_token) {
  const auto retry = engine->options.mission_retry;
  for (;;) {
    if (Clock::now() >= deadline) {
      return engine->mission.with([](auto&) { return g_last_serial.load(); });
    }
    if (!engine->core_ready.load(std::memory_order_acquire)) {
      std::this_thread::sleep_for(retry);
      continue;
    }
    if (health) {
      mission_http::Request check;
      check.url = paths::expand_placeholders(*health, dirs);
      auto answer = mission_http::perform(check);
      if (!answer || !is_2xx(answer->status)) {
        std::this_thread::sleep_for(retry);
        continue;
      }
    }
    std::uint64_t newest = 0;
    const std::optional<PendingMission> pending =
        engine->mission.with([&](std::optional<PendingMission>& slot) {
          newest = g_last_serial.load();
          return slot;
        });
    if (!pending) return newest;

    std::optional<std::string> token;
    if (token_file) token = read_token(paths::expand_placeholders(*token_file, dirs));

    mission_http::Request post;
    post.url = paths::expand_placeholders(api, dirs);
    post.json_body = dump_json(submission_body(*pending));
    if (token) {
      if (is_loopback_url(post.url)) {
        post.bearer = std::move(token);
      } else if (!warned_token) {
        warned_token = true;
        log(*engine, "warn", kComp,
            "The daemon's token goes only to a loopback address; the mission is sent "
            "without it");
      }
    }
    auto answer = mission_http::perform(post);
    if (post.bearer) {
      // Not kept around longer than the request.
      std::fill(post.bearer->begin(), post.bearer->end(), '\0');
    }
    if (!answer || answer->status == 401 || answer->status == 403) {
      std::this_thread::sleep_for(retry);
      continue;
    }
    if (!is_2xx(answer->status)) {
      log(*engine, "warn", kComp,
          "Runtime refused the mission (HTTP " + std::to_string(answer->status) +
              "); it is saved for later");
      return pending->serial;
    }
    const MissionAnswer fields = read_mission_answer(answer->body);
    // Only what was sent leaves the slot: a save made while the request was
    // under way is still to be sent.
    engine->mission.with([&](std::optional<PendingMission>& slot) {
      if (slot && slot->serial == pending->serial) slot.reset();
    });
    const std::string shown = fields.id.is_string() ? fields.id.get<std::string>() : "job";
    log(*engine, "ok", kComp, "First night queued (" + shown + ")");
    json milestone = json::object();
    milestone["kind"] = "mission-queued";
    milestone["jobId"] = fields.id;
    milestone["status"] = fields.status;
    milestone["estimatedStart"] = fields.estimated_start;
    milestone["window"] = pending->window;
    milestone["t"] = elapsed_ms(*engine);
    emit(*engine, "engine:milestone", milestone);
    return pending->serial;
  }
}

bool claim(Engine& engine) {
  bool expected = false;
  return engine.mission_running.compare_exchange_strong(expected, true,
                                                        std::memory_order_acq_rel);
}

}  // namespace

bool is_loopback_url(std::string_view url) {
  if (url.find('\0') != std::string_view::npos) return false;
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return false;
  const std::string text(url);
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
  const auto scheme = url_part(u.get(), CURLUPART_SCHEME);
  if (!scheme) return false;
  const std::string s = text::ascii_lower(*scheme);
  if (s != "http" && s != "https") return false;
  // "http://127.0.0.1:8088@evil.test/" names the host evil.test, with user
  // information in front of it.
  if (url_part(u.get(), CURLUPART_USER) || url_part(u.get(), CURLUPART_PASSWORD) ||
      url_part(u.get(), CURLUPART_OPTIONS) || url_part(u.get(), CURLUPART_ZONEID)) {
    return false;
  }
  const auto host = url_part(u.get(), CURLUPART_HOST);
  if (!host) return false;
  // Host names carry no case; every spelling of localhost is the same name.
  const std::string h = text::ascii_lower(*host);
  return h == "127.0.0.1" || h == "localhost" || h == "[::1]";
}

MissionAnswer read_mission_answer(std::string_view body) {
  MissionAnswer out;
  auto parsed = parse_json(body);
  if (!parsed || !parsed->is_object()) return out;
  auto field = [&](const char* name) {
    auto it = parsed->find(name);
    return it == parsed->end() ? json(nullptr) : *it;
  };
  out.id = field("id");
  out.status = field("status");
  out.estimated_start = field("estimated_start");
  return out;
}

Result<json> save_first_mission(const std::shared_ptr<Engine>& engine, std::string_view text,
                                const std::optional<std::string>& window) {
  const std::string mission(text::trim(text));
  if (mission.empty()) return Err{std::string("Write a mission first")};
  const Manifest m = manifest(*engine);
  const Dirs d = dirs(*engine);
  const MissionCfg cfg = m.mission.value_or(MissionCfg{});
  const std::string chosen =
      window ? *window : cfg.window ? *cfg.window : std::string(kDefaultWindow);
  const std::string path =
      paths::expand_placeholders(cfg.file ? *cfg.file : std::string(kDefaultFile), d);

  const std::filesystem::path file(path);
  if (file.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return Err{sys_error_text(ec.value())};
  }
  json doc = json::object();
  doc["createdAt"] = seconds_since_epoch();
  doc["mission"] = mission;
  doc["platform"] = m.platform.id;
  doc["source"] = "installer";
  doc["window"] = chosen;
  if (auto written = write_file_atomic(file, dump_json_pretty(doc, 2), 0644); !written) {
    return Err{written.error()};
  }

  if (cfg.api) {
    engine->mission.with([&](std::optional<PendingMission>& slot) {
      slot = PendingMission{mission, chosen, ++g_last_serial};
    });
    auto started = spawn(engine, [engine, api = *cfg.api, health = cfg.health,
                                  token_file = cfg.token_file] {
      queue_first_mission(engine, api, health, token_file);
    });
    if (!started) log(*engine, "warn", kComp, started.error());
  }
  json answer = json::object();
  answer["file"] = path;
  answer["willQueue"] = cfg.api.has_value();
  return answer;
}

void queue_first_mission(const std::shared_ptr<Engine>& engine, const std::string& api,
                         const std::optional<std::string>& health,
                         const std::optional<std::string>& token_file) {
  // One sender at a time; the one that runs sends whatever the slot holds.
  if (!claim(*engine)) return;
  const Dirs d = dirs(*engine);
  bool warned_token = false;
  for (;;) {
    const auto deadline = Clock::now() + engine->options.mission_deadline;
    std::uint64_t dealt_with = 0;
    try {
      dealt_with = submit_until_done(engine, d, api, health, token_file, deadline, warned_token);
    } catch (...) {
      engine->mission_running.store(false, std::memory_order_release);
      throw;
    }
    engine->mission_running.store(false, std::memory_order_release);
    // A save that came after this run had made up its mind found the flag
    // still set and left the sending to us; take it on as a new task would,
    // unless a newer task already has.
    const bool newer = engine->mission.with([&](const std::optional<PendingMission>& slot) {
      return slot && slot->serial > dealt_with;
    });
    if (!newer || !claim(*engine)) return;
  }
}

}  // namespace veltrane::installer::engine
