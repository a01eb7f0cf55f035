#include "window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <string_view>
#include <tuple>

#include <veltrane/common/log.hpp>

#include "bridge_protocol.hpp"

namespace brisel {

namespace {

constexpr const char* kHandlerName = "brisel";

// True when a response would be saved rather than shown: its
// Content-Disposition names an attachment.
bool is_attachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* value = headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
  if (!value) return false;
  std::string_view type(value);
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  return type.size() == 10 && g_ascii_strncasecmp(type.data(), "attachment", type.size()) == 0;
}

// The pattern of the addresses that get the bridge scripts. WebKit's
// patterns name a host but no port, so for an origin with a port this
// also matches the host's other ports: the content filter holds the top
// frame on our exact origin, and the sender check refuses every call while
// the top frame shows another.
std::string script_pattern(const protocol::OwnOrigin& origin) {
  std::string text = origin.text;
  const auto host = text.find("://");
  const auto port = host == std::string::npos ? std::string::npos : text.rfind(':');
  if (port != std::string::npos && port > host + 2 && text.back() != ']') text.erase(port);
  return text + "/*";
}

}  // namespace

struct WindowSignals {
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<Window*>(data);
    self->host_.on_call(*self, value, reply);
    return TRUE;
  }

  // Navigations of sub-frames are allowed (the page may frame the daemon's
  // pages). The top frame is held on our origin by the content filter, which
  // refuses its navigation elsewhere before the request leaves (WebKit's
  // navigation decision does not say which frame a navigation is for); the
  // response decision below is the second line. Sub-frames of another
  // origin never start a download.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<Window*>(data);
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        veltrane::log_line("brisel", "refused to open a new window for " +
                                         protocol::origin_of(uri ? uri : ""));
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* resp = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(resp));
        const bool own = uri && protocol::is_own_origin(uri, self->origin_);
        if (webkit_response_policy_decision_is_main_frame_main_resource(resp)) {
          if (own) return FALSE;
          // Logged when the load fails, as every refused navigation is.
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
        if (own) return FALSE;
        if (is_attachment(webkit_response_policy_decision_get_response(resp)) ||
            !webkit_response_policy_decision_is_mime_type_supported(resp)) {
          veltrane::log_line("brisel", "refused a download from " + protocol::origin_of(uri ? uri : ""));
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
        return FALSE;
      }
      default:
        return FALSE;
    }
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Window*>(data);
    // Loads that send a request were held on our origin by the content
    // filter before they started.
    if (event != WEBKIT_LOAD_COMMITTED) return;
    const char* uri = webkit_web_view_get_uri(view);
    if (uri && protocol::is_own_origin(uri, self->origin_)) {
      self->last_own_uri_ = uri;
      return;
    }
    // A navigation that needs no request (about:blank) is not seen by the
    // content filter: the top frame has left our page already. Refuse it all
    // the same, and bring our page back.
    veltrane::log_line("brisel", "refused navigation away from the application to " +
                                     protocol::origin_of(uri ? uri : ""));
    self->return_to_own_page();
  }

  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer data) {
    auto* self = static_cast<Window*>(data);
    if (!uri || protocol::is_own_origin(uri, self->origin_)) return FALSE;
    // Refused by the content filter or the response decision: our page stays,
    // with no error page over it.
    veltrane::log_line("brisel", "refused navigation away from the application to " +
                                     protocol::origin_of(uri));
    return TRUE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static void on_close(WebKitWebView*, gpointer data) { static_cast<Window*>(data)->close(); }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<Window*>(data);
    self->host_.on_window_event({self->label_, WindowEventKind::CloseRequested});
    return FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<Window*>(data);
    if (self->destroyed_) return;
    self->destroyed_ = true;
    self->sink_->detach();
    g_signal_handlers_disconnect_by_data(self->content_, self);
    g_signal_handlers_disconnect_by_data(self->view_, self);
    self->window_ = nullptr;
    self->view_ = nullptr;
    self->host_.on_window_event({self->label_, WindowEventKind::Destroyed});
    self->host_.on_window_destroyed(*self);
  }

  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<Window*>(data);
    self->host_.on_window_event({self->label_, WindowEventKind::Focused});
    return FALSE;
  }

  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<Window*>(data);
    self->host_.on_window_event({self->label_, WindowEventKind::Unfocused});
    return FALSE;
  }

  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* self = static_cast<Window*>(data);
    self->host_.on_window_event(
        {self->label_, WindowEventKind::Resized, event->width, event->height});
    return FALSE;
  }
};

Window::Window(WindowHost& host, std::string label, protocol::OwnOrigin origin)
    : host_(host), label_(std::move(label)), origin_(std::move(origin)) {}

Window::~Window() {
  if (!destroyed_ && window_) {
    // Destroyed by its owner rather than by GTK: no callback may reach the
    // host from here on.
    GtkWidget* w = window_;
    destroyed_ = true;
    sink_->detach();
    g_signal_handlers_disconnect_by_data(content_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(w, this);
    gtk_widget_destroy(w);
  }
  if (content_) g_object_unref(content_);
}

veltrane::Result<std::unique_ptr<Window>> Window::create(WindowHost& host,
                                                         std::shared_ptr<MainQueue> queue,
                                                         const WindowSetup& setup) {
  const WindowConfig& config = *setup.config;
  if (config.native_drag_drop) {
    return veltrane::Err{"window " + config.label + ": native file drag-and-drop is not supported"};
  }
  std::unique_ptr<Window> self(new Window(host, config.label, setup.origin));

  self->content_ = webkit_user_content_manager_new();
  // The handler lives in the bridge's own script world: no script of a page,
  // and no frame, can reach it.
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          self->content_, kHandlerName, protocol::kScriptWorld)) {
    return veltrane::Err{"the page bridge's message handler could not be registered"};
  }
  if (setup.top_frame_filter) webkit_user_content_manager_add_filter(self->content_, setup.top_frame_filter);
  const std::string allow = script_pattern(setup.origin);
  const char* allow_list[] = {allow.c_str(), nullptr};
  if (!setup.world_script.empty()) {
    WebKitUserScript* script = webkit_user_script_new_for_world(
        setup.world_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, protocol::kScriptWorld, allow_list, nullptr);
    webkit_user_content_manager_add_script(self->content_, script);
    webkit_user_script_unref(script);
  }
  for (const auto& source : setup.scripts) {
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        allow_list, nullptr);
    webkit_user_content_manager_add_script(self->content_, script);
    webkit_user_script_unref(script);
  }

  GtkWidget* view_widget = webkit_web_view_new_with_user_content_manager(self->content_);
  if (!view_widget) return veltrane::Err{"the web view could not be created"};
  self->view_ = WEBKIT_WEB_VIEW(view_widget);

  WebKitSettings* settings = webkit_web_view_get_settings(self->view_);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, setup.console_to_stdout);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  if (config.background) {
    const Rgba& c = *config.background;
    GdkRGBA rgba{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
    webkit_web_view_set_background_color(self->view_, &rgba);
  }

  self->window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(self->window_);
  gtk_window_set_title(win, config.title.c_str());
  gtk_window_set_default_size(win, config.width, config.height);
  if (config.min_width || config.min_height) {
    GdkGeometry hints{};
    hints.min_width = config.min_width.value_or(0);
    hints.min_height = config.min_height.value_or(0);
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(win, config.resizable);
  gtk_window_set_decorated(win, config.decorated);
  if (config.centered) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  if (config.background) {
    // The window's own background shows until the web view paints.
    const Rgba& c = *config.background;
    GdkRGBA rgba{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
    GtkCssProvider* css = gtk_css_provider_new();
    gchar* color = gdk_rgba_to_string(&rgba);
    std::string rule = std::string("window { background-color: ") + color + "; }";
    g_free(color);
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(self->window_),
                                   GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }
  if (config.icon && config.icon->width > 0 && config.icon->height > 0 &&
      config.icon->rgba.size() == static_cast<std::size_t>(config.icon->width) *
                                      static_cast<std::size_t>(config.icon->height) * 4) {
    GBytes* bytes = g_bytes_new(config.icon->rgba.data(), config.icon->rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, config.icon->width,
                                                  config.icon->height, config.icon->width * 4);
    gtk_window_set_icon(win, pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
  }
  gtk_container_add(GTK_CONTAINER(self->window_), view_widget);

  self->sink_ = std::make_shared<PageSink>(std::move(queue), self->view_);
  self->last_own_uri_ = protocol::own_page_url(setup.scheme, setup.dev_url, config.url);

  Window* raw = self.get();
  g_signal_connect(self->content_, "script-message-with-reply-received::brisel",
                   G_CALLBACK(WindowSignals::on_message), raw);
  g_signal_connect(self->view_, "decide-policy", G_CALLBACK(WindowSignals::on_decide_policy), raw);
  g_signal_connect(self->view_, "load-changed", G_CALLBACK(WindowSignals::on_load_changed), raw);
  g_signal_connect(self->view_, "load-failed", G_CALLBACK(WindowSignals::on_load_failed), raw);
  g_signal_connect(self->view_, "create", G_CALLBACK(WindowSignals::on_create), raw);
  g_signal_connect(self->view_, "close", G_CALLBACK(WindowSignals::on_close), raw);
  g_signal_connect(self->window_, "delete-event", G_CALLBACK(WindowSignals::on_delete), raw);
  g_signal_connect(self->window_, "destroy", G_CALLBACK(WindowSignals::on_destroy), raw);
  g_signal_connect(self->window_, "focus-in-event", G_CALLBACK(WindowSignals::on_focus_in), raw);
  g_signal_connect(self->window_, "focus-out-event", G_CALLBACK(WindowSignals::on_focus_out), raw);
  g_signal_connect(self->window_, "configure-event", G_CALLBACK(WindowSignals::on_configure), raw);

  webkit_web_view_load_uri(self->view_, self->last_own_uri_.c_str());
  gtk_widget_show_all(self->window_);
  return self;
}

bool Window::shows_own_origin() const {
  if (!view_) return false;
  const char* uri = webkit_web_view_get_uri(view_);
  return uri && protocol::is_own_origin(uri, origin_);
}

void Window::return_to_own_page() {
  if (!view_) return;
  WebKitBackForwardList* history = webkit_web_view_get_back_forward_list(view_);
  WebKitBackForwardListItem* back = history ? webkit_back_forward_list_get_back_item(history) : nullptr;
  const char* back_uri = back ? webkit_back_forward_list_item_get_uri(back) : nullptr;
  if (back_uri && protocol::is_own_origin(back_uri, origin_)) {
    // Back to the page as it was, when WebKit kept it.
    webkit_web_view_go_back(view_);
  } else {
    webkit_web_view_load_uri(view_, last_own_uri_.c_str());
  }
}

void Window::close() {
  if (window_ && !destroyed_) gtk_widget_destroy(window_);
}

namespace {

// The monitor a window is on, or none when it is not shown yet or GDK knows
// no monitor there.
GdkMonitor* monitor_of(GtkWidget* window) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  if (!gdk) return nullptr;
  return gdk_display_get_monitor_at_window(gtk_widget_get_display(window), gdk);
}

}  // namespace

WindowAnswer Window::apply(const WindowStep& step) {
  if (!window_ || destroyed_) return veltrane::Err{std::string("window not found")};
  GtkWindow* win = GTK_WINDOW(window_);
  const std::optional<Monitor> none;
  switch (step.kind) {
    case WindowStepKind::SetTitle:
      gtk_window_set_title(win, step.title.c_str());
      return none;
    case WindowStepKind::SetSize:
      if (step.width <= 0 || step.height <= 0) return veltrane::Err{std::string("invalid window size")};
      asked_size_ = std::make_pair(step.width, step.height);
      // GTK holds a window that is not resizable at its size request, so the
      // request carries the size there (and is dropped when the window
      // becomes resizable again).
      if (!gtk_window_get_resizable(win)) gtk_widget_set_size_request(window_, step.width, step.height);
      gtk_window_resize(win, step.width, step.height);
      return none;
    case WindowStepKind::SetMinSize: {
      GdkGeometry hints{};
      if (step.on) {
        hints.min_width = step.width;
        hints.min_height = step.height;
      }
      gtk_window_set_geometry_hints(win, nullptr, &hints,
                                    step.on ? GDK_HINT_MIN_SIZE : static_cast<GdkWindowHints>(0));
      return none;
    }
    case WindowStepKind::SetResizable:
      if (step.on) gtk_widget_set_size_request(window_, -1, -1);
      gtk_window_set_resizable(win, step.on);
      return none;
    case WindowStepKind::SetAlwaysOnTop:
      gtk_window_set_keep_above(win, step.on);
      return none;
    case WindowStepKind::CurrentMonitor: {
      GdkMonitor* monitor = monitor_of(window_);
      if (!monitor) return none;
      GdkRectangle area{};
      gdk_monitor_get_workarea(monitor, &area);
      const int scale = gdk_monitor_get_scale_factor(monitor);
      return std::optional<Monitor>(
          Monitor{area.x * scale, area.y * scale, area.width * scale, area.height * scale, double(scale)});
    }
    case WindowStepKind::SetPosition: {
      const int scale = std::max(1, gtk_widget_get_scale_factor(window_));
      gtk_window_move(win, step.x / scale, step.y / scale);
      return none;
    }
    case WindowStepKind::Center: {
      GdkMonitor* monitor = monitor_of(window_);
      if (!monitor) monitor = gdk_display_get_primary_monitor(gtk_widget_get_display(window_));
      if (!monitor) return veltrane::Err{std::string("no monitor to centre the window on")};
      GdkRectangle area{};
      gdk_monitor_get_workarea(monitor, &area);
      int width = 0, height = 0;
      gtk_window_get_size(win, &width, &height);
      if (asked_size_) std::tie(width, height) = *asked_size_;
      gtk_window_move(win, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
      return none;
    }
    case WindowStepKind::Minimize:
      gtk_window_iconify(win);
      return none;
    case WindowStepKind::Close:
      // As the close button would: the close request is reported (from an
      // idle turn of the loop, so never inside the caller's own callback),
      // then the window goes.
      gtk_window_close(win);
      return none;
    case WindowStepKind::StartDragging: {
      GdkDisplay* display = gtk_widget_get_display(window_);
      GdkSeat* seat = gdk_display_get_default_seat(display);
      GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
      if (!pointer) return veltrane::Err{std::string("no pointer to drag the window with")};
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      gtk_window_begin_move_drag(win, 1, x, y, GDK_CURRENT_TIME);
      return none;
    }
    case WindowStepKind::ToggleMaximize:
      if (gtk_window_is_maximized(win)) gtk_window_unmaximize(win);
      else gtk_window_maximize(win);
      return none;
  }
  return veltrane::Err{std::string("unknown window step")};
}

}  // namespace brisel
