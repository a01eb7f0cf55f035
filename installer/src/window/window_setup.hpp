#pragma once
// The installer window's application hooks: the set-up hook that creates
// the engine, the engine's event output towards the page, and the close hook
// that stops the downloads. Display-free: they reach the window only through
// the application handle.
#include <memory>
#include <string>
#include <string_view>

#include <brisel/app.hpp>

#include "veltrane/installer/core/engine.hpp"
#include "veltrane/installer/manifest/manifest.hpp"

namespace veltrane::installer::window {

// The engine's events, emitted to every page of the application unchanged.
// Holds a handle to the application and nothing else. A name outside the
// framework's rules for event names is dropped; nothing fails.
class WindowEventSink final : public EventSink {
 public:
  explicit WindowEventSink(brisel::AppHandle app) : app_(std::move(app)) {}
  void emit(std::string_view name, const json& payload) override;

 private:
  brisel::AppHandle app_;
};

// The framework's rule for event names: letters, digits, "-", "/", ":" and
// "_", at least one.
bool event_name_ok(std::string_view name);

// The set-up hook, once, on the main thread: points VELTRANE_PAYLOAD_DIR at
// the "payload" folder among the application's resources when it is unset
// and that folder exists; locates the payload under the installer name;
// builds the engine (terminal off) with a copy of `builtin` and the window
// event output; registers it as managed state (a second one is dropped, the
// first stays); sets the title of the window "main" to the installer name
// (an error ignored). Never fails.
void setup_app(brisel::AppHandle& app, const Manifest& builtin, const std::string& installer_name,
               EngineOptions options = {});

// The window-event hook: a close request marks the managed engine, if there
// is one, as closing, which cancels every download job (engine::begin_close).
// The close goes ahead without waiting; every other event is ignored.
void on_window_event(brisel::AppHandle& app, const brisel::WindowEvent& event);

}  // namespace veltrane::installer::window
