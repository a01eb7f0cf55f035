#include "window/window_setup.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "veltrane/installer/machine/payload.hpp"

namespace veltrane::installer::window {

namespace fs = std::filesystem;

bool event_name_ok(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

void WindowEventSink::emit(std::string_view name, const json& payload) {
  if (!event_name_ok(name)) return;
  try {
    app_.emit(std::string(name), brisel::json(payload));
  } catch (...) {
    // Event output never fails for the engine.
  }
}

void setup_app(brisel::AppHandle& app, const Manifest& builtin, const std::string& installer_name,
               EngineOptions options) {
  // 1. A payload folder among the resources, unless one is named already
  // (kept even when it names nothing).
  if (std::getenv("VELTRANE_PAYLOAD_DIR") == nullptr) {
    if (auto resources = app.resource_dir()) {
      const fs::path folder = *resources / "payload";
      std::error_code ec;
      if (fs::is_directory(folder, ec)) setenv("VELTRANE_PAYLOAD_DIR", folder.c_str(), 0);
    }
  }
  // 2.-4. The payload, the event output and the engine.
  Payload payload = paths::payload_dir(installer_name);
  auto sink = std::make_shared<WindowEventSink>(app);
  auto eng = engine::new_engine(builtin.clone(), std::move(payload), std::move(sink), /*terminal=*/false,
                                std::move(options));
  // 5. The first engine stays.
  app.manage(std::move(eng));
  // 6. The title.
  (void)app.window("main").set_title(installer_name);
}

void on_window_event(brisel::AppHandle& app, const brisel::WindowEvent& event) {
  if (event.kind != brisel::WindowEventKind::CloseRequested) return;
  // The transfers start stopping while the window goes; the program waits
  // for them once the window has gone (run_window).
  if (auto eng = app.state<Engine>()) engine::begin_close(*eng);
}

}  // namespace veltrane::installer::window
