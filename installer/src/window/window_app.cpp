#include "window/window_app.hpp"

#include <cstdio>
#include <memory>
#include <string>

#include <brisel/app.hpp>
#include <brisel/plugins.hpp>

#include "veltrane/installer/core/engine.hpp"
#include "veltrane/installer/machine/payload.hpp"
#include "veltrane/installer/manifest/manifest.hpp"
#include "window/window_commands.hpp"
#include "window/window_context.hpp"
#include "window/window_setup.hpp"

namespace veltrane::installer::window {

namespace {

void fail_line(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

}  // namespace

int run_window(const brisel::ContextFactory& factory) { return run_window(factory, ProbeHooks{}); }

int run_window(const brisel::ContextFactory& factory, const ProbeHooks& hooks,
               std::shared_ptr<stop::StopRequest> stop) {
  if (auto ready = brisel::prepare_process(); !ready) {
    fail_line(ready.error());
    return kNoWindow;
  }
  // 1.-2. The built-in manifest (an unreadable one stops the program) and
  // the installer name.
  Manifest builtin = ::veltrane::installer::manifest::embedded_manifest();
  const std::string name = installer_display_name(builtin);

  // 3. The application.
  brisel::plugins::Options options;
  options.identifier = kIdentifier;
  options.app_name = name;
  brisel::Builder builder;
  builder.extension(brisel::plugins::dialog_extension(options));
  for (const auto& ext : hooks.extensions) builder.extension(ext);
  if (hooks.extra_commands) {
    builder.invoke_handler([extra = hooks.extra_commands](brisel::Invoke& call, brisel::AppHandle& app) {
      return invoke_handler(call, app) || extra(call, app);
    });
  } else {
    builder.invoke_handler(invoke_handler);
  }
  // The set-up data is released once the hook has run. The engine it built
  // is kept here too, for the close.
  auto data = std::make_shared<Manifest>(std::move(builtin));
  std::shared_ptr<Engine> engine_in_use;
  builder.setup([data, name, stop, after = hooks.after_setup,
                 &engine_in_use](brisel::AppHandle& app) mutable -> Result<void> {
    if (data) setup_app(app, *data, name);
    data.reset();
    if (!engine_in_use) engine_in_use = app.state<Engine>();
    if (stop && engine_in_use) {
      // The downloads stop at once, from the stop's thread; the window then
      // closes on its own thread, as after a click of its ✕.
      (void)stop::carry_out(*stop, engine_in_use,
                            [app] { app.post_main([app] { (void)app.window("main").close(); }); });
    }
    if (after) after(app);
    return {};
  });
  builder.on_window_event(on_window_event);

  // 4. The context, on a thread of its own.
  auto context = brisel::build_context_on_thread(factory);
  if (!context) {
    fail_line(context.error());
    return kNoWindow;
  }

  if (hooks.console_to_stdout) context->console_to_stdout = true;

  // 5. The framework, until the last window has closed.
  auto app = builder.build(std::move(*context));
  if (!app) {
    fail_line("error while running the Veltrane installer: " + app.error());
    return kNoWindow;
  }
  auto ran = app->run(nullptr);
  // The window has gone. The downloads it cancelled write what they
  // received, and their resume records, before the program ends (bounded:
  // engine::kCloseWait); the next run goes on from there.
  if (engine_in_use) {
    (void)engine::close_downloads(*engine_in_use);
    // The page that showed the rows has gone: a package transaction under
    // way goes on as administrator (the helper finishes it once its input
    // has closed), which the terminal the window was started from hears.
    std::fputs(stop::background_words(*engine_in_use, engine::manifest(*engine_in_use)).c_str(), stderr);
    std::fflush(stderr);
  }
  if (!ran) {
    fail_line("error while running the Veltrane installer: " + ran.error());
    return kNoWindow;
  }
  return stop && stop->signal() != 0 ? 128 + stop->signal() : 0;
}

}  // namespace veltrane::installer::window
