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

int run_window(const brisel::ContextFactory& factory, const ProbeHooks& hooks) {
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
  builder.setup([data, name, after = hooks.after_setup,
                 &engine_in_use](brisel::AppHandle& app) mutable -> Result<void> {
    if (data) setup_app(app, *data, name);
    data.reset();
    if (!engine_in_use) engine_in_use = app.state<Engine>();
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
  if (engine_in_use) (void)engine::close_downloads(*engine_in_use);
  if (!ran) {
    fail_line("error while running the Veltrane installer: " + ran.error());
    return kNoWindow;
  }
  return 0;
}

}  // namespace veltrane::installer::window
