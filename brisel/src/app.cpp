// The live application: the GTK event loop, its windows, the page bridge's
// dispatch and the asynchronous pool.
#include "brisel/app.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include <veltrane/common/json.hpp>
#include <veltrane/common/log.hpp>

#include "bridge_protocol.hpp"
#include "brisel/plugins.hpp"
#include "brisel/task_pool.hpp"
#include "downloads.hpp"
#include "gobject_ref.hpp"
#include "main_queue.hpp"
#include "scheme.hpp"
#include "top_frame_filter.hpp"
#include "window.hpp"

namespace brisel {

extern const char* const kBridgeScript;       // bridge.js, embedded at build time
extern const char* const kBridgeWorldScript;  // bridge_world.js, embedded at build time

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

// The reply slot of one page call, kept until the answer is back on the main
// thread. Dropped only there.
struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  GRef<JSCContext> context;
  ~PendingReply() {
    if (reply) webkit_script_message_reply_unref(reply);
  }
  void answer(const std::string& text) {
    if (!reply) return;
    JSCValue* value = jsc_value_new_string(context.get(), text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

}  // namespace

class GtkRuntime final : public Runtime, public WindowHost, public std::enable_shared_from_this<GtkRuntime> {
 public:
  GtkRuntime(Context context, std::vector<Extension> extensions, std::shared_ptr<StateStore> states,
             InvokeHandler invoke, SetupHook setup, WindowEventHandler window_event)
      : context_(std::move(context)),
        extensions_(std::move(extensions)),
        states_(std::move(states)),
        invoke_(std::move(invoke)),
        setup_(std::move(setup)),
        window_event_(std::move(window_event)),
        queue_(std::make_shared<MainQueue>()) {}

  ~GtkRuntime() override {
    if (top_frame_filter_) webkit_user_content_filter_unref(top_frame_filter_);
  }

  veltrane::Result<void> init_web_context() {
    web_context_ = webkit_web_context_get_default();
    // Our own origin: the embedded assets' <scheme>://localhost, or exactly
    // the development address's origin when the context names one (then
    // the custom scheme is no origin of ours: the windows never show it).
    auto origin = protocol::own_origin(context_.scheme, context_.dev_url);
    if (!origin) return veltrane::Err{origin.error()};
    origin_ = *origin;
    register_asset_scheme(web_context_, context_.scheme, &context_.assets, &context_.csp);
    auto filter = compile_top_frame_filter(origin_, filter_store_dir());
    if (!filter) {
      // The user's cache folder cannot hold it (a read-only or full home, a
      // folder left to another user): a private folder of ours does, for
      // this run.
      veltrane::log_line("brisel", "the cache folder cannot hold the navigation filter (" + filter.error() +
                                       "); using a private temporary folder");
      auto folder = PrivateFolder::make("brisel-filter");
      if (!folder) {
        return veltrane::Err{"the navigation filter could not be compiled: " + filter.error() +
                             "; no private temporary folder either: " + folder.error()};
      }
      filter = compile_top_frame_filter(origin_, folder->path());
      filter_folder_ = std::move(*folder);
      if (!filter) return veltrane::Err{"the navigation filter could not be compiled: " + filter.error()};
    }
    top_frame_filter_ = *filter;
    downloads_ = std::make_unique<DownloadGuard>(web_context_, origin_, [this](WebKitWebView* view) {
      for (const auto& [label, window] : windows_) {
        if (window->view() == view) return window->shows_own_origin();
      }
      return false;
    });
    world_script_ = replace_all(replace_all(kBridgeWorldScript, "__BRISEL_HANDLER__", "brisel"),
                                "__BRISEL_MAX_MESSAGE__", std::to_string(protocol::kMaxMessageBytes));
    scripts_.push_back(kBridgeScript);
    // The core script's namespaces, then one script per extension in the
    // order of their names (the framework's order, not that of
    // registration).
    scripts_.push_back(plugins::core_script());
    std::vector<const Extension*> by_name;
    for (const auto& ext : extensions_) by_name.push_back(&ext);
    std::stable_sort(by_name.begin(), by_name.end(),
                     [](const Extension* a, const Extension* b) { return a->name < b->name; });
    for (const Extension* ext : by_name) {
      if (!ext->init_script.empty()) scripts_.push_back(ext->init_script);
    }
    // The built-in command sets, answered from the context.
    for (auto& set : plugins::builtin_command_sets(context_)) extensions_.push_back(std::move(set));
    return {};
  }

  AppHandle handle() { return AppHandle(weak_from_this()); }

  // --- Runtime (any thread) ---
  void emit(const std::string& event, const json& payload) override {
    auto item = protocol::event_item(event, payload);
    if (!item) {
      veltrane::log_error("brisel", "an event was not sent: " + veltrane::json_too_deep_error());
      return;
    }
    std::lock_guard lock(sinks_mutex_);
    for (auto& weak : sinks_) {
      if (auto sink = weak.lock()) sink->push(*item);
    }
  }
  bool offer(const std::string& source, const std::string& event, const json& payload, std::size_t most) override {
    auto item = protocol::event_item(event, payload);
    if (!item) {
      veltrane::log_error("brisel", "an event was not sent: " + veltrane::json_too_deep_error());
      return true;
    }
    bool taken = true;
    std::lock_guard lock(sinks_mutex_);
    for (auto& weak : sinks_) {
      if (auto sink = weak.lock()) taken = sink->offer(*item, source, most) && taken;
    }
    return taken;
  }
  void post_main(Task fn) override { queue_->post(std::move(fn)); }
  void spawn(Task fn) override { pool_.spawn(std::move(fn)); }
  void exit() override {
    queue_->post([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->end_loop();
    });
  }
  const StateStore& states() const override { return *states_; }

  WindowAnswer window_step(const std::string& label, const WindowStep& step) override {
    if (queue_->on_main_thread()) return apply_step(label, step);
    // Handed to the main thread, after everything queued before it; the
    // caller waits for the answer. A step still queued when the application
    // ends is dropped with its promise, which answers the caller.
    auto promise = std::make_shared<std::promise<WindowAnswer>>();
    auto answer = promise->get_future();
    queue_->post([weak = weak_from_this(), promise, label, step] {
      auto self = weak.lock();
      promise->set_value(self ? self->apply_step(label, step)
                              : WindowAnswer(veltrane::Err{std::string("the application has ended")}));
    });
    try {
      return answer.get();
    } catch (const std::future_error&) {
      return veltrane::Err{std::string("the application has ended")};
    }
  }

  // --- Event loop (main thread) ---
  veltrane::Result<void> run(RunEventHandler on_event) {
    on_event_ = std::move(on_event);
    AppHandle app = handle();
    if (on_event_) on_event_(app, RunEvent::Ready);
    for (const auto& config : context_.windows) {
      if (!config.create) continue;
      WindowSetup setup{&config,        context_.scheme, context_.dev_url,           origin_, world_script_,
                        scripts_,       top_frame_filter_, context_.console_to_stdout};
      auto window = Window::create(*this, queue_, setup);
      if (!window) return veltrane::Err{window.error()};
      add_window(std::move(*window));
    }
    if (setup_) {
      auto done = setup_(app);
      if (!done) return done;
    }
    if (!exiting_) gtk_main();
    queue_->close();
    filter_folder_.reset();  // the private folder of the filter, if one was needed
    return {};
  }

  // --- WindowHost (main thread) ---
  void on_call(Window& window, JSCValue* message, WebKitScriptMessageReply* reply) override {
    auto pending = std::make_shared<PendingReply>();
    pending->reply = webkit_script_message_reply_ref(reply);
    pending->context = GRef<JSCContext>::ref(jsc_value_get_context(message));

    auto refuse = [&](const std::string& why) {
      pending->answer(protocol::answer_text(false, json(why), {}));
    };
    if (!jsc_value_is_string(message)) return refuse("malformed command call");
    std::unique_ptr<gchar, decltype(&g_free)> raw(jsc_value_to_string(message), &g_free);
    const std::string_view text = raw ? std::string_view(raw.get()) : std::string_view();

    // The sender check. Only the bridge in our own script world reaches this
    // handler; its calls must carry the key of the page load shown now, in
    // the top frame, while that frame shows our own origin.
    if (!window.shows_own_origin()) {
      veltrane::log_line("brisel", "refused a command call from a page of another origin");
      return refuse("not allowed: this page may not call commands");
    }
    if (text == protocol::kHelloMessage) {
      // A new page load: its bridge gets a fresh key, the one before is void.
      pending->answer(protocol::answer_text(true, json(window.page_key().renew()), {}));
      veltrane::log_line("brisel", "a new page key for window " + window.label());
      return;
    }
    // The key is checked before anything else of the message is read.
    if (!window.page_key().opens(text)) {
      veltrane::log_line("brisel", "refused a command call from a caller without the page key");
      return refuse("not allowed: this page may not call commands");
    }
    const std::string_view after_key = text.substr(protocol::kPageKeyLength);
    if (protocol::is_batch(after_key)) {
      // Calls the page made together: each is answered among the items
      // pushed to this window's page, under the batch's mark and the page's
      // number for it; the batch's own reply only says it was taken.
      auto batch = protocol::parse_batch(after_key);
      if (!batch) return refuse(batch.error());
      std::weak_ptr<PageSink> sink = window.sink();
      const auto mark = std::make_shared<const std::string>(batch->mark);
      for (const auto& entry : batch->calls) {
        start_call(window, protocol::parse_call(entry.text),
                   [sink, mark, id = std::string(entry.id)](const std::string& answer) {
                     if (auto s = sink.lock()) s->push(protocol::answer_item(*mark, id, answer));
                   });
      }
      raw.reset();
      pending->answer(protocol::answer_text(true, json(), {}));
      return;
    }
    auto call = protocol::parse_call(after_key);
    raw.reset();
    if (!call) return refuse(call.error());
    // The reply slot is dropped only on the main thread: the answer takes
    // it there.
    std::weak_ptr<MainQueue> queue = queue_;
    start_call(window, std::move(call), [queue, pending = std::move(pending)](const std::string& answer) mutable {
      auto q = queue.lock();
      if (!q) {
        // The application is gone; the reply slot is left to the process exit.
        new std::shared_ptr<PendingReply>(std::move(pending));
        return;
      }
      q->post([pending = std::move(pending), answer] { pending->answer(answer); });
    });
  }

  void on_window_event(const WindowEvent& event) override {
    if (!window_event_) return;
    AppHandle app = handle();
    window_event_(app, event);
  }

  void on_window_destroyed(Window& window) override {
    auto it = windows_.find(window.label());
    if (it == windows_.end()) return;
    // The Window object is deleted after GTK's destroy handlers have run.
    auto owned = std::move(it->second);
    windows_.erase(it);
    prune_sinks();
    queue_->post([owned = std::shared_ptr<Window>(std::move(owned))] {});
    if (windows_.empty() && !exiting_) {
      AppHandle app = handle();
      if (on_event_) on_event_(app, RunEvent::ExitRequested);
      end_loop();
    }
  }

 private:
  // Runs one call read from `window`'s page; its answer, as text, goes to
  // `deliver` (from any thread).
  void start_call(Window& window, veltrane::Result<protocol::Call> call,
                  std::function<void(const std::string&)> deliver) {
    if (!call) return deliver(protocol::answer_text(false, json(call.error()), {}));
    Invoke invoke;
    invoke.name = std::move(call->cmd);
    invoke.args = std::move(call->args);
    invoke.window = window.label();
    std::vector<std::shared_ptr<Channel>> channels;
    std::weak_ptr<PageSink> sink = window.sink();
    for (const auto& [arg, id] : call->channels) {
      auto channel = std::make_shared<Channel>(id, [sink, id = id](std::uint64_t seq, const json& body) {
        auto s = sink.lock();
        if (!s) return false;
        auto item = protocol::channel_item(id, seq, body);
        return item && s->push(*std::move(item));
      });
      invoke.channels.emplace_back(arg, channel);
      channels.push_back(std::move(channel));
    }
    invoke.responder = Responder(
        [deliver = std::move(deliver), channels = std::move(channels)](bool ok, json payload) {
          std::vector<std::pair<std::uint64_t, std::uint64_t>> counts;
          for (const auto& ch : channels) counts.emplace_back(ch->id(), ch->sent());
          deliver(protocol::answer_text(ok, payload, counts));
        });
    dispatch(invoke);
  }

  void dispatch(Invoke& invoke) {
    AppHandle app = handle();
    const std::string name = invoke.name;
    try {
      bool taken = false;
      if (name.starts_with(kPluginPrefix)) {
        // The access table, before any handler. The sender check has
        // already held the caller to our own origin's top frame.
        auto grant = check_access(context_.access, name, Caller{invoke.window, invoke.window, true, {}});
        if (!grant) {
          veltrane::log_line("brisel", "refused " + name.substr(0, 200) + " from window " + invoke.window +
                                           " by the access table");
          return invoke.responder.reject(grant.error());
        }
        invoke.grant = std::make_shared<const Grant>(std::move(*grant));
        taken = dispatch_plugin(invoke, app);
      } else if (invoke_) {
        // The application's own commands are tested only when it declares
        // permissions for them.
        if (context_.access.app_manifest) {
          auto grant = check_access(context_.access, name, Caller{invoke.window, invoke.window, true, {}});
          if (!grant) return invoke.responder.reject(grant.error());
          invoke.grant = std::make_shared<const Grant>(std::move(*grant));
        }
        taken = invoke_(invoke, app);
      }
      if (!taken) invoke.responder.reject("Command " + name + " not found");
    } catch (const std::exception& e) {
      invoke.responder.reject(e.what());
    } catch (...) {
      invoke.responder.reject("command " + name + " failed");
    }
  }

  WindowAnswer apply_step(const std::string& label, const WindowStep& step) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return veltrane::Err{std::string("window not found")};
    return it->second->apply(step);
  }

  bool dispatch_plugin(Invoke& invoke, AppHandle& app) {
    std::string_view rest = std::string_view(invoke.name).substr(kPluginPrefix.size());
    auto bar = rest.find('|');
    if (bar == std::string_view::npos) return false;
    std::string_view plugin = rest.substr(0, bar);
    std::string command(rest.substr(bar + 1));
    for (auto& ext : extensions_) {
      if (ext.name != plugin) continue;
      auto it = ext.commands.find(command);
      if (it == ext.commands.end()) return false;
      it->second(invoke, app);
      return true;
    }
    return false;
  }

  // Where WebKit keeps the compiled navigation filter: the user's cache
  // folder, per application.
  std::string filter_store_dir() const {
    const std::string& id = context_.identifier;
    const bool plain = !id.empty() && id.front() != '.' && id.find('/') == std::string::npos;
    const std::string app = plain ? id : std::string("brisel");
    return (std::filesystem::path(g_get_user_cache_dir()) / app / "content-filters").string();
  }

  void add_window(std::unique_ptr<Window> window) {
    {
      std::lock_guard lock(sinks_mutex_);
      sinks_.push_back(window->sink());
    }
    std::string label = window->label();
    windows_[label] = std::move(window);
  }

  void prune_sinks() {
    std::lock_guard lock(sinks_mutex_);
    std::erase_if(sinks_, [](const std::weak_ptr<PageSink>& s) { return s.expired(); });
  }

  void end_loop() {
    if (exiting_) return;
    exiting_ = true;
    AppHandle app = handle();
    if (on_event_) on_event_(app, RunEvent::Exit);
    if (gtk_main_level() > 0) gtk_main_quit();
  }

  Context context_;
  std::vector<Extension> extensions_;
  std::shared_ptr<StateStore> states_;
  InvokeHandler invoke_;
  SetupHook setup_;
  WindowEventHandler window_event_;
  RunEventHandler on_event_;
  std::shared_ptr<MainQueue> queue_;
  TaskPool pool_;
  std::string world_script_;
  std::vector<std::string> scripts_;
  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentFilter* top_frame_filter_ = nullptr;
  std::optional<PrivateFolder> filter_folder_;
  protocol::OwnOrigin origin_;
  std::unique_ptr<DownloadGuard> downloads_;
  std::map<std::string, std::unique_ptr<Window>> windows_;
  std::mutex sinks_mutex_;
  std::vector<std::weak_ptr<PageSink>> sinks_;
  bool exiting_ = false;
};

// --- Builder ---

Builder& Builder::extension(Extension ext) {
  extensions_.push_back(std::move(ext));
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  invoke_handler_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
  window_event_ = std::move(handler);
  return *this;
}

veltrane::Result<App> Builder::build(Context context) {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return veltrane::Err{std::string("failed to initialize GTK: cannot open display ") +
                         (display && *display ? display : "(DISPLAY is not set)")};
  }
  auto rt = std::make_shared<GtkRuntime>(std::move(context), std::move(extensions_), states_,
                                         std::move(invoke_handler_), std::move(setup_),
                                         std::move(window_event_));
  auto ready = rt->init_web_context();
  if (!ready) return veltrane::Err{ready.error()};
  return App(std::move(rt));
}

// --- App ---

App::App(std::shared_ptr<GtkRuntime> rt) : rt_(std::move(rt)) {}
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
App::~App() = default;

AppHandle App::handle() const { return rt_->handle(); }

veltrane::Result<void> App::run(RunEventHandler on_event) { return rt_->run(std::move(on_event)); }

}  // namespace brisel
