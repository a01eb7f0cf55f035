#pragma once
// One application window: a GTK window holding a web view that shows a page
// of the application's own origin, with the page bridge installed.
//
// Main thread only. The window keeps the web view on our origin: navigation
// of the top frame elsewhere is refused before its request leaves, new
// windows are not opened, and the bridge scripts are injected only into top
// frames of our origin.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <veltrane/common/result.hpp>

#include "bridge_protocol.hpp"
#include "brisel/app.hpp"
#include "brisel/context.hpp"
#include "page_sink.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCValue JSCValue;
typedef struct _WebKitUserContentFilter WebKitUserContentFilter;

namespace brisel {

class Window;

// What a window reports to the application. Main thread.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // A call from the page; `message` is the posted value, `reply` its answer
  // slot (borrowed: take a reference to keep it).
  virtual void on_call(Window& window, JSCValue* message, WebKitScriptMessageReply* reply) = 0;
  virtual void on_window_event(const WindowEvent& event) = 0;
  // The GTK window is gone; the Window object may be deleted after return.
  virtual void on_window_destroyed(Window& window) = 0;
};

struct WindowSetup {
  const WindowConfig* config = nullptr;
  std::string scheme;
  // Set in a development build: the page comes from below this address.
  std::optional<std::string> dev_url;
  // Our own origin: <scheme>://localhost, or that of `dev_url` when set.
  protocol::OwnOrigin origin;
  // The bridge, injected at document start into the application's own script
  // world of top frames of our origin, before the scripts below. Only that
  // world reaches the message handler.
  std::string world_script;
  // Scripts injected at document start into top frames of our origin (in the
  // page's script world), in order.
  std::vector<std::string> scripts;
  // The content filter that keeps the top frame on our origin (null: none).
  WebKitUserContentFilter* top_frame_filter = nullptr;
  bool console_to_stdout = false;
};

class Window {
 public:
  static veltrane::Result<std::unique_ptr<Window>> create(WindowHost& host,
                                                          std::shared_ptr<MainQueue> queue,
                                                          const WindowSetup& setup);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return label_; }
  WebKitWebView* view() const { return view_; }
  const std::shared_ptr<PageSink>& sink() const { return sink_; }
  // The page currently shown is of our own origin.
  bool shows_own_origin() const;
  // The key of the page load shown now (see protocol::PageKey).
  protocol::PageKey& page_key() { return page_key_; }
  // Closes the window (as the user would).
  void close();
  // Carries out one window step (brisel/app.hpp). Main thread.
  WindowAnswer apply(const WindowStep& step);

 private:
  Window(WindowHost& host, std::string label, protocol::OwnOrigin origin);
  // After the top frame left our origin without a request: back to our page.
  void return_to_own_page();


  friend struct WindowSignals;
  WindowHost& host_;
  std::string label_;
  protocol::OwnOrigin origin_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::shared_ptr<PageSink> sink_;
  protocol::PageKey page_key_;
  // The last address of our own origin that the top frame showed, to return
  // to when a navigation that needs no request (about:blank) got through.
  std::string last_own_uri_;
  // The size last asked for by a step, which GTK applies later: centring
  // right after a resize places the window by the size it is getting.
  std::optional<std::pair<int, int>> asked_size_;
  bool destroyed_ = false;
};

}  // namespace brisel
