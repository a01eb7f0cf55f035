#pragma once
// The framework's front door: a builder that collects extensions, managed
// state, the command handler, a setup hook and window-event hook, then builds
// an application whose event loop runs on the main thread.
//
// Threads: `Builder`, `App::run` and every callback given here run on the
// main thread (the thread that called `build`). `AppHandle` is the one
// object that may be used from any thread.
#include <any>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>
#include <veltrane/common/result.hpp>

#include "brisel/context.hpp"
#include "brisel/invoke.hpp"
#include "brisel/task.hpp"

namespace brisel {


enum class RunEvent {
  Ready,          // the event loop is running; windows are created next
  ExitRequested,  // the last window closed
  Exit,           // the event loop is about to end
};

// Managed state: one shared value per type. The first registration of a
// type wins; a later one is dropped and reported as false. Registration and
// lookup may run on any thread at once (the set-up hook registers while
// command tasks may already look up), so the store is locked inside and both
// are const operations on it.
class StateStore {
 public:
  template <class T>
  bool manage(std::shared_ptr<T> value) const {
    std::lock_guard lock(mutex_);
    return values_.try_emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)))
        .second;
  }
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  mutable std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

// The work area of a monitor (the part not taken by panels) in physical
// pixels, and its scale factor (physical pixels per logical pixel).
struct Monitor {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  double scale = 1.0;
  bool operator==(const Monitor&) const = default;
};

// One change to, or question about, a window. Sizes are logical pixels,
// positions physical pixels of the window's outer top-left corner.
enum class WindowStepKind {
  SetTitle,        // title
  SetSize,         // width x height
  SetMinSize,      // width x height when `on`; no minimum when not
  SetResizable,    // on
  SetAlwaysOnTop,  // on
  CurrentMonitor,  // answers the monitor the window is on, or none
  SetPosition,     // x, y
  Center,          // centred on the monitor's work area
  Minimize,
  Close,           // as the user would: the close request is reported first
  StartDragging,   // a move drag of the window under the pointer
  ToggleMaximize,
};

struct WindowStep {
  WindowStepKind kind = WindowStepKind::SetTitle;
  std::string title;
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  bool on = false;
  bool operator==(const WindowStep&) const = default;
};

// A readable form of a step ("set_size 400x104", "set_min_size none", ...),
// for logs and for tests that compare what was asked.
std::string describe(const WindowStep& step);

// The answer of one step: the monitor for CurrentMonitor (none when the
// window is on none), nothing for the others; or the step's error.
using WindowAnswer = veltrane::Result<std::optional<Monitor>>;

// The folder the application's resources lie in. brisel's choice: the
// folder that holds the running executable (read from /proc/self/exe), so a
// program finds the files installed beside it.
veltrane::Result<std::filesystem::path> executable_dir();

// What an application handle reaches: the live application under a display,
// or a headless stand-in for display-free tests (brisel/headless.hpp).
class Runtime {
 public:
  virtual ~Runtime() = default;
  virtual void emit(const std::string& event, const json& payload) = 0;
  // An event that a page may turn away: false when a page already holds too
  // much from `source` (a peer that causes events, such as one phone), or
  // from all sources, that it has not yet taken, or `most` items of that
  // source (the offerer's own bound); that page gets nothing. Otherwise as
  // `emit`.
  virtual bool offer(const std::string& source, const std::string& event, const json& payload, std::size_t most) {
    (void)source;
    (void)most;
    emit(event, payload);
    return true;
  }
  virtual void post_main(Task fn) = 0;
  virtual void spawn(Task fn) = 0;
  virtual void exit() = 0;
  virtual const StateStore& states() const = 0;
  // Carries out one step on the window labelled `label` and answers when it
  // is done. The live application does it on the main thread, after the
  // steps asked before it; called from the main thread it runs at once.
  // Without windows: "window not found".
  virtual WindowAnswer window_step(const std::string& label, const WindowStep& step) {
    (void)label;
    (void)step;
    return veltrane::Err{std::string("window not found")};
  }
  // The application's resource folder (executable_dir by default).
  virtual veltrane::Result<std::filesystem::path> resource_dir() const { return executable_dir(); }
};

class AppHandle;

// The window labelled `label`, reached through an application handle. Each
// call blocks until the main thread has carried out the step and answers its
// success or error; call it from a task of the pool (from the main thread
// the step runs at once). Steps asked from one thread are carried out in the
// order asked.
class WindowHandle {
 public:
  WindowHandle(std::weak_ptr<Runtime> rt, std::string label) : rt_(std::move(rt)), label_(std::move(label)) {}

  const std::string& label() const { return label_; }

  veltrane::Result<void> set_title(std::string title) const;
  veltrane::Result<void> set_size(int width, int height) const;
  // A minimum size, or none.
  veltrane::Result<void> set_min_size(std::optional<std::pair<int, int>> size) const;
  veltrane::Result<void> set_resizable(bool on) const;
  veltrane::Result<void> set_always_on_top(bool on) const;
  // The monitor the window is on (work area and scale), or none.
  WindowAnswer current_monitor() const;
  veltrane::Result<void> set_position(int x, int y) const;
  veltrane::Result<void> center() const;
  veltrane::Result<void> minimize() const;
  veltrane::Result<void> close() const;
  veltrane::Result<void> start_dragging() const;
  veltrane::Result<void> toggle_maximize() const;

  WindowAnswer step(const WindowStep& step) const;

 private:
  std::weak_ptr<Runtime> rt_;
  std::string label_;
};

// A handle to the running application, usable from any thread. Copies are
// cheap. Once the application has ended, every call is a no-op.
class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::weak_ptr<Runtime> rt) : rt_(std::move(rt)) {}

  // Sends an event to every window's page. The payload travels as JSON data.
  void emit(const std::string& event, const json& payload) const {
    if (auto rt = rt_.lock()) rt->emit(event, payload);
  }
  // Offers an event on behalf of `source`: false when a page turned it away
  // because too much of that source's (or of all sources') is still waiting
  // for it, or `most` of that source's (see Runtime::offer). True once the
  // application has ended.
  bool offer(const std::string& source, const std::string& event, const json& payload,
             std::size_t most = SIZE_MAX) const {
    auto rt = rt_.lock();
    return !rt || rt->offer(source, event, payload, most);
  }
  // Runs `fn` on the main thread, after everything queued before it.
  void post_main(Task fn) const {
    if (auto rt = rt_.lock()) rt->post_main(std::move(fn));
  }
  // Runs `fn` on the asynchronous pool. A slow task never holds up another:
  // the pool grows while every worker is busy, up to its ceiling
  // (`TaskPool::kDefaultMaxWorkers`); past it tasks queue for the next free
  // worker.
  void spawn(Task fn) const {
    if (auto rt = rt_.lock()) rt->spawn(std::move(fn));
  }
  // Asks the event loop to end.
  void exit() const {
    if (auto rt = rt_.lock()) rt->exit();
  }
  // Managed state registered with the builder or through `manage`; null
  // when none of type T.
  template <class T>
  std::shared_ptr<T> state() const {
    auto rt = rt_.lock();
    return rt ? rt->states().get<T>() : nullptr;
  }
  // Registers managed state (from the set-up hook, say). The first value of
  // a type stays: false when one was registered before (the new one is
  // dropped) or the application has ended.
  template <class T>
  bool manage(std::shared_ptr<T> value) const {
    auto rt = rt_.lock();
    return rt && rt->states().manage(std::move(value));
  }
  // The window labelled `label` (which may not exist: each step then answers
  // "window not found").
  WindowHandle window(std::string label) const { return WindowHandle(rt_, std::move(label)); }
  // The application's resource folder: see executable_dir.
  veltrane::Result<std::filesystem::path> resource_dir() const {
    auto rt = rt_.lock();
    if (!rt) return veltrane::Err{std::string("the application has ended")};
    return rt->resource_dir();
  }

 private:
  std::weak_ptr<Runtime> rt_;
};

// The managed state of type T for a command's `field`; when none is
// registered the call is rejected with "state not managed for field `{field}`
// on command `{name}`. You must call `.manage()` before using this command"
// and null is returned.
template <class T>
std::shared_ptr<T> managed_state(Invoke& call, const AppHandle& app, std::string_view field);

// A ready-made command set with its page script.
struct Extension {
  std::string name;
  // Injected after the core script at document start; adds the extension's
  // namespace to window.__BRISEL__ and does nothing when that is missing.
  std::string init_script;
  // Commands called as "plugin:<name>|<command>". Answered on the main thread.
  std::unordered_map<std::string, std::function<void(Invoke&, AppHandle&)>> commands;
};

using InvokeHandler = std::function<bool(Invoke&, AppHandle&)>;
using SetupHook = std::function<veltrane::Result<void>(AppHandle&)>;
using RunEventHandler = std::function<void(AppHandle&, RunEvent)>;
using WindowEventHandler = std::function<void(AppHandle&, const WindowEvent&)>;

class App;

class Builder {
 public:
  Builder& extension(Extension ext);
  // Managed state known before the application starts (the first value of
  // a type stays).
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    states_->manage(std::move(value));
    return *this;
  }
  // The application's command handler. Returns false for a name it does not
  // know; the page then receives "Command {name} not found".
  Builder& invoke_handler(InvokeHandler handler);
  // Runs once on the main thread after the configured windows exist.
  Builder& setup(SetupHook hook);
  Builder& on_window_event(WindowEventHandler handler);

  // Initialises the windowing system and the web engine. Fails with a
  // description when there is no display or the engine cannot start.
  veltrane::Result<App> build(Context context);

 private:
  std::vector<Extension> extensions_;
  std::shared_ptr<StateStore> states_ = std::make_shared<StateStore>();
  InvokeHandler invoke_handler_;
  SetupHook setup_;
  WindowEventHandler window_event_;
};

std::string state_missing_text(std::string_view command, std::string_view field);

template <class T>
std::shared_ptr<T> managed_state(Invoke& call, const AppHandle& app, std::string_view field) {
  auto value = app.state<T>();
  if (!value) call.responder.reject(state_missing_text(call.name, field));
  return value;
}

class GtkRuntime;  // the live application; defined in the implementation

class App {
 public:
  explicit App(std::shared_ptr<GtkRuntime> rt);
  App(App&&) noexcept;
  App& operator=(App&&) noexcept;
  ~App();

  AppHandle handle() const;

  // Runs the event loop until the application exits. Fails when a
  // configured window cannot be created (the setup hook is then not called)
  // or the setup hook fails.
  veltrane::Result<void> run(RunEventHandler on_event);

 private:
  std::shared_ptr<GtkRuntime> rt_;
};

}  // namespace brisel
