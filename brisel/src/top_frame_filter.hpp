#pragma once
// The content filter that holds the top frame of every window on the
// application's own origin. WebKit applies it in the web process when a load
// starts, before any request leaves: a navigation of the top frame to any
// other address (another origin, a form post, a meta refresh, a sandboxed
// frame's top navigation) is blocked there and fails; sub-frames are not
// affected.
#include <string>
#include <utility>

#include <veltrane/common/result.hpp>

#include "bridge_protocol.hpp"

typedef struct _WebKitUserContentFilter WebKitUserContentFilter;

namespace brisel {

// Compiles the filter for our own origin, storing the compiled form
// under `store_dir` (made 0700 when missing). Main thread, before the first
// window; runs the main loop until WebKit is done. The caller owns the
// returned filter (webkit_user_content_filter_unref).
veltrane::Result<WebKitUserContentFilter*> compile_top_frame_filter(const protocol::OwnOrigin& origin,
                                                                    const std::string& store_dir);

// A folder of this process's own under the temporary folder (mode 0700, a
// fresh name), for the compiled filter when the user's cache folder cannot
// hold it. Removed with what it holds when destroyed.
class PrivateFolder {
 public:
  // `prefix` starts the folder's name; the error is GLib's text.
  static veltrane::Result<PrivateFolder> make(const std::string& prefix);
  PrivateFolder(PrivateFolder&& other) noexcept;
  PrivateFolder& operator=(PrivateFolder&& other) noexcept;
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  ~PrivateFolder();

  const std::string& path() const { return path_; }

 private:
  explicit PrivateFolder(std::string path) : path_(std::move(path)) {}
  void remove();
  std::string path_;
};

}  // namespace brisel
