#include "window/window_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <brisel/args.hpp>
#include <veltrane/common/sys_error.hpp>
#include <veltrane/common/unique_fd.hpp>
#include <veltrane/common/utf8.hpp>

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

namespace fs = std::filesystem;
namespace manifest_ns = ::veltrane::installer::manifest;
using brisel::ArgReader;

namespace {

// The normal window, as the context builds it; the compact pill.
constexpr int kNormalWidth = 1180, kNormalHeight = 720;
constexpr int kMinWidth = 940, kMinHeight = 620;
constexpr int kMiniWidth = 400, kMiniHeight = 104;
constexpr int kMiniMargin = 18;

// A system error text of a file operation: "{message} (os error {n})".
std::string error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return sys_error_text(ec.value());
  }
  return ec.message();
}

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

// "a/b/" and "a/b/." name "b"; "/" and "a/.." name nothing.
std::optional<std::string> last_component(const std::string& source) {
  std::string text = source;
  for (;;) {
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    if (text.size() > 2 && text.ends_with("/.")) {
      text.resize(text.size() - 2);
      continue;
    }
    break;
  }
  const auto slash = text.rfind('/');
  std::string last = slash == std::string::npos ? text : text.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return last;
}

Result<void> make_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Err{error_text(ec)};
  return {};
}

// Copies a regular file's bytes to `to`, creating it or replacing its
// contents. The source is opened without blocking (a FIFO put in its place
// cannot stall the copy) and must be a regular file; the destination is
// never reached through a link at its name.
Result<void> copy_contents(const fs::path& from, const fs::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return Err{sys_error_text(errno)};
  UniqueFd source(in);
  struct stat st {};
  if (::fstat(source.get(), &st) != 0) return Err{sys_error_text(errno)};
  if (!S_ISREG(st.st_mode)) return Err{std::string("not a regular file")};
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (out < 0) return Err{sys_error_text(errno)};
  UniqueFd target(out);
  std::vector<char> buffer(1u << 20);
  for (;;) {
    const ssize_t n = ::read(source.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err{sys_error_text(errno)};
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(target.get(), buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return Err{sys_error_text(errno)};
      done += w;
    }
  }
  return {};
}

std::string count_line(const std::string& name, std::uint64_t count) {
  return name + " (" + std::to_string(count) + " file(s))";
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

Result<std::uint64_t> copy_tree(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  if (fs::is_regular_file(source, ec)) {  // links followed
    if (destination.has_parent_path()) {
      if (auto made = make_dirs(destination.parent_path()); !made) return Err{"mkdir: " + made.error()};
    }
    if (auto copied = copy_contents(source, destination); !copied) return Err{"copy file: " + copied.error()};
    return 1;
  }
  // The source itself (followed when it is a link to a folder), then each
  // folder before its contents; links below the source are not followed.
  fs::directory_entry top(source, ec);
  if (ec || !top.exists(ec) || !top.is_directory(ec)) {
    if (!ec) ec = std::make_error_code(fs::exists(source) ? std::errc::not_a_directory
                                                          : std::errc::no_such_file_or_directory);
    return Err{"walk: " + source.string() + ": " + error_text(ec)};
  }
  if (auto made = make_dirs(destination); !made) {
    return Err{"mkdir " + destination.string() + ": " + made.error()};
  }
  std::uint64_t count = 0;
  fs::recursive_directory_iterator it(source, fs::directory_options::none, ec);
  if (ec) return Err{"walk: " + source.string() + ": " + error_text(ec)};
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return Err{"walk: " + source.string() + ": " + error_text(ec)};
    const fs::path& entry = it->path();
    const fs::path target = destination / entry.lexically_relative(source);
    const auto status = it->symlink_status(ec);
    if (ec) return Err{"walk: " + entry.string() + ": " + error_text(ec)};
    if (fs::is_directory(status)) {
      if (auto made = make_dirs(target); !made) return Err{"mkdir " + target.string() + ": " + made.error()};
    } else if (fs::is_regular_file(status)) {
      if (auto made = make_dirs(target.parent_path()); !made) {
        return Err{"mkdir " + target.parent_path().string() + ": " + made.error()};
      }
      if (auto copied = copy_contents(entry, target); !copied) return Err{"copy " + entry.string() + ": " + copied.error()};
      ++count;
    }
    // Links, devices, pipes and sockets are skipped.
  }
  if (ec) return Err{"walk: " + source.string() + ": " + error_text(ec)};
  return count;
}

std::string import_name(const std::string& source, const std::string& fallback) {
  auto last = last_component(source);
  if (!last || !utf8::is_valid(*last)) return fallback;
  return *last;
}

Result<std::vector<std::string>> import_skills(const Dirs& dirs, const std::vector<std::string>& sources) {
  const fs::path target = fs::path(dirs.claude) / "skills";
  if (auto made = make_dirs(target); !made) return Err{"mkdir skills: " + made.error()};
  std::vector<std::string> lines;
  for (const auto& source : sources) {
    const std::string name = import_name(source, "imported-skill");
    auto copied = copy_tree(source, target / name);
    if (!copied) return Err{copied.error()};
    lines.push_back(count_line(name, *copied));
  }
  return lines;
}

Result<std::vector<std::string>> import_agents(const Dirs& dirs, const std::vector<std::string>& sources) {
  const fs::path first = fs::path(dirs.claude) / "agents";
  const fs::path second = fs::path(dirs.home) / ".config" / "opencode" / "agent";
  if (auto made = make_dirs(first); !made) return Err{"mkdir agents: " + made.error()};
  std::vector<std::string> lines;
  for (const auto& source : sources) {
    const std::string name = import_name(source, "imported-agent");
    auto copied = copy_tree(source, first / name);
    if (!copied) return Err{copied.error()};
    std::error_code ec;
    std::string extension = fs::path(source).extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (fs::is_regular_file(source, ec) && extension == ".md") {
      // Failures here are not the import's: the first copy stands.
      if (make_dirs(second)) (void)copy_contents(source, second / name);
    }
    lines.push_back(count_line(name, *copied));
  }
  return lines;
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
