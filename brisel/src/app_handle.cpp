// The display-free parts of the application handle: window steps as plain
// requests to the runtime, their readable form, the resource folder and the
// text of a missing managed state.
#include <unistd.h>

#include <cerrno>
#include <string>

#include <veltrane/common/sys_error.hpp>

#include "brisel/app.hpp"

namespace brisel {

namespace {

// Only the kind is set here. Each caller fills the fields its kind uses, and describe reads only
// those fields.
WindowStep make(WindowStepKind kind) {
  WindowStep step;
  step.kind = kind;
  return step;
}

// Keeps the runtime's error and drops any value the answer carried, for steps whose callers need
// only success or failure.
veltrane::Result<void> done(const WindowAnswer& answer) {
  if (!answer) return veltrane::Err{answer.error()};
  return {};
}

}  // namespace

// Gives the one-line readable form of a step: the kind in lower case with underscores, then its
// fields, such as "set_size 800x600" or "set_position 10,20".
std::string describe(const WindowStep& step) {
  auto size = [&] { return std::to_string(step.width) + "x" + std::to_string(step.height); };
  auto flag = [&] { return std::string(step.on ? "true" : "false"); };
  switch (step.kind) {
    case WindowStepKind::SetTitle:
      return "set_title " + step.title;
    case WindowStepKind::SetSize:
      return "set_size " + size();
    case WindowStepKind::SetMinSize:
      // The on flag tells a set minimum from a cleared one. set_min_size with no size leaves it
      // false, so the text reads "set_min_size none".
      return "set_min_size " + (step.on ? size() : std::string("none"));
    case WindowStepKind::SetResizable:
      return "set_resizable " + flag();
    case WindowStepKind::SetAlwaysOnTop:
      return "set_always_on_top " + flag();
    case WindowStepKind::CurrentMonitor:
      return "current_monitor";
    case WindowStepKind::SetPosition:
      return "set_position " + std::to_string(step.x) + "," + std::to_string(step.y);
    case WindowStepKind::Center:
      return "center";
    case WindowStepKind::Minimize:
      return "minimize";
    case WindowStepKind::Close:
      return "close";
    case WindowStepKind::StartDragging:
      return "start_dragging";
    case WindowStepKind::ToggleMaximize:
      return "toggle_maximize";
  }
  // Reached only for a kind value outside the listed cases, since every case returns.
  return "unknown";
}

// Finds the folder holding the running program through the /proc link to its own executable.
veltrane::Result<std::filesystem::path> executable_dir() {
  std::string buffer(4096, '\0');
  // readlink writes no terminating zero and returns the byte count, which is used to size the
  // string below.
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n < 0) return veltrane::Err{"cannot read the executable's path: " + veltrane::sys_error_text(errno)};
  // A count equal to the buffer size may mean the path was cut short, so it is refused rather than
  // used.
  if (static_cast<std::size_t>(n) >= buffer.size()) return veltrane::Err{std::string("the executable's path is too long")};
  buffer.resize(static_cast<std::size_t>(n));
  std::filesystem::path dir = std::filesystem::path(buffer).parent_path();
  // A bare file name with no folder part gives an empty parent.
  if (dir.empty()) return veltrane::Err{std::string("the executable has no folder")};
  return dir;
}

std::string state_missing_text(std::string_view command, std::string_view field) {
  return "state not managed for field `" + std::string(field) + "` on command `" + std::string(command) +
         "`. You must call `.manage()` before using this command";
}

// The runtime is held weakly, so a handle that outlives the application gets an error instead of
// reaching it. Otherwise the step goes to the runtime under this window's label.
WindowAnswer WindowHandle::step(const WindowStep& step) const {
  auto rt = rt_.lock();
  if (!rt) return veltrane::Err{std::string("the application has ended")};
  return rt->window_step(label_, step);
}

veltrane::Result<void> WindowHandle::set_title(std::string title) const {
  WindowStep s = make(WindowStepKind::SetTitle);
  s.title = std::move(title);
  return done(step(s));
}

veltrane::Result<void> WindowHandle::set_size(int width, int height) const {
  WindowStep s = make(WindowStepKind::SetSize);
  s.width = width;
  s.height = height;
  return done(step(s));
}

veltrane::Result<void> WindowHandle::set_min_size(std::optional<std::pair<int, int>> size) const {
  WindowStep s = make(WindowStepKind::SetMinSize);
  if (size) {
    s.on = true;
    s.width = size->first;
    s.height = size->second;
  }
  return done(step(s));
}

veltrane::Result<void> WindowHandle::set_resizable(bool on) const {
  WindowStep s = make(WindowStepKind::SetResizable);
  s.on = on;
  return done(step(s));
}

veltrane::Result<void> WindowHandle::set_always_on_top(bool on) const {
  WindowStep s = make(WindowStepKind::SetAlwaysOnTop);
  s.on = on;
  return done(step(s));
}

// Returns the whole answer, not just success, because this step's value is what the caller asks
// for.
WindowAnswer WindowHandle::current_monitor() const { return step(make(WindowStepKind::CurrentMonitor)); }

veltrane::Result<void> WindowHandle::set_position(int x, int y) const {
  WindowStep s = make(WindowStepKind::SetPosition);
  s.x = x;
  s.y = y;
  return done(step(s));
}

veltrane::Result<void> WindowHandle::center() const { return done(step(make(WindowStepKind::Center))); }
veltrane::Result<void> WindowHandle::minimize() const { return done(step(make(WindowStepKind::Minimize))); }
veltrane::Result<void> WindowHandle::close() const { return done(step(make(WindowStepKind::Close))); }
veltrane::Result<void> WindowHandle::start_dragging() const {
  return done(step(make(WindowStepKind::StartDragging)));
}
veltrane::Result<void> WindowHandle::toggle_maximize() const {
  return done(step(make(WindowStepKind::ToggleMaximize)));
}

}  // namespace brisel
