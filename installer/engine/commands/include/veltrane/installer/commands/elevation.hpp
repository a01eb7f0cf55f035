#pragma once
// How administrator rights are obtained: shared by one-shot elevation and the
// start of the privileged helper.
namespace veltrane::installer::install {

enum class Elevation {
  Direct,  // already root: run the program itself
  Pkexec,  // graphical prompt
  Sudo,    // terminal prompt (interactive in terminal mode)
};

// `id -u` prints 0. A failure to run `id` counts as not root.
bool runs_as_root();

// DISPLAY or WAYLAND_DISPLAY is set (to anything).
bool display_present();

// Root: Direct. Else pkexec when a display is present, the installer is not
// in terminal mode and pkexec is on PATH; else sudo.
Elevation choose_elevation(bool terminal);

}  // namespace veltrane::installer::install
