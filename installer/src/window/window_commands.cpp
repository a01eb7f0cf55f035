#include "window/window_commands.hpp"

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <brisel/args.hpp>

#include "veltrane/installer/core/snapshot.hpp"
#include "veltrane/installer/jobs/jobs.hpp"
#include "veltrane/installer/keys/key_stores.hpp"
#include "veltrane/installer/machine/probe.hpp"
#include "veltrane/installer/mission/launch.hpp"
#include "veltrane/installer/mission/mission.hpp"
#include "veltrane/installer/selection/boot.hpp"
#include "veltrane/installer/selection/selection.hpp"
#include "veltrane/installer/worker/commit.hpp"

namespace veltrane::installer::window {

namespace manifest_ns = ::veltrane::installer::manifest;
using brisel::ArgReader;

namespace {

// The normal window, as the context builds it; the compact pill.
constexpr int kNormalWidth = 1180, kNormalHeight = 720;
constexpr int kMinWidth = 940, kMinHeight = 620;
constexpr int kMiniWidth = 400, kMiniHeight = 104;
constexpr int kMiniMargin = 18;

brisel::json to_page(const json& value) { return brisel::json(value); }

// The compact-mode switches of the application's windows. Calls of one
// window are numbered in the order the page made them and carried out one at
// a time: a call waits while another is at work, a waiting call gives way to
// a later one, and a call at work stops between two steps once a later one
// has been made. The last call made always runs all its steps, so the window
// ends as that call asked. A call that gave way is answered null: the later
// call stands for it.
class MiniSwitches {
 public:
  // The call's number; taken where the call is handed over, in page order.
  std::uint64_t ticket(const std::string& label) {
    std::lock_guard lock(mutex_);
    return ++lanes_[label].issued;
  }

  // Runs call `ticket` (on the pool) or leaves it to the call at work.
  void run(const brisel::WindowHandle& window, std::uint64_t ticket, bool on, brisel::Responder& out) {
    Call call{ticket, window, on, std::move(out)};
    {
      std::lock_guard lock(mutex_);
      Lane& lane = lanes_[window.label()];
      if (call.ticket <= lane.begun || (lane.next && lane.next->ticket > call.ticket)) {
        call.responder.resolve(nullptr);  // a later call already stands for it
        return;
      }
      if (lane.busy) {
        if (lane.next) lane.next->responder.resolve(nullptr);
        lane.next = std::move(call);
        return;
      }
      lane.busy = true;
      lane.begun = call.ticket;
    }
    for (;;) {
      const std::string label = call.window.label();
      const std::uint64_t mine = call.ticket;
      auto replaced = [this, &label, mine] {
        std::lock_guard lock(mutex_);
        return lanes_[label].issued > mine;
      };
      auto done = set_mini(call.window, call.on, replaced);
      if (done) {
        call.responder.resolve(nullptr);
      } else {
        call.responder.reject(done.error());
      }
      std::lock_guard lock(mutex_);
      Lane& lane = lanes_[label];
      if (!lane.next) {
        lane.busy = false;
        return;
      }
      call = std::move(*lane.next);
      lane.next.reset();
      lane.begun = call.ticket;
    }
  }

 private:
  struct Call {
    std::uint64_t ticket;
    brisel::WindowHandle window;
    bool on;
    brisel::Responder responder;
  };
  struct Lane {
    std::uint64_t issued = 0;  // the number of the last call made
    std::uint64_t begun = 0;   // the number of the last call that started its steps
    bool busy = false;
    std::optional<Call> next;  // the latest call waiting for its turn
  };
  std::mutex mutex_;
  std::map<std::string, Lane> lanes_;
};

// What one command does once its arguments are read: runs on the pool and
// answers through the responder.
using Body = std::function<void(brisel::Responder&)>;

// Reads one command's arguments and builds its body; nothing (with the call
// rejected) when an argument or the managed engine is missing.
std::optional<Body> prepare(brisel::Invoke& call, brisel::AppHandle& app) {
  ArgReader r(call);
  const std::string& name = call.name;
  auto engine = [&]() -> std::shared_ptr<Engine> {
    if (!r.ok()) return nullptr;
    return brisel::managed_state<Engine>(call, app, "eng");
  };
  auto refuse = [&]() -> std::optional<Body> {
    call.responder.reject(r.error());
    return std::nullopt;
  };

  if (name == "boot") {
    auto eng = engine();
    if (!eng) return std::nullopt;
    return Body([eng](brisel::Responder& out) { out.resolve(to_page(engine::build_boot_info(*eng))); });
  }
  if (name == "prefetch") {
    auto ids = r.strings("ids");
    if (!r.ok()) return refuse();
    auto eng = engine();
    if (!eng) return std::nullopt;
    return Body([eng, ids](brisel::Responder& out) {
      prefetch(eng, ids);
      out.resolve(nullptr);
    });
  }
  if (name == "deselect") {
    auto id = r.string("id");
    if (!r.ok()) return refuse();
    auto eng = engine();
    if (!eng) return std::nullopt;
    return Body([eng, id](brisel::Responder& out) {
      engine::deselect(eng, id);
      out.resolve(nullptr);
    });
  }
  if (name == "commit") {
    auto ids = r.strings("ids");
    auto models_dir = r.opt_string("modelsDir");
    if (!r.ok()) return refuse();
    auto eng = engine();
    if (!eng) return std::nullopt;
    return Body([eng, ids, models_dir](brisel::Responder& out) {
      auto done = engine::commit_selection(eng, ids, models_dir);
      if (!done) return out.reject(done.error());
      out.resolve(nullptr);
    });
  }
  if (name == "snapshot") {
    auto eng = engine();
    if (!eng) return std::nullopt;
    return Body([eng](brisel::Responder& out) { out.resolve(to_page(engine::build_snapshot(*eng))); });
  }
  if (name == "disk_for") {
    auto path = r.string("path");
    if (!r.ok()) return refuse();
    return Body([path](brisel::Responder& out) { out.resolve(disk_for(path)); });
  }
  if (name == "save_keys") {
    auto keys = r.string_map("keys");
    auto share = r.boolean("share");
    if (!r.ok()) return refuse();
    auto eng = engine();
    if (!eng) return std::nullopt;
    return Body([eng, keys, share](brisel::Responder& out) {
      out.resolve(to_page(engine::save_keys(eng, keys, share)));
    });
  }
  if (name == "save_mission") {
    auto text = r.string("text");
    auto window = r.opt_string("window");
    if (!r.ok()) return refuse();
    auto eng = engine();
    if (!eng) return std::nullopt;
    return Body([eng, text, window](brisel::Responder& out) {
      auto saved = engine::save_first_mission(eng, text, window);
      if (!saved) return out.reject(saved.error());
      out.resolve(to_page(*saved));
    });
  }
  if (name == "import_skills" || name == "import_agents") {
    auto sources = r.strings("sources");
    if (!r.ok()) return refuse();
    auto eng = engine();
    if (!eng) return std::nullopt;
    const bool skills = name == "import_skills";
    return Body([eng, sources, skills](brisel::Responder& out) {
      const Dirs dirs = engine::dirs(*eng);
      auto lines = skills ? import_skills(dirs, sources) : import_agents(dirs, sources);
      if (!lines) return out.reject(lines.error());
      out.resolve(brisel::json(*lines));
    });
  }
  if (name == "launch") {
    auto eng = engine();
    if (!eng) return std::nullopt;
    return Body([eng](brisel::Responder& out) {
      auto started = engine::launch_app(eng);
      if (!started) return out.reject(started.error());
      out.resolve(*started);
    });
  }
  if (name == "open_path") {
    auto path = r.string("path");
    if (!r.ok()) return refuse();
    return Body([path](brisel::Responder& out) {
      auto opened = install::xdg_open(path);
      if (!opened) return out.reject(opened.error());
      out.resolve(nullptr);
    });
  }
  if (name == "set_mini") {
    auto on = r.boolean("on");
    if (!r.ok()) return refuse();
    brisel::WindowHandle target = app.window(call.window);
    app.manage(std::make_shared<MiniSwitches>());
    auto switches = app.state<MiniSwitches>();
    if (!switches) {  // the application has ended: no window to change
      return Body([](brisel::Responder& out) { out.resolve(nullptr); });
    }
    const std::uint64_t ticket = switches->ticket(target.label());
    return Body([switches, target, ticket, on](brisel::Responder& out) { switches->run(target, ticket, on, out); });
  }
  return std::nullopt;
}

bool is_command(std::string_view name) {
  for (const char* known : kCommandNames) {
    if (name.size() == std::strlen(known) && name == known) return true;
  }
  return false;
}

}  // namespace

bool invoke_handler(brisel::Invoke& call, brisel::AppHandle& app) {
  if (!is_command(call.name)) return false;
  auto body = prepare(call, app);
  if (!body) return true;  // refused, and answered
  app.spawn([body = std::move(*body), responder = std::move(call.responder)]() mutable { body(responder); });
  return true;
}

void prefetch(const std::shared_ptr<Engine>& eng, const std::vector<std::string>& ids) {
  const Manifest copy = engine::manifest(*eng);
  for (const auto& id : manifest_ns::resolve_selection(copy, ids)) {
    const Component* component = manifest_ns::find_component(copy.components, id);
    if (!component || !component->prefetch) continue;
    for (const auto& job : engine::ensure_jobs(eng, id, component->background)) {
      if (job->source.is_remote()) engine::start_job(eng, job);
    }
  }
}

brisel::json disk_for(const std::string& path) {
  const probe::DiskSpace space = probe::disk_for_path(path);
  auto number = [](const std::optional<double>& v) -> brisel::json {
    if (v && std::isfinite(*v)) return *v;
    return nullptr;
  };
  brisel::json out = brisel::json::object();
  out["freeGb"] = number(space.free_gb);
  out["totalGb"] = number(space.total_gb);
  return out;
}

Result<void> set_mini(const brisel::WindowHandle& window, bool on, const std::function<bool()>& replaced) {
  // Between two steps: a later call takes over from here.
  auto stop = [&] { return replaced && replaced(); };
  if (!on) {
    if (auto r = window.set_always_on_top(false); !r || stop()) return r;
    if (auto r = window.set_resizable(true); !r || stop()) return r;
    if (auto r = window.set_min_size(std::make_pair(kMinWidth, kMinHeight)); !r || stop()) return r;
    if (auto r = window.set_size(kNormalWidth, kNormalHeight); !r || stop()) return r;
    return window.center();
  }
  if (auto r = window.set_min_size(std::nullopt); !r || stop()) return r;
  if (auto r = window.set_resizable(false); !r || stop()) return r;
  if (auto r = window.set_size(kMiniWidth, kMiniHeight); !r || stop()) return r;
  if (auto r = window.set_always_on_top(true); !r || stop()) return r;
  auto monitor = window.current_monitor();
  if (monitor && stop()) return {};
  if (!monitor) return Err{monitor.error()};
  if (!*monitor) return {};
  const brisel::Monitor& m = **monitor;
  auto scaled = [&](int logical) { return static_cast<int>(std::trunc(logical * m.scale)); };
  const int x = m.x + m.width - scaled(kMiniWidth) - scaled(kMiniMargin);
  const int y = m.y + m.height - scaled(kMiniHeight) - scaled(kMiniMargin);
  return window.set_position(x, y);
}

}  // namespace veltrane::installer::window
