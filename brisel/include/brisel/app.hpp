#pragma once
// The framework's front door: a builder that collects extensions, managed
// state, the command handler, a setup hook and window-event hook, then builds
// an application whose event loop runs on the main thread.
//
// Threads: `Builder`, `App::run` and every callback given here run on the
// main thread (the thread that called `build`). `AppHandle` is the one
// object that may be used from any thread.
#include <any>
#include <functional>
#include <memory>
#include <string>
#include <typeindex>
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

// Managed state: one shared value per type.
class StateStore {
 public:
  template <class T>
  void manage(std::shared_ptr<T> value) {
    values_[std::type_index(typeid(T))] = std::static_pointer_cast<void>(std::move(value));
  }
  template <class T>
  std::shared_ptr<T> get() const {
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

// What an application handle reaches: the live application under a display,
// or a headless stand-in for display-free tests (brisel/headless.hpp).
class Runtime {
 public:
  virtual ~Runtime() = default;
  virtual void emit(const std::string& event, const json& payload) = 0;
  virtual void post_main(Task fn) = 0;
  virtual void spawn(Task fn) = 0;
  virtual void exit() = 0;
  virtual const StateStore& states() const = 0;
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
  // Managed state registered with the builder; null when none of type T.
  template <class T>
  std::shared_ptr<T> state() const {
    auto rt = rt_.lock();
    return rt ? rt->states().get<T>() : nullptr;
  }

 private:
  std::weak_ptr<Runtime> rt_;
};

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
