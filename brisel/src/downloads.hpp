#pragma once
// The download guard. Every download in the application's web views passes
// here before a byte is written:
// - kept only when it comes from one of our windows while its top frame
//   shows our own origin, and its address is of our own origin or a blob:
//   URL made by our page (the page's save fallback); every other download is
//   cancelled at once, and the refusal is logged with its origin only;
// - a kept download goes to the user's download folder under a fresh name:
//   it never replaces or removes a file that was there before.
// Main thread only.
#include <functional>
#include <string>

#include "bridge_protocol.hpp"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace brisel {

class DownloadGuard {
 public:
  // `own_page(view)`: the view is one of our windows and shows our origin.
  DownloadGuard(WebKitWebContext* context, protocol::OwnOrigin origin,
                std::function<bool(WebKitWebView*)> own_page);
  ~DownloadGuard();
  DownloadGuard(const DownloadGuard&) = delete;
  DownloadGuard& operator=(const DownloadGuard&) = delete;

 private:
  friend struct DownloadSignals;
  WebKitWebContext* context_;
  protocol::OwnOrigin origin_;
  std::function<bool(WebKitWebView*)> own_page_;
  unsigned long handler_ = 0;
};

// The user's download folder: the one the user-dirs file names, else
// ~/Downloads (never the home folder itself).
std::string download_folder();

}  // namespace brisel
